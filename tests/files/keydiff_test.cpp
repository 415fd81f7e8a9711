// The key-difference probes over nodes built by the insertion code on every
// key layout (plain and compressed, unique and duplicates, long keys in
// 2-byte units), against expanding both neighbouring keys and comparing
// them; the first and last entries of a node, indexes without prefix
// statistics, and the 256-byte cap of uncompressed nodes.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "files/filehelpers.h"
#include "files/nodepool.h"
#include "key_layouts.h"
#include "keyinsert_fixture.h"

namespace {

using keylayouts::kLayouts;
using keylayouts::Layout;

class KeyDiff : public KeyInsertTest, public ::testing::WithParamInterface<Layout> {
protected:
    // The leaves from the index's first leaf along the successor links.
    std::vector<std::pair<uint32_t, uint32_t>> leaves(FCB* f)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        uint32_t low = hget32(f, hdroff::kFirstLeaf);
        uint32_t high = xget32(f, xhdroff::kFirstLeafHigh);
        while ((low != 0 || high != 0) && out.size() < 100000) {
            out.emplace_back(high, low);
            NodeBuffer* b = kvgetnod(0, high, low, f);
            if (b == nullptr) break;
            low = b->hdr.sucesr_low;
            high = b->huge ? b->hdr.sucesr_high : 0;
        }
        return out;
    }
};

std::vector<uint8_t> copy_key(NodeBuffer* b, int32_t slot)
{
    const uint8_t* k = kvkeyptr(b, slot);
    return k == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(k, k + b->keylen);
}

int32_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int32_t>(i + 1);
    }
    return 0;
}

