// A table's files on sets the engine made: the open by name with its mirror
// and retry rules and the pending partition member, the create from a
// caller's definitions, the serial number's reserving read and the identity
// field by DODA position.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/settings.h"
#include "files/dar.h"
#include "isam/ifilset_fixture.h"
#include "support/handle_builders.h"
#include "support/ifil_build.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/names.h"
#include "tableapi/table.h"

namespace {

using setfix::inst;

class TableFiles : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        kvdbEngineCallsReset();
        session_ = handles_.session();
        table_ = handles_.table(session_);
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        setfix::IsamSetTest::TearDown();
    }
    // A set "<name>.dat" with one unique index on the first four bytes and
    // its three-field layout stored, created and closed again.
    void create(const std::string& name)
    {
        ifilbuild::Set s;
        s.data = path(name);
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path(name + "_id")));
        built_ = std::make_unique<ifilbuild::Built>(s);
        ASSERT_EQ(kvdbCreateIfilFiles(&built_->ifil, doda_, 3, nullptr, 6366, nullptr, ".dat", ".idx"), 0)
            << inst().isamerr_cod;
    }

    // As create, then the set opened by name as the table's open data file:
    // its number, or -1.
    int16_t create_and_open(const std::string& name)
    {
        create(name);
        int16_t file = -1;
        if (kvdbOpenDataFile(table_, path(name).c_str(), 0, nullptr, ".dat", &file, 0) != 0)
            return -1;
        table_->dataFile = file;
        table_->isOpen = 1;
        return file;
    }

    DODA doda_[3] = {{const_cast<char*>("id"), 0, KV_INT4U, 4, 0, {}},
                     {const_cast<char*>("count"), 4, KV_INT4, 4, 0, {}},
                     {const_cast<char*>("text"), 8, KV_FSTRING, 8, 0, {}}};
    HandleBuilder handles_;
    kvdbSession* session_ = nullptr;
    kvdbTable* table_ = nullptr;
    std::unique_ptr<ifilbuild::Built> built_;
};

// The answers the set's open gives, one after the other.
struct FakeOpen {
    struct Answer {
        int16_t result;
        int16_t isam;
        int16_t system;
    };
    static inline std::vector<Answer> answers;
    static inline std::vector<int16_t> numbers;
    static inline std::vector<std::string> names;
    static int16_t open(int16_t number, const char* name, uint16_t)
    {
        numbers.push_back(number);
        names.emplace_back(name);
        Answer a = answers.at(numbers.size() - 1);
        inst().isamerr_cod = a.isam;
        inst().sysiocod = a.system;
        return a.result;
    }
    static void reset(std::vector<Answer> next)
    {
        answers = std::move(next);
        numbers.clear();
        names.clear();
    }
};

TEST_F(TableFiles, CreateStoresTheLayoutAndOpenByNameFindsTheSetAgain)
{
    create("orders");
    int16_t file = -1;
    ASSERT_EQ(kvdbOpenDataFile(table_, path("orders").c_str(), 0, nullptr, ".dat", &file, 0), 0)
        << inst().isamerr_cod;
    ASSERT_GE(file, 0);
    void* stored = nullptr;
    ASSERT_EQ(kvdbEngReadDoda(file, &stored, nullptr), 0);
    auto* entries = static_cast<DODA*>(stored);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(entries[i].fsymb, doda_[i].fsymb);
        EXPECT_EQ(entries[i].ftype, doda_[i].ftype);
    }
    kvdbFree(stored);
    EXPECT_EQ(kvdbEngCloseFiles(file), 0);

    // missing file, blank extension, bad arguments
    EXPECT_EQ(kvdbOpenDataFile(table_, path("none").c_str(), 0, nullptr, ".dat", &file, 0), 12);
    EXPECT_EQ(kvdbOpenDataFile(table_, path("orders").c_str(), 0, nullptr, "   ", &file, 0), 12);
    EXPECT_EQ(kvdbOpenDataFile(table_, nullptr, 0, nullptr, ".dat", &file, 0), 139);
    EXPECT_EQ(kvdbOpenDataFile(table_, "x", 0, nullptr, nullptr, &file, 0), 139);
    EXPECT_EQ(kvdbOpenDataFile(table_, "x", 0, nullptr, ".dat", nullptr, 0), 33);
}

TEST_F(TableFiles, OpenNamesTheMirrorRetriesANumberInUseAndReportsTheSystemCode)
{
    g_kvdbEngineCalls.kvOpenFileIfil = FakeOpen::open;
    int16_t file = -1;
    // "d|m" takes the extension on both sides; bit 0x4 never reaches the set's open
    FakeOpen::reset({{7, 0, 0}});
    ASSERT_EQ(kvdbOpenDataFile(session_, "d|m", 0x4, nullptr, ".dat", &file, 0), 0);
    EXPECT_EQ(FakeOpen::names, std::vector<std::string>{"d.dat|m.dat"});
    EXPECT_EQ(FakeOpen::numbers, std::vector<int16_t>{-1});
    EXPECT_EQ(file, 7);

    struct Row {
        std::vector<FakeOpen::Answer> answers;
        int32_t count;
        int32_t expected;
        size_t opens;
    };
    const Row rows[] = {
        {{{-1, 46, 0}, {9, 0, 0}}, 3, 0, 2},        // retried on a free number
        {{{-1, 46, 0}}, 0, 12, 1},                  // no count: no retry
        {{{-1, 46, 0}}, 128, 12, 1},                // count out of range
        {{{-1, 46, 0}, {-1, 153, -8}}, 3, -8, 2},   // failed retry, system code
        {{{-1, 46, 0}, {-1, 153, 0}}, 3, 12, 2},    // failed retry, another code
        {{{-1, 12, -9}}, 3, -9, 1},
        {{{-1, 12, -1112}}, 3, -1112, 1},
        {{{-1, 12, 5}}, 3, 12, 1},
        {{{-1, 153, -8}}, 3, 153, 1},               // any other code as is
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.answers[0].isam << " count " << row.count);
        FakeOpen::reset(row.answers);
        file = -1;
        EXPECT_EQ(kvdbOpenDataFile(session_, "d", 0, nullptr, ".dat", &file, row.count), row.expected);
        EXPECT_EQ(FakeOpen::numbers.size(), row.opens);
        if (row.opens == 2) {
            EXPECT_GE(FakeOpen::numbers[1], 0);
        }
        EXPECT_EQ(file, row.expected == 0 ? 9 : -1);
    }
}

