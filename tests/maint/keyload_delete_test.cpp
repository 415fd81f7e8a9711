// Loaded trees taken down and built up again by the node layer's own paths:
// for every key kind, position width, compression flag and node size (the
// sector factor), a load of three levels or more, then every key deleted in
// one of several orders and every key added again, with the checker that
// follows each level's right links after each batch. And a tree as earlier
// loads wrote it (no non-leaf links) under the same deletes.
//
// A delete whose node reads fail before it changes anything leaves the
// index as it was.
//
// KV_LOADER_DELETE_SCALE multiplies the key counts (default 1; 8 makes
// trees of four levels and more).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <random>

#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "keyload_fixture.h"
#include "platform/seam.h"
#include "support/tree_checker.h"

namespace {

size_t scale()
{
    const char* v = std::getenv("KV_LOADER_DELETE_SCALE");
    const long s = v != nullptr ? std::strtol(v, nullptr, 10) : 1;
    return s > 0 ? static_cast<size_t>(s) : 1;
}

enum class Order { Ascending, Descending, Random, Alternate };
const char* name_of(Order o)
{
    switch (o) {
    case Order::Ascending: return "ascending";
    case Order::Descending: return "descending";
    case Order::Random: return "random";
    default: return "every other, then the rest";
    }
}

std::vector<size_t> order_of(Order o, size_t n, uint32_t seed)
{
    std::vector<size_t> v(n);
    std::iota(v.begin(), v.end(), size_t{0});
    switch (o) {
    case Order::Ascending: break;
    case Order::Descending: std::reverse(v.begin(), v.end()); break;
    case Order::Random: std::shuffle(v.begin(), v.end(), std::mt19937(seed)); break;
    case Order::Alternate:
        std::stable_partition(v.begin(), v.end(), [](size_t i) { return i % 2 == 1; });
        break;
    }
    return v;
}

class LoadedTreeDeletes : public KeyLoadTest {
protected:
    // Keys of the shape's part: a big-endian value with gaps in the first
    // four bytes, letters up to half the part, pad bytes after (so both
    // compressions find bytes to leave out).
    std::vector<std::pair<Key, uint64_t>> keys_for(size_t n, uint32_t seed) const
    {
        std::mt19937 rng(seed);
        const uint32_t P = part();
        std::vector<std::pair<Key, uint64_t>> out;
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            v += 1 + rng() % 300;
            Key k(P, ' ');
            for (uint32_t j = 0; j < 4; ++j) k[j] = static_cast<uint8_t>(v >> (8 * (3 - j)));
            for (uint32_t j = 4; j < P / 2; ++j) k[j] = static_cast<uint8_t>('A' + (v / 7 + j) % 26);
            out.push_back({k, 0x100 + i * 3 + (shape_.huge ? uint64_t{0x2} << 32 : 0)});
        }
        return out;
    }

    // The checker's view equals the model; the tree's level count.
    uint32_t expect_sound(int16_t n, const std::map<Key, uint64_t>& model, const std::string& when)
    {
        const treecheck::Result r = treecheck::check_index(flush(n));
        EXPECT_TRUE(r.ok()) << when << ": " << (r.ok() ? "" : r.faults.front());
        EXPECT_EQ(r.keys.size(), model.size()) << when;
        if (r.keys.size() == model.size()) {
            size_t i = 0;
            for (const auto& [k, p] : model) {
                EXPECT_EQ(r.keys[i].key, k) << when << " key " << i;
                if (!shape_.dup) {
                    EXPECT_EQ(r.keys[i].pos, p) << when << " key " << i;
                }
                ++i;
            }
        }
        return r.levels;
    }

    int16_t del(int16_t n, const Key& stored_key, uint64_t pos)
    {
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        return DELKEYPOS(static_cast<uint16_t>(n), stored_key.data(), static_cast<uint32_t>(pos));
    }
    static uint64_t join(OffsetPair p) { return (static_cast<uint64_t>(p.high) << 32) | p.low; }
    int16_t add(int16_t n, const Key& stored_key, uint64_t pos)
    {
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        return ADDKEYPOS(static_cast<uint16_t>(n), stored_key.data(), static_cast<uint32_t>(pos), 0);
    }
};