TEST_P(KeyDiff, ProbesAgreeWithExpandedNeighbours)
{
    const Layout& l = GetParam();
    begin(8, std::max<uint32_t>(2048, l.node_size));
    idxbuild::TreeSpec spec;
    spec.g = keylayouts::geometry(l);
    FCB* f = open_index(spec);
    std::mt19937 rng(3 + l.key_len);
    const int adds = l.node_size >= 4096 ? 1500 : l.key_len >= 64 ? 400 : 900;
    for (int i = 0; i < adds; ++i) {
        const uint64_t p = keylayouts::make_position(spec.g, rng);
        add(keylayouts::with_tail(spec.g, keylayouts::make_value(spec.g, rng), p), p);
    }
    const auto chain = leaves(f);
    ASSERT_GT(chain.size(), 2u);
    const uint32_t k = l.key_len;
    const uint32_t part = k - (l.dup ? spec.g.ptr() : 0);
    const bool compressed = l.key_flags != 0;
    // half the entries distinct: the sampling draw of a duplicates index
    // then answers both ways
    xset32(f, xhdroff::kDistinctTotal, static_cast<uint32_t>(entries(f) / 2));
    for (const int32_t ns : {2, 0, -1}) {
        SCOPED_TRACE(::testing::Message() << "prefix statistics " << ns);
        xset32(f, xhdroff::kStat164, static_cast<uint32_t>(ns));
        std::set<int32_t> first_draws;
        int equal_parts = 0;
        for (size_t leaf = 0; leaf < chain.size(); ++leaf) {
            NodeBuffer* b = kvgetnod(0, chain[leaf].first, chain[leaf].second, f);
            ASSERT_NE(b, nullptr);
            const int32_t count = b->hdr.nodsiz;
            // the neighbours expanded by the builder's own decoder, written
            // from the entry layouts
            const idxbuild::Decoded d =
                idxbuild::decode_entries(spec.g, true, b->keyarea, b->bytesused, static_cast<size_t>(count));
            ASSERT_TRUE(d.whole);
            std::vector<std::vector<uint8_t>> keys;
            for (const auto& e : d.entries) keys.push_back(e.key);
            auto expected = [&](int32_t earlier) {
                const auto& a = keys[static_cast<size_t>(earlier - 1)];
                const auto& c = keys[static_cast<size_t>(earlier)];
                if (ns <= 0) return first_difference(a, c, part) == 0 ? 0 : 1;
                if (compressed) return first_difference(a, c, part);
                return std::min(first_difference(a, c, k), 256);
            };
            for (int32_t s = 1; s <= count; ++s) {
                SCOPED_TRACE(::testing::Message() << "leaf " << leaf << " slot " << s << " of " << count);
                ASSERT_EQ(copy_key(b, s), keys[static_cast<size_t>(s - 1)]);
                const uint32_t off = b->cur_off;
                const int32_t prev = kvkeydiffprev(b);
                const int32_t next = kvkeydiffnext(b);
                // the cursor and the expanded key stay where they were
                ASSERT_EQ(b->cur_slot, static_cast<uint32_t>(s));
                ASSERT_EQ(b->cur_off, off);
                if (compressed) {
                    ASSERT_EQ(std::memcmp(b->expansion + kExpKeyOffset, keys[static_cast<size_t>(s - 1)].data(), k), 0);
                }
                if (s > 1) {
                    ASSERT_EQ(prev, expected(s - 1));
                    if (first_difference(keys[static_cast<size_t>(s - 2)], keys[static_cast<size_t>(s - 1)], part) == 0) {
                        ++equal_parts;
                    }
                } else if (leaf == 0) {
                    ASSERT_EQ(prev, 1) << "the index's first leaf";
                } else {
                    ASSERT_TRUE(prev == 0 || prev == static_cast<int32_t>(part) + 2) << prev;
                    first_draws.insert(prev);
                }
                ASSERT_EQ(next, s == count ? 1 : expected(s));
            }
        }
        if (l.dup) {
            // the draw says "new" as often as half the keys are distinct
            EXPECT_GT(equal_parts, 0) << "duplicate key parts next to each other";
            EXPECT_EQ(first_draws.size(), 2u) << "both outcomes of the draw";
        } else {
            // in a unique index every key is new
            EXPECT_EQ(first_draws, std::set<int32_t>{static_cast<int32_t>(part) + 2});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyDiff, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

class KeyDiffEdges : public KeyInsertTest {};

TEST_F(KeyDiffEdges, LongKeysAndNodesWithoutCursor)
{
    // keys of 300 bytes that first differ at byte 280: an uncompressed node
    // reports at most 256, a compressed one the byte itself
    for (const uint8_t flags : {uint8_t{0}, uint8_t{0xC}}) {
        SCOPED_TRACE(flags ? "compressed" : "plain");
        begin(3);
        idxbuild::TreeSpec spec;
        spec.g.key_len = 300;
        spec.g.key_flags = flags;
        spec.g.unit = flags ? 2 : 1;
        extended_ = true;
        FCB* f = open_index(spec);
        for (const char c : {'B', 'C', 'D'}) {
            Key key(300, 'A');
            key[279] = static_cast<uint8_t>(c);
            ASSERT_EQ(add(key, static_cast<uint64_t>(c)), 0);
        }
        xset32(f, xhdroff::kStat164, 1);
        NodeBuffer* b = kvgetnod(0, xget32(f, xhdroff::kFirstLeafHigh), hget32(f, hdroff::kFirstLeaf), f);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->hdr.nodsiz, 3);
        ASSERT_NE(kvkeyptr(b, 2), nullptr);
        EXPECT_EQ(kvkeydiffprev(b), flags ? 280 : 256);
        EXPECT_EQ(kvkeydiffnext(b), flags ? 280 : 256);
        // without prefix statistics only "different"
        xset32(f, xhdroff::kStat164, 0);
        EXPECT_EQ(kvkeydiffprev(b), 1);
        // no entry at the cursor: nothing to compare
        b->cur_slot = 0;
        EXPECT_EQ(kvkeydiffprev(b), 0);
        EXPECT_EQ(kvkeydiffnext(b), 0);
    }
}

}  // namespace