struct FakeAttach {
    static inline std::vector<std::string> members;
    static int16_t admin(int16_t file, const char* text, int32_t number, int16_t mode)
    {
        members.push_back(std::to_string(file) + ":" + text + ":" + std::to_string(number) + ":" +
                          std::to_string(mode));
        return 77;
    }
};

TEST_F(TableFiles, APendingPartitionMemberIsAttachedOnceAndItsAnswerKept)
{
    g_kvdbEngineCalls.kvOpenFileIfil = FakeOpen::open;
    g_kvdbEngineCalls.kvPartitionAdmin = FakeAttach::admin;
    FakeAttach::members.clear();
    static const char member[] = "p2026";
    table_->callerValue2 = reinterpret_cast<uintptr_t>(member);
    int16_t file = -1;
    FakeOpen::reset({{4, 0, 0}, {4, 0, 0}});
    EXPECT_EQ(kvdbOpenDataFile(table_, "d", 0, nullptr, ".dat", &file, 0), 77);
    EXPECT_EQ(table_->callerValue2, 0u);
    EXPECT_EQ(kvdbOpenDataFile(table_, "d", 0, nullptr, ".dat", &file, 0), 0);
    EXPECT_EQ(FakeAttach::members, std::vector<std::string>{"4:p2026:0:33"});
}

int16_t refuse_layout(int16_t, const DODA*, int32_t)
{
    return 86;
}

TEST_F(TableFiles, ACreateWhoseLayoutIsRefusedClosesTheSet)
{
    g_kvdbEngineCalls.kvPutDoda = refuse_layout;
    ifilbuild::Set s;
    s.data = path("refused");
    s.reclen = 8;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("refused_id")));
    ifilbuild::Built b(s);
    EXPECT_EQ(kvdbCreateIfilFiles(&b.ifil, doda_, 3, nullptr, 6366, nullptr, ".dat", ".idx"), 86);
    EXPECT_EQ(b.ifil.tfilno, -1);   // closed again
    EXPECT_EQ(kvOpenIfil(&b.ifil), 0) << inst().isamerr_cod;   // the set stays on disk
    EXPECT_EQ(kvCloseIfil(&b.ifil), 0);
}

TEST_F(TableFiles, SerialNumbersAndTheReservingRead)
{
    const int16_t file = create_and_open("serial");
    ASSERT_GE(file, 0);
    ASSERT_EQ(kvdbEngSetSerial(table_, 0x500000007ull), 0);
    uint64_t serial = 0;
    EXPECT_EQ(kvdbTableGetSerial(table_, &serial), 0);
    EXPECT_EQ(serial, 0x500000007ull);

    uint32_t high = 0, low = 0;
    EXPECT_EQ(kvdbTableNextSerial(table_, &high, &low, 0), 0);
    EXPECT_EQ(uint64_t(high) << 32 | low, 0x500000007ull);
    // each reserving read hands out the next number; the flag is left as found
    for (bool preset : {false, true}) {
        if (preset)
            kvSetOperationFlags(0x80000, 2);
        ASSERT_EQ(kvdbTableNextSerial(table_, nullptr, &low, 1), 0);
        EXPECT_EQ((kvSetOperationFlags(0, 3) & 0x80000) != 0, preset);
    }
    kvSetOperationFlags(0x80000, 0);
    EXPECT_EQ(kvdbTableGetSerial(table_, &serial), 0);
    EXPECT_EQ(serial, 0x500000009ull);

    EXPECT_EQ(kvdbTableNextSerial(nullptr, &high, &low, 0), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbTableNextSerial(table_, &high, nullptr, 0), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbTableGetSerial(nullptr, &serial), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbEngCloseFiles(file), 0);
}

TEST_F(TableFiles, TheIdentityFieldGoesToTheEngineByItsLayoutPosition)
{
    const int16_t file = create_and_open("ident");
    ASSERT_GE(file, 0);
    EXPECT_EQ(kvdbTableAddIdentityField(table_), KVDBRET_BADFIELD);   // no DODA
    table_->doda = doda_;
    table_->dodaCount = 3;
    EXPECT_EQ(kvdbTableAddIdentityField(table_), KVDBRET_BADFIELD);   // no identity named
    table_->identityField = handles_.text("nothere");
    EXPECT_EQ(kvdbTableAddIdentityField(table_), KVDBRET_BADFIELD);
    table_->identityField = handles_.text("COUNT");
    table_->identitySeed = 100;
    table_->identityIncrement = 5;
    EXPECT_EQ(kvdbTableAddIdentityField(table_), 0) << inst().uerr_cod;
    EXPECT_EQ(kvIdentityFieldNumber(file), 1);
    EXPECT_EQ(kvdbTableAddIdentityField(session_), KVDBRET_NOTABLE);
    table_->doda = nullptr;
    table_->dodaCount = 0;
    table_->identityField = nullptr;
    EXPECT_EQ(kvdbEngCloseFiles(file), 0);
}

} // namespace
