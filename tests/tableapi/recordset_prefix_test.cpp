// Record sets and index ranges against a model the test keeps itself: the
// stored (a, b, id) rows in key order of the index on (a, b), and the rows
// a prefix or a range of values selects.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "isam/range.h"
#include "tableapi/batch.h"
#include "tableapi/eng_calls.h"
#include "tableapi/handles.h"
#include "tableapi/recordnav_fixture.h"
#include "tableapi/recordset.h"

namespace {

using navfix::NavTest;

struct Row {
    int32_t a, b, id;
    uint64_t offset;
};

const std::vector<recfix::Column> kColumns = {{"a", KV_INT4, 4}, {"b", KV_INT4, 4}, {"id", KV_INT4, 4}};

class RecordSet : public NavTest {
protected:
    // Index 0 on (a, b) with duplicates, index 1 unique on id; rows of a in
    // 0..3, b in 0..2, in a random order.
    void SetUp() override
    {
        NavTest::SetUp();
        t_ = open_indexed("rs", kColumns, {{"byAB", {0, 1}, 1}, {"byId", {2}, 0}});
        ASSERT_NE(t_, nullptr);
        std::mt19937 random(7);
        for (int32_t id = 1; id <= 40; ++id) {
            const int32_t a = int32_t(random() % 4), b = int32_t(random() % 3);
            rows_.push_back({a, b, id, add(t_, {a, b, id})});
        }
        std::sort(rows_.begin(), rows_.end(), [](const Row& x, const Row& y) {
            return std::tie(x.a, x.b, x.offset) < std::tie(y.a, y.b, y.offset);
        });
        r_ = kvdbRecordAlloc(t_);
        ASSERT_NE(r_, nullptr);
    }
    void put(kvdbRecord* r, int32_t a, int32_t b, int32_t id = 0)
    {
        ASSERT_EQ(kvdbRecordClear(r), 0);
        for (auto [n, v] : {std::pair{0, a}, {1, b}, {2, id}})
            ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r, n), v), 0);
    }
    // The ids a walk by first/next (or last/prev) hands out, until 101.
    std::vector<int32_t> walk(kvdbRecord* r, bool backwards = false)
    {
        std::vector<int32_t> ids;
        int32_t code = backwards ? kvdbRecordLast(r) : kvdbRecordFirst(r);
        while (code == 0 && ids.size() <= rows_.size()) {
            ids.push_back(value(r, 2));
            code = kvdbRecordMove(r, backwards ? KVDB_MOVE_PREV : KVDB_MOVE_NEXT, 0);
        }
        EXPECT_EQ(code, 101);
        return ids;
    }
    template <typename Keep>
    std::vector<int32_t> model(Keep keep) const
    {
        std::vector<int32_t> ids;
        for (const Row& row : rows_)
            if (keep(row))
                ids.push_back(row.id);
        return ids;
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
    std::vector<Row> rows_;   // key order of byAB
};

// A prefix of 0, 4 (a) or 8 (a and b) significant bytes selects exactly the
// rows the model selects, in key order both ways; a clone walks the same set.
TEST_F(RecordSet, PrefixSelectsTheModelsRows)
{
    ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
    for (int32_t a = 0; a < 4; ++a) {
        for (int32_t b = 0; b < 3; ++b) {
            for (int32_t n : {0, 4, 8}) {
                put(r_, a, b);
                ASSERT_EQ(kvdbRecordSetOn(r_, n), 0);
                EXPECT_EQ(kvdbRecordIsSetOn(r_), 1u);
                const auto expected = model([&](const Row& row) {
                    return (n < 4 || row.a == a) && (n < 8 || row.b == b);
                });
                EXPECT_EQ(walk(r_), expected) << a << " " << b << " " << n;
                auto reversed = expected;
                std::reverse(reversed.begin(), reversed.end());
                EXPECT_EQ(walk(r_, true), reversed);
                if (n == 4 && b == 0) {
                    kvdbRecord* clone = kvdbRecordClone(r_);
                    ASSERT_NE(clone, nullptr);
                    EXPECT_EQ(kvdbRecordIsSetOn(clone), 1u);
                    EXPECT_EQ(walk(clone), expected);
                    kvdbRecordFree(clone);
                }
            }
        }
    }
    EXPECT_EQ(kvdbRecordSetOff(r_), 0);
    EXPECT_EQ(kvdbRecordIsSetOn(r_), 0u);
    EXPECT_EQ(walk(r_).size(), rows_.size());
}

