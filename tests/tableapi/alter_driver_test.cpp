// The alter's driver and its in-place field steps, on tables made through
// the table interface's own create: refusals before any file is touched,
// the phases callback 16 sees, the stored layout rewritten in place with
// every record kept, and failures that leave the old definition.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

#include "alter_fixture.h"
#include "tableapi/alloc.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/tableopen.h"

namespace {

using alterfix::AlterTest;
using alterfix::kLabel;
using alterfix::kPrice;
using alterfix::kQty;

struct Phase {
    uint32_t phase;
    uint32_t steps;
    int32_t result;
};
std::vector<Phase> g_phases;
int32_t g_answerAtPhase0 = 0;

int32_t note_phase(void* handle)
{
    auto* t = static_cast<kvdbTable*>(handle);
    g_phases.push_back({t->alterPhase, t->alterSteps, t->callbackResult});
    return t->alterPhase == 0 ? g_answerAtPhase0 : 0;
}

uint32_t g_infoModes = 0;
uint32_t modes_with_bits(int16_t file, int16_t mode)
{
    const uint32_t got = kvGetFileInfo(file, mode);
    return mode == 34 ? got | g_infoModes : got;
}

class AlterDriver : public AlterTest {
protected:
    void SetUp() override
    {
        AlterTest::SetUp();
        g_phases.clear();
        g_answerAtPhase0 = 0;
        g_infoModes = 0;
    }
    // The size and inode of a file in the working directory.
    static std::pair<off_t, ino_t> identity(const std::string& name)
    {
        struct stat st = {};
        if (stat(name.c_str(), &st) != 0)
            return {-1, 0};
        return {st.st_size, st.st_ino};
    }
};

// Every refusal comes before a file is touched: the operation word and the
// definition stay, the records read back as before, and the phases are 0
// and 1 only.
TEST_F(AlterDriver, RefusalsTouchNothing)
{
    struct Row {
        const char* what;
        int32_t code;
        uint32_t mode;
        std::function<void(kvdbTable*)> edit;
    };
    const Row rows[] = {
        {"unknown kind", 4085, 5, [](kvdbTable*) {}},
        {"index without segments", 4095, 0, [](kvdbTable* t) { kvdbAddIndex(t, "bare", 0, 0, 0); }},
        {"deferred index load", 4054, 0,
         [](kvdbTable* t) {
             kvdbIndex* x = kvdbAddIndex(t, "later", 0x10000, 1, 0);
             kvdbAddSegment(x, kvdbFieldGet(t, kPrice), 8);
             kvdbIndexSetFileName(x, nullptr, "later");
         }},
        {"kind 8 needing a copy", 4054, 8, [](kvdbTable* t) { kvdbFieldSetType(kvdbFieldGet(t, kPrice), KV_INT4); }},
        {"kind 8 needing a rebuild", 4054, 8, [](kvdbTable* t) { kvdbDeleteIndex(t, 1); }},
        {"mirror", 4054, 0, [](kvdbTable* t) { t->mirrorName = kvdbStrDup("mirror"); }},
        {"file information 34 bit 0x4000", 990, 0,
         [](kvdbTable* t) {
             kvdbFieldRename(kvdbFieldGet(t, kQty), "count");
             g_infoModes = 0x4000;
             g_kvdbEngineCalls.kvGetFileInfo = modes_with_bits;
         }},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string name = "r" + std::to_string(n++);
        model_.clear();
        kvdbTable* t = stock(session_, name.c_str(), 0, 5);
        const auto before = identity(name + ".dat");
        ASSERT_EQ(kvdbCallbackSet(t, 16, note_phase), 0);
        g_phases.clear();
        const uint32_t operation = t->operation;
        row.edit(t);
        EXPECT_EQ(kvdbAlterTable(t, row.mode), row.code) << row.what;
        EXPECT_EQ(kvdbGetError(t), row.code) << row.what;
        kvdbEngineCallsReset();
        EXPECT_EQ(t->operation, operation) << row.what;
        EXPECT_EQ(t->alterPhase, 3u) << row.what;
        ASSERT_EQ(g_phases.size(), 2u) << row.what;
        EXPECT_EQ(g_phases[0].phase, 0u);
        EXPECT_EQ(g_phases[1].phase, 1u);
        EXPECT_EQ(g_phases[1].result, row.code) << row.what;
        EXPECT_EQ(identity(name + ".dat"), before) << row.what;
        kvdbFree(t->mirrorName);
        t->mirrorName = nullptr;
        EXPECT_EQ(kvdbCloseTable(t), 0) << row.what;
        ASSERT_EQ(kvdbOpenTable(t, name.c_str(), 0), 0) << row.what;
        EXPECT_EQ(kvdbGetTableIndexCount(t), 3) << row.what;
        EXPECT_TRUE(matches(t)) << row.what;
    }
}

TEST_F(AlterDriver, ReadOnlyNotOpenAndNoTable)
{
    kvdbTable* t = stock(session_, "ro", 0, 2);
    ASSERT_EQ(kvdbCloseTable(t), 0);
    EXPECT_EQ(kvdbAlterTable(t, 0), 4012);
    ASSERT_EQ(kvdbOpenTable(t, "ro", KVDB_OPEN_READONLY), 0);
    kvdbFieldRename(kvdbFieldGet(t, kQty), "count");
    EXPECT_EQ(kvdbAlterTable(t, 0), 4088);
    EXPECT_EQ(kvdbAlterTable(nullptr, 0), 4013);
    EXPECT_EQ(kvdbAlterTable(session_, 0), 4013);
    EXPECT_EQ(kvdbGetError(session_), 4013);

    // kind 1 on a table with no index at all
    kvdbTable* bare = table(session_);
    kvdbAddField(bare, "v", KV_INT4, 4);
    ASSERT_EQ(kvdbCreateTable(bare, "bare", KVDB_CREATE_NO_RECBYT | KVDB_CREATE_NO_ROWID), 0);
    ASSERT_EQ(kvdbOpenTable(bare, "bare", 0), 0);
    EXPECT_EQ(kvdbAlterTable(bare, KVDB_ALTER_REBUILD_INDEXES), 4048);
}

// Callback 16 sees phases 0, 2 (with the steps) and 1; an answer at phase
// 0 ends the alter with it. An alter without edits succeeds untouched.
TEST_F(AlterDriver, PhasesAndTheCallbackAnswer)
{
    kvdbTable* t = stock(session_, "ph", 0, 4);
    ASSERT_EQ(kvdbCallbackSet(t, 16, note_phase), 0);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0);
    ASSERT_EQ(g_phases.size(), 2u);

