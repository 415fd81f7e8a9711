// The alter's index steps and its in-place layout change, on tables made
// through the table interface's own create: indexes added and dropped
// with their own files, every index rebuilt in place or by the rebuild
// utility, and engine failures injected at the engine-call seam that leave
// the table with its old indexes and every record.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "alter_fixture.h"
#include "base/errors.h"
#include "files/keystats.h"
#include "tableapi/indexes.h"
#include "tableapi/tablesup.h"
#include "tableapi/tableopen.h"

namespace {

using alterfix::AlterTest;
using alterfix::kPrice;
using alterfix::kQty;

int g_addCalls = 0;
int g_failAdd = 0;   // the add call (from 1) that fails with 197
int16_t failing_add(IFIL* ifil, XCREblk* xcre)
{
    if (++g_addCalls == g_failAdd)
        return 197;
    return kvAddPermIndex(ifil, xcre);
}

int g_layoutCalls = 0;
uint16_t layout_not_supported(int16_t, RecordLayoutVersion*)
{
    ++g_layoutCalls;
    return 454;
}

class AlterIndexes : public AlterTest {
protected:
    void SetUp() override
    {
        AlterTest::SetUp();
        g_addCalls = g_failAdd = g_layoutCalls = 0;
    }
    // Closes the table and opens it by name again.
    void reopen(kvdbTable* t, const char* name)
    {
        ASSERT_EQ(kvdbCloseTable(t), 0);
        ASSERT_EQ(kvdbOpenTable(t, name, 0), 0) << kvdbGetError(t);
    }
    static kvdbIndex* add_price_index(kvdbTable* t, bool ownFile)
    {
        kvdbIndex* x = kvdbAddIndex(t, "byprice", 0, 1, 0);
        kvdbAddSegment(x, kvdbFieldGet(t, kPrice), 8);
        if (ownFile)
            kvdbIndexSetFileName(x, nullptr, "byprice");
        return x;
    }
};

// Step 0x4 both ways: a lone-file index dropped with its file, one with a
// file of its own added and filled.
TEST_F(AlterIndexes, AddAndDropIndexesWithFilesOfTheirOwn)
{
    kvdbTable* t = stock(session_, "ad", 0, 30);
    add_price_index(t, true);
    EXPECT_EQ(kvdbGetTableAlterNeed(t), 0x404u);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbGetTableIndexCount(t), 4);
    EXPECT_TRUE(std::filesystem::exists("byprice.idx"));
    EXPECT_TRUE(matches(t));
    reopen(t, "ad");
    EXPECT_TRUE(matches(t));

    // the first of two own-file indexes goes: the other keeps its keys
    ASSERT_EQ(kvdbDeleteIndex(t, 2), 0);
    EXPECT_EQ(kvdbGetTableAlterNeed(t), 0x4u);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbGetTableIndexCount(t), 3);
    EXPECT_STREQ(kvdbIndexGetName(kvdbIndexGet(t, 2)), "byprice");
    EXPECT_FALSE(std::filesystem::exists("ad_qty.idx"));
    EXPECT_TRUE(matches(t));
    reopen(t, "ad");
    EXPECT_TRUE(matches(t));
}

// An index without a file of its own that follows one with a file lives
// in that file: deleting the file's own index must not drop it too, so the
// classification asks for the rebuild instead of the drop.
TEST_F(AlterIndexes, AnOwnFileHoldingALaterIndexIsNotDropped)
{
    kvdbTable* t = stock(session_, "held", 0, 20);
    ASSERT_EQ(kvdbDeleteIndex(t, 1), 0);
    add_price_index(t, false);   // after the qty index and its file
    ASSERT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    ASSERT_EQ(kvdbGetTableIndexCount(t), 3);
    ASSERT_EQ(kvdbDeleteIndex(t, 1), 0);   // the qty index
    EXPECT_EQ(kvdbGetTableAlterNeed(t), 0x8u);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbGetTableIndexCount(t), 2);
    EXPECT_STREQ(kvdbIndexGetName(kvdbIndexGet(t, 1)), "byprice");
    EXPECT_TRUE(matches(t));
    reopen(t, "held");
    EXPECT_TRUE(matches(t));
}

