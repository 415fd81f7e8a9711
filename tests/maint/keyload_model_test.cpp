// The loader over a seeded sample of node sizes, key lengths, duplicates,
// position widths, compression, leaf fill and superfile members: the tree
// read back without the engine holds the keys loaded and nothing else, its
// leaves filled as the setting asks; a reopened index answers FRSKEY,
// NXTKEY and EQLKEY as a std::map does, and stays sound under random adds
// and deletes.
#include <gtest/gtest.h>

#include <set>

#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keysearch.h"
#include "files/keystats.h"
#include "keyload_fixture.h"
#include "support/tree_checker.h"

namespace {

struct Case {
    LoadShape s;
    size_t n = 0;
    bool random_ops = false;
};

// Keys of a leaf when every entry is stored whole.
size_t leaf_keys(const LoadShape& s)
{
    const uint32_t usable = s.node - (s.huge ? 28 : 18);
    const uint32_t p = s.huge ? 8 : 4;
    const uint32_t e = s.key_len + (s.compressed ? 2 : 0);
    const uint32_t kbpn = s.dup ? (usable / e - 1) * e : (usable / (p + e)) * (p + e) - e;
    return kbpn / (s.dup ? e : e + p);
}

std::vector<Case> sample_cases()
{
    std::mt19937 rng(20261217);
    const uint32_t nodes[] = {512, 2048, 16384};
    const uint16_t lengths[] = {4, 10, 255, 1024};
    const uint8_t fills[] = {0, 50, 100};
    std::vector<Case> out;
    int big = 0;
    while (out.size() < 48) {
        Case c;
        c.s.node = nodes[rng() % 3];
        c.s.key_len = lengths[rng() % 4];
        c.s.dup = rng() % 2;
        c.s.huge = rng() % 2;
        c.s.compressed = rng() % 2;
        c.s.fill = fills[rng() % 3];
        c.s.member = rng() % 3 == 0;
        c.s.extended = rng() % 2;
        const size_t full = leaf_keys(c.s);
        const uint32_t which = rng() % 4;
        c.n = which == 0 ? 1 : which == 1 ? full : which == 2 ? full + 1 : 3000;
        if (which == 3 && big < 3 && c.s.key_len <= 10) {
            c.n = 100000;
            ++big;
        }
        c.random_ops = c.n <= 3000 && c.s.key_len <= 255 && rng() % 3 == 0;
        out.push_back(c);
    }
    return out;
}

class LoaderModel : public KeyLoadTest {};

TEST_F(LoaderModel, SampledShapesLoadSoundTreesThatTheEngineReadsAndChanges)
{
    int loaded = 0;
    int changed = 0;
    uint32_t seed = 1;
    for (const Case& c : sample_cases()) {
        ++seed;
        SCOPED_TRACE(testing::Message() << "node " << c.s.node << " key " << c.s.key_len << " dup " << c.s.dup
                                        << " huge " << c.s.huge << " cmp " << c.s.compressed << " fill "
                                        << int{c.s.fill} << " member " << c.s.member << " n " << c.n);
        begin(c.s.node);
        int16_t refused = 0;
        const int16_t n = create(c.s, kIdx, "t.idx", &refused);
        if (n < 0) {
            // geometries create does not make: fewer than 3 keys a node, or
            // no key part in a duplicates index
            EXPECT_TRUE(refused == 20 || refused == 582 || refused == 45) << refused;
            continue;
        }
        ++loaded;
        const auto keys = make_keys(c.n, seed);
        ASSERT_EQ(load_all(n, keys), 0) << inst().uerr_cod;
        EXPECT_EQ(inst().rebuild_word, -1);

        std::map<Key, uint64_t> model;
        for (const auto& [k, p] : keys) model[stored(k, p)] = p;
        const treewalk::Result r = walk(n);
        ASSERT_TRUE(r.ok()) << r.faults.front();
        EXPECT_EQ(verified(n), 0);
        ASSERT_EQ(keys_of(r), as_walked(model));
        // every level linked as insertion links it: the walker checks each
        // link it meets, the checker follows them (plain files only)
        EXPECT_EQ(r.non_leaf_links, r.levels >= 3);
        if (!c.s.member) {
            const treecheck::Result t = treecheck::check_index(flush(n));
            EXPECT_TRUE(t.ok()) << t.faults.front();
        }
        EXPECT_EQ(std::count(r.leaf_keys.begin(), r.leaf_keys.end(), 0u), 0);
        if (keys.size() == 1) {
            EXPECT_EQ(r.levels, 1u);
        }
        if (hdr_is_extended(fcb(n))) {
            EXPECT_EQ(xget32(fcb(n), xhdroff::kLevelCount), r.levels);
        }

        // every leaf but the last closed at the fill threshold (or full),
        // never with fewer than two keys
        const uint32_t thr = c.s.fill == 0 ? r.key_bytes_per_node : r.key_bytes_per_node * c.s.fill / 100;
        const uint32_t longest = c.s.key_len + ptr() + 2;
        for (size_t i = 0; i + 1 < r.leaves.size(); ++i) {
            EXPECT_GE(r.leaf_keys[i], 2u) << "leaf " << i;
            if (r.leaf_keys[i] > 2) {
                EXPECT_LE(r.leaf_bytes[i], thr) << "leaf " << i;
            }
            EXPECT_GT(r.leaf_bytes[i] + longest, std::min(thr, r.key_bytes_per_node)) << "leaf " << i;
        }

        // the index as a program opens it again
        const std::string name = fcb(n)->name;
        ASSERT_EQ(CLOSEFILE(n, 0), 0);
        ASSERT_EQ(OPENFILE(n, name.c_str(), 0), 0) << inst().uerr_cod;
        std::vector<uint8_t> out(c.s.key_len);
        inst().high_word = 0;
        uint32_t low = FRSKEY(n, out.data());
        for (const auto& [k, p] : model) {
            ASSERT_EQ(Key(out.begin(), out.end()), k);
            ASSERT_EQ((uint64_t{inst().high_word} << 32) | low, p);
            inst().high_word = 0;
            low = NXTKEY(n, out.data());
        }
        EXPECT_EQ(low, 0u);
        std::mt19937 rng(seed);
        for (int i = 0; i < 40; ++i) {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            inst().high_word = 0;
            const uint32_t found = EQLKEY(n, it->first.data());
            EXPECT_EQ((uint64_t{inst().high_word} << 32) | found, it->second);
        }
        inst().high_word = 0;

        if (c.random_ops) {
            ++changed;
            std::uniform_int_distribution<uint32_t> byte(0, 255);
            for (int op = 0; op < 10000; ++op) {
                if (rng() % 2 == 0 && !model.empty()) {
                    auto it = model.begin();
                    std::advance(it, rng() % std::min<size_t>(model.size(), 64) +
                                         (model.size() > 64 ? rng() % (model.size() - 64) : 0));
                    inst().high_word = static_cast<uint32_t>(it->second >> 32);
                    ASSERT_EQ(DELKEYPOS(n, it->first.data(), static_cast<uint32_t>(it->second)), 0) << op;
                    model.erase(it);
                } else {
                    Key k(part(), ' ');
                    for (uint32_t j = 0; j < std::min<uint32_t>(part(), 5); ++j) k[j] = static_cast<uint8_t>(byte(rng));
                    const uint64_t p = 1000000 + op;
                    const Key s = stored(k, p);
                    if (model.count(s) != 0) continue;
                    inst().high_word = static_cast<uint32_t>(p >> 32);
                    // the stored key begins with the key part, and is never
                    // empty (a duplicates index's part may be)
                    ASSERT_EQ(ADDKEYPOS(n, s.data(), static_cast<uint32_t>(p), 0), 0) << op << " " << inst().uerr_cod;
                    model[s] = p;
                }
            }
            const treewalk::Result after = walk(n);
            ASSERT_TRUE(after.ok()) << after.faults.front();
            EXPECT_EQ(verified(n), 0);
            EXPECT_EQ(keys_of(after), as_walked(model));
        }
        stop();
    }
    EXPECT_GT(loaded, 20);
    EXPECT_GT(changed, 3);
}

// A load finished and then continued from a random key holds the keys of one
// load, in a sound tree; also over a member index and compressed keys.
TEST_F(LoaderModel, LoadContinuedAtARandomKeyHoldsTheKeysOfOneLoad)
{
    const LoadShape shapes[] = {
        {512, 10, false, false, false, 0, false, true},
        {512, 12, true, false, true, 50, false, true},
        {2048, 10, false, true, true, 0, true, false},
        {2048, 255, true, false, false, 100, false, true},
    };
    uint32_t seed = 70;
    for (const LoadShape& s : shapes) {
        SCOPED_TRACE(testing::Message() << "node " << s.node << " key " << s.key_len << " member " << s.member);
        begin(s.node);
        const int16_t n = create(s);
        ASSERT_GE(n, 0);
        const auto keys = make_keys(6000, ++seed);
        std::mt19937 rng(seed);
        const size_t cut = 1 + rng() % (keys.size() - 1);
        ASSERT_EQ(load_all(n, keys, 0, cut), 0) << inst().uerr_cod;
        ASSERT_EQ(load_all(n, keys, cut), 0) << inst().uerr_cod;
        std::map<Key, uint64_t> model;
        for (const auto& [k, p] : keys) model[stored(k, p)] = p;
        const treewalk::Result r = walk(n);
        ASSERT_TRUE(r.ok()) << r.faults.front();
        EXPECT_EQ(verified(n), 0);
        EXPECT_EQ(keys_of(r), as_walked(model));
        // and a third, one key long
        const auto more = make_keys(1, seed, 900000);
        Key last = keys.back().first;
        Key next = last;
        next.back() = 0xFE;
        inst().high_word = 0;
        ASSERT_EQ(load(n, next, 900000, kLoadFirst), 0) << inst().uerr_cod;
        ASSERT_EQ(loadkey(static_cast<uint16_t>(n), nullptr, 0, kLoadFinish), 0);
        model[stored(next, 900000)] = 900000;
        const treewalk::Result r2 = walk(n);
        ASSERT_TRUE(r2.ok()) << r2.faults.front();
        EXPECT_EQ(verified(n), 0);
        EXPECT_EQ(keys_of(r2), as_walked(model));
        stop();
    }
}

// Distinct-key statistics counted from the ordered stream equal a count of
// the model's distinct key parts and prefixes; a continued load adds to the
// stored counts.
TEST_F(LoaderModel, DistinctCountsEqualTheModels)
{
    struct Kind {
        int16_t kind;
        bool dup;
    };
    for (const Kind kd : {Kind{5, true}, Kind{3, true}, Kind{4, false}}) {
        SCOPED_TRACE(kd.kind);
        begin(2048);
        LoadShape s;
        s.key_len = kd.dup ? 14 : 10;
        s.dup = kd.dup;
        s.kind = kd.kind;
        s.extended = true;
        const int16_t n = create(s);
        ASSERT_GE(n, 0);
        const std::vector<uint32_t> lengths = {1, 2, 4};
        if (kd.kind != 5) {
            FCB* f = fcb(n);
            xset32(f, 164, static_cast<uint32_t>(lengths.size()));
            for (size_t i = 0; i < lengths.size(); ++i) {
                xset32(f, 168 + 4 * static_cast<int>(i), static_cast<uint32_t>(i + 1));
                xset32(f, 184 + 4 * static_cast<int>(i), lengths[i]);
            }
        }
        const auto keys = make_keys(5000, 300 + kd.kind);
        ASSERT_EQ(load_all(n, keys, 0, 2000), 0);
        ASSERT_EQ(load_all(n, keys, 2000), 0);
        std::set<Key> parts;
        std::vector<std::set<Key>> prefixes(lengths.size());
        for (const auto& [k, p] : keys) {
            parts.insert(k);
            for (size_t i = 0; i < lengths.size(); ++i) prefixes[i].insert(Key(k.begin(), k.begin() + lengths[i]));
        }
        FCB* f = fcb(n);
        EXPECT_EQ(keystat::total(f), parts.size());
        if (kd.kind != 5) {
            for (size_t i = 0; i < lengths.size(); ++i) {
                EXPECT_EQ(keystat::prefix_count(f, static_cast<int32_t>(i)), prefixes[i].size()) << i;
            }
        }
        stop();
    }
}

}  // namespace