    g_phases.clear();
    kvdbFieldRename(kvdbFieldGet(t, kQty), "count");
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    ASSERT_EQ(g_phases.size(), 3u);
    EXPECT_EQ(g_phases[0].phase, 0u);
    EXPECT_EQ(g_phases[1].phase, 2u);
    EXPECT_EQ(g_phases[1].steps, 0x1u);
    EXPECT_EQ(g_phases[2].phase, 1u);
    EXPECT_EQ(g_phases[2].steps, 0u);
    EXPECT_EQ(t->operation, 2u);

    g_phases.clear();
    g_answerAtPhase0 = 77;
    kvdbFieldRename(kvdbFieldGet(t, kQty), "amount");
    EXPECT_EQ(kvdbAlterTable(t, 0), 77);
    EXPECT_STREQ(kvdbFieldGetName(kvdbFieldGet(t, kQty)), "amount");   // nothing reloaded
    g_answerAtPhase0 = 0;
    kvdbCallbackSet(t, 16, nullptr);
    ASSERT_EQ(kvdbCloseTable(t), 0);
    ASSERT_EQ(kvdbOpenTable(t, "ph", 0), 0);
    EXPECT_STREQ(kvdbFieldGetName(kvdbFieldGet(t, kQty)), "count");
}

// A rename, a compatible retype and a longer variable field are made in
// the stored layout: the data file keeps its inode (no copy), every record
// keeps its bytes, and a reopen by name sees the new definition.
TEST_F(AlterDriver, InPlaceFieldEditsKeepEveryRecord)
{
    kvdbTable* t = stock(session_, "inplace", 0, 40);
    const ino_t before = identity("inplace.dat").second;
    kvdbFieldRename(kvdbFieldGet(t, kLabel), "title");
    kvdbFieldSetType(kvdbFieldGet(t, kQty), KV_MONEY);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(identity("inplace.dat").second, before);
    EXPECT_EQ(kvdbFieldGetChangeFlags(kvdbFieldGet(t, kLabel)), 0u);
    EXPECT_TRUE(matches(t));

    kvdbFieldSetLength(kvdbFieldGet(t, kLabel), 80);   // a segment lies on it: 0x1 and 0x8
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_TRUE(matches(t));
    ASSERT_EQ(kvdbCloseTable(t), 0);
    ASSERT_EQ(kvdbOpenTable(t, "inplace", 0), 0) << kvdbGetError(t);
    EXPECT_STREQ(kvdbFieldGetName(kvdbFieldGet(t, kLabel)), "title");
    EXPECT_EQ(kvdbFieldGetType(kvdbFieldGet(t, kQty)), KV_MONEY);
    EXPECT_EQ(kvdbFieldGetLength(kvdbFieldGet(t, kLabel)), 80);
    EXPECT_TRUE(matches(t));

    // the longer field takes a value that did not fit before
    const std::string longer(70, 'x');
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    ASSERT_EQ(kvdbRecordSetFieldAsUnsigned(r, 0, 1000), 0);
    ASSERT_EQ(kvdbRecordSetFieldAsString(r, kLabel, longer.c_str()), 0);
    ASSERT_EQ(kvdbRecordWrite(r), 0) << kvdbGetError(t);
    model_[1000] = {longer, 0, 0};
    kvdbRecordFree(r);
    EXPECT_TRUE(matches(t));
}

