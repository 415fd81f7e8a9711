// The space-management index of a variable-length data file (file type 2)
// keeps its nodes inside the data file: each node taken from the file's end
// lies behind a 10-byte record header {0xFBBF, node size + 10, node size},
// unaligned; emptied leaves go to the deleted-node list and come back with
// that header untouched; and adds there never move the current key position.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/keydelete.h"
#include "keyinsert_fixture.h"

namespace {

using idxbuild::Tree;
using idxbuild::TreeSpec;


uint32_t le(const std::string& f, uint64_t at, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(f[at + i]);
    return v;
}

class KeySpaceIndex : public KeyInsertTest {
protected:
    // Every leaf of the tree and the root lie behind their record header.
    void expect_prefixes(const std::string& img, const treecheck::Result& r, uint64_t root, uint32_t node)
    {
        std::vector<uint64_t> nodes = r.leaves;
        nodes.push_back(root);
        for (uint64_t pos : nodes) {
            SCOPED_TRACE(pos);
            ASSERT_GE(pos, 10u);
            EXPECT_EQ(le(img, pos - 10, 2), 0xFBBFu);
            EXPECT_EQ(le(img, pos - 8, 4), node + 10);
            EXPECT_EQ(le(img, pos - 4, 4), node);
        }
    }
};

TEST_F(KeySpaceIndex, NodesLieBehindTheirRecordHeaderAndAreReused)
{
    begin(4);
    const uint32_t node = 512;
    TreeSpec spec;
    spec.g.node_size = node;
    shape_ = [](Tree& t) { t.header.file_type = 2; };
    FCB* f = open_index(spec);
    shape_ = nullptr;
    // the data file's own records end at an odd place
    hset64(f, hdroff::kNumrec, 1000);
    hset64(f, hdroff::kPhyrec, 1000);
    inst().opflags2 |= 0x8;
    f->curleaf_low = 0;
    f->curleaf_high = 0;

    std::mt19937 rng(41);
    SCOPED_TRACE("seed 41");
    std::vector<uint32_t> values(1500);
    for (uint32_t i = 0; i < values.size(); ++i) values[i] = 10 * (i + 1);
    std::shuffle(values.begin(), values.end(), rng);
    std::map<Key, uint64_t> model;
    for (uint32_t v : values) {
        inst().high_word = 0;
        ASSERT_EQ(iaddkey(1, key_of(v).data(), v + 7, 0), 0) << v;
        model.emplace(key_of(v), v + 7);
    }
    EXPECT_EQ(f->curleaf_low, 0u) << "an add into a space index moved the current key position";
    std::string img = flush(f);
    treecheck::Result r = treecheck::check_index(img);
    ASSERT_TRUE(r.ok()) << r.faults.front();
    ASSERT_GE(r.levels, 2u);
    ASSERT_EQ(r.keys.size(), model.size());
    const uint64_t root = hget64(f, hdroff::kRoot);
    EXPECT_EQ(hget64(f, hdroff::kFirstLeaf), 1001u + 10) << "the first node right behind the records and its header";
    expect_prefixes(img, r, root, node);

    // deletes empty whole leaves, which the adds take again
    auto it = model.begin();
    for (uint32_t i = 0; it != model.end(); ++i) {
        if (i % 100 < 80) {
            inst().high_word = 0;
            ASSERT_EQ(kvdelspckey(1, it->first.data(), static_cast<uint32_t>(it->second), 1), 0);
            it = model.erase(it);
        } else {
            ++it;
        }
    }
    ASSERT_NE(hget64(f, hdroff::kDelstk), 0u);
    const uint64_t end = hget64(f, hdroff::kNumrec);
    for (uint32_t v = 5; hget64(f, hdroff::kDelstk) != 0; v += 10) {
        inst().high_word = 0;
        ASSERT_EQ(iaddkey(1, key_of(v).data(), v + 7, 0), 0) << v;
        model.emplace(key_of(v), v + 7);
    }
    EXPECT_EQ(hget64(f, hdroff::kNumrec), end);
    img = flush(f);
    r = treecheck::check_index(img);
    ASSERT_TRUE(r.ok()) << r.faults.front();
    ASSERT_EQ(r.keys.size(), model.size());
    expect_prefixes(img, r, hget64(f, hdroff::kRoot), node);
    expect_walks(1, 8, model);

    // an ordinary index takes the position of the new key
    inst().opflags2 |= 0x8;
    hset16(f, hdroff::kFileType, 1);
    inst().high_word = 0;
    ASSERT_EQ(iaddkey(1, key_of(7).data(), 9, 0), 0);
    NodeBuffer* b = kvgetnod(kNodeFetch, f->curleaf_high, f->curleaf_low, f);
    ASSERT_NE(b, nullptr);
    const uint8_t* k = kvkeyptr(b, f->curslot);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(Key(k, k + 8), key_of(7));
}

}  // namespace
