// What an index or segment object reads from the engine, with canned
// answers at the engine-call seam: the condition text in and past the
// 4096-byte work area (cached or not), the file-mode flag read once, and
// extended segment definitions whose needed size the engine reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "definition_fixture.h"
#include "isam/keyseg.h"
#include "support/instance_guard.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"

namespace {

struct Script {
    std::vector<int32_t> answers;   // condition sizes, or negative codes
    size_t next = 0;
    int calls = 0;
    bool terminated = true;         // definition texts end with a zero
    uint32_t needed = 0;            // what a 153 reports
    std::string seenKinds;
};
Script s;

int32_t condition_call(int16_t, int32_t length, char* buffer)
{
    ++s.calls;
    const int32_t answer = s.next < s.answers.size() ? s.answers[s.next++] : 0;
    if (answer > 0 && length >= answer) {
        std::memset(buffer, 'c', size_t(answer - 1));
        buffer[answer - 1] = 0;
    }
    return answer;
}

uint32_t info_call(int16_t, int16_t mode)
{
    ++s.calls;
    return mode == 26 ? 0x20u : 0u;
}

// The definition routine: kind 2 has none (-707); kind 3 wants s.needed
// bytes (-153) until the size word holds at least that, then fills every
// byte the size word announces.
int32_t kseg_call(int32_t, int32_t, KsegDefinition* def)
{
    ++s.calls;
    s.seenKinds += char('0' + def->kind);
    if (def->kind == 2)
        return -707;
    auto* bytes = reinterpret_cast<uint8_t*>(def);
    const auto size = uint32_t(def->input_rule);
    if (s.needed > size) {
        def->input_rule = int32_t(s.needed);
        return -153;
    }
    def->flags = 64;
    std::memset(bytes + 32, 'p', size - 32);
    if (s.terminated)
        bytes[size - 1] = 0;
    return 1;
}

class IndexSeam : public DefinitionTest {
protected:
    void SetUp() override
    {
        DefinitionTest::SetUp();
        s = Script{};
        kvdbEngineCallsReset();
        g_kvdbEngineCalls.kvGetIdxCondition = condition_call;
        g_kvdbEngineCalls.kvGetFileInfo = info_call;
        g_kvdbEngineCalls.KsegGetDef = kseg_call;
        table_->isOpen = 1;
        table_->dataFile = 2;
        kvdbField* a = field("a", KV_STRING, 40);
        index_ = stored(kvdbAddIndex(table_, "i", 0, 0, 0));
        index_->fileNumber = 3;
        segment_ = stored(kvdbAddSegment(index_, a, 2));
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        table_->isOpen = 0;
        DefinitionTest::TearDown();
    }
    kvdbIndex* index_ = nullptr;
    kvdbSegment* segment_ = nullptr;
    ScratchInstance inst_{"kvTAPI_FIELDS", false};
};

TEST_F(IndexSeam, ConditionTexts)
{
    struct Row {
        std::vector<int32_t> answers;
        int32_t length;   // of the text, -1 none
        int32_t state;    // cached state afterwards
        int calls;
    };
    const Row rows[] = {
        {{4096}, 4095, 1, 1},       {{4097, 4097}, 4096, 1, 2}, {{4097, 5000}, -1, -1, 2},
        {{-614}, -1, -1, 1},        {{0}, -1, 0, 1},            {{1}, 0, 1, 1},
        {{5000, 4097}, 4096, 1, 2},
    };
    for (const Row& row : rows) {
        s = Script{};
        s.answers = row.answers;
        index_->conditionState = -1;
        const char* text = kvdbIndexConditionText(index_);
        if (row.length < 0)
            EXPECT_EQ(text, nullptr) << row.answers[0];
        else
            ASSERT_NE(text, nullptr) << row.answers[0];
        if (text != nullptr) {
            EXPECT_EQ(int32_t(std::strlen(text)), row.length);
            EXPECT_EQ(std::string(text), std::string(size_t(row.length), 'c'));
        }
        EXPECT_EQ(index_->conditionState, row.state) << row.answers[0];
        EXPECT_EQ(s.calls, row.calls) << row.answers[0];
        // a cached answer asks the engine no more; an uncached one asks again
        s.answers = {0};
        s.next = 0;
        kvdbIndexConditionText(index_);
        EXPECT_EQ(s.calls, row.calls + (row.state == -1 ? 1 : 0)) << row.answers[0];
    }
}

TEST_F(IndexSeam, ConditionNotAskedOfANewIndexOrAClosedTable)
{
    kvdbIndex* fresh = kvdbAddIndex(table_, "fresh", 0, 0, 0);
    EXPECT_EQ(kvdbIndexConditionText(fresh), nullptr);
    table_->openMode = 0x40;
    EXPECT_EQ(kvdbIndexConditionText(index_), nullptr);
    EXPECT_EQ(index_->conditionState, 0);
    EXPECT_EQ(s.calls, 0);
}

TEST_F(IndexSeam, FileModeFlagReadOnce)
{
    EXPECT_EQ(kvdbIndexGetFileModeFlag(index_), 1);
    EXPECT_EQ(kvdbIndexGetFileModeFlag(index_), 1);
    EXPECT_EQ(s.calls, 1);
    kvdbIndex* fresh = kvdbAddIndex(table_, "fresh", 0, 0, 0);
    EXPECT_EQ(kvdbIndexGetFileModeFlag(fresh), 0);
    EXPECT_EQ(s.calls, 1);
}

TEST_F(IndexSeam, DefinitionsWithTheSizeTheEngineNeeds)
{
    struct Row {
        uint32_t needed;
        bool terminated;
        int32_t code;
        int32_t textLength;   // -1: no text kept
        const char* kinds;
    };
    const Row rows[] = {
        {0, true, 0, 31, "23"},        {40, true, 0, 31, "23"},   {100, true, 0, 67, "233"},
        {20, true, 0, 31, "23"},       {100, false, 0, 68, "233"}, {1u << 20, true, 4043, -1, "23"},
        {65536, true, 0, 65503, "233"},
    };
    for (const Row& row : rows) {
        s = Script{};
        s.needed = row.needed;
        s.terminated = row.terminated;
        segment_->defState = -1;
        kvdbFree(segment_->defText);
        segment_->defText = nullptr;
        std::memset(segment_->extDef, 0, 64);
        const int32_t has = kvdbSegmentHasKsegDef(segment_);
        EXPECT_EQ(has, row.code == 0 ? 1 : 0) << row.needed;
        EXPECT_EQ(s.seenKinds, row.kinds) << row.needed;
        if (row.textLength < 0) {
            EXPECT_EQ(segment_->defText, nullptr);
            EXPECT_EQ(segment_->defState, 0);
            EXPECT_EQ(kvdbSegmentLoadKsegDef(segment_, 0), row.code);
            continue;
        }
        ASSERT_NE(segment_->defText, nullptr) << row.needed;
        EXPECT_EQ(int32_t(std::strlen(segment_->defText)), row.textLength) << row.needed;
        EXPECT_EQ(segment_->extDef[32], 0);   // the text lives in the definition text
        EXPECT_EQ(segment_->extDef[12], 3);
        // read once
        EXPECT_EQ(kvdbSegmentHasKsegDef(segment_), 1);
        EXPECT_EQ(s.seenKinds, row.kinds);
    }
}

TEST_F(IndexSeam, ADefinitionOfTheFirstKindAndNone)
{
    // segment 0 has a definition of the first kind, segment 1 none
    g_kvdbEngineCalls.KsegGetDef = [](int32_t, int32_t x, KsegDefinition* def) -> int32_t {
        ++s.calls;
        if (def->kind != 2)
            return -454;
        if (x != 0)
            return -707;
        std::strcpy(def->text, "kind2");
        return 1;
    };
    EXPECT_EQ(kvdbSegmentHasKsegDef(segment_), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(segment_->extDef + 32), "kind2");
    EXPECT_EQ(segment_->defText, nullptr);
    kvdbField* b = field("b");
    kvdbSegment* other = stored(kvdbAddSegment(index_, b, 2));
    EXPECT_EQ(kvdbSegmentLoadKsegDef(other, 1), 0);   // not asked for yet: nothing
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(kvdbSegmentHasKsegDef(other), 0);
    EXPECT_EQ(other->defState, 0);
    EXPECT_EQ(s.calls, 3);
    EXPECT_EQ(kvdbSegmentLoadKsegDef(other, 1), 454);
    EXPECT_EQ(other->defState, 0);
}

} // namespace