struct Kind {
    const char* name;
    bool dup;
    bool huge;
};

TEST_F(LoadedTreeDeletes, EveryKeyDeletedInEachOrderThenAddedAgainKeepsTheTreeSound)
{
    const Kind kinds[] = {{"unique", false, false},
                          {"duplicates", true, false},
                          {"unique, 8-byte positions", false, true},
                          {"duplicates, 8-byte positions", true, true}};
    const int16_t compressions[] = {0, 0x4, 0x8, 0xC};
    const uint16_t sectors[] = {1, 2, 4, 8};
    const Order orders[] = {Order::Ascending, Order::Descending, Order::Random, Order::Alternate};
    constexpr size_t kBatches = 3;
    uint32_t seed = 600;
    size_t shape = 0;
    int deep = 0;
    for (const uint16_t sector : sectors) {
        for (const Kind& kind : kinds) {
            for (const int16_t cmp : compressions) {
                LoadShape s;
                s.node = 128u * sector;
                // about a dozen entries a node whatever its size
                const uint16_t p = kind.huge ? 8 : 4;
                s.key_len = static_cast<uint16_t>(s.node / 16 + (kind.dup ? p : 0));
                s.dup = kind.dup;
                s.huge = kind.huge;
                s.compressed = cmp != 0;
                s.flags = cmp;
                s.extended = true;
                // three levels with room: more keys where compression packs the nodes
                const size_t n = (cmp == 0 ? 300 : 800) * scale();
                // two of the orders each (all of them with a scale above 1),
                // turning from one shape to the next
                ++shape;
                for (size_t o = 0; o < std::size(orders); ++o) {
                    if (scale() == 1 && o % 2 != shape % 2) continue;
                    const Order order = orders[o];
                    ++seed;
                    SCOPED_TRACE(testing::Message() << "sector factor " << sector << ", " << kind.name
                                                    << ", key flags " << cmp << ", " << name_of(order));
                    begin(s.node, 64);
                    const int16_t idx = create(s);
                    ASSERT_GE(idx, 0);
                    const auto keys = keys_for(n, seed);
                    std::vector<Key> full;
                    std::map<Key, uint64_t> model;
                    for (const auto& [k, pos] : keys) {
                        full.push_back(stored(k, pos));
                        model[full.back()] = pos;
                    }
                    ASSERT_EQ(load_all(idx, keys), 0) << inst().uerr_cod;
                    const uint32_t levels = expect_sound(idx, model, "loaded");
                    EXPECT_GE(levels, 3u);
                    if (levels >= 4) ++deep;

                    const std::vector<size_t> gone = order_of(order, n, seed);
                    for (size_t b = 0; b < kBatches; ++b) {
                        for (size_t i = b * n / kBatches; i < (b + 1) * n / kBatches; ++i) {
                            const size_t j = gone[i];
                            ASSERT_EQ(del(idx, full[j], keys[j].second), 0)
                                << "delete " << i + 1 << " of " << n << ": " << inst().uerr_cod;
                            model.erase(full[j]);
                        }
                        expect_sound(idx, model, "deleted batch " + std::to_string(b + 1));
                    }
                    // and every key back, in another order
                    const std::vector<size_t> back = order_of(Order::Random, n, seed + 1);
                    for (size_t b = 0; b < kBatches; ++b) {
                        for (size_t i = b * n / kBatches; i < (b + 1) * n / kBatches; ++i) {
                            const size_t j = back[i];
                            ASSERT_EQ(add(idx, full[j], keys[j].second), 0)
                                << "add " << i + 1 << " of " << n << ": " << inst().uerr_cod;
                            model[full[j]] = keys[j].second;
                        }
                        expect_sound(idx, model, "added batch " + std::to_string(b + 1));
                    }
                    EXPECT_EQ(verified(idx), 0);
                    stop();
                }
            }
        }
    }
    if (scale() >= 8) {
        EXPECT_GT(deep, 0);
    }
}

