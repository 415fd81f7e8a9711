// Random, ascending and descending adds against a std::map model on every
// layout (plain and compressed keys, unique and duplicates indexes, 4- and
// 8-byte positions, long keys in 2-byte units, nodes from the smallest the
// geometry accepts): after each batch the file is written back and the
// independent tree checker must pass, its leaf chain must equal the model,
// every key must be found by EQLKEY and a NXTKEY walk must list them all.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "key_layouts.h"
#include "keyinsert_fixture.h"
#include "maint/verify.h"

namespace {

using idxbuild::Geometry;
using idxbuild::TreeSpec;
using keylayouts::geometry;
using keylayouts::kLayouts;
using keylayouts::Layout;
using keylayouts::make_position;
using keylayouts::make_value;
using keylayouts::with_tail;

enum class Order { Random, Ascending, Descending };

// Index verification with every check of the tree in file number 1: its result.
int quiet(const char*)
{
    return 0;
}
int16_t verified()
{
    IndexVerifyOptions o{1, 15, 15, 0, quiet, nullptr};
    IndexVerifyCounters c{};
    return kvVerifyIndex(1, &o, &c);
}

class KeyInsertModel : public KeyInsertTest,
                       public ::testing::WithParamInterface<std::tuple<Layout, Order>> {};

TEST_P(KeyInsertModel, AgreesWithMapAfterEveryBatch)
{
    const Layout& l = std::get<0>(GetParam());
    const Order order = std::get<1>(GetParam());
    const uint32_t seed = 7 + static_cast<uint32_t>(order) * 131 + l.key_len;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    begin(order == Order::Random ? 5 : 3, keylayouts::created_layout(l) ? l.node_size : std::max<uint32_t>(2048, l.node_size));
    TreeSpec spec;
    spec.g = geometry(l);
    const Geometry& g = spec.g;
    FCB* f = keylayouts::created_layout(l) ? created_index(g) : open_index(spec);
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(seed);

    // the keys to add, in the order of the run
    const uint32_t total = l.key_len >= 64 ? 700 : 1500;
    std::vector<std::pair<Key, uint64_t>> adds;
    for (uint32_t i = 0; i < total; ++i) {
        const uint64_t p = make_position(g, rng);
        adds.emplace_back(with_tail(g, make_value(g, rng), p), p);
    }
    if (order != Order::Random) {
        std::sort(adds.begin(), adds.end());
        if (order == Order::Descending) std::reverse(adds.begin(), adds.end());
    }

    std::map<Key, uint64_t> model;
    uint32_t levels_seen = 0;
    for (size_t i = 0; i < adds.size(); ++i) {
        const auto& [key, pos] = adds[i];
        const bool present = model.count(key) != 0;
        const int16_t rc = add(key, pos);
        ASSERT_EQ(rc, present ? 2 : 0) << "add " << i;
        if (!present) model.emplace(key, pos);
        if ((i + 1) % 150 != 0 && i + 1 != adds.size()) continue;

        const std::string file = flush(f);
        const treecheck::Result r = treecheck::check_index(file);
        ASSERT_TRUE(r.ok()) << "after " << i + 1 << ": " << r.faults.front();
        EXPECT_EQ(verified(), 0) << "after " << i + 1;
        EXPECT_EQ(r.right_linked, 0u) << "a fresh descent would have to move right";
        EXPECT_EQ(r.pad_leads, 0u) << "a leading count reaches into its predecessor's pad";
        ASSERT_EQ(r.keys.size(), model.size());
        auto it = model.begin();
        for (const auto& kr : r.keys) {
            ASSERT_EQ(kr.key, it->first);
            ASSERT_EQ(kr.pos, it->second);
            ++it;
        }
        EXPECT_EQ(entries(f), model.size());
        EXPECT_GE(r.levels, levels_seen);
        levels_seen = r.levels;
        for (const auto& [k, p] : model) {
            const uint32_t low = EQLKEY(1, k.data());
            ASSERT_EQ((static_cast<uint64_t>(inst().high_word) << 32) | low, p);
        }
        std::vector<uint8_t> out(g.key_len);
        uint32_t low = FRSKEY(1, out.data());
        for (const auto& [k, p] : model) {
            ASSERT_EQ(out, k);
            ASSERT_EQ((static_cast<uint64_t>(inst().high_word) << 32) | low, p);
            low = NXTKEY(1, out.data());
        }
        EXPECT_EQ(low, 0u);
    }
    EXPECT_GE(levels_seen, 2u) << "the run should have grown the tree";

    // closed and opened again by name, the file walks the same both ways
    // (a file's header admits node sizes of whole 128-byte blocks only)
    if (l.node_size % 128 != 0) return;
    FCB* again = reopen(f);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(entries(again), model.size());
    expect_walks(1, g.key_len, model);
}

std::string name(const ::testing::TestParamInfo<std::tuple<Layout, Order>>& info)
{
    static const char* const orders[] = {"random", "ascending", "descending"};
    std::string n = std::string(std::get<0>(info.param).name) + "_" + orders[static_cast<int>(std::get<1>(info.param))];
    return n;
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyInsertModel,
                         ::testing::Combine(::testing::ValuesIn(kLayouts),
                                            ::testing::Values(Order::Random, Order::Ascending, Order::Descending)),
                         name);

}  // namespace