// The whole key of a unique index selects one record at most; a longer
// length (or a negative one) is refused and keeps the set in force.
TEST_F(RecordSet, SignificantLengthBounds)
{
    ASSERT_EQ(kvdbRecordSetIndex(r_, 1), 0);
    const int32_t length = kvdbRecordGetKeyLength(r_);
    ASSERT_GT(length, 0);
    for (int32_t id : {5, 99}) {
        put(r_, 0, 0, id);
        ASSERT_EQ(kvdbRecordSetOn(r_, length), 0);
        EXPECT_EQ(walk(r_), id == 5 ? std::vector<int32_t>{5} : std::vector<int32_t>{});
    }
    put(r_, 0, 0, 5);
    ASSERT_EQ(kvdbRecordSetOn(r_, length), 0);
    struct Case {
        int32_t n;
        int32_t code;
    };
    for (Case c : {Case{length + 1, KVDBRET_NAMELONG}, Case{-1, KVDBRET_BADARG}}) {
        EXPECT_EQ(kvdbRecordSetOn(r_, c.n), c.code);
        EXPECT_EQ(session_->lastError, uint32_t(c.code));
        EXPECT_EQ(kvdbRecordIsSetOn(r_), 1u);
        EXPECT_EQ(walk(r_), std::vector<int32_t>{5});
    }
    ASSERT_EQ(kvdbRecordSetIndex(r_, KVDB_INDEX_NONE), 0);
    EXPECT_EQ(kvdbRecordSetOn(r_, 0), KVDB_NO_CURRENT_INDEX);
    EXPECT_EQ(kvdbRecordSetOn(nullptr, 0), KVDBRET_NOTRECORD);
    EXPECT_EQ(kvdbRecordSetOff(nullptr), KVDBRET_NOTRECORD);
}

// A read by offset inside the set re-anchors it there; one outside is 118.
TEST_F(RecordSet, SeekOutsideTheSetIs118)
{
    ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
    put(r_, 2, 0);
    ASSERT_EQ(kvdbRecordSetOn(r_, 4), 0);
    const auto inside = model([](const Row& row) { return row.a == 2; });
    ASSERT_GE(inside.size(), 2u);
    for (const Row& row : rows_) {
        const int32_t code = kvdbRecordSeek(r_, row.offset);
        EXPECT_EQ(code, row.a == 2 ? 0 : 118) << row.id;
    }
    const auto second = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.id == inside[1]; });
    ASSERT_EQ(kvdbRecordSeek(r_, second->offset), 0);
    ASSERT_EQ(kvdbRecordMove(r_, KVDB_MOVE_PREV, 0), 0);
    EXPECT_EQ(value(r_, 2), inside[0]);
}

// An index without a key answers the session's last error, 4045 when that
// is clear, and begins no set; a batch on a key prefix likewise no batch.
TEST_F(RecordSet, IndexWithoutKeyAnswersLastErrorOr4045)
{
    next_directory("hidden");
    kvdbTable* t = open_indexed("nk", kColumns, {});
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordSetIndex(r, 0), 0);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    for (uint32_t last : {0u, 101u}) {
        session_->lastError = last;
        EXPECT_EQ(kvdbRecordSetOn(r, 0), last == 0 ? KVDBRET_NOINDEX : int32_t(last));
        EXPECT_EQ(kvdbRecordIsSetOn(r), 0u);
        for (uint32_t mode : {1u, 4u}) {
            session_->lastError = last;
            EXPECT_EQ(kvdbBatchBegin(r, mode, 0, 0), last == 0 ? KVDBRET_NOINDEX : int32_t(last)) << mode;
            EXPECT_EQ(kvdbBatchIsActive(r), 0u);
        }
    }
}

// Key-set numbers of live records never coincide: 65,536 records allocated
// and freed beside a live one never take its number.
TEST_F(RecordSet, SetNumbersOfLiveRecordsDiffer)
{
    const uint16_t live = r_->setNumber;
    kvdbRecord* other = kvdbRecordAlloc(t_);
    ASSERT_NE(other, nullptr);
    std::set<uint16_t> held = {live, other->setNumber};
    ASSERT_EQ(held.size(), 2u);
    for (int32_t i = 0; i < 65536; ++i) {
        kvdbRecord* r = kvdbRecordAlloc(t_);
        ASSERT_NE(r, nullptr) << i;
        ASSERT_EQ(held.count(r->setNumber), 0u) << i;
        kvdbRecordFree(r);
    }
    kvdbRecordFree(other);
}

