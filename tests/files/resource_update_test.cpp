// Updating and deleting resources: growth in place for the last unit,
// relocation otherwise, the fixed places of type 0 numbers 7 and 8, delete
// and the space it gives back, files that open with resources, damaged
// chains, and chains above 4 GB.
#include "files/fileio.h"
#include "resource_fixture.h"

using namespace resfix;
using Keys = std::vector<std::pair<uint32_t, uint32_t>>;

class ResourceUpdateTest : public ResourceTest {};

TEST_P(ResourceUpdateTest, ShrinkKeepsTheSpaceAndTheLastUnitGrowsInPlace)
{
    ASSERT_NE(open_layout(GetParam()), nullptr);
    auto r = record(3, 1, "grow", 20);
    ASSERT_EQ(add(r), 0);
    resdec::Chain c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    const resdec::Resource before = *find(c, 3, 1);

    auto small = record(3, 1, "grow", 2);
    ASSERT_EQ(update(small), 0);
    c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(find(c, 3, 1)->pos, before.pos);
    EXPECT_EQ(find(c, 3, 1)->space, before.space);
    EXPECT_EQ(find(c, 3, 1)->body, small);

    // the last unit: grows by whole units where it is
    const uint64_t end_before = hget64(fcb(kNo), hdroff::kNumrec);
    auto big = record(3, 1, "grow", before.space + 10);
    ASSERT_EQ(update(big), 0);
    c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    const resdec::Resource* after = find(c, 3, 1);
    EXPECT_EQ(after->pos, before.pos);
    EXPECT_EQ(after->body, big);
    EXPECT_EQ(after->space % unit(), 0u);
    EXPECT_GE(after->space, hsize() + big.size());
    EXPECT_EQ(hget64(fcb(kNo), hdroff::kNumrec), after->pos + after->space - 1);
    EXPECT_GT(hget64(fcb(kNo), hdroff::kNumrec), end_before);
}

TEST_P(ResourceUpdateTest, GrowingAUnitThatIsNotLastMovesIt)
{
    ASSERT_NE(open_layout(GetParam()), nullptr);
    auto a = record(3, 1, "moves", 20);
    auto b = record(3, 2, "stays", 30);
    auto z = record(2, 9, "before", 5);
    ASSERT_EQ(add(a), 0);
    ASSERT_EQ(add(b), 0);
    ASSERT_EQ(add(z), 0);
    resdec::Chain c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    const uint64_t old = find(c, 3, 1)->pos;

    auto big = record(3, 1, "moves", 3 * step());
    const int16_t rc = update(big);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(keys(), (Keys{{2, 9}, {3, 1}, {3, 2}}));
    c = chain();
    EXPECT_NE(find(c, 3, 1)->pos, old);
    EXPECT_EQ(find(c, 3, 1)->body, big);
    EXPECT_EQ(find(c, 3, 2)->body, b);
    EXPECT_EQ(find(c, 2, 9)->body, z);
    std::vector<uint8_t> back(big.size());
    EXPECT_EQ(get(3, 1, back.data(), static_cast<uint32_t>(back.size())), find(c, 3, 1)->pos);
    EXPECT_EQ(back, big);
    if (layout_.kind == Kind::Var) {
        EXPECT_TRUE(tiled());
    }
}

TEST_P(ResourceUpdateTest, FixedPlacesOfTheSegmentDefinition)
{
    ASSERT_NE(open_layout(GetParam()), nullptr);
    const uint32_t limit = 8170 - (hsize() - 22);
    auto too_long = record(0, 8, "QZ!SEGM", limit - 16 + 1);
    ASSERT_EQ(too_long.size(), limit + 1);
    EXPECT_EQ(add(too_long), 686);

    auto seg = record(0, 8, "QZ!SEGM", 40);
    ASSERT_EQ(add(seg), 0);
    auto later = record(3, 1);
    ASSERT_EQ(add(later), 0);
    resdec::Chain c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    const resdec::Resource placed = *find(c, 0, 8);
    EXPECT_EQ(placed.space, 8192u);

    // updated in place, number 8 becomes number 7
    auto seg2 = record(0, 8, "QZ!SEGM", 60);
    ASSERT_EQ(update(seg2), 0);
    EXPECT_EQ(word(seg2, 4), 7u);
    EXPECT_EQ(get(0, 8, nullptr, 0), 0u);
    EXPECT_EQ(inst().uerr_cod, 408);
    EXPECT_EQ(get(0, 7, nullptr, 0, kResExact | kResHeadOnly), placed.pos);
    EXPECT_EQ(keys(), (Keys{{0, 7}, {3, 1}}));

    // a second number 8 may not become a second number 7
    auto again = record(0, 8, "QZ!SEGM", 10);
    ASSERT_EQ(add(again), 0);
    EXPECT_EQ(update(again), 405);
    EXPECT_EQ(keys(), (Keys{{0, 7}, {0, 8}, {3, 1}}));

    // number 7 never moves: a body beyond its space is refused
    auto huge_body = record(0, 7, "QZ!SEGM", limit);
    EXPECT_EQ(update(huge_body), 682);
    c = chain();
    EXPECT_EQ(find(c, 0, 7)->pos, placed.pos);
    EXPECT_EQ(find(c, 0, 7)->body, seg2);
}

