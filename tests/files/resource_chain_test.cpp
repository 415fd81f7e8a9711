// The resource chain on fixed-length data files and index files in both
// header forms: the anchor, ordering and numbering, every search mode, the
// reserved type, and a damaged chain.
#include <algorithm>
#include <map>
#include <random>

#include "resource_fixture.h"

using namespace resfix;
using Keys = std::vector<std::pair<uint32_t, uint32_t>>;

class ResourceChainTest : public ResourceTest {};

TEST_P(ResourceChainTest, FreshAnchorLinksToItself)
{
    FCB* f = open_layout(GetParam());
    ASSERT_NE(f, nullptr);
    const resdec::Chain c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    ASSERT_EQ(c.resources.size(), 1u);
    const resdec::Resource& a = c.resources[0];
    EXPECT_EQ(a.next, a.pos);
    EXPECT_EQ(a.prev, a.pos);
    EXPECT_EQ(a.space % unit(), 0u);
    EXPECT_GE(a.space, hsize() + 9);
    // the anchor sits where the file's resources began, and the header on
    // disk says so
    EXPECT_EQ(a.pos, first_anchor());
    const std::string bytes = read_file(name_);
    EXPECT_EQ(hdrcodec::decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512)).resanchor, a.pos);

    EXPECT_EQ(kvEnableResources(kNo), 400);
    // nothing but type 0: mode 8 finds nothing
    uint8_t buf[64];
    EXPECT_EQ(kvGetResource(kNo, nullptr, buf, sizeof buf, kResFirstOwn), 0u);
    EXPECT_EQ(inst().uerr_cod, 408);
}

TEST_P(ResourceChainTest, OrderAndNumbering)
{
    ASSERT_NE(open_layout(GetParam()), nullptr);
    // (0, next) after the anchor alone is number 1
    auto zero = record(0, kResNextNumber, "Z");
    ASSERT_EQ(add(zero), 0);
    EXPECT_EQ(word(zero, 4), 1u);
    for (auto [t, n] : Keys{{7, 2}, {3, 9}, {7, 1}}) {
        auto r = record(t, n, "R");
        ASSERT_EQ(add(r), 0);
    }
    auto a = record(5, kResNextNumber);
    auto b = record(5, kResNextNumber);
    ASSERT_EQ(add(a), 0);
    ASSERT_EQ(add(b), 0);
    EXPECT_EQ(word(a, 4), 0u);
    EXPECT_EQ(word(b, 4), 1u);
    // next numbers follow the highest of the type, unsigned
    auto high = record(9, 0x80000000u);
    ASSERT_EQ(add(high), 0);
    auto after = record(9, kResNextNumber);
    ASSERT_EQ(add(after), 0);
    EXPECT_EQ(word(after, 4), 0x80000001u);

    auto dup = record(7, 1);
    EXPECT_EQ(add(dup), 405);
    EXPECT_EQ(keys(), (Keys{{0, 1}, {3, 9}, {5, 0}, {5, 1}, {7, 1}, {7, 2}, {9, 0x80000000u}, {9, 0x80000001u}}));

    // mode 128 walks them in order from (0, 0) and ends with 408
    Keys walked;
    uint32_t t = 0, n = 0;
    uint8_t head[12];
    while (get(t, n, head, sizeof head, kResNext | kResHeadOnly) != 0) {
        t = word({head, head + 12}, 0);
        n = word({head, head + 12}, 4);
        walked.emplace_back(t, n);
    }
    EXPECT_EQ(inst().uerr_cod, 408);
    EXPECT_EQ(walked, keys());
}

