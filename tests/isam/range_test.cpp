// Index ranges on a set made with the engine's create call. What a range
// holds is decided here by an oracle that compares each record's segment
// values with the range's values under the caller's operators (never the
// range's bounds), and orders what passes by the index key the test
// encodes itself: first and next must give that list, last and prev it
// reversed.
//
// The record: u32 id at 0 (unique index, mode 1); bytes a at 4, b at 5
// (mode 0), two bytes c at 6 and a byte d at 8 (both descending, mode 0x10)
// make the duplicates index a, b, c, d + position, so that groups can be
// made of (a, b) and of (c, d) and a range may cover only the first
// segments of the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/keystats.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/context.h"
#include "isam/currec.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/range.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "support/key_encoder.h"

#include "ifilset_fixture.h"

namespace {

using keyenc::Bytes;
using setfix::inst;

constexpr uint16_t kRecLen = 16;
constexpr int kSegs = 4;
constexpr int kSegOffset[kSegs] = {4, 5, 6, 8};
constexpr int kSegLength[kSegs] = {1, 1, 2, 1};

struct Row {
    uint32_t id;
    uint8_t a, b;
    uint8_t c[2];
    uint8_t d;
    uint32_t pos = 0;

    Bytes image() const
    {
        Bytes r(kRecLen, 'x');
        const Bytes i = keyenc::le(id, 4);
        std::copy(i.begin(), i.end(), r.begin());
        r[4] = a;
        r[5] = b;
        r[6] = c[0];
        r[7] = c[1];
        r[8] = d;
        return r;
    }
    // The raw value of segment s, as a caller passes it.
    Bytes seg(int s) const
    {
        const Bytes im = image();
        return Bytes(im.begin() + kSegOffset[s], im.begin() + kSegOffset[s] + kSegLength[s]);
    }
    // Its key in the duplicates index, encoded here.
    Bytes key() const
    {
        Bytes k = {a, b};
        const Bytes cd = keyenc::descending({c[0], c[1], d});
        k.insert(k.end(), cd.begin(), cd.end());
        const Bytes p = keyenc::position_suffix(pos, 4);
        k.insert(k.end(), p.begin(), p.end());
        return k;
    }
};

uint32_t id_of(const uint8_t* image)
{
    uint32_t id = 0;
    std::memcpy(&id, image, 4);
    return id;
}

// A range as the caller gives it: its words and values, segment by segment.
struct Spec {
    std::vector<uint32_t> words;
    Bytes lower, upper;   // raw segment values one after another
};

// Whether the value x (bytes) is kept by the caller's operator.
bool keeps(uint32_t op, const Bytes& x, const Bytes& v1, const Bytes& v2)
{
    switch (op) {
    case OP_EQUAL: return x == v1;
    case OP_GREATER: return x > v1;
    case OP_GREATER_EQUAL: return x >= v1;
    case OP_LESS_EQUAL: return x <= v1;
    case OP_LESS: return x < v1;
    case OP_NOT_EQUAL: return x != v1;
    case OP_BETWEEN: return v1 <= x && x <= v2;
    case OP_BETWEEN_INCL_EXCL: return v1 <= x && x < v2;
    case OP_BETWEEN_EXCL_INCL: return v1 < x && x <= v2;
    case OP_BETWEEN_EXCL: return v1 < x && x < v2;
    case OP_NOT_BETWEEN: return x < v1 || x > v2;
    default: ADD_FAILURE() << "operator " << op; return false;
    }
}

// The ids of the records inside the range, in index order.
std::vector<uint32_t> oracle(const std::map<uint32_t, Row>& rows, const Spec& s)
{
    std::vector<const Row*> in;
    for (const auto& [id, row] : rows) {
        bool ok = true;
        size_t at = 0;
        for (size_t w = 0; ok && w < s.words.size();) {
            // an item: one segment, or a group up to its closing word
            size_t end = w + 1;
            if (s.words[w] & kRangeWordOpen)
                while (end < s.words.size() && !(s.words[end - 1] & kRangeWordClose)) ++end;
            Bytes x;
            for (size_t g = w; g < end; ++g) {
                const Bytes v = row.seg(static_cast<int>(g));
                x.insert(x.end(), v.begin(), v.end());
            }
            const Bytes v1(s.lower.begin() + at, s.lower.begin() + at + x.size());
            const Bytes v2 = s.upper.empty() ? Bytes{} : Bytes(s.upper.begin() + at, s.upper.begin() + at + x.size());
            ok = keeps(s.words[w] & 0xFF, x, v1, v2);
            at += x.size();
            w = end;
        }
        if (ok) in.push_back(&row);
    }
    std::sort(in.begin(), in.end(), [](const Row* x, const Row* y) { return x->key() < y->key(); });
    std::vector<uint32_t> ids;
    for (const Row* r : in) ids.push_back(r->id);
    return ids;
}

class Ranges : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        ifilbuild::Set s;
        s.data = path("rng");
        s.reclen = kRecLen;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("rng_id")));
        s.indexes.push_back(ifilbuild::index({{4, 1, 0}, {5, 1, 0}, {6, 2, 0x10}, {8, 1, 0x10}}, 1, path("rng_k")));
        built_ = std::make_unique<ifilbuild::Built>(s);
        ASSERT_EQ(kvCreateIfil(&built_->ifil), 0) << inst().isamerr_cod;
        d_ = built_->ifil.tfilno;
        // callers pass raw values: the range turns them into key form
        inst().user_profile &= ~1;
    }
    int16_t ids() const { return static_cast<int16_t>(d_ + 1); }
    int16_t keys() const { return static_cast<int16_t>(d_ + 2); }

    void add(Row r)
    {
        Bytes im = r.image();
        ASSERT_EQ(kvAddRecord(d_, im.data()), 0) << inst().isamerr_cod;
        inst().high_word = 0;
        r.pos = kvGetCurrentPos(d_);
        rows_[r.id] = r;
    }
    void remove(uint32_t id)
    {
        Bytes k = keyenc::le(id, 4);
        uint8_t buf[kRecLen];
        ASSERT_EQ(kvReadEqual(ids(), k.data(), buf), 0) << inst().isamerr_cod;
        ASSERT_EQ(kvDeleteRecord(d_), 0) << inst().isamerr_cod;
        rows_.erase(id);
    }
    // The next id whose first byte cannot mark the record deleted.
    uint32_t take_id()
    {
        while ((next_id_ & 0xFF) >= 0xFE) ++next_id_;
        return next_id_++;
    }
    Row random_row(std::mt19937& rng)
    {
        Row r{take_id(), 0, 0, {0, 0}, 0};
        r.a = static_cast<uint8_t>(rng() % 4);
        r.b = static_cast<uint8_t>(rng() % 4);
        r.c[0] = static_cast<uint8_t>('a' + rng() % 3);
        r.c[1] = static_cast<uint8_t>('a' + rng() % 3);
        r.d = static_cast<uint8_t>(rng() % 4);
        return r;
    }
    void fill(int n, uint32_t seed = 5)
    {
        std::mt19937 rng(seed);
        for (int i = 0; i < n; ++i) add(random_row(rng));
    }

    int16_t define(Spec s, int16_t keyno = -1)
    {
        words_ = s.words;
        return kvrangeDefine(keyno < 0 ? keys() : keyno, static_cast<int32_t>(s.words.size()), s.lower.data(),
                             s.upper.empty() ? nullptr : s.upper.data(), words_.data());
    }
    // The ids a walk gives: first then next (or last then prev) until it
    // ends, which must be 101.
    std::vector<uint32_t> walk(bool forward, int16_t keyno = -1)
    {
        if (keyno < 0) keyno = keys();
        std::vector<uint32_t> out;
        uint8_t buf[kRecLen];
        int16_t rc = forward ? kvrangeFirst(keyno, buf) : kvrangeLast(keyno, buf);
        while (rc == 0 && out.size() <= rows_.size()) {
            out.push_back(id_of(buf));
            rc = forward ? kvrangeNext(keyno, buf) : kvrangePrev(keyno, buf);
        }
        EXPECT_EQ(rc, 101);
        return out;
    }
    void expect_walks(const Spec& s)
    {
        const std::vector<uint32_t> want = oracle(rows_, s);
        EXPECT_EQ(walk(true), want);
        EXPECT_EQ(walk(false), std::vector<uint32_t>(want.rbegin(), want.rend()));
    }

    std::unique_ptr<ifilbuild::Built> built_;
    int16_t d_ = -1;
    std::map<uint32_t, Row> rows_;
    uint32_t next_id_ = 1;
    std::vector<uint32_t> words_;   // the caller's words of the last define
};

