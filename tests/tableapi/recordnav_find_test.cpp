// Finds in five modes on an index with duplicates, checked against a model
// of the index's entries: (value, offset) pairs in key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "tableapi/recordnav_fixture.h"

namespace {

using navfix::NavTest;

const std::vector<recfix::Column> kColumns = {{"id", KV_INT4, 4}, {"v", KV_INT4, 4}};

struct Entry {
    int32_t value;
    uint64_t offset;
    int32_t id;
};

// The entry a search of mode m for target t reads, from the model alone:
// equal and greater-or-equal take the first entry not below t, less the
// last below t, less-or-equal the last not above, greater the first above.
std::optional<Entry> expected(const std::vector<Entry>& sorted, int32_t t, int32_t m)
{
    std::optional<Entry> found;
    for (const Entry& e : sorted) {
        const bool take = (m == 0 && e.value == t) || (m == 4 && e.value >= t) || (m == 3 && e.value > t);
        if (take && !found)
            found = e;
        if ((m == 1 && e.value < t) || (m == 2 && e.value <= t))
            found = e;
    }
    return found;
}

class RecordNavFind : public NavTest {
protected:
    void SetUp() override
    {
        NavTest::SetUp();
        t_ = open_indexed("dups", kColumns, {{"byV", {1}, 1}, {"byId", {0}, 0}});
        ASSERT_NE(t_, nullptr);
        const int32_t values[] = {1, 1, 1, 3};
        for (int32_t id = 1; id <= 4; ++id)
            entries_.push_back({values[id - 1], add(t_, {id, values[id - 1]}), id});
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.value != b.value ? a.value < b.value : a.offset < b.offset;
        });
        r_ = kvdbRecordAlloc(t_);
        ASSERT_NE(r_, nullptr);
        ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
    std::vector<Entry> entries_;
};

// Targets 0..4 x modes 0..4: code and record of each find, the offset the
// key searches give for the same key, and a new record whose find fails
// keeping its image and offset.
TEST_F(RecordNavFind, TwentyFiveFindsOnDuplicates)
{
    // the key walk gives the entries in key order, duplicates by offset
    std::vector<uint64_t> walk;
    uint64_t at = 0;
    for (int32_t code = kvdbRecordMoveKey(r_, &at, KVDB_MOVE_FIRST); code == 0;
         code = kvdbRecordMoveKey(r_, &at, KVDB_MOVE_NEXT))
        walk.push_back(at);
    ASSERT_EQ(walk.size(), entries_.size());
    for (size_t i = 0; i < walk.size(); ++i)
        EXPECT_EQ(walk[i], entries_[i].offset) << i;

    std::string table;
    for (int32_t t = 0; t <= 4; ++t) {
        for (int32_t m = 0; m <= 4; ++m) {
            SCOPED_TRACE(testing::Message() << "target " << t << " mode " << m);
            const std::optional<Entry> want = expected(entries_, t, m);
            ASSERT_EQ(kvdbRecordClear(r_), 0);
            ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 1), t), 0);
            ASSERT_EQ(kvdbRecordSetChanged(r_, 1), 0);
            const uint64_t before = NavTest::offset_of(r_);

            uint64_t keyOffset = 0;
            const int32_t offsetCode = kvdbRecordFindOffset(r_, &keyOffset, m);
            uint8_t key[64];
            uint32_t length = sizeof key;
            ASSERT_EQ(kvdbRecordBuildKey(r_, m, key, &length), 0);
            EXPECT_EQ(length, 8u);   // the value and a 4-byte position
            uint64_t targetOffset = 0;
            const int32_t targetCode = kvdbRecordFindKeyOffset(r_, key, &targetOffset, m);

            const int32_t code = kvdbRecordFind(r_, m);
            table += std::to_string(code == 0 ? NavTest::value(r_, 0) : -code) + " ";
            if (!want) {
                EXPECT_EQ(code, 101);
                EXPECT_EQ(offsetCode, 101);
                EXPECT_EQ(targetCode, 101);
                // the pending image and its offset are back
                EXPECT_EQ(NavTest::value(r_, 1), t);
                EXPECT_EQ(NavTest::offset_of(r_), before);
                EXPECT_EQ(kvdbRecordIsNew(r_), 1u);
                continue;
            }
            ASSERT_EQ(code, 0);
            EXPECT_EQ(NavTest::offset_of(r_), want->offset);
            EXPECT_EQ(NavTest::value(r_, 0), want->id);
            EXPECT_EQ(kvdbRecordIsNew(r_), 0u);
            EXPECT_EQ(kvdbRecordIsChanged(r_), 0u);
            EXPECT_EQ(offsetCode, 0);
            EXPECT_EQ(keyOffset, want->offset);
            EXPECT_EQ(targetCode, 0);
            EXPECT_EQ(targetOffset, want->offset);
        }
        table += "| ";
    }
    // ids found (negated codes), one block of modes 0..4 per target
    EXPECT_EQ(table, "-101 -101 -101 1 1 | 1 -101 3 4 1 | -101 3 3 4 4 | 4 3 4 -101 4 | "
                     "-101 4 4 -101 -101 | ");
}

// A stored record left unchanged keeps the rule of mode 0 on duplicates: a
// value that is absent leaves the record at the next greater key read and
// current.
TEST_F(RecordNavFind, ModeZeroMissOnAStoredRecordLeavesTheNextGreater)
{
    ASSERT_EQ(kvdbRecordFirst(r_), 0);
    ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 1), 2), 0);
    ASSERT_EQ(kvdbRecordSetChanged(r_, 0), 0);
    EXPECT_EQ(kvdbRecordFind(r_, KVDB_FIND_EQ), 101);
    EXPECT_EQ(NavTest::value(r_, 0), 4);
    EXPECT_EQ(NavTest::offset_of(r_), entries_.back().offset);
    // the engine's position is there too: the next record is past the end
    EXPECT_EQ(kvdbRecordNext(r_), 101);
}

} // namespace