// A condition set on an open table goes in through the in-place rebuild:
// the index is made without keys, given its condition, then loaded, so it
// holds exactly the records the condition takes, also after a reopen.
TEST_F(AlterIndexes, ConditionSetOnAnOpenTableLoadsOnlyItsRecords)
{
    kvdbTable* t = stock(session_, "cond", 0, 30);
    ASSERT_EQ(kvdbSetIndexCondition(t, 2, "qty > 0"), 0) << kvdbGetError(t);
    size_t taken = 0;
    for (const auto& [id, row] : model_)
        taken += row.qty > 0 ? 1 : 0;
    ASSERT_GT(taken, 0u);
    ASSERT_LT(taken, model_.size());
    for (int pass = 0; pass < 2; ++pass) {
        kvdbRecord* r = kvdbRecordAlloc(t);
        ASSERT_EQ(kvdbRecordSetIndex(r, 2), 0);
        size_t n = 0;
        int32_t code = kvdbRecordFirst(r);
        for (; code == 0; code = kvdbRecordNext(r), ++n) {
            EXPECT_GT(raw4(r, kQty), 0);
        }
        EXPECT_EQ(code, 101);
        EXPECT_EQ(n, taken) << "pass " << pass;
        kvdbRecordFree(r);
        EXPECT_STREQ(kvdbIndexConditionText(kvdbIndexGet(t, 2)), "qty > 0");
        reopen(t, "cond");
    }
}

// Step 0x8 in place: a shared index dropped, one without a file of its
// own added, and kind 1 rebuilding everything.
TEST_F(AlterIndexes, RebuildInPlaceKeepsEveryRecord)
{
    kvdbTable* t = stock(session_, "rb", 0, 30);
    ASSERT_EQ(kvdbDeleteIndex(t, 1), 0);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbGetTableIndexCount(t), 2);
    EXPECT_TRUE(matches(t));

    add_price_index(t, false);
    EXPECT_EQ(kvdbGetTableAlterNeed(t), 0xCu);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbGetTableIndexCount(t), 3);
    EXPECT_TRUE(matches(t));

    EXPECT_EQ(kvdbAlterTable(t, KVDB_ALTER_REBUILD_INDEXES), 0) << kvdbGetError(t);
    reopen(t, "rb");
    EXPECT_EQ(kvdbGetTableIndexCount(t), 3);
    EXPECT_TRUE(matches(t));
}

// The in-place rebuild drops the old indexes only after the new definition
// is built; when the add fails after the drop, the old indexes come back
// and the table keeps every record under each of them.
TEST_F(AlterIndexes, FailedAddAfterTheDropPutsTheOldIndexesBack)
{
    kvdbTable* t = stock(session_, "fail", 0, 25);
    ASSERT_EQ(kvdbDeleteIndex(t, 1), 0);
    g_kvdbEngineCalls.kvAddPermIndex = failing_add;
    g_failAdd = 1;
    EXPECT_EQ(kvdbAlterTable(t, 0), 197);
    kvdbEngineCallsReset();
    EXPECT_EQ(g_addCalls, 2);   // the new definition, then the old one back
    EXPECT_EQ(kvdbGetTableIndexCount(t), 3);
    EXPECT_TRUE(matches(t));
    reopen(t, "fail");
    EXPECT_EQ(kvdbGetTableIndexCount(t), 3);
    EXPECT_TRUE(matches(t));
}