const Bytes kNone;

TEST_F(Ranges, AllEqualOnAUniqueIndexReadsItsOneRecordThenNextAndPrevGive101)
{
    fill(20);
    const Spec s{{OP_EQUAL}, keyenc::le(7, 4), kNone};
    ASSERT_EQ(define(s, ids()), 0);
    uint8_t buf[kRecLen];
    for (bool first : {true, false}) {
        SCOPED_TRACE(first);
        ASSERT_EQ(first ? kvrangeFirst(ids(), buf) : kvrangeLast(ids(), buf), 0);
        EXPECT_EQ(id_of(buf), 7u);
        EXPECT_EQ(kvrangeNext(ids(), buf), 101);
        EXPECT_EQ(kvrangePrev(ids(), buf), 101);
        EXPECT_EQ(inst().isamerr_cod, 101);
        EXPECT_EQ(inst().isamerr_fil, ids());
    }
    // the record read is the current one: the plain reads go on from it
    ASSERT_EQ(kvrangeFirst(ids(), buf), 0);
    ASSERT_EQ(kvReadNext(ids(), buf), 0);
    EXPECT_EQ(id_of(buf), 8u);
    // a key that is not there: 101, and the range is no longer positioned
    ASSERT_EQ(define({{OP_EQUAL}, keyenc::le(99, 4), kNone}, ids()), 0);
    EXPECT_EQ(kvrangeFirst(ids(), buf), 101);
    EXPECT_EQ(kvrangeNext(ids(), buf), 764);
}

TEST_F(Ranges, TheOperatorsOnSingleSegmentsGroupsAndDescendingSegmentsKeepWhatTheValuesSay)
{
    fill(80);
    const Bytes v1 = {1, 2, 'b', 'a', 1};
    const Bytes v2 = {2, 1, 'b', 'c', 2};
    const uint32_t ops[] = {OP_EQUAL, OP_GREATER, OP_GREATER_EQUAL, OP_LESS_EQUAL, OP_LESS, OP_NOT_EQUAL,
                            OP_BETWEEN, OP_BETWEEN_INCL_EXCL, OP_BETWEEN_EXCL_INCL, OP_BETWEEN_EXCL, OP_NOT_BETWEEN};
    for (uint32_t op : ops) {
        SCOPED_TRACE(op);
        // the short first segment alone; then a, b as a group; then c, d
        // (descending) as a group behind an equal a and b
        const Spec cases[] = {
            {{op}, {v1[0]}, {v2[0]}},
            {{op | kRangeWordOpen, op | kRangeWordClose}, {v1[0], v1[1]}, {v2[0], v2[1]}},
            {{OP_EQUAL, OP_EQUAL, op | kRangeWordOpen, op | kRangeWordClose}, {2, 1, 'b', 'a', 1},
             {2, 1, 'b', 'c', 2}},
            {{OP_BETWEEN, op, OP_GREATER_EQUAL}, {0, v1[1], 'b', 'a'}, {3, v2[1], 'c', 'c'}},
        };
        for (const Spec& s : cases) {
            SCOPED_TRACE(s.words.size());
            ASSERT_EQ(define(s), 0) << inst().sysiocod;
            expect_walks(s);
        }
    }
}

TEST_F(Ranges, GreaterOnAShortSegmentSkipsThePrefixGreaterOrEqualStartsAtIt)
{
    fill(60);
    uint8_t buf[kRecLen];
    for (uint32_t op : {OP_GREATER, OP_GREATER_EQUAL}) {
        const Spec s{{op}, {1}, kNone};
        ASSERT_EQ(define(s), 0);
        ASSERT_EQ(kvrangeFirst(keys(), buf), 0);
        const Row& r = rows_.at(id_of(buf));
        EXPECT_EQ(r.a, op == OP_GREATER ? 2 : 1);
        EXPECT_EQ(id_of(buf), oracle(rows_, s).front());
    }
}

