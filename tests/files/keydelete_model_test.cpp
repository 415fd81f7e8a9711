// Random adds and deletes against a std::map model on every layout: after
// each batch the file is written back, the independent tree checker passes,
// its leaf chain equals the model, every key is found and the header's
// entry count agrees. Emptied leaves go to the deleted-node list and are
// taken again by later splits.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/keydelete.h"
#include "key_layouts.h"
#include "keyinsert_fixture.h"

namespace {

using idxbuild::Geometry;
using idxbuild::TreeSpec;
using keylayouts::geometry;
using keylayouts::Layout;
using keylayouts::make_position;
using keylayouts::make_value;
using keylayouts::with_tail;

class KeyDeleteModel : public KeyInsertTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(KeyDeleteModel, AddsAndDeletesAgreeWithMap)
{
    const Layout& l = GetParam();
    const uint32_t seed = 99 + l.key_len;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    begin(4, keylayouts::created_layout(l) ? l.node_size : std::max<uint32_t>(2048, l.node_size));
    TreeSpec spec;
    spec.g = geometry(l);
    const Geometry& g = spec.g;
    FCB* f = keylayouts::created_layout(l) ? created_index(g) : open_index(spec);
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(seed);
    std::map<Key, uint64_t> model;
    const uint32_t rounds = 8;
    bool listed = false;       // leaves went to the deleted-node list
    uint32_t max_levels = 0;
    for (uint32_t round = 0; round < rounds; ++round) {
        // grow, then shrink to a third, in runs of neighbouring keys so that
        // whole leaves empty
        for (int i = 0; i < 300; ++i) {
            const uint64_t p = make_position(g, rng);
            const Key k = with_tail(g, make_value(g, rng), p);
            const bool present = model.count(k) != 0;
            inst().high_word = static_cast<uint32_t>(p >> 32);
            ASSERT_EQ(iaddkey(1, k.data(), static_cast<uint32_t>(p), kAddIndexOnly), present ? 2 : 0);
            if (!present) model.emplace(k, p);
        }
        const size_t goal = model.size() / 3;
        while (model.size() > goal) {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            for (int run = 0; run < 8 && it != model.end() && model.size() > goal; ++run) {
                inst().high_word = static_cast<uint32_t>(it->second >> 32);
                ASSERT_EQ(DELKEYPOS(1, it->first.data(), static_cast<uint32_t>(it->second)), 0);
                it = model.erase(it);
            }
        }
        listed = listed || hget64(f, hdroff::kDelstk) != 0;
        const treecheck::Result r = treecheck::check_index(flush(f));
        ASSERT_TRUE(r.ok()) << "round " << round << ": " << r.faults.front();
        EXPECT_EQ(r.right_linked, 0u) << "a fresh descent would have to move right";
        EXPECT_EQ(r.pad_leads, 0u) << "a leading count reaches into its predecessor's pad";
        // without compression no separator grows, so no emptied inner leaf stays
        if (l.key_flags == 0) {
            EXPECT_EQ(r.empty_inner_leaves, 0u);
        }
        max_levels = std::max(max_levels, r.levels);
        ASSERT_EQ(r.keys.size(), model.size());
        auto it = model.begin();
        for (const auto& kr : r.keys) {
            ASSERT_EQ(kr.key, it->first);
            ASSERT_EQ(kr.pos, it->second);
            ++it;
        }
        EXPECT_EQ(entries(f), model.size());
        for (const auto& [k, p] : model) {
            const uint32_t low = EQLKEY(1, k.data());
            ASSERT_EQ((static_cast<uint64_t>(inst().high_word) << 32) | low, p);
        }
    }
    EXPECT_TRUE(listed);
    EXPECT_GE(max_levels, 2u);
    // closed and opened again by name, with leaves on the deleted-node list,
    // the file walks the same both ways and deletes go on from it
    if (l.node_size % 128 == 0) {
        f = reopen(f);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(entries(f), model.size());
        expect_walks(1, g.key_len, model);
    }
    // and down to nothing: the index keeps an empty leaf
    while (!model.empty()) {
        auto it = model.begin();
        inst().high_word = static_cast<uint32_t>(it->second >> 32);
        ASSERT_EQ(DELKEYPOS(1, it->first.data(), static_cast<uint32_t>(it->second)), 0);
        model.erase(it);
    }
    const treecheck::Result r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
    EXPECT_TRUE(r.keys.empty());
    EXPECT_EQ(entries(f), 0u);
    EXPECT_EQ(FRSKEY(1, nullptr), 0u);
}

// Adds and deletes interleaved at random places, with deletes of absent
// keys among them; after each batch the checker passes and a NXTKEY walk
// from the first key and a PRVKEY walk from the last equal the model.
TEST_P(KeyDeleteModel, InterleavedAddsAndDeletesWalkBothWays)
{
    const Layout& l = GetParam();
    const uint32_t seed = 7 + 3 * l.key_len + l.key_flags;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    begin(4, keylayouts::created_layout(l) ? l.node_size : std::max<uint32_t>(2048, l.node_size));
    TreeSpec spec;
    spec.g = geometry(l);
    const Geometry& g = spec.g;
    FCB* f = keylayouts::created_layout(l) ? created_index(g) : open_index(spec);
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(seed);
    std::map<Key, uint64_t> model;
    for (uint32_t batch = 0; batch < 30; ++batch) {
        // grow for some batches, then shrink, then grow again
        const uint32_t add_share = batch % 10 < 4 ? 70 : batch % 10 < 8 ? 30 : 60;
        for (int op = 0; op < 250; ++op) {
            if (model.empty() || rng() % 100 < add_share) {
                const uint64_t p = make_position(g, rng);
                const Key k = with_tail(g, make_value(g, rng), p);
                const bool present = model.count(k) != 0;
                inst().high_word = static_cast<uint32_t>(p >> 32);
                ASSERT_EQ(iaddkey(1, k.data(), static_cast<uint32_t>(p), kAddIndexOnly), present ? 2 : 0);
                if (!present) model.emplace(k, p);
            } else if (rng() % 10 == 0) {
                uint64_t p = 1 + rng() % 0x7FFFFFFFu;
                const Key k = with_tail(g, make_value(g, rng), p);
                if (model.count(k) != 0) continue;
                inst().high_word = 0;
                ASSERT_EQ(DELKEYPOS(1, k.data(), static_cast<uint32_t>(p)), 4);
            } else {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                inst().high_word = static_cast<uint32_t>(it->second >> 32);
                ASSERT_EQ(DELKEYPOS(1, it->first.data(), static_cast<uint32_t>(it->second)), 0);
                model.erase(it);
            }
        }
        const treecheck::Result r = treecheck::check_index(flush(f));
        ASSERT_TRUE(r.ok()) << "batch " << batch << ": " << r.faults.front();
        EXPECT_EQ(r.right_linked, 0u) << "a fresh descent would have to move right";
        EXPECT_EQ(r.pad_leads, 0u) << "a leading count reaches into its predecessor's pad";
        // without compression no separator grows, so no emptied inner leaf stays
        if (l.key_flags == 0) {
            EXPECT_EQ(r.empty_inner_leaves, 0u);
        }
        ASSERT_EQ(r.keys.size(), model.size());
        EXPECT_EQ(entries(f), model.size());
        SCOPED_TRACE(::testing::Message() << "batch " << batch);
        expect_walks(1, g.key_len, model);
        if (HasFatalFailure()) return;
    }

    // closed and opened again by name, the file walks the same both ways
    // (a file's header admits node sizes of whole 128-byte blocks only)
    if (l.node_size % 128 != 0) return;
    FCB* again = reopen(f);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(entries(again), model.size());
    expect_walks(1, g.key_len, model);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyDeleteModel,
                         ::testing::ValuesIn(keylayouts::layouts_except({"dupboth8", "big"})),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

}  // namespace