// Through the rebuild utility (alter mode 0x1000) an index made unique
// purges the duplicates: 650 comes back with the table open, one record
// per key left, the same under every index.
TEST_F(AlterIndexes, RebuildUtilityReportsPurgedDuplicates)
{
    kvdbTable* t = stock(session_, "purge", 0, 20);
    std::set<int32_t> distinct;
    for (const auto& [id, row] : model_)
        distinct.insert(row.qty);
    ASSERT_LT(distinct.size(), model_.size());
    ASSERT_EQ(kvdbIndexSetDuplicates(kvdbIndexGet(t, 2), 0), 0);
    EXPECT_EQ(kvdbAlterTable(t, KVDB_ALTER_USE_REBUILD), 650) << kvdbGetError(t);
    ASSERT_TRUE(kvdbIsTableActive(t));
    EXPECT_EQ(kvdbIndexGetDuplicates(kvdbIndexGet(t, 2)), 0u);
    kvdbRecord* r = kvdbRecordAlloc(t);
    for (int32_t x = 0; x < 3; ++x) {
        ASSERT_EQ(kvdbRecordSetIndex(r, x), 0);
        std::set<int32_t> seen;
        size_t n = 0;
        int32_t code = kvdbRecordFirst(r);
        for (; code == 0; code = kvdbRecordNext(r), ++n)
            seen.insert(raw4(r, kQty));
        EXPECT_EQ(code, 101);
        EXPECT_EQ(n, distinct.size()) << x;
        EXPECT_EQ(seen, distinct) << x;
    }
    kvdbRecordFree(r);
}

// A rebuild that fails leaves the files closed; the alter opens them
// again with the old definition.
int16_t failing_rebuild(IFIL*, const char*, const char*, uint32_t, const char*, const char*)
{
    return 664;
}

TEST_F(AlterIndexes, FailedRebuildReopensTheOldDefinition)
{
    kvdbTable* t = stock(session_, "rbfail", 0, 10);
    ASSERT_EQ(kvdbDeleteIndex(t, 1), 0);
    g_kvdbEngineCalls.kvRebuildIfil = failing_rebuild;
    EXPECT_EQ(kvdbAlterTable(t, KVDB_ALTER_USE_REBUILD), 664);
    kvdbEngineCallsReset();
    ASSERT_TRUE(kvdbIsTableActive(t));
    EXPECT_EQ(kvdbGetTableIndexCount(t), 3);
    EXPECT_TRUE(matches(t));
}

// Step 0x20 asks the engine to switch the statistics of the flagged index
// on its own file (mode 41 on, 24 off); a call that does nothing and
// leaves an error ends the step with it, the table open as before.
struct StatsCall {
    int16_t file;
    int32_t mode;
};
std::vector<StatsCall> g_stats;
uint16_t g_statsError = 0;
uint32_t note_stats(int16_t file, int32_t mode, int32_t, KeyPrefixStat*, int32_t*)
{
    g_stats.push_back({file, mode});
    if (g_statsError != 0) {
        kvSetUserError(g_statsError);
        return 0;
    }
    return 1;
}

TEST_F(AlterIndexes, StatisticsAreSwitchedOnTheIndexOwnFile)
{
    kvdbTable* t = stock(session_, "stats", 0, 12);
    const int32_t file = kvdbIndexGetFileNumber(kvdbIndexGet(t, 2));
    g_stats.clear();
    g_statsError = 0;
    g_kvdbEngineCalls.kvupddistinct = note_stats;
    ASSERT_EQ(kvdbIndexSetDistinctStats(kvdbIndexGet(t, 2), 1), 0);
    EXPECT_EQ(kvdbGetTableAlterNeed(t), 0x20u);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    ASSERT_EQ(g_stats.size(), 1u);
    EXPECT_EQ(g_stats[0].file, file);
    EXPECT_EQ(g_stats[0].mode, 41);

    ASSERT_EQ(kvdbIndexSetDistinctStats(kvdbIndexGet(t, 1), 1), 0);
    g_statsError = 82;
    EXPECT_EQ(kvdbAlterTable(t, 0), 82);
    ASSERT_EQ(g_stats.size(), 2u);
    EXPECT_EQ(g_stats[1].file, kvdbIndexGetFileNumber(kvdbIndexGet(t, 1)));
    EXPECT_EQ(kvdbIndexGetDistinctStats(kvdbIndexGet(t, 1)), 0u);   // the old definition
    kvdbEngineCallsReset();
    EXPECT_TRUE(kvdbIsTableActive(t));
    EXPECT_TRUE(matches(t));
}

