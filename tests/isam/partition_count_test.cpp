// Counts and estimates of a partitioned host across its members: which
// members a sampled count asks (seen by the members' open state after a
// reopen closed them all) and how it scales the middle, exact sums, range
// counts bounded to the members the keys fall into against a model of the
// keys, the header counts of a global unique index, the partition bounds
// of a range on a host, and the host's record count driven by random adds
// and deletes against a std::map model.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/instance.h"
#include "base/offset.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keystats.h"
#include "files/records.h"
#include "isam/isam.h"
#include "isam/partition.h"
#include "isam/partition_fixture.h"
#include "isam/partition_model.h"
#include "isam/range.h"
#include "isam/records.h"

namespace {

using partfix::Bytes;
using setfix::inst;

constexpr int64_t kDay0 = 19723;   // 2024-01-01
constexpr uint16_t kRecLen = 16;
// Indexes of the set, in relative key order.
constexpr int kStampIdx = 0;   // the partition index: the timestamp
constexpr int kIdIdx = 1;      // ids, duplicates, with a distinct-key total
constexpr int kLeadIdx = 2;    // (stamp, id) unique: begins with the partition key
constexpr int kHoldIdx = 3;    // (id, stamp) unique: holds it behind the id

void put_be(uint8_t* at, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) at[i] = static_cast<uint8_t>(v);
}

int64_t ticks(int64_t day, unsigned hour)
{
    return partmodel::ticks_of(partmodel::civil_from_days(day), hour);
}

// A record: the timestamp (8 bytes) and the id (4), both little-endian as
// the caller holds them; the keys store them most significant byte first.
Bytes record(int64_t day, unsigned hour, uint32_t id)
{
    Bytes r(kRecLen, 0);
    const int64_t t = ticks(day, hour);
    std::memcpy(r.data(), &t, 8);
    std::memcpy(r.data() + 8, &id, 4);
    r[12] = 'R';
    return r;
}

// Stored keys of the two unique indexes.
Bytes lead_key(int64_t t, uint32_t id)
{
    Bytes k(12);
    put_be(k.data(), static_cast<uint64_t>(t), 8);
    put_be(k.data() + 8, id, 4);
    return k;
}
Bytes hold_key(uint32_t id, int64_t t)
{
    Bytes k(12);
    put_be(k.data(), id, 4);
    put_be(k.data() + 4, static_cast<uint64_t>(t), 8);
    return k;
}

uint64_t with_high(uint32_t low)
{
    const uint64_t v = (static_cast<uint64_t>(inst().high_word) << 32) | low;
    inst().high_word = 0;
    return v;
}