// Attributes and defaults written by step 0x2 survive a reopen by name.
TEST_F(AlterDriver, AttributesAndDefaultsSurviveTheAttributeStep)
{
    kvdbTable* t = stock(session_, "attrs", 0, 3);
    const uint8_t literal[4] = {0x10, 0x27, 0, 0};
    ASSERT_EQ(kvdbFieldSetDefault(kvdbFieldGet(t, kPrice), literal, 4), 0);
    ASSERT_EQ(kvdbFieldSetDefaultKind(kvdbFieldGet(t, kPrice), KVDB_DEFAULT_LITERAL), 0);
    ASSERT_EQ(kvdbFieldSetPrecision(kvdbFieldGet(t, kPrice), 9), 0);
    ASSERT_EQ(kvdbFieldSetScale(kvdbFieldGet(t, kQty), 2), 0);
    EXPECT_EQ(kvdbGetTableAlterNeed(t) & 0x2u, 0x2u);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    ASSERT_EQ(kvdbCloseTable(t), 0);
    ASSERT_EQ(kvdbOpenTable(t, "attrs", 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbFieldGetPrecision(kvdbFieldGet(t, kPrice)), 9);
    EXPECT_EQ(kvdbFieldGetScale(kvdbFieldGet(t, kQty)), 2);
    EXPECT_EQ(kvdbFieldGetDefaultKind(kvdbFieldGet(t, kPrice)), KVDB_DEFAULT_LITERAL);
    uint32_t length = 0;
    const uint8_t* bytes = kvdbFieldGetDefault(kvdbFieldGet(t, kPrice), &length);
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(std::memcmp(bytes, literal, 4), 0);
    EXPECT_TRUE(matches(t));
}

// A change that needs the full copy converts every record into the new
// definition, under the old files' names; kind 3 copies an unchanged table.
TEST_F(AlterDriver, TheFullCopyConvertsEveryRecord)
{
    kvdbTable* t = stock(session_, "copy", 0, 10);
    kvdbFieldSetType(kvdbFieldGet(t, kPrice), KV_INT4);
    kvdbAddField(t, "note", KV_INT2, 2);
    EXPECT_EQ(kvdbGetTableAlterNeed(t) & 0x10u, 0x10u);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbFieldGetType(kvdbFieldGet(t, kPrice)), KV_INT4);
    EXPECT_EQ(kvdbGetTableFieldCountAll(t), 5);
    EXPECT_EQ(kvdbFieldGetChangeFlags(kvdbFieldGet(t, kPrice)), 0u);
    EXPECT_EQ(kvdbGetTableAlterNeed(t), 0u);
    EXPECT_TRUE(matches(t));
    EXPECT_EQ(kvdbAlterTable(t, KVDB_ALTER_FULL_COPY), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbGetTableFieldCountAll(t), 5);
    EXPECT_TRUE(matches(t));
    kvdbCloseTable(t);
    EXPECT_EQ(kvdbOpenTable(t, "copy", 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbFieldGetType(kvdbFieldGet(t, kPrice)), KV_INT4);
    EXPECT_TRUE(matches(t));
}

} // namespace