namespace {

// The engine numbers a segment by its place in the stored definition:
// segments added since the load have no definition there, and a stored
// segment keeps its number when new ones stand before it or it is moved.
TEST_F(IndexSeam, DefinitionsFollowTheStoredSegmentNumbers)
{
    static std::string asked;
    asked.clear();
    g_kvdbEngineCalls.KsegGetDef = [](int32_t, int32_t x, KsegDefinition* def) -> int32_t {
        if (def->kind != 2)
            return -454;
        asked += char('0' + x);
        if (x != 0)
            return -707;
        std::strcpy(def->text, "seg0");
        return 1;
    };
    kvdbSegment* second = stored(kvdbAddSegment(index_, field("b"), 2));
    kvdbSegment* fresh = kvdbInsertSegment(index_, 0, field("c"), 2);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(kvdbSegmentHasKsegDef(fresh), 0);
    EXPECT_EQ(asked, "");
    // the stored second segment moves in front: its copy carries its own
    // (absent) definition, the first keeps "seg0"
    ASSERT_EQ(kvdbSegmentMove(second, 0), 0);
    kvdbSegment* copy = kvdbIndexGetSegment(index_, 0);
    ASSERT_NE(copy, second);
    EXPECT_EQ(kvdbSegmentHasKsegDef(copy), 0);
    EXPECT_EQ(kvdbSegmentHasKsegDef(segment_), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(segment_->extDef + 32), "seg0");
    EXPECT_EQ(asked, "10");
}

} // namespace

namespace {

// A new field drops the segment's extended definition, also one the engine
// holds that was not read yet: it does not come back from the engine later.
TEST_F(IndexSeam, ANewFieldDropsAStoredDefinitionNotReadYet)
{
    g_kvdbEngineCalls.KsegGetDef = [](int32_t, int32_t, KsegDefinition* def) -> int32_t {
        if (def->kind != 2)
            return -454;
        std::strcpy(def->text, "old");
        return 1;
    };
    ASSERT_EQ(segment_->defState, -1);
    ASSERT_EQ(kvdbSegmentSetField(segment_, field("b")), 0);
    EXPECT_EQ(kvdbSegmentHasKsegDef(segment_), 0);
    EXPECT_EQ(segment_->defChanged, 1u);
    uint8_t image[64] = {};
    EXPECT_EQ(kvdbSegmentGetKsegDef(segment_, image), KVDBRET_NOTINLIST);
}

} // namespace
