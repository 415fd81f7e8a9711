// Moves in index and physical order, skips by key ordinals and record by
// record, seeks, rereads, percentages, ordinals, key positions and
// estimates, each checked against the entries in key order (value, then
// offset) that the test keeps itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "tableapi/recordnav_fixture.h"

namespace {

using navfix::NavTest;

struct Entry {
    int32_t value;
    uint64_t offset;
    int32_t id;
};

class RecordNavMove : public NavTest {
protected:
    // A table of (id, v) with a duplicate index on v and a unique one on
    // id, holding ids 1..values.size() in that order.
    void make(const std::vector<recfix::Column>& columns, const std::vector<int32_t>& values,
              uint32_t createMode = 0, int32_t textField = -1, uint32_t segmentMode = 0)
    {
        t_ = open_indexed("mv", columns, {{"byV", {1}, 1, 0, segmentMode}, {"byId", {0}, 0}}, createMode);
        ASSERT_NE(t_, nullptr);
        entries_.clear();
        for (size_t i = 0; i < values.size(); ++i) {
            const int32_t id = int32_t(i) + 1;
            const uint64_t at = textField >= 0 ? add(t_, {id}, textField, std::string(size_t(values[i]), 'k'))
                                               : add(t_, {id, values[i]});
            entries_.push_back({values[i], at, id});
        }
        byOffset_ = entries_;
        std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.value != b.value ? a.value < b.value : a.offset < b.offset;
        });
        r_ = kvdbRecordAlloc(t_);
        ASSERT_NE(r_, nullptr);
        ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
    }
    // The place of the record's offset in key order.
    size_t place() const
    {
        const uint64_t at = NavTest::offset_of(r_);
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].offset == at)
                return i;
        return entries_.size();
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
    std::vector<Entry> entries_;   // key order
    std::vector<Entry> byOffset_;  // stored order
};

const std::vector<recfix::Column> kFixed = {{"id", KV_INT4, 4}, {"v", KV_INT4, 4}};
const std::vector<int32_t> kValues = {4, 2, 4, 1, 4, 3, 2};

TEST_F(RecordNavMove, MovesAndSkipsFollowKeyOrder)
{
    make(kFixed, kValues);
    const int32_t n = int32_t(entries_.size());
    ASSERT_EQ(kvdbRecordFirst(r_), 0);
    EXPECT_EQ(place(), 0u);
    for (int32_t i = 1; i < n; ++i) {
        ASSERT_EQ(kvdbRecordNext(r_), 0) << i;
        EXPECT_EQ(place(), size_t(i));
        EXPECT_EQ(NavTest::value(r_, 0), entries_[size_t(i)].id);
    }
    EXPECT_EQ(kvdbRecordNext(r_), 101);
    ASSERT_EQ(kvdbRecordLast(r_), 0);
    EXPECT_EQ(place(), size_t(n - 1));
    ASSERT_EQ(kvdbRecordMove(r_, KVDB_MOVE_PREV, 0), 0);
    EXPECT_EQ(place(), size_t(n - 2));

    // skips by key ordinals from every place, every distance; a skip that
    // leaves the index fails and returns to where it was
    for (int32_t from = 0; from < n; ++from) {
        for (int32_t by : {-5, -3, -2, -1, 1, 2, 3, 5}) {
            SCOPED_TRACE(testing::Message() << "from " << from << " by " << by);
            ASSERT_EQ(kvdbRecordSeek(r_, entries_[size_t(from)].offset), 0);
            const int32_t to = from + by;
            if (to < 0 || to >= n) {
                EXPECT_EQ(kvdbRecordSkip(r_, by), 101);
                EXPECT_EQ(place(), size_t(from));
                EXPECT_EQ(NavTest::value(r_, 0), entries_[size_t(from)].id);
                continue;
            }
            ASSERT_EQ(kvdbRecordSkip(r_, by), 0);
            EXPECT_EQ(place(), size_t(to));
            EXPECT_EQ(NavTest::value(r_, 0), entries_[size_t(to)].id);
            // and the engine is there: the next record follows it
            if (to + 1 < n) {
                ASSERT_EQ(kvdbRecordNext(r_), 0);
                EXPECT_EQ(place(), size_t(to + 1));
            }
        }
    }
    EXPECT_EQ(kvdbRecordMove(r_, KVDB_MOVE_SKIP, 0), KVDBRET_BADARG);
}