TEST_F(Ranges, NotEqualGivesTheLowerThenTheUpperSubRangeAndLastStartsInTheUpper)
{
    fill(60);
    const Spec s{{OP_NOT_EQUAL}, {1}, {1}};
    ASSERT_EQ(define(s), 0);
    const std::vector<uint32_t> up = walk(true);
    ASSERT_FALSE(up.empty());
    EXPECT_EQ(up, oracle(rows_, s));
    // the a values: below 1 first, then above, never 1
    std::vector<int> as;
    for (uint32_t id : up) as.push_back(rows_.at(id).a);
    EXPECT_TRUE(std::is_sorted(as.begin(), as.end()));
    EXPECT_EQ(std::count(as.begin(), as.end(), 1), 0);
    uint8_t buf[kRecLen];
    ASSERT_EQ(kvrangeLast(keys(), buf), 0);
    EXPECT_EQ(rows_.at(id_of(buf)).a, 3);
}

// A not-between whose value1 lies above value2 keeps every key: its two
// sub-ranges overlap, and the walk into the second must not return the keys
// of the overlap again.
TEST_F(Ranges, OverlappingSubRangesReturnEachRecordOnce)
{
    fill(60);
    const Spec cases[] = {
        {{OP_NOT_BETWEEN}, {3}, {1}},
        {{OP_NOT_BETWEEN | kRangeWordOpen, OP_NOT_BETWEEN | kRangeWordClose}, {2, 1}, {1, 3}},
        {{OP_EQUAL, OP_EQUAL, OP_NOT_BETWEEN}, {1, 1, 'a', 'c'}, {1, 1, 'c', 'a'}},   // descending
    };
    for (const Spec& s : cases) {
        SCOPED_TRACE(testing::PrintToString(s.words));
        ASSERT_EQ(define(s), 0);
        expect_walks(s);
    }
    EXPECT_EQ(oracle(rows_, cases[0]).size(), rows_.size());
}

TEST_F(Ranges, TheCallersWordReadsTheMirroredOperatorOfADescendingItem)
{
    fill(40);
    // greater on c (descending) behind equal a and b: the larger values of c,
    // which lie first in byte order
    const Spec s{{OP_EQUAL, OP_EQUAL, OP_GREATER}, {1, 2, 'b', 'b'}, kNone};
    ASSERT_EQ(define(s), 0);
    EXPECT_EQ(words_, (std::vector<uint32_t>{OP_EQUAL, OP_EQUAL, 69}));
    expect_walks(s);
    // a group's opening word takes the whole mirrored word, without 0x200
    const Spec g{{OP_BETWEEN_INCL_EXCL, OP_BETWEEN, OP_BETWEEN_INCL_EXCL | kRangeWordOpen,
                  OP_BETWEEN_INCL_EXCL | kRangeWordClose},
                 {0, 0, 'a', 'c', 1},
                 {3, 3, 'c', 'a', 2}};
    ASSERT_EQ(define(g), 0);
    EXPECT_EQ(words_, (std::vector<uint32_t>{OP_BETWEEN_INCL_EXCL, OP_BETWEEN, OP_BETWEEN_EXCL_INCL,
                                             OP_BETWEEN_INCL_EXCL | kRangeWordClose}));
    expect_walks(g);
    // an operator that has no mirror leaves the caller's words as they
    // were, group bits and all: the same words define the range again
    for (uint32_t op : {OP_EQUAL, OP_BETWEEN, OP_NOT_BETWEEN}) {
        SCOPED_TRACE(op);
        const Spec e{{OP_EQUAL, OP_EQUAL, op | kRangeWordOpen, op | kRangeWordClose},
                     {1, 2, 'b', 'a', 1},
                     {1, 2, 'b', 'c', 2}};
        ASSERT_EQ(define(e), 0);
        EXPECT_EQ(words_, e.words);
        std::vector<uint32_t> again = words_;
        ASSERT_EQ(kvrangeDefine(keys(), 4, e.lower.data(), e.upper.data(), again.data()), 0) << inst().sysiocod;
        expect_walks(e);
    }
}

TEST_F(Ranges, MalformedDefinitionsGive1032WithTheirDetailAndLeaveTheOldRange)
{
    fill(30);
    const Spec good{{OP_BETWEEN}, {1}, {2}};
    ASSERT_EQ(define(good), 0);
    const std::vector<uint32_t> want = oracle(rows_, good);
    uint8_t buf[kRecLen];
    ASSERT_EQ(kvrangeFirst(keys(), buf), 0);
    const uint32_t first = id_of(buf);
    const Bytes v = {1, 1, 'a', 'a', 1};
    constexpr uint32_t O = kRangeWordOpen, C = kRangeWordClose;
    const struct {
        std::vector<uint32_t> words;
        bool upper;
        uint16_t code, detail;
    } bad[] = {
        {{OP_EQUAL | 0x10}, true, 1032, 9},
        {{OP_EQUAL | 0x1000}, true, 1032, 9},
        {{OP_EQUAL | O | C}, true, 1032, 2},
        {{OP_EQUAL | O, OP_EQUAL | O, OP_EQUAL | C}, true, 1032, 3},
        {{OP_EQUAL | O, OP_GREATER | C}, true, 1032, 4},
        {{OP_EQUAL, OP_EQUAL, OP_EQUAL | O, OP_EQUAL | C}, true, 0, 0},   // c, d both descending: fine
        {{OP_EQUAL, OP_EQUAL | O, OP_EQUAL | C}, true, 1032, 5},         // b ascending, c descending
        {{OP_EQUAL | C}, true, 1032, 6},
        {{0x40}, true, 1032, 7},
        {{0xCC}, true, 1032, 7},
        {{OP_BETWEEN}, false, 1032, 7},
        {{OP_NOT_EQUAL}, false, 1032, 7},
        {{OP_EQUAL, OP_EQUAL | O}, true, 1032, 8},
        {{0xC5}, true, 446, 0},   // number 5 with both ends inclusive
        {{0xC2}, true, 446, 0},
        {{OP_EQUAL, OP_EQUAL, OP_EQUAL, OP_EQUAL, OP_EQUAL}, true, 608, 0},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(testing::PrintToString(b.words));
        std::vector<uint32_t> w = b.words;
        const int16_t rc = kvrangeDefine(keys(), static_cast<int32_t>(w.size()), v.data(), b.upper ? v.data() : nullptr,
                                         w.data());
        EXPECT_EQ(rc, b.code);
        EXPECT_EQ(inst().isamerr_cod, b.code);
        if (b.code == 1032) {
            EXPECT_EQ(inst().sysiocod, b.detail);
        }
        if (rc == 0) {
            ASSERT_EQ(define(good), 0);
        }
        // the good range still holds, positioned where it was
        ASSERT_EQ(kvrangeNext(keys(), buf), rc == 0 ? 764 : 0);
        ASSERT_EQ(kvrangeFirst(keys(), buf), 0);
        EXPECT_EQ(id_of(buf), first);
    }
    uint32_t w = OP_EQUAL;
    EXPECT_EQ(kvrangeDefine(keys(), 0, v.data(), v.data(), &w), 1032);
    EXPECT_EQ(inst().sysiocod, 1);
    EXPECT_EQ(kvrangeDefine(keys(), 1, nullptr, v.data(), &w), 1032);
    EXPECT_EQ(inst().sysiocod, 1);
    // a data file, a number that names no open file
    EXPECT_EQ(kvrangeDefine(d_, 1, v.data(), nullptr, &w), 48);
    EXPECT_EQ(kvrangeDefine(30, 1, v.data(), nullptr, &w), 26);
    EXPECT_EQ(walk(true), want);
}