// Earlier loads left every non-leaf node without a right link. Such a tree
// is still sound for every search; deleting it down to nothing (which takes
// whole upper nodes out) and adding the keys again must work on it too.
TEST_F(LoadedTreeDeletes, ATreeWithoutNonLeafLinksTakesTheSameDeletes)
{
    const LoadShape shapes[] = {
        {128, 4, false, false, false, 0, false, true},
        {128, 12, true, false, true, 0, false, true, -1, 0x4},
        {256, 20, false, true, false, 0, false, true},
    };
    uint32_t seed = 90;
    for (const LoadShape& s : shapes) {
        for (const Order order : {Order::Ascending, Order::Descending, Order::Random}) {
            SCOPED_TRACE(testing::Message() << "node " << s.node << " key " << s.key_len << " " << name_of(order));
            begin(s.node, 16);
            const int16_t idx = create(s);
            ASSERT_GE(idx, 0);
            const auto keys = keys_for(900, ++seed);
            ASSERT_EQ(load_all(idx, keys), 0) << inst().uerr_cod;
            // the tree as those loads wrote it
            FCB* f = fcb(idx);
            inst().high_word = 0;
            const uint32_t root_low = kvrootnode(f);
            std::vector<OffsetPair> todo{{inst().high_word, root_low}};
            inst().high_word = 0;
            uint32_t unlinked = 0;
            while (!todo.empty()) {
                const OffsetPair at = todo.back();
                todo.pop_back();
                NodeBuffer* b = kvgetnod(kNodeNoMarks, at.high, at.low, f);
                ASSERT_NE(b, nullptr);
                if (b->hdr.leaf) continue;
                for (int32_t e = 1; e <= b->hdr.nodsiz; ++e) {
                    OffsetPair c{};
                    ASSERT_EQ(kvchildnode(&c.low, &c.high, b, e), 0);
                    todo.push_back(c);
                }
                if (b->hdr.sucesr_low != 0 || b->hdr.sucesr_high != 0) ++unlinked;
                b->hdr.sucesr_high = b->hdr.sucesr_low = 0;
                ASSERT_EQ(putnod(b, static_cast<int16_t>(b->hdr.nodsiz), 1, 0), 0);
            }
            ASSERT_GT(unlinked, 0u);
            std::map<Key, uint64_t> model;
            for (const auto& [k, pos] : keys) model[stored(k, pos)] = pos;
            const treewalk::Result before = walk(idx);
            ASSERT_TRUE(before.ok()) << before.faults.front();
            ASSERT_FALSE(before.non_leaf_links);

            const std::vector<size_t> gone = order_of(order, keys.size(), seed);
            for (size_t i = 0; i < gone.size(); ++i) {
                const auto& [k, pos] = keys[gone[i]];
                ASSERT_EQ(del(idx, stored(k, pos), pos), 0) << "delete " << i + 1 << ": " << inst().uerr_cod;
                model.erase(stored(k, pos));
                if (i % 300 == 299) {
                    const treewalk::Result r = walk(idx);
                    ASSERT_TRUE(r.ok()) << r.faults.front();
                    ASSERT_EQ(keys_of(r), as_walked(model));
                }
            }
            for (const auto& [k, pos] : keys) {
                ASSERT_EQ(add(idx, stored(k, pos), pos), 0) << inst().uerr_cod;
                model[stored(k, pos)] = pos;
            }
            const treewalk::Result after = walk(idx);
            ASSERT_TRUE(after.ok()) << after.faults.front();
            EXPECT_EQ(keys_of(after), as_walked(model));
            EXPECT_EQ(verified(idx), 0);
            stop();
        }
    }
}

// Node reads of the file that fail from the k-th on (0: none), with the
// positions asked for.
namespace reads {
int countdown = 0;
std::vector<uint64_t> seen;
uint32_t read_at(OsHandle h, void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    seen.push_back(pos);
    if (countdown != 0 && static_cast<int>(seen.size()) >= countdown) {
        *done = 0;
        return 5;
    }
    return plat_defaults().file.read_at(h, b, len, pos, done);
}
}  // namespace reads

