// The current index: selection rules (a data-only open, numbers and names,
// a view's virtual filter), the facts of the selected index, and the find
// by $ROWID$ that keeps the caller's index.
#include <gtest/gtest.h>

#include <cstring>

#include "tableapi/recordnav_fixture.h"
#include "tableapi/virtualfilter.h"

namespace {

using navfix::NavTest;

const std::vector<recfix::Column> kColumns = {{"id", KV_INT4, 4}, {"v", KV_INT4, 4}};
const std::vector<navfix::IndexSpec> kIndexes = {{"byV", {1}, 1}, {"byId", {0}, 0}};

class RecordNavIndex : public NavTest {
protected:
    void SetUp() override
    {
        NavTest::SetUp();
        t_ = open_indexed("ix", kColumns, kIndexes);
        ASSERT_NE(t_, nullptr);
        const int32_t values[] = {5, 7, 7, 9};
        for (int32_t id = 1; id <= 4; ++id)
            offsets_.push_back(add(t_, {id, values[id - 1]}));
        r_ = kvdbRecordAlloc(t_);
        ASSERT_NE(r_, nullptr);
    }
    void TearDown() override
    {
        t_->virtualFilter = nullptr;
        t_->virtualKind = 0;
        NavTest::TearDown();
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
    std::vector<uint64_t> offsets_;
};

TEST_F(RecordNavIndex, NumbersNamesAndFacts)
{
    struct Pick {
        int32_t n;
        int32_t code;
    };
    for (const Pick& p : {Pick{0, 0}, Pick{1, 0}, Pick{2, 4045}, Pick{-1, 4045}, Pick{10000, 0},
                          Pick{10001, 0}, Pick{10002, 0}, Pick{10003, 0}, Pick{10004, 4045}}) {
        ASSERT_EQ(kvdbRecordSetIndex(r_, 1), 0);
        EXPECT_EQ(kvdbRecordSetIndex(r_, p.n), p.code) << p.n;
        EXPECT_EQ(kvdbRecordGetIndexNbr(r_), p.code == 0 ? p.n : 1) << p.n;
    }
    struct Named {
        const char* name;
        int32_t code;
        int32_t index;
    };
    for (const Named& n : {Named{"$recbyt$", 0, 10000}, Named{"$ROWID$", 0, 10001}, Named{"BYID", 0, 1},
                           Named{"byV", 0, 0}, Named{"nope", 4045, 0}, Named{nullptr, 4007, 0}}) {
        ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
        EXPECT_EQ(kvdbRecordSetIndexByName(r_, n.name), n.code) << (n.name ? n.name : "null");
        EXPECT_EQ(kvdbRecordGetIndexNbr(r_), n.index);
    }
    EXPECT_EQ(kvdbRecordIndexCount(r_), 4);
    // key lengths are the engine's: a duplicate index ends in a 4-byte position
    struct Facts {
        int32_t index;
        int32_t keyLength;
        const char* name;
        int32_t file;
    };
    const Facts facts[] = {
        {0, 8, "byV", kvdbIndexGet(t_, 0)->fileNumber},
        {1, 4, "byId", kvdbIndexGet(t_, 1)->fileNumber},
        {10000, -2, "$RECBYT$", t_->recbytFileNumber},
        {10001, -2, "$ROWID$", t_->rowidFileNumber},
        {10002, -1, nullptr, t_->dataFile},
    };
    for (const Facts& f : facts) {
        ASSERT_EQ(kvdbRecordSetIndex(r_, f.index), 0);
        session_->lastError = 0;
        if (f.keyLength != -2) {
            EXPECT_EQ(kvdbRecordGetKeyLength(r_), f.keyLength) << f.index;
        }
        if (f.keyLength == -1) {
            EXPECT_EQ(session_->lastError, 80u);
        }
        const char* name = kvdbRecordGetIndexName(r_);
        EXPECT_STREQ(name != nullptr && f.name != nullptr ? name : nullptr, f.name) << f.index;
        EXPECT_EQ(kvdbRecordIndexFileNumber(r_), f.file) << f.index;
    }
    // the hidden indexes' keys are what the engine holds for them
    ASSERT_EQ(kvdbRecordSetIndex(r_, 10001), 0);
    EXPECT_EQ(kvdbRecordGetKeyLength(r_), t_->ifil->iidxarr[t_->rowidFileNumber - t_->dataFile - 1].ikeylen);
}

TEST_F(RecordNavIndex, DataOnlyOpenTakesOnlyPhysicalOrder)
{
    next_directory("dataonly");
    kvdbTable* t = open_indexed("ix", kColumns, kIndexes, 0, KVDB_OPEN_DATA_ONLY);
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    for (int32_t n : {0, 1, 10000, 10001, 10003, 5})
        EXPECT_EQ(kvdbRecordSetIndex(r, n), KVDBRET_NOTSUPPORTED) << n;
    EXPECT_EQ(kvdbRecordSetIndex(r, 10002), 0);
    EXPECT_EQ(kvdbRecordFindRowid(r, 1, KVDB_FIND_EQ), KVDBRET_NOTSUPPORTED);
    EXPECT_EQ(kvdbRecordGetIndexNbr(r), 10002);
}

// Selecting physical order on a view: the values its virtual filter holds
// decide between physical order, a refusal and a record set on an index.
TEST_F(RecordNavIndex, ViewFilterValuesDecidePhysicalOrder)
{
    // the key form of v = 7, from a record holding it
    ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
    ASSERT_EQ(kvdbRecordClear(r_), 0);
    ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 1), 7), 0);
    uint8_t key[16];
    uint32_t length = sizeof key;
    ASSERT_EQ(kvdbRecordBuildKey(r_, KVDB_FIND_EQ, key, &length), 0);
    ASSERT_EQ(length, 8u);

    t_->virtualKind = 0x10000;
    EXPECT_EQ(kvdbRecordSetIndex(r_, 10002), KVDBRET_BADMODE);   // a view without its filter

    struct Row {
        int32_t first;
        int32_t second;
        uint32_t prefix;   // bytes of the key taken as the set prefix
        int32_t code;
        int32_t index;     // the current index after it
    };
    const Row rows[] = {
        {0, -1, 4, 0, 10002}, {-1, 0, 4, 0, 10002}, {2, 0, 4, 0, 10002}, {0, 1, 4, 4059, 0},
        {0, 0, 9, 4043, 0},   {0, 0, 4, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.first << " " << row.second << " " << row.prefix);
        kvdbVirtualFilter filter{};
        uint8_t block[16] = {};
        std::memcpy(block, key, sizeof key);
        filter.firstValue = row.first;
        filter.secondValue = row.second;
        filter.firstBlock = block;
        filter.firstBlockLength = row.prefix;
        t_->virtualFilter = &filter;
        ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
        EXPECT_EQ(kvdbRecordSetIndex(r_, 10002), row.code);
        EXPECT_EQ(kvdbRecordGetIndexNbr(r_), row.index);
        t_->virtualFilter = nullptr;
        if (row.code != 0 || row.index != 0)
            continue;
        // a record set on byV with the prefix of 7: its two records only
        EXPECT_EQ(r_->setActive, 1u);
        EXPECT_EQ(std::memcmp(r_->setPrefix, key, 4), 0);
        ASSERT_EQ(kvdbRecordFirst(r_), 0);
        EXPECT_EQ(NavTest::value(r_, 0), 2);
        ASSERT_EQ(kvdbRecordNext(r_), 0);
        EXPECT_EQ(NavTest::value(r_, 0), 3);
        EXPECT_EQ(kvdbRecordNext(r_), 101);
        // a record read by offset must belong to the set
        EXPECT_EQ(kvdbRecordSeek(r_, offsets_[0]), 118);
        EXPECT_EQ(kvdbRecordSeek(r_, offsets_[2]), 0);
        EXPECT_EQ(NavTest::value(r_, 0), 3);
        EXPECT_EQ(kvdbRecordMove(r_, KVDB_MOVE_PREV, 0), 0);
        EXPECT_EQ(NavTest::value(r_, 0), 2);
    }
}