// In physical order mode 5 steps record by record through stored order.
TEST_F(RecordNavMove, PhysicalOrderStepsRecordByRecord)
{
    make(kFixed, kValues);
    ASSERT_EQ(kvdbRecordSetIndex(r_, KVDB_INDEX_NONE), 0);
    ASSERT_EQ(kvdbRecordFirst(r_), 0);
    EXPECT_EQ(NavTest::value(r_, 0), 1);
    ASSERT_EQ(kvdbRecordSkip(r_, 3), 0);
    EXPECT_EQ(NavTest::value(r_, 0), 4);
    ASSERT_EQ(kvdbRecordSkip(r_, 2), 0);
    EXPECT_EQ(NavTest::value(r_, 0), 6);
    EXPECT_EQ(NavTest::offset_of(r_), byOffset_[5].offset);
    EXPECT_EQ(kvdbRecordSkip(r_, 40), 101);
    EXPECT_EQ(NavTest::value(r_, 0), 6);
    // this data file cannot be read backwards physically (48): the skip
    // fails with the engine's code and returns to where it was
    EXPECT_EQ(kvdbRecordSkip(r_, -2), 48);
    EXPECT_EQ(NavTest::value(r_, 0), 6);
    EXPECT_EQ(NavTest::offset_of(r_), byOffset_[5].offset);
    // the offset made current without a read: the next record follows it
    ASSERT_EQ(kvdbRecordSetCurrentOffset(r_, byOffset_[4].offset), 0);
    EXPECT_EQ(NavTest::offset_of(r_), byOffset_[4].offset);
    EXPECT_EQ(NavTest::value(r_, 0), 6);
    ASSERT_EQ(kvdbRecordNext(r_), 0);
    EXPECT_EQ(NavTest::value(r_, 0), 6);
}

// Seek, reread, percentages, ordinals and key positions against the model.
TEST_F(RecordNavMove, OffsetsOrdinalsPositionsAndEstimates)
{
    make(kFixed, kValues);
    const size_t n = entries_.size();
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(kvdbRecordSeek(r_, entries_[i].offset), 0);
        EXPECT_EQ(NavTest::value(r_, 0), entries_[i].id);
        uint64_t position = 0;
        ASSERT_EQ(kvdbRecordGetIndexPosition(r_, &position), 0);
        EXPECT_EQ(position, i + 1);   // entries from the first key to this one
        uint64_t ordinal = i;
        ASSERT_EQ(kvdbRecordGetOrdinalOffset(r_, &ordinal), 0);
        EXPECT_EQ(ordinal, entries_[i].offset);
    }
    uint64_t beyond = n;
    EXPECT_EQ(kvdbRecordGetOrdinalOffset(r_, &beyond), KVDBRET_NOTINLIST);

    // a changed image is replaced by the stored record; new is cleared
    ASSERT_EQ(kvdbRecordSeek(r_, entries_[2].offset), 0);
    ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 0), 99), 0);
    ASSERT_EQ(kvdbRecordSetNew(r_, 1), 0);
    ASSERT_EQ(kvdbRecordReread(r_), 0);
    EXPECT_EQ(NavTest::value(r_, 0), entries_[2].id);
    EXPECT_EQ(kvdbRecordIsNew(r_), 0u);
    EXPECT_NE(kvdbRecordSeek(r_, 3), 0);   // a position inside no record

    ASSERT_EQ(kvdbRecordSeekPercent(r_, 0), 0);
    EXPECT_EQ(place(), 0u);
    ASSERT_EQ(kvdbRecordSeekPercent(r_, 100), 0);
    EXPECT_EQ(place(), n - 1);

    // estimates: the whole index, and the keys of values 2 to 3
    EXPECT_EQ(kvdbRecordEstimateKeys(r_, nullptr, nullptr), uint64_t(n));
    uint8_t low[8];
    uint8_t high[8];
    uint32_t length = sizeof low;
    ASSERT_EQ(kvdbRecordClear(r_), 0);
    ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 1), 2), 0);
    ASSERT_EQ(kvdbRecordBuildKey(r_, KVDB_FIND_GE, low, &length), 0);
    ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 1), 3), 0);
    ASSERT_EQ(kvdbRecordBuildKey(r_, KVDB_FIND_GT, high, &length), 0);
    const uint64_t between = kvdbRecordEstimateKeys(r_, low, high);
    EXPECT_GE(between, 1u);
    EXPECT_LE(between, uint64_t(n));

    // key walks from both ends
    uint64_t at = 0;
    ASSERT_EQ(kvdbRecordMoveKey(r_, &at, KVDB_MOVE_LAST), 0);
    EXPECT_EQ(at, entries_[n - 1].offset);
    ASSERT_EQ(kvdbRecordMoveKey(r_, &at, KVDB_MOVE_PREV), 0);
    EXPECT_EQ(at, entries_[n - 2].offset);
}