// The delete that empties the last leaf under an upper node also takes that
// node out, which links its left neighbour past it: that neighbour is found
// and read before the delete changes anything. A failed read anywhere is
// either one before the first change (the index whole, all keys, not marked
// for rebuild) or one after it (the index marked for rebuild); a failed read
// of that left neighbour is always of the first kind.
TEST_F(LoadedTreeDeletes, AReadFailingBeforeTheFirstChangeLeavesTheIndexAsItWas)
{
    begin(128, 6);
    LoadShape s;
    s.node = 128;
    s.key_len = 4;
    const int16_t idx = create(s);
    ASSERT_GE(idx, 0);
    const auto keys = keys_for(400, 7);
    ASSERT_EQ(load_all(idx, keys), 0) << inst().uerr_cod;
    // the root's second child and the one before it
    FCB* f = fcb(idx);
    inst().high_word = 0;
    const uint32_t root_low = kvrootnode(f);
    NodeBuffer* root = kvgetnod(kNodeNoMarks, inst().high_word, root_low, f);
    inst().high_word = 0;
    ASSERT_NE(root, nullptr);
    ASSERT_GE(root->hdr.nodsiz, 3);
    OffsetPair first{};
    OffsetPair second{};
    ASSERT_EQ(kvchildnode(&first.low, &first.high, root, 1), 0);
    ASSERT_EQ(kvchildnode(&second.low, &second.high, root, 2), 0);
    // the keys under the second child: its leaves' keys
    std::vector<size_t> under;
    NodeBuffer* upper = kvgetnod(kNodeNoMarks, second.high, second.low, f);
    ASSERT_NE(upper, nullptr);
    const uint8_t* last = kvkeyptr(upper, upper->hdr.nodsiz);
    ASSERT_NE(last, nullptr);
    const Key top(last, last + s.key_len);
    const uint8_t* before = kvkeyptr(root, 1);
    ASSERT_NE(before, nullptr);
    const Key bottom(before, before + s.key_len);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].first > bottom && keys[i].first <= top) under.push_back(i);
    }
    ASSERT_GT(under.size(), 2u);
    std::map<Key, uint64_t> model;
    for (const auto& [k, pos] : keys) model[k] = pos;
    for (size_t i = 0; i + 1 < under.size(); ++i) {
        const auto& [k, pos] = keys[under[i]];
        ASSERT_EQ(del(idx, k, pos), 0) << inst().uerr_cod;
        model.erase(k);
    }
    const std::string name = f->name;
    ASSERT_EQ(CLOSEFILE(idx, 0), 0);
    std::string image;
    {
        std::ifstream in(name, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto& [target, target_pos] = keys[under.back()];

    bool left_read_failed = false;
    int unchanged = 0;
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        {
            std::ofstream out(name, std::ios::binary | std::ios::trunc);
            out.write(image.data(), static_cast<std::streamsize>(image.size()));
        }
        ASSERT_EQ(OPENFILE(idx, name.c_str(), 0), 0) << inst().uerr_cod;
        int16_t rc = 0;
        {
            SeamGuard guard;
            reads::seen.clear();
            reads::countdown = k;
            plat().file.read_at = reads::read_at;
            rc = del(idx, target, target_pos);
            reads::countdown = 0;
        }
        if (rc == 0) {
            ASSERT_EQ(CLOSEFILE(idx, 0), 0);
            break;
        }
        ASSERT_LE(k, 200);
        const uint64_t failed = reads::seen.back();
        const bool is_marked = fcb_physical(fcb(idx))->hdr[hdroff::kUpdFlag] == 'R';
        const treewalk::Result r = walk(idx);
        const bool whole = r.ok() && keys_of(r) == as_walked(model);
        EXPECT_TRUE(whole != is_marked) << "read of " << failed << " failed: whole " << whole << ", marked "
                                        << is_marked;
        if (failed == join(first)) {
            left_read_failed = true;
            EXPECT_TRUE(whole && !is_marked) << "the left neighbour's read failed after a change";
        }
        unchanged += whole ? 1 : 0;
        ASSERT_EQ(CLOSEFILE(idx, 0), 0);
    }
    EXPECT_TRUE(left_read_failed);
    EXPECT_GT(unchanged, 0);
}

}  // namespace