class PartitionCounts : public partfix::PartitionHostTest {
protected:
    ifilbuild::Set count_set(bool variable) const
    {
        const std::string name = variable ? "vcounts" : "counts";
        ifilbuild::Set s;
        s.data = path(name);
        s.reclen = kRecLen;
        if (variable) s.dmode = 0x4;
        s.indexes.push_back(ifilbuild::index({{0, 8, 1}}, 1, path(name + "_ts")));
        s.indexes.push_back(ifilbuild::index({{8, 4, 1}}, 5));
        s.indexes.push_back(ifilbuild::index({{0, 8, 1}, {8, 4, 1}}, 0));
        s.indexes.push_back(ifilbuild::index({{8, 4, 1}, {0, 8, 1}}, 0));
        return s;
    }
    void make(bool variable = false)
    {
        create(0, count_set(variable));
        variable_ = variable;
    }
    int16_t index(int i) const { return static_cast<int16_t>(kvCur().index_lists[datno()][i]); }
    int16_t add(Bytes r)
    {
        return variable_ ? kvAddVarRecord(datno(), r.data(), static_cast<uint32_t>(r.size()))
                         : kvAddRecord(datno(), r.data());
    }
    // Member i (day kDay0 + i) gets distinct[i] ids, and its first id once
    // more: distinct[i] + 1 entries. Every key goes to the model.
    void fill(const std::vector<uint32_t>& distinct)
    {
        distinct_ = distinct;
        for (size_t i = 0; i < distinct.size(); ++i) {
            const int64_t day = kDay0 + static_cast<int64_t>(i);
            for (uint32_t j = 0; j <= distinct[i]; ++j) {
                const unsigned hour = j < distinct[i] ? j : 23;
                const uint32_t id = static_cast<uint32_t>(i) * 100 + (j < distinct[i] ? j : 0);
                ASSERT_EQ(add(record(day, hour, id)), 0) << inst().isamerr_cod;
                lead_keys_.insert(lead_key(ticks(day, hour), id));
            }
        }
        ASSERT_EQ(reopen(), 0);
    }
    void settings(int32_t limit, uint32_t percent)
    {
        kvCur().partition_words[0] = static_cast<uint32_t>(limit);
        kvCur().partition_words[1] = percent;
    }
    // The members (by i) whose row is open.
    std::set<int> open_members() const
    {
        std::set<int> out;
        const FCB* h = host();
        for (int32_t slot = 0; slot < h->ptcur; ++slot)
            if (h->ptmbr[slot].state == kMemberOpen) out.insert(static_cast<int>(h->pt_base + slot - kDay0));
        return out;
    }
    // Index i of member m (by i), opened.
    int16_t member_index(int m, int i)
    {
        const int16_t d = kvpartmbr(datno(), -1, static_cast<uint32_t>(kDay0 + m), 0);
        EXPECT_GE(d, 0) << inst().uerr_cod;
        return d < 0 ? int16_t{-1} : static_cast<int16_t>(kvCur().index_lists[d][i]);
    }
    uint64_t sum(size_t from, size_t to) const
    {
        uint64_t s = 0;
        for (size_t i = from; i <= to; ++i) s += distinct_[i];
        return s;
    }
    // Keys of the model with lo <= key <= hi.
    uint64_t lead_keys_between(const Bytes& lo, const Bytes& hi) const
    {
        uint64_t n = 0;
        for (const Bytes& k : lead_keys_) n += k >= lo && k <= hi ? 1 : 0;
        return n;
    }

    bool variable_ = false;
    std::vector<uint32_t> distinct_;
    std::set<Bytes> lead_keys_;
    partmodel::UtcLocalTime utc_;
};

std::vector<uint32_t> one_to(uint32_t n)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

// ---- distinct keys: sampled and exact -----------------------------------------

TEST_F(PartitionCounts, StartUpSettingsAskTheFirstTwoAndTheLastOfTenMembers)
{
    make();
    fill(one_to(10));
    if (HasFatalFailure()) return;
    ASSERT_EQ(kvCur().partition_words[0], 3u);
    ASSERT_EQ(kvCur().partition_words[1], 0u);
    // members 1 and 10 as they are, member 2 for the eight in the middle
    EXPECT_EQ(with_high(kvdistinctcount(index(kIdIdx))), 1u + 2u * 8 + 10);
    EXPECT_EQ(inst().uerr_cod, 0);
    EXPECT_EQ(open_members(), (std::set<int>{0, 1, 9}));
    int32_t ns = -1;
    EXPECT_EQ(with_high(kvgetdistinct(index(kIdIdx), 0, nullptr, &ns)), 27u);
    // the members' own counts the sample was built from
    for (int m = 0; m < 10; ++m) EXPECT_EQ(with_high(kvdistinctcount(member_index(m, kIdIdx))), m + 1u);
}