TEST_P(ResourceUpdateTest, DeleteUnlinksAndReleases)
{
    ASSERT_NE(open_layout(GetParam()), nullptr);
    std::vector<std::vector<uint8_t>> recs;
    for (uint32_t n = 1; n <= 4; ++n) recs.push_back(record(5, n, "d", 10 * n));
    for (auto& r : recs) ASSERT_EQ(add(r), 0);
    const resdec::Chain before = chain();
    ASSERT_TRUE(before.ok) << before.error;

    auto anchor_key = record(0, 0);
    // the anchor stays where the header says
    EXPECT_EQ(kvDeleteResource(kNo, anchor_key.data()), 403);
    EXPECT_EQ(update(anchor_key), 403);
    auto missing = record(5, 9);
    EXPECT_EQ(kvDeleteResource(kNo, missing.data()), 408);

    Keys left = {{5, 1}, {5, 2}, {5, 3}, {5, 4}};
    for (uint32_t n : {2u, 1u, 4u, 3u}) {
        SCOPED_TRACE(n);
        const int16_t rc = kvDeleteResource(kNo, recs[n - 1].data());
            ASSERT_EQ(rc, 0);
        left.erase(std::find(left.begin(), left.end(), std::make_pair(5u, n)));
        EXPECT_EQ(keys(), left);
        EXPECT_EQ(get(5, n, nullptr, 0), 0u);
        EXPECT_EQ(inst().uerr_cod, 408);
        if (layout_.kind == Kind::Index) {
            // index space is never reused: the unit keeps its mark, next 0
            resdec::Resource gone;
            std::string why;
            ASSERT_TRUE(resdec::decode(resdec::file_reader(name_), find(before, 5, n)->pos, long_form(), &gone, &why))
                << why;
            EXPECT_EQ(gone.next, 0u);
        } else if (layout_.kind == Kind::Var) {
            // a free unit of the space management now
            uint8_t mark[2];
            ASSERT_TRUE(resdec::file_reader(name_)(find(before, 5, n)->pos, mark, 2));
            EXPECT_EQ(mark[0] | mark[1] << 8, 0xFDFD);
        }
    }
    const resdec::Chain c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.resources.size(), 1u);
    if (layout_.kind == Kind::Var) {
        EXPECT_TRUE(tiled());
    }
}