TEST_F(Ranges, ReadsWithoutARangeOrBeforeThePositionAndFreeing)
{
    fill(10);
    uint8_t buf[kRecLen];
    EXPECT_EQ(kvrangeFirst(keys(), buf), 762);
    EXPECT_EQ(inst().isamerr_fil, keys());
    ASSERT_EQ(define({{OP_LESS}, {2}, kNone}), 0);
    EXPECT_EQ(kvrangeNext(keys(), buf), 764);
    EXPECT_EQ(kvrangePrev(keys(), buf), 764);
    uint32_t len = kRecLen;
    EXPECT_EQ(kvrangeFirstVar(keys(), buf, nullptr), 633);
    (void)len;
    EXPECT_EQ(kvrangeFree(keys()), 0);
    EXPECT_EQ(kvgetfcb(keys())->range_list, nullptr);
    EXPECT_EQ(kvrangeLast(keys(), buf), 762);
    EXPECT_EQ(kvrangeFree(keys()), 0);
    EXPECT_EQ(kvrangeFree(30), 26);
    // the block: size first, as a context copies it
    ASSERT_EQ(define({{OP_EQUAL | kRangeWordOpen, OP_EQUAL | kRangeWordClose, OP_NOT_BETWEEN}, {1, 1, 'a', 'a'},
                      {1, 1, 'b', 'b'}}),
              0);
    const auto* r = static_cast<const IndexRange*>(kvgetfcb(keys())->range_list);
    EXPECT_EQ(r->size, 2u * 12 + (9 + 4) * 10);
    EXPECT_EQ(kvAllocSize(r), r->size);
    EXPECT_EQ(r->items, 2u);
    EXPECT_EQ(r->negated, 1u);
    EXPECT_EQ(r->key_length, 9u);
    // the index's close frees it
    ASSERT_EQ(kvCloseIfil(&built_->ifil), 0);
    ASSERT_EQ(kvOpenIfil(&built_->ifil), 0);
    EXPECT_EQ(kvrangeFirst(keys(), buf), 762);
}

TEST_F(Ranges, ARangeSurvivesAContextSwitch)
{
    fill(50);
    const Spec a{{OP_BETWEEN}, {1}, {2}};
    const Spec b{{OP_NOT_EQUAL, OP_EQUAL}, {2, 1}, {2, 1}};
    const std::vector<uint32_t> want_a = oracle(rows_, a), want_b = oracle(rows_, b);
    ASSERT_GE(want_a.size(), 4u);
    ASSERT_GE(want_b.size(), 3u);
    const int32_t ca = IsamContextOpen(static_cast<uint32_t>(d_), -1, kCtxAnyId);
    ASSERT_GE(ca, 0);
    ASSERT_EQ(define(a), 0);
    uint8_t buf[kRecLen];
    ASSERT_EQ(kvrangeFirst(keys(), buf), 0);
    ASSERT_EQ(kvrangeNext(keys(), buf), 0);
    EXPECT_EQ(id_of(buf), want_a[1]);
    const int32_t cb = IsamContextOpen(static_cast<uint32_t>(d_), -1, kCtxAnyId);
    ASSERT_GE(cb, 0);
    ASSERT_EQ(define(b), 0);
    ASSERT_EQ(kvrangeFirst(keys(), buf), 0);
    EXPECT_EQ(id_of(buf), want_b[0]);

    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(ca)), 0);
    ASSERT_EQ(kvrangeNext(keys(), buf), 0);
    EXPECT_EQ(id_of(buf), want_a[2]);
    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(cb)), 0);
    ASSERT_EQ(kvrangeNext(keys(), buf), 0);
    EXPECT_EQ(id_of(buf), want_b[1]);
    // freed in one context, still there in the other
    ASSERT_EQ(kvrangeFree(keys()), 0);
    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(ca)), 0);
    ASSERT_EQ(kvrangeNext(keys(), buf), 0);
    EXPECT_EQ(id_of(buf), want_a[3]);
    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(cb)), 0);
    EXPECT_EQ(kvrangeNext(keys(), buf), 762);
}