// The same step on the engine itself: statistics on for the index in its
// own file and for the one sharing the data file's index file, the table
// closed and opened by name (its files checked against the stored
// definition), the counts kept, then off again; every record stays.
TEST_F(AlterIndexes, StatisticsSwitchedOnAndOffSurviveAReopen)
{
    kvdbTable* t = stock(session_, "realstats", 0, 20);
    ASSERT_EQ(kvdbIndexSetDistinctStats(kvdbIndexGet(t, 1), 1), 0);
    ASSERT_EQ(kvdbIndexSetDistinctStats(kvdbIndexGet(t, 2), 1), 0);
    EXPECT_EQ(kvdbGetTableAlterNeed(t), 0x20u);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_TRUE(matches(t));
    reopen(t, "realstats");
    EXPECT_TRUE(matches(t));
    // 20 distinct labels; the qtys k x 3 mod 11 - 5 take all 11 values
    const uint32_t distinct[3] = {0, 20, 11};
    for (int32_t x = 1; x <= 2; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(kvdbIndexGetDistinctStats(kvdbIndexGet(t, x)), 1u);
        EXPECT_EQ(kvdistinctcount(int16_t(kvdbIndexGetFileNumber(kvdbIndexGet(t, x)))), distinct[x]);
    }
    EXPECT_EQ(kvdbIndexGetDistinctStats(kvdbIndexGet(t, 0)), 0u);

    ASSERT_EQ(kvdbIndexSetDistinctStats(kvdbIndexGet(t, 2), 0), 0);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    reopen(t, "realstats");
    EXPECT_TRUE(matches(t));
    EXPECT_EQ(kvdbIndexGetDistinctStats(kvdbIndexGet(t, 1)), 1u);
    EXPECT_EQ(kvdbIndexGetDistinctStats(kvdbIndexGet(t, 2)), 0u);
    EXPECT_EQ(kvdistinctcount(int16_t(kvdbIndexGetFileNumber(kvdbIndexGet(t, 1)))), 20u);
}

// The in-place layout change: a field added on a table of create mode
// 0x10000 keeps every record; the ISAM layer's 454 falls back to the full
// copy (which answers 454 itself while it is not built), or with kind 8
// gives 4054; either way the old definition stays.
TEST_F(AlterIndexes, LayoutChangeInPlaceAndItsFallback)
{
    kvdbTable* t = stock(session_, "lay", KVDB_CREATE_ROWID_BY_FIELD, 15);
    kvdbAddField(t, "note", KV_INT2, 2);
    EXPECT_EQ(kvdbGetTableAlterNeed(t), 0x200u);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbGetTableFieldCountAll(t), 5);
    EXPECT_TRUE(matches(t));
    reopen(t, "lay");
    EXPECT_EQ(kvdbGetTableFieldCountAll(t), 5);
    EXPECT_TRUE(matches(t));

    g_kvdbEngineCalls.kvAlterRecordLayout = layout_not_supported;
    kvdbAddField(t, "more", KV_INT2, 2);
    EXPECT_EQ(kvdbAlterTable(t, KVDB_ALTER_IN_PLACE_ONLY), 4054);
    EXPECT_EQ(g_layoutCalls, 1);
    EXPECT_EQ(kvdbGetTableFieldCountAll(t), 5);
    kvdbAddField(t, "more", KV_INT2, 2);
    EXPECT_EQ(kvdbAlterTable(t, 0), 0) << kvdbGetError(t);   // falls back to the full copy
    EXPECT_EQ(g_layoutCalls, 2);
    kvdbEngineCallsReset();
    EXPECT_EQ(kvdbGetTableFieldCountAll(t), 6);
    EXPECT_TRUE(matches(t));
    reopen(t, "lay");
    EXPECT_EQ(kvdbGetTableFieldCountAll(t), 6);
    EXPECT_TRUE(matches(t));
}

} // namespace