TEST_F(PartitionCounts, SampleSettingsChooseTheMembersAsked)
{
    make();
    fill(one_to(10));
    if (HasFatalFailure()) return;
    const struct {
        const char* what;
        int32_t limit;
        uint32_t percent;
        uint64_t count;
        std::set<int> asked;
    } cases[] = {
        {"limit -1: every member, exact", -1, 0, 55, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"limit 0 counts as 3", 0, 0, 27, {0, 1, 9}},
        {"limit -2 counts as 3", -2, 0, 27, {0, 1, 9}},
        {"limit 5: three in the middle stand for eight", 5, 0, 1 + (2 + 3 + 4) * 8 / 3 + 10, {0, 1, 2, 3, 9}},
        {"a limit above the members asks them all, unscaled", 20, 0, 55, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"percent 40: four members", -2, 40, 1 + (2 + 3) * 8 / 2 + 10, {0, 1, 2, 9}},
        {"percent 10 is at least three", -2, 10, 27, {0, 1, 9}},
        {"percent 90 limited to three", 3, 90, 27, {0, 1, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(reopen(), 0);
        settings(c.limit, c.percent);
        EXPECT_EQ(with_high(kvdistinctcount(index(kIdIdx))), c.count);
        EXPECT_EQ(open_members(), c.asked);
    }
    // a recount sums every member whatever the settings
    settings(3, 0);
    EXPECT_EQ(with_high(kvupddistinct0(index(kIdIdx), kStatOnTotal)), 55u);
    EXPECT_EQ(inst().uerr_cod, 0);
}

TEST_F(PartitionCounts, HalfOfFortyMembersSampledStandForThirtyEight)
{
    make();
    std::vector<uint32_t> distinct;
    for (uint32_t i = 0; i < 40; ++i) distinct.push_back(1 + i % 4);
    fill(distinct);
    if (HasFatalFailure()) return;
    settings(-2, 50);
    // members 1 and 40, and 18 in the middle (2 .. 19) scaled to 38
    EXPECT_EQ(with_high(kvdistinctcount(index(kIdIdx))), distinct[0] + sum(1, 18) * 38 / 18 + distinct[39]);
    std::set<int> asked;
    for (int m = 0; m < 19; ++m) asked.insert(m);
    asked.insert(39);
    EXPECT_EQ(open_members(), asked);
}

// ---- entries between two keys ---------------------------------------------------

TEST_F(PartitionCounts, RangesAskOnlyTheMembersTheirKeysFallInto)
{
    make();
    fill(one_to(10));
    if (HasFatalFailure()) return;
    const int64_t day = kDay0 + 4;
    const Bytes lo = lead_key(ticks(day, 1), 0);
    const Bytes hi = lead_key(ticks(day, 3), 0xFFFFFFFF);
    for (const int32_t limit : {3, -1}) {
        SCOPED_TRACE(limit);
        settings(limit, 0);
        ASSERT_EQ(reopen(), 0);
        EXPECT_EQ(with_high(RNGENT(index(kLeadIdx), lo.data(), hi.data())), 3u);
        ASSERT_EQ(reopen(), 0);
        const uint64_t estimate = with_high(KEYSBETWEEN(index(kLeadIdx), lo.data(), hi.data()));
        EXPECT_EQ(open_members(), std::set<int>{4});
        EXPECT_EQ(estimate, with_high(KEYSBETWEEN(member_index(4, kLeadIdx), lo.data(), hi.data())));
    }
    // sampled across eight members (2 to 9 of ten): the first from the low
    // key on, one whole member for the six in the middle, the last up to the
    // high key
    settings(3, 0);
    ASSERT_EQ(reopen(), 0);
    const Bytes from = lead_key(ticks(kDay0 + 1, 1), 0), to = lead_key(ticks(kDay0 + 8, 2), 0xFFFFFFFF);
    auto day_end = [](int64_t d) { return lead_key(ticks(d, 23), 0xFFFFFFFF); };
    auto day_start = [](int64_t d) { return lead_key(ticks(d, 0), 0); };
    EXPECT_EQ(with_high(RNGENT(index(kLeadIdx), from.data(), to.data())),
              lead_keys_between(from, day_end(kDay0 + 1)) +
                  6 * lead_keys_between(day_start(kDay0 + 2), day_end(kDay0 + 2)) +
                  lead_keys_between(day_start(kDay0 + 8), to));
    EXPECT_EQ(open_members(), (std::set<int>{1, 2, 8}));
    // the estimate a caller asks for through the index that holds the
    // partition key behind the id is bounded through its key map as well
    // (the fixture's user profile passes stored keys)
    settings(-1, 0);
    ASSERT_EQ(reopen(), 0);
    const Bytes lo_v = hold_key(400, ticks(day, 0)), hi_v = hold_key(499, ticks(day, 23));
    uint32_t flag = 0;
    Bytes lo_arg = lo_v, hi_arg = hi_v;
    const uint64_t held =
        with_high(kvEstimateKeyCount(index(kHoldIdx), 0, lo_arg.data(), hi_arg.data(), nullptr, &flag));
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(open_members(), std::set<int>{4});
    EXPECT_EQ(held, with_high(KEYSBETWEEN(member_index(4, kHoldIdx), lo_v.data(), hi_v.data())));
    // the file layer's own estimate through that index asks every member
    ASSERT_EQ(reopen(), 0);
    with_high(KEYSBETWEEN(index(kHoldIdx), lo_v.data(), hi_v.data()));
    EXPECT_EQ(open_members().size(), 10u);
}

TEST_F(PartitionCounts, ExactRangeCountsAcrossMembersFollowTheKeys)
{
    make();
    fill({3, 1, 4, 1, 5, 9, 2, 6});
    if (HasFatalFailure()) return;
    settings(-1, 0);
    std::mt19937 rng(42);
    for (int i = 0; i < 60; ++i) {
        int64_t d1 = kDay0 - 1 + static_cast<int64_t>(rng() % 10), d2 = kDay0 - 1 + static_cast<int64_t>(rng() % 10);
        if (d2 < d1) std::swap(d1, d2);
        const Bytes lo = lead_key(ticks(d1, rng() % 24), static_cast<uint32_t>(rng() % 1000));
        Bytes hi = lead_key(ticks(d2, rng() % 24), static_cast<uint32_t>(rng() % 1000));
        if (hi < lo) hi = lo;
        const int open_ends = i % 4;   // 1: low open, 2: high open, 3: both
        const Bytes& want_lo = open_ends & 1 ? Bytes(12, 0x00) : lo;
        const Bytes& want_hi = open_ends & 2 ? Bytes(12, 0xFF) : hi;
        const uint64_t got = with_high(RNGENT(index(kLeadIdx), open_ends & 1 ? nullptr : lo.data(),
                                              open_ends & 2 ? nullptr : hi.data()));
        EXPECT_EQ(got, lead_keys_between(want_lo, want_hi)) << "case " << i;
        EXPECT_EQ(inst().uerr_cod, 0);
    }
    // keys given high first are taken the other way round
    const Bytes lo = lead_key(ticks(kDay0 + 1, 0), 0), hi = lead_key(ticks(kDay0 + 5, 23), 0xFFFFFFFF);
    EXPECT_EQ(with_high(RNGENT(index(kLeadIdx), hi.data(), lo.data())), lead_keys_between(lo, hi));
    // an index without the partition key: every member, both keys
    Bytes id_lo(8, 0x00), id_hi(8, 0xFF);
    put_be(id_lo.data(), 200, 4);
    put_be(id_hi.data(), 402, 4);
    // ids 200 to 203 and 200 again, 300 twice, 400 twice, 401 and 402
    EXPECT_EQ(with_high(RNGENT(index(kIdIdx), id_lo.data(), id_hi.data())), 5u + 2 + 4);
}

// ---- a global unique index counts itself ------------------------------------------

TEST_F(PartitionCounts, AGlobalUniqueIndexCountsItsEntriesLessArchivedAndPurged)
{
    ifilbuild::Set s;
    s.data = path("global");
    s.reclen = kRecLen;
    s.indexes.push_back(ifilbuild::index({{0, 8, 1}}, 1, path("global_ts")));
    s.indexes.push_back(ifilbuild::index({{8, 4, 1}}, 0, path("global_id")));
    create(0, s);
    FCB* g = kvgetfcb(index(1));
    ASSERT_NE(g, nullptr);
    ASSERT_NE(hdr_xmode(g) & 0x8000000u, 0u) << "a unique index of class 0 is kept by the host";
    auto put64 = [&](int off, uint64_t v) {
        xset32(g, off, static_cast<uint32_t>(v));
        xset32(g, off + 4, static_cast<uint32_t>(v >> 32));
    };
    const uint32_t features = hget32(g, hdroff::kFeatures);
    hset32(g, hdroff::kFeatures, features | 0x20000);
    const struct {
        uint64_t entries, archived, purged, live;
    } cases[] = {
        {20, 5, 0, 15},
        {20, 5, 3, 12},
        {20, 15, 30, 0},                       // never below 0
        {(uint64_t{1} << 32) + 10, 5, 0, (uint64_t{1} << 32) + 5},
    };
    for (const auto& c : cases) {
        hset64(g, hdroff::kEntries, c.entries);
        put64(xhdroff::kSecondEntries, c.archived);
        put64(xhdroff::kSecondEntries + 8, c.purged);
        EXPECT_EQ(with_high(kventries(index(1))), c.live) << c.entries << " " << c.archived << " " << c.purged;
        EXPECT_EQ(inst().uerr_cod, 0);
    }
    // without the counts kept the members answer: there are none
    hset32(g, hdroff::kFeatures, features & ~0x20000u);
    EXPECT_EQ(with_high(kventries(index(1))), 0u);
}

// ---- ranges on a host ----------------------------------------------------------------

TEST_F(PartitionCounts, ARangeOnAHostKnowsThePartitionsOfItsBounds)
{
    make();
    fill(one_to(8));
    if (HasFatalFailure()) return;
    const int64_t d3 = kDay0 + 2, d7 = kDay0 + 6;
    const int64_t t3 = ticks(d3, 5);
    Bytes lower = hold_key(0, t3), upper = hold_key(0xFFFFFFFF, ticks(d7, 5));
    auto bounds = [&](int i) {
        const auto* r = static_cast<const IndexRange*>(kvgetfcb(index(i))->range_list);
        return std::vector<int32_t>(r->partition_bounds, r->partition_bounds + 4);
    };
    // both segments between: the stamps' days
    uint32_t between[2] = {OP_BETWEEN, OP_BETWEEN};
    ASSERT_EQ(kvrangeDefine(index(kHoldIdx), 2, lower.data(), upper.data(), between), 0);
    EXPECT_EQ(bounds(kHoldIdx)[0], d3);
    EXPECT_EQ(bounds(kHoldIdx)[1], d7);
    // not equal to a stamp: from the lowest up to its day, from its day to the highest
    uint32_t not_equal[2] = {OP_EQUAL, OP_NOT_EQUAL};
    ASSERT_EQ(kvrangeDefine(index(kHoldIdx), 2, lower.data(), upper.data(), not_equal), 0);
    EXPECT_EQ(bounds(kHoldIdx), (std::vector<int32_t>{1, static_cast<int32_t>(d3), static_cast<int32_t>(d3), 65536}));
    // a range over the id alone does not reach the partition key
    uint32_t id_only[1] = {OP_EQUAL};
    ASSERT_EQ(kvrangeDefine(index(kHoldIdx), 1, lower.data(), nullptr, id_only), 0);
    EXPECT_EQ(bounds(kHoldIdx)[0], kRangeBoundsUnset);
    // an index that begins with the partition key finds its member itself
    Bytes stamp_first = lead_key(t3, 0);
    ASSERT_EQ(kvrangeDefine(index(kLeadIdx), 1, stamp_first.data(), nullptr, id_only), 0);
    EXPECT_EQ(bounds(kLeadIdx)[0], kRangeBoundsUnset);
    EXPECT_EQ(kvrangeFree(index(kHoldIdx)), 0);
    EXPECT_EQ(kvrangeFree(index(kLeadIdx)), 0);
}

// ---- records of a host against a model ----------------------------------------------

TEST_F(PartitionCounts, RecordCountsOfAHostFollowRandomAddsAndDeletes)
{
    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "variable-length" : "fixed-length");
        if (variable) {
            ASSERT_EQ(close(), 0);
            datno_ = -1;
        }
        make(variable);
        std::mt19937 rng(7);
        std::map<int64_t, uint64_t> per_day;
        std::vector<std::pair<std::pair<uint32_t, uint32_t>, int64_t>> live;   // position, day
        auto host_count = [&]() {
            return with_high(variable ? kventries(datno()) : ACTRECS(datno()));
        };
        // a file of variable-length records counts the entries of its space
        // index, not its records: the host sums what its members say
        auto want = [&]() -> uint64_t {
            if (!variable) return live.size();
            uint64_t n = 0;
            for (int32_t slot = 0; slot < host()->ptcur; ++slot) {
                const uint32_t state = host()->ptmbr[slot].state;
                if (state != kMemberClosed && state != kMemberOpen) continue;
                const int16_t m = kvpartmbr(datno(), -1, static_cast<uint32_t>(host()->pt_base + slot), 0);
                EXPECT_GE(m, 0);
                n += with_high(kventries(m));
            }
            return n;
        };
        uint32_t id = 1;
        for (int op = 0; op < 240; ++op) {
            if (live.empty() || rng() % 3 != 0) {
                const int64_t day = kDay0 + static_cast<int64_t>(rng() % 12);
                Bytes r = record(day, rng() % 24, id++);
                if (variable) r.resize(kRecLen + rng() % 20, 0x5A);
                ASSERT_EQ(add(r), 0) << inst().isamerr_cod;
                const uint32_t low = kvGetCurrentPos(datno());
                live.push_back({{kvCur().high_word, low}, day});
                kvCur().high_word = 0;
                ++per_day[day];
            } else {
                const size_t k = rng() % live.size();
                const auto [pos, day] = live[k];
                Bytes buf(64);
                kvSetHighWord(pos.first);
                if (variable) {
                    uint32_t length = static_cast<uint32_t>(buf.size());
                    ASSERT_EQ(kvReadVarAt(datno(), pos.second, buf.data(), &length), 0);
                    ASSERT_EQ(kvDeleteVarRecord(datno()), 0);
                } else {
                    ASSERT_EQ(kvReadAt(datno(), pos.second, buf.data()), 0);
                    ASSERT_EQ(kvDeleteRecord(datno()), 0);
                }
                live.erase(live.begin() + static_cast<long>(k));
                --per_day[day];
            }
            if (op % 40 == 39) {
                EXPECT_EQ(host_count(), want()) << "after " << op + 1;
            }
        }
        // with every member closed again, and member by member
        ASSERT_EQ(reopen(), 0);
        const uint64_t counted = host_count();
        EXPECT_EQ(inst().uerr_cod, 0);
        EXPECT_EQ(counted, want());
        for (const auto& [day, n] : per_day) {
            if (variable) break;
            const int16_t m = kvpartmbr(datno(), -1, static_cast<uint32_t>(day), 0);
            ASSERT_GE(m, 0);
            EXPECT_EQ(with_high(ACTRECS(m)), n) << "day " << day;
        }
        // the other count of the two is refused as for any such file
        EXPECT_EQ(with_high(variable ? ACTRECS(datno()) : kventries(datno())), 0u);
        EXPECT_EQ(inst().uerr_cod, 48);
    }
}

}  // namespace