TEST_F(Ranges, EstimateKeyCountIsKeysBetweenOnTheKeysInKeyForm)
{
    for (int i = 0; i < 300; ++i) add(Row{take_id(), 0, 0, {'a', 'a'}, 0});
    Bytes k1 = keyenc::le(40, 4), k2 = keyenc::le(260, 4);
    uint32_t flag = 0;
    inst().high_word = 7;
    const uint32_t n = kvEstimateKeyCount(ids(), 0, k1.data(), k2.data(), nullptr, &flag);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(inst().high_word, 0u);
    // the caller's buffers now hold the keys in key form
    EXPECT_EQ(k1, keyenc::unsigned_key(40, 4));
    EXPECT_EQ(k2, keyenc::unsigned_key(260, 4));
    EXPECT_EQ(n, KEYSBETWEEN(ids(), k1.data(), k2.data()));
    EXPECT_GT(n, 0u);
    Bytes raw2 = keyenc::le(260, 4);
    EXPECT_EQ(kvEstimateKeyCount(ids(), 0, nullptr, raw2.data(), nullptr, nullptr),
              KEYSBETWEEN(ids(), nullptr, k2.data()));
    EXPECT_EQ(kvEstimateKeyCount(30, 0, k1.data(), k2.data(), nullptr, &flag), 0u);
    EXPECT_EQ(inst().isamerr_cod, 26);
}

TEST_F(Ranges, RecordsTheFilterRejectsArePassedOverWithTheLengthWordPutBack)
{
    fill(40);
    DODA doda[2] = {};
    doda[0].fsymb = const_cast<char*>("id");
    doda[0].ftype = KV_INT4U;
    doda[1].fsymb = const_cast<char*>("rest");
    doda[1].ftype = KV_ARRAY;
    doda[1].flen = 12;
    ASSERT_EQ(kvPutDoda(d_, doda, 2), 0) << inst().isamerr_cod;
    const Spec s{{OP_GREATER_EQUAL}, {1}, kNone};
    const std::vector<uint32_t> all = oracle(rows_, s);
    ASSERT_GE(all.size(), 6u);
    // reject the first, a middle and the last record of the range
    const uint32_t r1 = all.front(), r2 = all[all.size() / 2], r3 = all.back();
    const std::string expr = "id != " + std::to_string(r1) + " && id != " + std::to_string(r2) + " && id != " +
                             std::to_string(r3);
    ASSERT_EQ(SETRECFILTER(d_, expr.c_str()), 0) << inst().uerr_cod;
    std::vector<uint32_t> want;
    for (uint32_t id : all)
        if (id != r1 && id != r2 && id != r3) want.push_back(id);
    ASSERT_EQ(define(s), 0);
    EXPECT_EQ(walk(true), want);
    EXPECT_EQ(walk(false), std::vector<uint32_t>(want.rbegin(), want.rend()));
}

// Random ranges against the oracle with records added and deleted between
// the steps: operators, groups, descending items, negated items, values that
// leave a between empty or make a not-between's two sub-ranges overlap.
TEST_F(Ranges, RandomRangesAgreeWithTheOracleWhileRecordsComeAndGo)
{
    std::mt19937 rng(38);
    fill(120, 11);
    const uint32_t ops[] = {OP_EQUAL, OP_GREATER, OP_GREATER_EQUAL, OP_LESS_EQUAL, OP_LESS, OP_NOT_EQUAL,
                            OP_BETWEEN, OP_BETWEEN_INCL_EXCL, OP_BETWEEN_EXCL_INCL, OP_BETWEEN_EXCL, OP_NOT_BETWEEN};
    auto value = [&rng](int s) {
        if (s == 2) return Bytes{static_cast<uint8_t>('a' + rng() % 3), static_cast<uint8_t>('a' + rng() % 3)};
        return Bytes{static_cast<uint8_t>(rng() % 5)};
    };
    for (int round = 0; round < 300; ++round) {
        Spec s;
        const int n = 1 + static_cast<int>(rng() % kSegs);
        for (int seg = 0; seg < n;) {
            const uint32_t op = ops[rng() % 11];
            const bool group = (seg == 0 || seg == 2) && seg + 1 < n && rng() % 3 == 0;
            const int width = group ? 2 : 1;
            for (int g = 0; g < width; ++g) {
                uint32_t w = op;
                if (group) w |= g == 0 ? kRangeWordOpen : kRangeWordClose;
                s.words.push_back(w);
                const Bytes v1 = value(seg + g), v2 = value(seg + g);
                s.lower.insert(s.lower.end(), v1.begin(), v1.end());
                s.upper.insert(s.upper.end(), v2.begin(), v2.end());
            }
            seg += width;
        }
        // with 0x100 next and prev seek from the last key returned, so that
        // records may come and go in the middle of the walk
        const bool reseek = rng() % 2 == 0;
        if (reseek) s.words[0] |= kRangeWordReseek;
        SCOPED_TRACE("round " + std::to_string(round) + " words " + testing::PrintToString(s.words));
        ASSERT_EQ(define(s), 0) << inst().sysiocod;
        s.words[0] &= ~kRangeWordReseek;
        std::vector<uint32_t> want = oracle(rows_, s);
        const bool forward = rng() % 2 == 0;
        if (!forward) std::reverse(want.begin(), want.end());
        uint8_t buf[kRecLen];
        int16_t rc = forward ? kvrangeFirst(keys(), buf) : kvrangeLast(keys(), buf);
        std::vector<uint32_t> got;
        while (rc == 0 && got.size() <= 2 * rows_.size() + 10) {
            got.push_back(id_of(buf));
            if (reseek && rng() % 5 == 0) {
                // any record deleted (the one just read too), a new one added:
                // the rest of the walk is what the oracle says lies beyond
                const Bytes here = rows_.at(got.back()).key();
                remove(std::next(rows_.begin(), rng() % rows_.size())->first);
                add(random_row(rng));
                want = got;
                std::vector<uint32_t> now = oracle(rows_, s);
                if (!forward) std::reverse(now.begin(), now.end());
                for (uint32_t id : now)
                    if (forward ? rows_.at(id).key() > here : rows_.at(id).key() < here) want.push_back(id);
            }
            rc = forward ? kvrangeNext(keys(), buf) : kvrangePrev(keys(), buf);
        }
        EXPECT_EQ(rc, 101);
        if (got != want) {
            std::string g, w;
            for (uint32_t id : got) g += " " + std::to_string(id);
            for (uint32_t id : want) w += " " + std::to_string(id);
            ADD_FAILURE() << "forward " << forward << "\ngot " << g << "\nwant" << w;
        }
        // between rounds the records change as well
        if (rng() % 2 == 0 && !rows_.empty()) remove(std::next(rows_.begin(), rng() % rows_.size())->first);
        if (rng() % 2 == 0) add(random_row(rng));
        if (HasFatalFailure() || HasFailure()) break;
    }
}

}  // namespace