TEST_P(ResourceChainTest, SearchModes)
{
    ASSERT_NE(open_layout(GetParam()), nullptr);
    std::vector<std::vector<uint8_t>> recs = {record(0, 5, "QZ!CIDX", 20), record(4, 3, "alpha", 30),
                                              record(4, 19, "beta", 3),     record(4, 20, "gamma", 1),
                                              record(6, 2, "alpha", 9),     record(1001, 7, "QZ!KSEG")};
    for (auto& r : recs) ASSERT_EQ(add(r), 0);
    const resdec::Chain c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    auto pos_of = [&](uint32_t t, uint32_t n) { return find(c, t, n)->pos; };

    struct Case {
        const char* what;
        std::vector<uint8_t> key;
        uint32_t mode;
        uint64_t found;      // 0: nothing
        uint16_t code;
    };
    auto key8 = [](uint32_t t, uint32_t n) {
        std::vector<uint8_t> k(8);
        std::memcpy(k.data(), &t, 4);
        std::memcpy(k.data() + 4, &n, 4);
        return k;
    };
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
    std::vector<uint8_t> at_pos(8);
    const uint64_t p43 = pos_of(4, 3);
    if (long_form()) {
        const uint32_t h = static_cast<uint32_t>(p43 >> 32), l = static_cast<uint32_t>(p43);
        std::memcpy(at_pos.data(), &h, 4);
        std::memcpy(at_pos.data() + 4, &l, 4);
    } else {
        const uint32_t l = static_cast<uint32_t>(p43);
        std::memcpy(at_pos.data(), &l, 4);
    }
    const std::vector<Case> cases = {
        {"exact", key8(4, 19), kResExact, pos_of(4, 19), 0},
        {"exact, flags 1 and 256 change nothing", key8(4, 19), kResExact | 1 | 256, pos_of(4, 19), 0},
        {"exact missing", key8(4, 4), kResExact, 0, 408},
        {"exact (0, 0)", key8(0, 0), kResExact, 0, 403},
        {"first of a type", key8(4, 0), kResType, pos_of(4, 3), 0},
        {"first of a missing type", key8(5, 0), kResType, 0, 408},
        {"type 0", key8(0, 0), kResType, 0, 403},
        {"first non-zero type", {}, kResFirstOwn, pos_of(4, 3), 0},
        {"by name", text("alpha"), kResName, pos_of(4, 3), 0},
        {"by name, prefix only", text("alph"), kResName, 0, 408},
        {"by 8-byte name field", text("QZ!KSEG"), kResName, pos_of(1001, 7), 0},
        {"empty name", text(""), kResName, 0, 403},
        {"by position", at_pos, kResAtPosition, p43, 0},
        {"next after", key8(4, 3), kResNext, pos_of(4, 19), 0},
        {"next after the last", key8(1001, 7), kResNext, 0, 408},
        {"bad mode", key8(4, 3), 512, 0, 406},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> buf(128, 0xEE);
        const uint32_t low = kvGetResource(kNo, k.key.empty() ? nullptr : k.key.data(), buf.data(),
                                           static_cast<uint32_t>(buf.size()), k.mode);
        const uint64_t pos = static_cast<uint64_t>(inst().high_word) << 32 | low;
        inst().high_word = 0;
        EXPECT_EQ(pos, k.found);
        EXPECT_EQ(inst().uerr_cod, k.code);
        if (k.found != 0) {
            const resdec::Resource* r = nullptr;
            for (const auto& x : c.resources) {
                if (x.pos == k.found) r = &x;
            }
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(std::equal(r->body.begin(), r->body.end(), buf.begin()));
            EXPECT_EQ(buf[r->body.size()], 0xEE);
        }
    }

    // flag 64: type, number and body length only
    uint8_t head[16];
    std::memset(head, 0xEE, sizeof head);
    EXPECT_EQ(get(4, 3, head, sizeof head, kResExact | kResHeadOnly), p43);
    EXPECT_EQ(inst().uerr_cod, 0);
    const std::vector<uint8_t> hv(head, head + 16);
    EXPECT_EQ(word(hv, 0), 4u);
    EXPECT_EQ(word(hv, 4), 3u);
    EXPECT_EQ(word(hv, 8), recs[1].size());
    EXPECT_EQ(head[12], 0xEE);
    EXPECT_EQ(get(4, 3, head, 11, kResExact | kResHeadOnly), p43);
    EXPECT_EQ(inst().uerr_cod, 404);
    EXPECT_EQ(get(4, 3, nullptr, 0, kResExact | kResHeadOnly), p43);
    EXPECT_EQ(inst().uerr_cod, 404);

    // a short buffer gets what fits, the position and 404
    std::vector<uint8_t> small(10, 0xEE);
    EXPECT_EQ(get(4, 3, small.data(), 10, kResExact), p43);
    EXPECT_EQ(inst().uerr_cod, 404);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), recs[1].begin()));

    // mode 1024: flags for the numbers up to 19 of the type, never cleared;
    // 3 with a type in 1000..1063
    std::vector<uint8_t> flags(24, 0);
    flags[4 + 7] = 1;
    const std::vector<uint8_t> t4 = key8(4, 0);
    EXPECT_EQ(kvGetResource(kNo, t4.data(), flags.data(), 24, kResTypeScan), 3u);
    EXPECT_EQ(inst().uerr_cod, 0);
    std::vector<uint8_t> want(24, 0);
    want[4 + 3] = want[4 + 19] = want[4 + 7] = 1;
    EXPECT_EQ(flags, want);
    EXPECT_EQ(kvGetResource(kNo, t4.data(), flags.data(), 23, kResTypeScan), 0u);
    EXPECT_EQ(inst().uerr_cod, 404);
}

