// The tree checker finds what is wrong with a tree: each row spoils one
// thing in a sound tree laid out by the index builder.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/index_builder.h"
#include "support/tree_checker.h"

namespace {

void put32(std::string& f, uint64_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
}

struct Sample {
    idxbuild::Tree tree;
    std::string file;
};

Sample sample()
{
    idxbuild::TreeSpec spec;
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> k(8, ' ');
        k[0] = static_cast<uint8_t>('A' + i / 26);
        k[1] = static_cast<uint8_t>('A' + i % 26);
        spec.keys.push_back(k);
    }
    spec.leaf_fill = 4;
    spec.fanout = 3;
    spec.deleted_nodes = 2;
    spec.unlinked_leaf_every = 5;
    Sample s;
    s.tree = idxbuild::build_tree(spec);
    s.file = idxbuild::build_file(s.tree.header, spec.g, s.tree.nodes, 0);
    return s;
}

constexpr uint64_t kEntry = 12;   // pointer and 8-byte key
constexpr uint64_t kHead = 18;

TEST(TreeChecker, SoundTreePasses)
{
    const Sample s = sample();
    const treecheck::Result r = treecheck::check_index(s.file);
    EXPECT_TRUE(r.ok()) << r.faults.front();
    EXPECT_EQ(r.levels, s.tree.levels);
    EXPECT_EQ(r.keys.size(), 60u);
    EXPECT_EQ(r.leaves, s.tree.leaves);
}

TEST(TreeChecker, FindsEachSpoiledPart)
{
    struct Case {
        const char* name;
        std::function<void(Sample&)> spoil;
        const char* fault;
    };
    const Case cases[] = {
        {"key order in a node",
         [](Sample& s) { s.file[s.tree.leaves[1] + kHead + kEntry + 5] = 'A'; }, "keys out of order"},
        {"key order along the chain",
         [](Sample& s) { s.file[s.tree.leaves[2] + kHead + 5] = 'A'; }, "not above its left neighbour"},
        {"left link", [](Sample& s) { put32(s.file, s.tree.leaves[3] + 4, static_cast<uint32_t>(s.tree.leaves[1])); },
         "left link"},
        {"right link cycle",
         [](Sample& s) { put32(s.file, s.tree.leaves.back(), static_cast<uint32_t>(s.tree.leaves.front())); },
         "reached twice"},
        {"separator below its child",
         [](Sample& s) { s.file[s.tree.root + kHead + 4 + 1] = 'A'; }, "above its separator"},
        {"entry count", [](Sample& s) { put32(s.file, 24, 61); }, "header counts"},
        {"bytes used", [](Sample& s) { put32(s.file, s.tree.leaves[0] + 10, 0x0FFF); }, "bytes used beyond capacity"},
        {"deleted list loop",
         [](Sample& s) { put32(s.file, s.tree.deleted.back(), static_cast<uint32_t>(s.tree.deleted.front())); },
         "deleted-node list loops"},
        {"level", [](Sample& s) { s.file[s.tree.leaves[4] + 17] = 0; }, "wrong level"},
    };
    for (const Case& c : cases) {
        Sample s = sample();
        c.spoil(s);
        const treecheck::Result r = treecheck::check_index(s.file);
        bool seen = false;
        for (const auto& f : r.faults) seen = seen || f.find(c.fault) != std::string::npos;
        EXPECT_TRUE(seen) << c.name << ": " << (r.faults.empty() ? "no fault" : r.faults.front());
    }
}

}  // namespace