namespace {

// The infinities lie inside the sub-ranges of a later negated item that
// reach them (below value1, above value2); a NaN, whose key lies beyond
// them, is outside every sub-range: the walk passes over it and goes on, as
// it does for a plain item.
class FloatRanges : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        ifilbuild::Set s;
        s.data = path("flt");
        s.reclen = kRecLen;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("flt_id")));
        s.indexes.push_back(ifilbuild::index({{8, 1, 0}, {4, 4, 9}}, 0, path("flt_k")));
        built_ = std::make_unique<ifilbuild::Built>(s);
        ASSERT_EQ(kvCreateIfil(&built_->ifil), 0) << inst().isamerr_cod;
        d_ = built_->ifil.tfilno;
        inst().user_profile &= ~1;
    }
    void add(uint32_t id, uint8_t group, float v)
    {
        Bytes r(kRecLen, 'x');
        const Bytes i = keyenc::le(id, 4), f = keyenc::le_float(v);
        std::copy(i.begin(), i.end(), r.begin());
        std::copy(f.begin(), f.end(), r.begin() + 4);
        r[8] = group;
        ASSERT_EQ(kvAddRecord(d_, r.data()), 0) << inst().isamerr_cod;
    }
    std::vector<uint32_t> walk(bool forward)
    {
        const auto k = static_cast<int16_t>(d_ + 2);
        std::vector<uint32_t> out;
        uint8_t buf[kRecLen];
        int16_t rc = forward ? kvrangeFirst(k, buf) : kvrangeLast(k, buf);
        for (; rc == 0 && out.size() < 20; rc = forward ? kvrangeNext(k, buf) : kvrangePrev(k, buf))
            out.push_back(id_of(buf));
        EXPECT_EQ(rc, 101);
        return out;
    }
    std::unique_ptr<ifilbuild::Built> built_;
    int16_t d_ = -1;
};

TEST_F(FloatRanges, InfinitiesAreInsideANegatedItemsSubRangesNaNsArePassedOver)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    add(1, 1, -inf);
    add(2, 1, 1.0f);
    add(3, 1, 2.0f);
    add(4, 1, 3.0f);
    add(5, 1, inf);
    add(6, 2, 0.0f);
    add(7, 0, 5.0f);
    add(8, 1, nan);
    add(9, 1, std::copysign(nan, -1.0f));
    const auto k = static_cast<int16_t>(d_ + 2);
    Bytes lower = {1}, upper = {1};
    const Bytes two = keyenc::le_float(2.0f);
    lower.insert(lower.end(), two.begin(), two.end());
    upper.insert(upper.end(), two.begin(), two.end());
    for (uint32_t op : {OP_NOT_EQUAL, OP_NOT_BETWEEN}) {
        SCOPED_TRACE(op);
        uint32_t words[2] = {OP_EQUAL, op};
        ASSERT_EQ(kvrangeDefine(k, 2, lower.data(), upper.data(), words), 0);
        EXPECT_EQ(walk(true), (std::vector<uint32_t>{1, 2, 4, 5}));
        EXPECT_EQ(walk(false), (std::vector<uint32_t>{5, 4, 2, 1}));
    }
    // a plain item keeps the infinity on its open side, the NaNs out
    uint32_t words[2] = {OP_EQUAL, OP_GREATER};
    ASSERT_EQ(kvrangeDefine(k, 2, lower.data(), nullptr, words), 0);
    EXPECT_EQ(walk(true), (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(walk(false), (std::vector<uint32_t>{5, 4}));
}

}  // namespace

namespace {

// The variable-length reads of a range, on a variable-length data file whose
// records and keys the file layer writes: a rejected short record must not
// leave its length as the room of the next read.
class VarRanges : public setfix::IsamSetTest {};

TEST_F(VarRanges, VarReadsPassOverRejectedRecordsWithTheLengthWordPutBack)
{
    ifilbuild::Set s;
    s.data = path("var");
    s.reclen = 8;
    s.dmode = 4;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("var_id")));
    ifilbuild::Built built(s);
    ASSERT_EQ(kvCreateIfil(&built.ifil), 0) << inst().isamerr_cod;
    const int16_t d = built.ifil.tfilno;
    const auto k = static_cast<int16_t>(d + 1);
    DODA doda[2] = {};
    doda[0].fsymb = const_cast<char*>("id");
    doda[0].ftype = KV_INT4U;
    doda[1].fsymb = const_cast<char*>("pad");
    doda[1].ftype = KV_INT4U;
    ASSERT_EQ(kvPutDoda(d, doda, 2), 0) << inst().isamerr_cod;
    // ids 1..8; the odd ones are short (8 bytes), the even ones 40
    std::map<uint32_t, Bytes> records;
    for (uint32_t id = 1; id <= 8; ++id) {
        Bytes r(id % 2 ? 8 : 40, static_cast<uint8_t>('a' + id));
        const Bytes i = keyenc::le(id, 4);
        std::copy(i.begin(), i.end(), r.begin());
        inst().high_word = 0;
        const uint32_t pos = NEWVARREC(d, static_cast<uint32_t>(r.size()));
        ASSERT_NE(pos, 0u) << inst().uerr_cod;
        inst().high_word = 0;
        ASSERT_EQ(WRITEVARREC(d, pos, r.data(), static_cast<uint32_t>(r.size())), 0) << inst().uerr_cod;
        inst().high_word = 0;
        ASSERT_EQ(ADDKEYPOS(k, keyenc::unsigned_key(id, 4).data(), pos, 0), 0) << inst().uerr_cod;
        records[id] = r;
    }
    ASSERT_EQ(SETRECFILTER(d, "id != 3 && id != 5"), 0) << inst().uerr_cod;
    inst().user_profile &= ~1;
    Bytes lo = keyenc::le(2, 4), hi = keyenc::le(7, 4);
    uint32_t op = OP_BETWEEN;
    ASSERT_EQ(kvrangeDefine(k, 1, lo.data(), hi.data(), &op), 0);
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward);
        std::vector<uint32_t> got;
        uint8_t buf[64];
        uint32_t len = sizeof buf;
        int16_t rc = forward ? kvrangeFirstVar(k, buf, &len) : kvrangeLastVar(k, buf, &len);
        while (rc == 0 && got.size() < 10) {
            const uint32_t id = id_of(buf);
            got.push_back(id);
            EXPECT_EQ(Bytes(buf, buf + len), records.at(id));
            len = sizeof buf;
            rc = forward ? kvrangeNextVar(k, buf, &len) : kvrangePrevVar(k, buf, &len);
        }
        EXPECT_EQ(rc, 101);
        const std::vector<uint32_t> want = {2, 4, 6, 7};
        EXPECT_EQ(got, forward ? want : std::vector<uint32_t>(want.rbegin(), want.rend()));
    }
}

}  // namespace