TEST_P(ResourceChainTest, TypeElevenIsReservedToTheEngine)
{
    ASSERT_NE(open_layout(GetParam()), nullptr);
    auto dar = record(11, kResNextNumber, "QZ!DAR", 40);
    EXPECT_EQ(add(dar), 912);
    EXPECT_EQ(inst().sysiocod, 11);
    EXPECT_EQ(update(dar), 912);
    EXPECT_EQ(kvDeleteResource(kNo, dar.data()), 912);

    inst().optflags |= 0x20000;
    ASSERT_EQ(add(dar), 0);
    EXPECT_EQ(word(dar, 4), 0u);
    const resdec::Chain c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    const resdec::Resource* r = find(c, 11, 0);
    ASSERT_NE(r, nullptr);
    // bytes 24..31: the entry's own position, high word first
    const uint64_t stored = static_cast<uint64_t>(word(r->body, 24)) << 32 | word(r->body, 28);
    EXPECT_EQ(stored, r->pos);
    auto grown = record(11, 0, "QZ!DAR", 40 + step());
    EXPECT_EQ(update(grown), 0);
    inst().optflags &= ~0x20000u;
}

TEST_P(ResourceChainTest, RefusalsBeforeTheChain)
{
    FCB* f = open_layout(GetParam(), false);
    ASSERT_NE(f, nullptr);
    auto r = record(3, 1);
    EXPECT_EQ(add(r), 401);
    EXPECT_EQ(get(3, 1, nullptr, 0), 0u);
    EXPECT_EQ(inst().uerr_cod, 401);
    EXPECT_EQ(kvAddResource(kNo, r.data(), 0), 409);
    // shorter than its type and number: never read past the length
    EXPECT_EQ(kvAddResource(kNo, r.data(), 7), 409);
    EXPECT_EQ(kvUpdateResource(kNo, r.data(), 7), 409);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    // enabling needs the file to itself
    ASSERT_EQ(OPENFILE(kNo, name_.c_str(), 0x1), 0);
    EXPECT_EQ(kvEnableResources(kNo), 402);
}

TEST_P(ResourceChainTest, ExtendTakesBytesAtTheLogicalEnd)
{
    FCB* f = open_layout(GetParam());
    ASSERT_NE(f, nullptr);
    const uint64_t end = hget64(f, hdroff::kNumrec);
    const uint32_t low = kvResourceExtend(kNo, 0, 100);
    EXPECT_EQ((static_cast<uint64_t>(inst().high_word) << 32) | low, end + 1);
    inst().high_word = 0;
    EXPECT_EQ(hget64(f, hdroff::kNumrec), end + 100);
    // the last unit test: exclusive, and the unit reaches past the logical end
    EXPECT_TRUE(kvIsLastUnit8(0, static_cast<uint32_t>(end + 1), 100, f));
    EXPECT_FALSE(kvIsLastUnit8(0, static_cast<uint32_t>(end + 1), 99, f));
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    ASSERT_EQ(OPENFILE(kNo, name_.c_str(), 0x8), 0);
    EXPECT_FALSE(kvIsLastUnit8(0, static_cast<uint32_t>(end + 1), 100, fcb(kNo)));
    EXPECT_EQ(kvResourceExtend(kNo, 0, 100), 0u);   // read-only: the write check refuses
    EXPECT_EQ(inst().uerr_cod, 54);
}

TEST_P(ResourceChainTest, RandomAddsKeepTheChainInOrder)
{
    ASSERT_NE(open_layout(GetParam()), nullptr);
    std::mt19937 rng(1234);
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> model;
    for (int i = 0; i < 40; ++i) {
        const uint32_t t = 1 + rng() % 6;
        const uint32_t n = rng() % 2 ? kResNextNumber : rng() % 50;
        auto r = record(t, n, "m" + std::to_string(i), rng() % 200);
        const int16_t rc = add(r);
        if (model.count({t, word(r, 4)}) && n != kResNextNumber) {
            EXPECT_EQ(rc, 405);
            continue;
        }
        ASSERT_EQ(rc, 0);
        model[{t, word(r, 4)}] = r;
    }
    const resdec::Chain c = chain();
    ASSERT_TRUE(c.ok) << c.error;
    ASSERT_EQ(c.resources.size(), model.size() + 1);
    size_t i = 1;
    for (const auto& [k, body] : model) {
        EXPECT_EQ(c.resources[i].body, body);
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ResourceChainTest, ::testing::ValuesIn(layouts()), layout_name);