TEST_F(RecordNavIndex, FindByRowidKeepsTheIndex)
{
    ASSERT_EQ(kvdbRecordSetIndex(r_, 1), 0);
    ASSERT_EQ(kvdbRecordSeek(r_, offsets_[2]), 0);
    uint64_t rowid = 0;
    ASSERT_EQ(kvdbRecordGetRowid(r_, &rowid), 0);
    ASSERT_NE(rowid, 0u);
    ASSERT_EQ(kvdbRecordFirst(r_), 0);
    EXPECT_EQ(kvdbRecordFindRowid(r_, rowid, KVDB_FIND_EQ), 0);
    EXPECT_EQ(NavTest::value(r_, 0), 3);
    EXPECT_EQ(kvdbRecordGetIndexNbr(r_), 1);
    EXPECT_EQ(kvdbRecordFindRowid(r_, rowid, KVDB_FIND_GT), 0);
    EXPECT_EQ(NavTest::value(r_, 0), 4);
    EXPECT_EQ(kvdbRecordFindRowid(r_, rowid + 100, KVDB_FIND_EQ), 101);
    EXPECT_EQ(kvdbRecordGetIndexNbr(r_), 1);
    // the next move goes on by the caller's index from the record found
    ASSERT_EQ(kvdbRecordFindRowid(r_, rowid, KVDB_FIND_EQ), 0);
    ASSERT_EQ(kvdbRecordNext(r_), 0);
    EXPECT_EQ(NavTest::value(r_, 0), 4);

    next_directory("norowid");
    kvdbTable* t = open_indexed("ix", kColumns, kIndexes, KVDB_CREATE_NO_ROWID);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(kvdbRecordFindRowid(kvdbRecordAlloc(t), 1, KVDB_FIND_EQ), KVDBRET_NOROWID);
}

} // namespace