// A range of key-form values on the current index: the moves read the rows
// the operators select; off reads everything again.
TEST_F(RecordSet, RangeReadsTheModelsRows)
{
    ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
    // the key form of a value: the first four bytes of a key built for it
    auto key_form = [&](int32_t a) {
        put(r_, a, 0);
        std::vector<uint8_t> key = built_key(r_);
        key.resize(4);
        return key;
    };
    const auto one = key_form(1), two = key_form(2);
    struct Case {
        uint32_t op;
        bool (*keep)(const Row&);
    };
    const Case cases[] = {
        {OP_EQUAL, [](const Row& row) { return row.a == 1; }},
        {OP_GREATER, [](const Row& row) { return row.a > 1; }},
        {OP_LESS_EQUAL, [](const Row& row) { return row.a <= 1; }},
        {OP_BETWEEN, [](const Row& row) { return row.a >= 1 && row.a <= 2; }},
        {OP_NOT_BETWEEN, [](const Row& row) { return row.a < 1 || row.a > 2; }},
    };
    for (const Case& c : cases) {
        uint32_t op = c.op;
        ASSERT_EQ(kvdbRecordRangeOnEx(r_, 1, one.data(), two.data(), &op, 3), 0) << c.op;
        EXPECT_EQ(op, c.op);   // the caller's word is left as it was
        EXPECT_EQ(kvdbRecordIsRangeOn(r_), 1u);
        EXPECT_EQ(r_->rangeFlag, 1u);
        EXPECT_EQ(walk(r_), model(c.keep)) << c.op;
    }
    uint32_t op = OP_EQUAL;
    EXPECT_EQ(kvdbRecordRangeOn(r_, 0, one.data(), nullptr, &op), KVDBRET_BADARG);
    EXPECT_EQ(kvdbRecordRangeOn(r_, 1, nullptr, nullptr, &op), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbRecordRangeOn(r_, 1, one.data(), nullptr, nullptr), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbRecordIsRangeOn(r_), 1u);
    ASSERT_EQ(kvdbRecordRangeOff(r_), 0);
    EXPECT_EQ(kvdbRecordIsRangeOn(r_), 0u);
    EXPECT_EQ(walk(r_).size(), rows_.size());
}

} // namespace

namespace {

// Ranges live in each record's own context: ending one record's range, by
// range off or by freeing the record, leaves another record's range on the
// same index in force.
TEST_F(RecordSet, RangeOffLeavesAnotherRecordsRange)
{
    kvdbRecord* other = kvdbRecordAlloc(t_);
    ASSERT_NE(other, nullptr);
    auto key_form = [&](kvdbRecord* r, int32_t a) {
        put(r, a, 0);
        std::vector<uint8_t> key = built_key(r);
        key.resize(4);
        return key;
    };
    for (bool byFree : {false, true}) {
        SCOPED_TRACE(byFree ? "free" : "range off");
        kvdbRecord* first = byFree ? kvdbRecordAlloc(t_) : r_;
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(kvdbRecordSetIndex(first, 0), 0);
        ASSERT_EQ(kvdbRecordSetIndex(other, 0), 0);
        const auto one = key_form(first, 1), three = key_form(other, 3);
        uint32_t op = OP_EQUAL;
        ASSERT_EQ(kvdbRecordRangeOn(first, 1, one.data(), nullptr, &op), 0);
        op = OP_EQUAL;
        ASSERT_EQ(kvdbRecordRangeOn(other, 1, three.data(), nullptr, &op), 0);
        const auto threes = model([](const Row& row) { return row.a == 3; });
        EXPECT_EQ(walk(other), threes);
        EXPECT_EQ(walk(first), model([](const Row& row) { return row.a == 1; }));
        // the other record's context is the current one when the first ends
        EXPECT_EQ(walk(other), threes);
        if (byFree) {
            kvdbRecordFree(first);
        } else {
            ASSERT_EQ(kvdbRecordRangeOff(first), 0);
            EXPECT_EQ(walk(first).size(), rows_.size());
        }
        EXPECT_EQ(walk(other), threes);
        ASSERT_EQ(kvdbRecordRangeOff(other), 0);
    }
    kvdbRecordFree(other);
}

} // namespace
