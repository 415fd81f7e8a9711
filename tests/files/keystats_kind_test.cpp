// Switching an index's statistics kind (the header key kind, the FCB's
// kinds and the feature bits of the index file's first FCB, as they reach
// the file), the read-outs of the counters, and the refusals of bad modes
// and bad output arguments.
#include <algorithm>
#include <iterator>

#include "isam/isam.h"
#include "keystats_fixture.h"

namespace {

class KeyStatsKind : public KeyStatsTest {
protected:
    // An index file of two members of the given key kinds (8-byte parts).
    void create_pair(int16_t kind0, int16_t kind1)
    {
        auto keylen = [](int16_t kind) { return static_cast<int16_t>(kind == 0 || kind == 4 ? 8 : 12); };
        ASSERT_EQ(CREATEIDXFILX(kIdx, path("pair.idx").c_str(), keylen(kind0), 0, kind0, 1, 0, 0, 0, nullptr,
                                nullptr, nullptr),
                  0)
            << inst().uerr_cod;
        ASSERT_EQ(CREATEIDXMBR(kIdx, keylen(kind1), 0, kind1, 1), 0) << inst().uerr_cod;
    }
    FCB* fcb(int16_t n) { return inst().fcb_table[n]; }
};

TEST_F(KeyStatsKind, SwitchingOffClearsTheFeatureBitsNoOtherMemberNeeds)
{
    struct Case {
        int16_t kinds[2];
        int member;              // the member switched off
        uint8_t after[2];        // key kinds after
        uint32_t features;       // the first FCB's bits 0x6000 after
    };
    const Case cases[] = {
        {{3, 5}, 0, {1, 5}, 0x2000},
        {{3, 5}, 1, {3, 1}, 0x6000},
        {{4, 3}, 0, {0, 3}, 0x6000},
        {{4, 5}, 0, {0, 5}, 0x2000},
        {{5, 1}, 0, {1, 1}, 0},
        {{3, 4}, 1, {3, 0}, 0x6000},
        // a unique index switched off leaves the total bit: only a
        // duplicates index gives up 0x2000
        {{4, 1}, 0, {0, 1}, 0x2000},
        // nothing to switch off: the kinds and bits stay
        {{1, 5}, 0, {1, 5}, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kinds[0] << "," << c.kinds[1] << " off " << c.member);
        create_pair(c.kinds[0], c.kinds[1]);
        const bool any_prefix = c.kinds[0] == 3 || c.kinds[0] == 4 || c.kinds[1] == 3 || c.kinds[1] == 4;
        const bool any = any_prefix || c.kinds[0] == 5 || c.kinds[1] == 5;
        EXPECT_EQ(hget32(fcb(kIdx), hdroff::kFeatures) & 0x6000u, any_prefix ? 0x6000u : any ? 0x2000u : 0u);

        kvupddistinct0(static_cast<int16_t>(kIdx + c.member), kStatOff);
        EXPECT_EQ(inst().uerr_cod, 0);
        FCB* off = fcb(static_cast<int16_t>(kIdx + c.member));
        EXPECT_EQ(off->statkind, 0);
        EXPECT_EQ(off->dupflag, c.after[c.member] == 1 ? 1 : 0);

        // what the file keeps
        ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
        ASSERT_EQ(OPENFILE(kIdx, path("pair.idx").c_str(), 0), 0);
        EXPECT_EQ(fcb(kIdx)->hdr[hdroff::kKeyKind], c.after[0]);
        EXPECT_EQ(fcb(kIdx + 1)->hdr[hdroff::kKeyKind], c.after[1]);
        EXPECT_EQ(hget32(fcb(kIdx), hdroff::kFeatures) & 0x6000u, c.features);
        ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
        std::remove(path("pair.idx").c_str());
    }
}

TEST_F(KeyStatsKind, TotalOnlyRecountsAndDropsThePrefixes)
{
    FCB* f = create(5, 6);
    ASSERT_NE(f, nullptr);
    for (uint32_t i = 0; i < 300; ++i) {
        Part p = {'k', 'e', 'y', static_cast<uint8_t>('a' + i % 7), static_cast<uint8_t>('a' + i % 5), '.'};
        ASSERT_EQ(add(p, 100 + i), 0);
    }
    xset32(f, 152, 1);   // a counter gone astray
    KeyPrefixStat st[2];
    int32_t ns = -1;
    EXPECT_EQ(kvupddistinct(kIdx, kStatTotalOnly, 2, st, &ns), 35u);
    EXPECT_EQ(ns, 0);
    EXPECT_EQ(raw_total(f), 35u);
    EXPECT_EQ(f->hdr[hdroff::kKeyKind], 5);
    // on when already on: nothing to do, the counters as they are
    xset32(f, 152, 34);
    EXPECT_EQ(kvupddistinct(kIdx, kStatOnIfOff, 0, nullptr, nullptr), 34u);
    EXPECT_EQ(kvdistinctcount(kIdx), 34u);
}

// Turning the counts on records the new key kind in the data file's stored
// definition; an index without a data file gets 614 and stays as it was.
TEST_F(KeyStatsKind, TurningOnNeedsTheDataFilesDefinition)
{
    FCB* f = create(1, 8);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(add(Part(8, 'a'), 16), 0);
    const uint32_t features = hget32(f, hdroff::kFeatures);
    for (const int32_t mode : {kStatOnTotal, kStatOnIfOff, kStatOnTotal | kStatPrefixes, kStatOnTotal | kStatStoreDef}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(kvupddistinct0(kIdx, mode), 0u);
        EXPECT_EQ(inst().uerr_cod, 614);
        EXPECT_EQ(f->hdr[hdroff::kKeyKind], 1);
        EXPECT_EQ(f->statkind, 0);
        EXPECT_EQ(hget32(f, hdroff::kFeatures), features);
    }
}

TEST_F(KeyStatsKind, ReadOutsAndRefusals)
{
    FCB* u = create(0, 8, 0, "u.idx");
    ASSERT_NE(u, nullptr);
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(add(Part(8, static_cast<uint8_t>('a' + i)), 16 + i), 0);
    ASSERT_EQ(CREATEIDXFILX(2, path("d.idx").c_str(), 12, 0, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(CREATEIDXFILX(3, path("s.idx").c_str(), 12, 0, 3, 0, 0, 0, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(CREATEDATFIL(4, path("f.dat").c_str(), 32, 0, 0), 0);
    ASSERT_EQ(CREATEDATFIL(5, path("v.dat").c_str(), 32, 0, 0x4), 0);
    KeyPrefixStat st[3];
    for (auto& s : st) s = {9, 9, 9, 9};
    int32_t ns = 5;

    // a unique index without statistics: its entry count; outputs cleared
    EXPECT_EQ(kvgetdistinct(kIdx, 3, st, &ns), 5u);
    EXPECT_EQ(ns, 0);
    EXPECT_EQ(st[2].count_low, 0u);
    EXPECT_EQ(kvdistinctcount(kIdx), 5u);
    EXPECT_EQ(kventries(kIdx), 5u);
    EXPECT_EQ(kventries(5), 0u);   // a variable-length data file: its records
    EXPECT_EQ(inst().uerr_cod, 0);

    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint16_t code;
    };
    const Case cases[] = {
        {"duplicates without statistics", [] { return kvdistinctcount(2); }, 845},
        {"get of duplicates without statistics", [&] { return kvgetdistinct(2, 3, st, &ns); }, 845},
        {"negative n", [&] { return kvgetdistinct(3, -1, st, &ns); }, 749},
        {"n without entries", [&] { return kvgetdistinct(3, 2, nullptr, &ns); }, 749},
        {"a data file is not an index", [&] { return kvgetdistinct(4, 0, nullptr, nullptr); }, 48},
        {"count of a data file", [] { return kvdistinctcount(4); }, 48},
        {"entries of a fixed-length data file", [] { return kventries(4); }, 48},
        {"off with on bits", [] { return kvupddistinct0(3, kStatOff | kStatOnTotal); }, 749},
        {"off with recount", [] { return kvupddistinct0(3, kStatOff | kStatRecount); }, 749},
        {"update with negative n", [&] { return kvupddistinct(3, kStatRecount, -2, st, &ns); }, 749},
        {"update, n without entries", [&] { return kvupddistinct(3, kStatRecount, 1, nullptr, &ns); }, 749},
        {"mode 0", [] { return kvupddistinct0(3, 0); }, 446},
        {"mode 3", [] { return kvupddistinct0(3, 3); }, 446},
        {"mode 5", [] { return kvupddistinct0(3, 5); }, 446},
        {"mode 0x80", [] { return kvupddistinct0(3, 0x80); }, 446},
        {"only the prefix and store bits", [] { return kvupddistinct0(3, 0x28); }, 446},
        {"total on a unique index", [] { return kvupddistinct0(kIdx, kStatOnTotal); }, 48},
        {"prefixes on a unique index need its definition", [] { return kvupddistinct0(kIdx, 0x21); }, 614},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inst().uerr_cod = 0;
        EXPECT_EQ(c.call(), 0u);
        EXPECT_EQ(inst().high_word, 0u);
        EXPECT_EQ(inst().uerr_cod, c.code);
    }
    // the index with statistics (none counted yet) answers
    EXPECT_EQ(kvgetdistinct(3, 3, st, &ns), 0u);
    EXPECT_EQ(inst().uerr_cod, 0);
}

// Insertion into a node: a key whose part equals its neighbour's raises no
// counter, one that differs only beyond a prefix raises the total and the
// longer prefixes only.
TEST_F(KeyStatsKind, InsertionRaisesOnlyWhatIsNew)
{
    FCB* f = create(3, 6);
    ASSERT_NE(f, nullptr);
    set_prefixes(f, {2, 4});
    struct Step {
        const char* part;
        uint32_t pos;
        uint64_t total, p2, p4;
        int32_t level;   // the last level raised
    };
    const Step steps[] = {
        {"aaaaaa", 50, 1, 1, 1, 1},   // the first key of the first leaf
        {"aaaaaa", 10, 1, 1, 1, 0},   // the same part, another position (before it)
        {"aaaaaa", 90, 1, 1, 1, 0},   // and after it
        {"aaaabb", 20, 2, 1, 1, 0},   // new beyond both prefixes
        {"aabbbb", 20, 3, 1, 2, 2},   // new beyond the first
        {"bbbbbb", 20, 4, 2, 3, 1},   // new in every prefix
        {"aaaabb", 30, 4, 2, 3, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.part);
        ASSERT_EQ(add(Part(s.part, s.part + 6), s.pos), 0);
        EXPECT_EQ(raw_total(f), s.total);
        EXPECT_EQ(raw_prefix(f, 0), s.p2);
        EXPECT_EQ(raw_prefix(f, 1), s.p4);
        EXPECT_EQ(inst().stat_last_level, s.level);
    }
}

// A data file recounts every index of its ISAM index list (further members
// of a shared index file are listed for their file and skipped here).
TEST_F(KeyStatsKind, DataFileRecountsEveryIndexOfItsList)
{
    FCB* dup = create(3, 6);
    ASSERT_NE(dup, nullptr);
    set_prefixes(dup, {3});
    for (uint32_t i = 0; i < 40; ++i) {
        ASSERT_EQ(add(Part{'a', static_cast<uint8_t>('a' + i % 4), 'a', static_cast<uint8_t>('a' + i % 3), 'x', 'y'},
                      16 * (i + 1)),
                  0);
    }
    ASSERT_EQ(CREATEIDXFILX(2, path("u.idx").c_str(), 8, 0, 4, 0, 0, 0, 0, nullptr, nullptr, nullptr), 0);
    FCB* uni = fcb(2);
    xset32(uni, 164, 1);
    xset32(uni, 184, 2);
    for (uint32_t i = 0; i < 30; ++i) {
        const Part p{'k', static_cast<uint8_t>('a' + i % 5), static_cast<uint8_t>('0' + i), '.', '.', '.', '.', '.'};
        ASSERT_EQ(ADDKEYPOS(2, p.data(), 100 + i, 0), 0);
    }
    ASSERT_EQ(CREATEDATFIL(4, path("d.dat").c_str(), 32, 0, 0), 0);
    xset32(dup, 152, 1);
    xset32(uni, 200, 1);

    std::vector<uint16_t*> lists(static_cast<size_t>(inst().file_table_size), nullptr);
    uint16_t list[kIndexListSlots];
    std::fill(std::begin(list), std::end(list), kIndexListEnd);
    list[0] = kIdx;
    list[1] = kIndexListMember;
    list[2] = 2;
    lists[4] = list;
    inst().index_lists = lists.data();
    EXPECT_EQ(kvupddistinct0(4, kStatRecount), 2u);
    EXPECT_EQ(inst().uerr_cod, 0);
    EXPECT_EQ(raw_total(dup), 12u);        // 4 x 3 parts
    EXPECT_EQ(raw_prefix(dup, 0), 4u);     // the first three bytes: "aaa" .. "ada"
    EXPECT_EQ(raw_total(uni), 30u);
    EXPECT_EQ(raw_prefix(uni, 0), 5u);
    // prefixes on where they are on already: nothing to do for either
    EXPECT_EQ(kvupddistinct0(4, kStatOnIfOff | kStatPrefixes), 2u);
    EXPECT_EQ(inst().uerr_cod, 0);
    // a total without prefixes passes over the unique index
    xset32(uni, 152, 7);
    EXPECT_EQ(kvupddistinct0(4, kStatOnTotal), 1u);
    EXPECT_EQ(dup->hdr[hdroff::kKeyKind], 5);
    EXPECT_EQ(dup->statkind, 1);
    EXPECT_EQ(raw_total(dup), 12u);
    EXPECT_EQ(uni->hdr[hdroff::kKeyKind], 4);
    EXPECT_EQ(raw_total(uni), 7u);
    inst().index_lists = nullptr;
}

}  // namespace