namespace {

// Keys that are exactly a range's starting bound: all 0x00 or all 0xFF in
// the bytes a bound fills with the lowest or highest value. Two unique
// indexes without a tail behind the segments: (a, b) and (a descending, b),
// over a grid of a and b values that holds 0 and 255.
class BoundKeys : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        ifilbuild::Set s;
        s.data = path("bnd");
        s.reclen = 8;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("bnd_id")));
        s.indexes.push_back(ifilbuild::index({{4, 1, 0}, {5, 1, 0}}, 0, path("bnd_ab")));
        s.indexes.push_back(ifilbuild::index({{4, 1, 0x10}, {5, 1, 0}}, 0, path("bnd_da")));
        built_ = std::make_unique<ifilbuild::Built>(s);
        ASSERT_EQ(kvCreateIfil(&built_->ifil), 0) << inst().isamerr_cod;
        d_ = built_->ifil.tfilno;
        inst().user_profile &= ~1;
        uint32_t id = 1;
        for (uint8_t a : {0, 3, 5, 255})
            for (uint8_t b : {0, 3, 255}) {
                Bytes r = keyenc::le(id++, 4);
                r.insert(r.end(), {a, b, 'x', 'x'});
                ASSERT_EQ(kvAddRecord(d_, r.data()), 0) << inst().isamerr_cod;
            }
    }
    // the (a, b) pairs a walk gives
    std::vector<std::pair<int, int>> walk(int16_t k, bool forward)
    {
        std::vector<std::pair<int, int>> out;
        uint8_t buf[8];
        int16_t rc = forward ? kvrangeFirst(k, buf) : kvrangeLast(k, buf);
        for (; rc == 0 && out.size() < 20; rc = forward ? kvrangeNext(k, buf) : kvrangePrev(k, buf))
            out.emplace_back(buf[4], buf[5]);
        EXPECT_EQ(rc, 101);
        return out;
    }
    std::unique_ptr<ifilbuild::Built> built_;
    int16_t d_ = -1;
};