TEST_P(ResourceUpdateTest, FilesWithResourcesOpen)
{
    ASSERT_NE(open_layout(GetParam()), nullptr);
    auto mine = record(42, kResNextNumber, "mine", 100);
    ASSERT_EQ(add(mine), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    ASSERT_EQ(OPENFILE(kNo, name_.c_str(), 0), 0);
    std::vector<uint8_t> back(mine.size());
    EXPECT_NE(get(42, 0, back.data(), static_cast<uint32_t>(back.size())), 0u);
    EXPECT_EQ(back, mine);

    // a definition body cut short of its 1048-byte head is damaged (749);
    // a key-segment definition record shorter than its 80 bytes too (446)
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    const bool index = layout_.kind == Kind::Index;
    const struct {
        std::vector<uint8_t> engine;
        int16_t code;
    } stored[] = {{record(0, index ? 3 : 1, "QZ!DEF", 40), 749}, {record(1001, 1, "QZ!KSEG", 20), 446}};
    for (const auto& [engine, code] : stored) {
        SCOPED_TRACE(word(engine, 0));
        ASSERT_NE(open_layout(GetParam()), nullptr);
        auto image = engine;
        ASSERT_EQ(add(image), 0);
        ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
        EXPECT_EQ(OPENFILE(kNo, name_.c_str(), 0), code);
        expect_left_free(kNo);
        // an inspection loads none of them
        ASSERT_EQ(OPENFILE(kNo, name_.c_str(), kOpenInspect), 0);
        ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    }
}

TEST_P(ResourceUpdateTest, DamagedChainsGive407)
{
    FCB* f = open_layout(GetParam());
    ASSERT_NE(f, nullptr);
    auto a = record(3, 1, "a");
    auto b = record(3, 2, "b");
    ASSERT_EQ(add(a), 0);
    ASSERT_EQ(add(b), 0);
    const resdec::Chain c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    const uint64_t pa = find(c, 3, 1)->pos;
    const uint64_t end = hget64(f, hdroff::kNumrec);

    // the next link of (3, 1): to itself (a cycle that misses the anchor),
    // to 0, past the logical end, onto bytes without the mark
    for (uint64_t link : {pa, uint64_t{0}, end + 1, pa + 4}) {
        SCOPED_TRACE(link);
        const uint32_t words[2] = {static_cast<uint32_t>(link), static_cast<uint32_t>(link >> 32)};
        ASSERT_EQ(kvrecio(kIoModeWrite, f, static_cast<uint32_t>((pa + 14) >> 32), static_cast<uint32_t>(pa + 14),
                          const_cast<uint32_t*>(words), long_form() ? 8 : 4),
                  0);
        EXPECT_EQ(get(3, 2, nullptr, 0), 0u);
        EXPECT_EQ(inst().uerr_cod, 407);
        auto c9 = record(9, 9);
        EXPECT_EQ(add(c9), 407);
        std::vector<uint8_t> flags(24);
        const uint32_t t = 3;
        EXPECT_EQ(kvGetResource(kNo, &t, flags.data(), 24, kResTypeScan), 0u);
        EXPECT_EQ(inst().uerr_cod, 407);
    }
    // a position without a resource
    const uint32_t at[2] = {long_form() ? 0u : static_cast<uint32_t>(pa + 2), static_cast<uint32_t>(pa + 2)};
    EXPECT_EQ(kvGetResource(kNo, at, nullptr, 0, kResAtPosition), 0u);
    EXPECT_EQ(inst().uerr_cod, 407);

    // a damaged anchor: the open says so
    const uint16_t junk = 0x1234;
    ASSERT_EQ(kvrecio(kIoModeWrite, f, static_cast<uint32_t>(anchor() >> 32), static_cast<uint32_t>(anchor()),
                      const_cast<uint16_t*>(&junk), 2),
              0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(OPENFILE(kNo, name_.c_str(), 0), 407);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ResourceUpdateTest, ::testing::ValuesIn(layouts()), layout_name);

// The long form across 4 GB: both words of every link survive.
class ResourceAbove4GbTest : public ResourceTest {};

TEST_P(ResourceAbove4GbTest, LinksKeepBothWords)
{
    Layout l = GetParam();
    l.base = 0x100000000ull;
    ASSERT_NE(open_layout(l), nullptr);
    EXPECT_GT(anchor(), 0xFFFFFFFFull);
    std::vector<std::vector<uint8_t>> recs = {record(8, 1, "x", 50), record(2, 2, "y", 70), record(8, 0, "z", 5)};
    for (auto& r : recs) ASSERT_EQ(add(r), 0);
    auto moved = record(8, 0, "z", 3 * step());
    ASSERT_EQ(update(moved), 0);
    const resdec::Chain c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    for (const auto& r : c.resources) {
        EXPECT_GT(r.pos, 0xFFFFFFFFull);
        EXPECT_GT(r.next, 0xFFFFFFFFull);
        EXPECT_GT(r.prev, 0xFFFFFFFFull);
    }
    const uint64_t p = get(2, 2, nullptr, 0, kResExact | kResHeadOnly);
    EXPECT_EQ(p, find(c, 2, 2)->pos);
    // by position: 8 bytes, high word first
    const uint32_t key[2] = {static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p)};
    std::vector<uint8_t> back(recs[1].size());
    EXPECT_EQ(kvGetResource(kNo, key, back.data(), static_cast<uint32_t>(back.size()), kResAtPosition),
              static_cast<uint32_t>(p));
    EXPECT_EQ(inst().high_word, static_cast<uint32_t>(p >> 32));
    EXPECT_EQ(back, recs[1]);
}

INSTANTIATE_TEST_SUITE_P(LongLayouts, ResourceAbove4GbTest,
                         ::testing::Values(Layout{"FixedLong", Kind::Fixed, true}, Layout{"IndexLong", Kind::Index, true}),
                         layout_name);