// A duplicate index on a length-prefixed text: the
// engine's key holds the text without its prefix, so the position part of
// every key built here must sit where the engine's does.
TEST_F(RecordNavMove, PrefixedTextKeyPlacesItsPosition)
{
    const std::vector<recfix::Column> columns = {{"id", KV_INT4, 4}, {"v", KV_PSTRING, 6}};
    constexpr uint32_t kByFieldNumber = 12;
    make(columns, {3, 1, 3, 2, 3, 1}, KVDB_CREATE_VARIABLE, 1, kByFieldNumber);
    // the values are texts of that many 'k's: key order is their length.
    // The index object as a definition counts it: the text's defined
    // length with its prefix, then the position; the engine's key is one
    // byte shorter.
    kvdbIndexGet(t_, 0)->keyLength = 6 + 4;
    EXPECT_EQ(kvdbRecordGetKeyLength(r_), 5 + 4);
    const size_t n = entries_.size();
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(kvdbRecordSeek(r_, entries_[i].offset), 0);
        uint64_t position = 0;
        ASSERT_EQ(kvdbRecordGetIndexPosition(r_, &position), 0);
        EXPECT_EQ(position, i + 1);
        if (i + 1 < n) {
            ASSERT_EQ(kvdbRecordSkip(r_, 1), 0);
            EXPECT_EQ(place(), i + 1);
        }
        if (i >= 1) {
            ASSERT_EQ(kvdbRecordSeek(r_, entries_[i].offset), 0);
            ASSERT_EQ(kvdbRecordSkip(r_, -1), 0);
            EXPECT_EQ(place(), i - 1);
        }
    }
    // finds that step over a value's duplicates, and the one that does not
    ASSERT_EQ(kvdbRecordSeek(r_, entries_[0].offset), 0);
    ASSERT_EQ(kvdbRecordFind(r_, KVDB_FIND_GT), 0);
    EXPECT_EQ(place(), 2u);
    ASSERT_EQ(kvdbRecordSeek(r_, entries_[2].offset), 0);
    ASSERT_EQ(kvdbRecordFind(r_, KVDB_FIND_LT), 0);
    EXPECT_EQ(place(), 1u);
    ASSERT_EQ(kvdbRecordSeek(r_, entries_[4].offset), 0);
    ASSERT_EQ(kvdbRecordFind(r_, KVDB_FIND_EQ), 0);
    EXPECT_EQ(place(), 3u);
}

// Record callbacks around reads: kind 6 before (its code ends the read,
// nothing read), kind 7 after with the slots already refreshed (its code is
// the result); a full-text read is not supported.
int32_t g_seenId = 0;
int32_t g_beforeCode = 0;
int32_t g_afterCode = 0;
int32_t before_read(void*) { return g_beforeCode; }
int32_t after_read(void* handle)
{
    auto* r = static_cast<kvdbRecord*>(handle);
    kvdbSlotGetSigned(kvdbRecordSlot(r, 0), &g_seenId);
    return g_afterCode;
}

TEST_F(RecordNavMove, CallbacksAroundReads)
{
    make(kFixed, kValues);
    t_->tableKind = 4;
    r_->callbacks.slot[6] = before_read;
    r_->callbacks.slot[7] = after_read;
    ASSERT_EQ(kvdbRecordFirst(r_), 0);
    EXPECT_EQ(g_seenId, entries_[0].id);
    g_beforeCode = 33;
    EXPECT_EQ(kvdbRecordNext(r_), 33);
    EXPECT_EQ(place(), 0u);
    g_beforeCode = 0;
    g_afterCode = 34;
    EXPECT_EQ(kvdbRecordSeek(r_, entries_[3].offset), 34);
    EXPECT_EQ(g_seenId, entries_[3].id);
    g_afterCode = 0;
    ASSERT_EQ(kvdbRecordSeek(r_, entries_[1].offset), 0);
    EXPECT_EQ(g_seenId, entries_[1].id);
    r_->callbacks.slot[6] = nullptr;
    r_->callbacks.slot[7] = nullptr;

    r_->fullTextState = 1;
    EXPECT_EQ(kvdbRecordNext(r_), KVDBRET_NOTSUPPORTED);
    r_->fullTextState = 0;
    EXPECT_EQ(place(), 1u);
}

} // namespace