TEST_F(BoundKeys, AKeyEqualToTheStartingBoundIsReadByFirstAndLast)
{
    const auto ab = static_cast<int16_t>(d_ + 2), da = static_cast<int16_t>(d_ + 3);
    using P = std::vector<std::pair<int, int>>;
    const struct {
        int16_t keyno;
        std::vector<uint32_t> words;
        Bytes lower, upper;
        P want;   // in index order
    } cases[] = {
        // a later negated item: its first sub-range starts at 0x00, its
        // second ends at 0xFF
        {ab, {OP_EQUAL, OP_NOT_EQUAL}, {5, 3}, {5, 3}, {{5, 0}, {5, 255}}},
        {ab, {OP_EQUAL, OP_NOT_BETWEEN}, {5, 3}, {5, 3}, {{5, 0}, {5, 255}}},
        // a descending item: greater keeps a = 255, stored as 0x00 first in
        // the index; less keeps a = 0, stored as 0xFF last
        {da, {OP_GREATER}, {3}, kNone, {{255, 0}, {255, 3}, {255, 255}, {5, 0}, {5, 3}, {5, 255}}},
        {da, {OP_LESS}, {3}, kNone, {{0, 0}, {0, 3}, {0, 255}}},
        {da, {OP_GREATER_EQUAL, OP_LESS_EQUAL}, {5, 0}, kNone, {{255, 0}, {5, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        std::vector<uint32_t> w = c.words;
        ASSERT_EQ(kvrangeDefine(c.keyno, static_cast<int32_t>(w.size()), c.lower.data(),
                                c.upper.empty() ? nullptr : c.upper.data(), w.data()),
                  0)
            << inst().sysiocod;
        EXPECT_EQ(walk(c.keyno, true), c.want);
        EXPECT_EQ(walk(c.keyno, false), P(c.want.rbegin(), c.want.rend()));
    }
}

}  // namespace

namespace {

// A next that runs out of the range leaves it on the last record returned:
// for a range that ends inside the index (its current key went on past the
// range) and for one at its end (the current key stayed on the last key),
// and the same the other way round. Stepping from the index's position, the
// step back reads that record again; seeking from the last key returned
// (0x100), it reads the record before that one. The walk back runs out at
// the other end in turn and stays there.
TEST_F(BoundKeys, AfterNextRunsOutPrevReadsTheLastRecordAgainOrWithReseekTheOneBefore)
{
    const auto ab = static_cast<int16_t>(d_ + 2);
    for (uint32_t reseek : {0u, kRangeWordReseek}) {
        for (uint8_t a : {0, 3, 255}) {
            for (bool forward : {true, false}) {
                SCOPED_TRACE(testing::Message() << "reseek " << reseek << " a " << int(a) << " forward " << forward);
                uint32_t w = OP_EQUAL | reseek;
                const Bytes v = {a};
                ASSERT_EQ(kvrangeDefine(ab, 1, v.data(), nullptr, &w), 0);
                // the b values of the walk, in its order, and the other way
                const std::vector<int> there = forward ? std::vector<int>{0, 3, 255} : std::vector<int>{255, 3, 0};
                auto step = [&](bool ahead, uint8_t* buf) {
                    return ahead == forward ? kvrangeNext(ab, buf) : kvrangePrev(ab, buf);
                };
                // a step back after running out: from the record the range
                // stands on (again), or from the one before it
                const size_t again = reseek != 0 ? 0 : 1;
                uint8_t buf[8];
                ASSERT_EQ(forward ? kvrangeFirst(ab, buf) : kvrangeLast(ab, buf), 0);
                EXPECT_EQ(buf[5], there[0]);
                for (size_t i = 1; i < there.size(); ++i) {
                    ASSERT_EQ(step(true, buf), 0);
                    EXPECT_EQ(buf[5], there[i]);
                }
                EXPECT_EQ(step(true, buf), 101);
                EXPECT_EQ(step(true, buf), 101) << "a second step past the end finds nothing either";
                for (size_t i = there.size() - 1 + again; i-- > 0;) {
                    ASSERT_EQ(step(false, buf), 0);
                    EXPECT_EQ(buf[4], a);
                    EXPECT_EQ(buf[5], there[i]);
                }
                EXPECT_EQ(step(false, buf), 101);
                ASSERT_EQ(step(true, buf), 0);
                EXPECT_EQ(buf[5], there[1 - again]);
            }
        }
    }
}

}  // namespace

namespace {

// Records whose float key is an infinity, or the greatest finite value,
// against ranges open to their side, on float and double segments in
// ascending and descending indexes: a range whose bounds include a value
// returns its record, in key order.
class InfinityRanges : public setfix::IsamSetTest {
protected:
    static constexpr int kFloat = 0;
    static constexpr int kDouble = 1;
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        ifilbuild::Set s;
        s.data = path("inf");
        s.reclen = kRecLen;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("inf_id")));
        s.indexes.push_back(ifilbuild::index({{4, 4, 9}}, 0, path("inf_f")));
        s.indexes.push_back(ifilbuild::index({{4, 4, 0x19}}, 0, path("inf_fd")));
        s.indexes.push_back(ifilbuild::index({{8, 8, 9}}, 0, path("inf_d")));
        s.indexes.push_back(ifilbuild::index({{8, 8, 0x19}}, 0, path("inf_dd")));
        built_ = std::make_unique<ifilbuild::Built>(s);
        ASSERT_EQ(kvCreateIfil(&built_->ifil), 0) << inst().isamerr_cod;
        d_ = built_->ifil.tfilno;
        inst().user_profile &= ~1;
        // the values, shuffled: each record holds one as a float and as a
        // double (the greatest finite value of each type)
        const double inf = std::numeric_limits<double>::infinity();
        const std::vector<double> v = {3.25, -inf, 0.0, inf, -1.5, 2.0, 1e300, -1e300};
        for (size_t i = 0; i < v.size(); ++i) {
            double dv = v[i];
            float fv = static_cast<float>(dv);
            if (dv == 1e300 || dv == -1e300) {
                fv = std::copysign(std::numeric_limits<float>::max(), static_cast<float>(dv));
                dv = std::copysign(std::numeric_limits<double>::max(), dv);
            }
            values_[kFloat].push_back(fv);
            values_[kDouble].push_back(dv);
            Bytes r = keyenc::le(static_cast<uint32_t>(i + 1), 4);
            const Bytes f = keyenc::le_float(fv), d = keyenc::le_double(dv);
            r.insert(r.end(), f.begin(), f.end());
            r.insert(r.end(), d.begin(), d.end());
            ASSERT_EQ(kvAddRecord(d_, r.data()), 0) << inst().isamerr_cod;
        }
    }
    Bytes value(int type, double v) const
    {
        return type == kFloat ? keyenc::le_float(static_cast<float>(v)) : keyenc::le_double(v);
    }
    std::vector<uint32_t> walk(int16_t k, bool forward)
    {
        std::vector<uint32_t> out;
        uint8_t buf[kRecLen];
        int16_t rc = forward ? kvrangeFirst(k, buf) : kvrangeLast(k, buf);
        for (; rc == 0 && out.size() < 20; rc = forward ? kvrangeNext(k, buf) : kvrangePrev(k, buf))
            out.push_back(id_of(buf));
        EXPECT_EQ(rc, 101);
        return out;
    }
    std::unique_ptr<ifilbuild::Built> built_;
    int16_t d_ = -1;
    std::vector<double> values_[2];
};

TEST_F(InfinityRanges, ARangeReturnsTheInfinitiesItsBoundsInclude)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        uint32_t op;
        double v1, v2;
        bool (*keeps)(double x, double v1, double v2);
    } cases[] = {
        {OP_GREATER, 2.0, 0, [](double x, double a, double) { return x > a; }},
        {OP_GREATER_EQUAL, -inf, 0, [](double x, double a, double) { return x >= a; }},
        {OP_LESS, 2.0, 0, [](double x, double a, double) { return x < a; }},
        {OP_LESS_EQUAL, inf, 0, [](double x, double a, double) { return x <= a; }},
        {OP_NOT_EQUAL, 0.0, 0, [](double x, double a, double) { return x != a; }},
        {OP_NOT_BETWEEN, -1.5, 2.0, [](double x, double a, double b) { return x < a || x > b; }},
        {OP_BETWEEN, -inf, inf, [](double x, double a, double b) { return a <= x && x <= b; }},
        {OP_BETWEEN_EXCL, -inf, inf, [](double x, double a, double b) { return a < x && x < b; }},
    };
    for (int type : {kFloat, kDouble}) {
        for (bool desc : {false, true}) {
            const auto k = static_cast<int16_t>(d_ + 2 + 2 * type + (desc ? 1 : 0));
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << (type == kFloat ? "float" : "double") << (desc ? " descending" : "")
                                                << " op " << c.op << " " << c.v1 << " " << c.v2);
                // the oracle: the records the values keep, in key order
                std::vector<std::pair<double, uint32_t>> kept;
                for (size_t i = 0; i < values_[type].size(); ++i) {
                    const double x = values_[type][i];
                    if (c.keeps(x, c.v1, c.v2)) kept.emplace_back(desc ? -x : x, static_cast<uint32_t>(i + 1));
                }
                std::sort(kept.begin(), kept.end());
                std::vector<uint32_t> want;
                for (const auto& [x, id] : kept) want.push_back(id);
                const Bytes lower = value(type, c.v1), upper = value(type, c.v2);
                uint32_t w = c.op;
                ASSERT_EQ(kvrangeDefine(k, 1, lower.data(), upper.data(), &w), 0) << inst().sysiocod;
                EXPECT_EQ(walk(k, true), want);
                EXPECT_EQ(walk(k, false), std::vector<uint32_t>(want.rbegin(), want.rend()));
            }
        }
    }
}

}  // namespace
