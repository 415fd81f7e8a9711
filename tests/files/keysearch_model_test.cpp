// Every key search and step against a std::map model, on trees of every
// layout laid out by the index builder: plain and compressed keys, unique
// and duplicates indexes, 4- and 8-byte positions, several levels, leaves
// reached only through right links, empty leaves, shuffled node positions,
// and current positions made stale so that the steps fall back to a search.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "key_layouts.h"
#include "keysearch_fixture.h"

namespace {

using idxbuild::Geometry;
using idxbuild::TreeSpec;
using keylayouts::geometry;
using keylayouts::Layout;

struct Shape {
    const char* name;
    uint32_t keys;
    uint32_t leaf_fill;
    uint32_t fanout;
    uint32_t unlinked_leaf_every;
    uint32_t unlinked_upper_every;
    uint32_t empty_leaf_every;
    uint32_t empty_leaf_run;
    bool empty_first;
    bool empty_last;
    uint32_t shuffle;
    uint32_t buffers;
};

const Shape kShapes[] = {
    {"full", 1500, 0, 0, 0, 0, 0, 1, false, false, 0, 64},
    {"deep", 600, 3, 3, 0, 0, 0, 1, false, false, 7, 8},
    {"moveright", 900, 5, 4, 3, 2, 0, 1, false, false, 3, 3},
    {"empties", 700, 4, 5, 0, 0, 2, 3, true, true, 11, 5},
    {"everything", 1200, 6, 3, 4, 3, 3, 2, true, true, 5, 3},
    {"one leaf", 2, 0, 0, 0, 0, 0, 1, false, false, 0, 3},
};

// Keys over a small alphabet with runs of pad bytes at the end, so that
// neighbours share prefixes and pads (what compression works on); a
// duplicates index repeats values and tells them apart by the position tail.
class KeySource {
public:
    KeySource(const Geometry& g, uint32_t seed) : g_(g), rng_(seed) {}

    Key value() { return keylayouts::make_value(g_, rng_); }
    uint64_t position() { return keylayouts::make_position(g_, rng_); }
    Key with_position(Key k, uint64_t p) const { return keylayouts::with_tail(g_, std::move(k), p); }
    // A search target: a stored key, a near miss, or one of the ends.
    Key target(const std::map<Key, uint64_t>& keys)
    {
        const uint32_t pick = rng_() % 10;
        if (pick < 5 && !keys.empty()) {
            auto it = keys.begin();
            std::advance(it, rng_() % keys.size());
            Key k = it->first;
            if (pick == 4) k[g_.key_len - 1] ^= 1;   // a neighbour that may not exist
            return k;
        }
        if (pick == 5) return Key(g_.key_len, 0x00);
        if (pick == 6) return Key(g_.key_len, 0xFF);
        return with_position(value(), position());
    }
    std::mt19937& rng() { return rng_; }
    const Geometry& geometry() const { return g_; }

private:
    Geometry g_;
    std::mt19937 rng_;
};

// Distinct random keys of the layout (as many as the shape asks, at most
// `most`) and the tree of the shape laid out from them.
TreeSpec shaped_tree(const Shape& sh, KeySource& src, std::map<Key, uint64_t>& keys, uint32_t most = ~0u)
{
    TreeSpec spec;
    spec.g = src.geometry();
    while (keys.size() < std::min(sh.keys, most)) {
        const uint64_t p = src.position();
        keys.emplace(src.with_position(src.value(), p), p);
    }
    for (const auto& [k, p] : keys) {
        spec.keys.push_back(k);
        spec.positions.push_back(p);
    }
    spec.leaf_fill = sh.leaf_fill;
    spec.fanout = sh.fanout;
    spec.unlinked_leaf_every = sh.unlinked_leaf_every;
    spec.unlinked_upper_every = sh.unlinked_upper_every;
    spec.empty_leaf_every = sh.empty_leaf_every;
    spec.empty_leaf_run = sh.empty_leaf_run;
    spec.empty_first_leaf = sh.empty_first;
    spec.empty_last_leaf = sh.empty_last;
    spec.shuffle_seed = sh.shuffle;
    return spec;
}

class KeySearchModel : public KeySearchTest,
                       public ::testing::WithParamInterface<std::tuple<Layout, Shape>> {};

TEST_P(KeySearchModel, AgreesWithMap)
{
    const Layout& l = std::get<0>(GetParam());
    const Shape& sh = std::get<1>(GetParam());
    begin(sh.buffers, std::max<uint32_t>(2048, l.node_size));
    KeySource src(geometry(l), 17 + sh.keys);
    KeyModel m;
    TreeSpec spec = shaped_tree(sh, src, m.keys);
    spec.deleted_nodes = 2;
    // a node of another index member: a current position there is refused
    // quietly (69) and the step falls back to a search
    idxbuild::Tree t = idxbuild::build_tree(spec);
    idxbuild::Node foreign;
    foreign.pos = t.header.numrec + 1;
    foreign.member = 3;
    FCB* f = open_tree(spec, &t, {foreign});
    ASSERT_NE(f, nullptr);
    const uint32_t k = spec.g.key_len;
    m.cur.assign(k, 0);   // the key images start zero-filled

    std::vector<uint64_t> stale = t.deleted;
    stale.push_back(foreign.pos);
    stale.insert(stale.end(), t.leaves.begin(), t.leaves.end());

    std::map<uint64_t, const idxbuild::Node*> node_at;
    for (const auto& n : t.nodes) node_at[n.pos] = &n;
    auto leaf_key = [&](uint64_t at, int32_t slot) -> std::optional<Key> {
        auto n = node_at.find(at);
        if (n == node_at.end() || !n->second->leaf || slot < 1 ||
            slot > static_cast<int32_t>(n->second->entries.size()))
            return std::nullopt;
        return n->second->entries[slot - 1].key;
    };
    // where an equal search ends without a hit: the first leaf of the chain
    // whose high key is not below the target, at its first key not below the
    // target (count + 1 past them; 0 in an empty leaf)
    auto miss_place = [&](const Key& target) -> std::pair<uint64_t, int32_t> {
        for (uint64_t at : t.leaves) {
            const idxbuild::Node& n = *node_at.at(at);
            if (n.high_key < target) continue;
            if (n.entries.empty()) return {at, 0};
            int32_t slot = 1;
            while (slot <= static_cast<int32_t>(n.entries.size()) && n.entries[slot - 1].key < target) ++slot;
            return {at, slot};
        }
        return {0, 0};
    };

    auto& rng = src.rng();
    const std::string names[] = {"EQLKEY", "GRTEQKEY", "GRTKEY", "LESEQKEY", "LESKEY", "FRSKEY", "LSTKEY", "NXTKEY", "PRVKEY"};
    for (int step = 0; step < 3000; ++step) {
        const int op = step % 7 == 0 ? static_cast<int>(rng() % 7) : 7 + static_cast<int>(rng() % 2);
        const Key target = src.target(m.keys);
        Key out(k, 0xEE);
        uint32_t low = 0;
        std::optional<KeyModel::It> want;
        switch (op) {
        case 0: low = EQLKEY(1, target.data()); want = m.eql(target); break;
        case 1: low = GRTEQKEY(1, target.data(), out.data()); want = m.grteq(target); break;
        case 2: low = GRTKEY(1, target.data(), out.data()); want = m.grt(target); break;
        case 3: low = LESEQKEY(1, target.data(), out.data()); want = m.leseq(target); break;
        case 4: low = LESKEY(1, target.data(), out.data()); want = m.les(target); break;
        case 5: low = FRSKEY(1, out.data()); want = m.frs(); break;
        case 6: low = LSTKEY(1, out.data()); want = m.lst(); break;
        case 7: low = NXTKEY(1, out.data()); want = m.nxt(); break;
        default: low = PRVKEY(1, out.data()); want = m.prv(); break;
        }
        const uint64_t pos = got(low);
        SCOPED_TRACE(names[op] + " at step " + std::to_string(step));
        ASSERT_EQ(inst().uerr_cod, 0);
        if (!want) {
            ASSERT_EQ(pos, 0u);
            if (op != 0) {
                ASSERT_EQ(out, Key(k, 0xEE));   // no key copied out
            }
        } else {
            ASSERT_EQ(pos, (*want)->second);
            if (op != 0) {
                ASSERT_EQ(out, (*want)->first);
            }
        }
        if (m.has_pos) {
            ASSERT_EQ(Key(f->curkey, f->curkey + k), m.cur);
        }
        // the search state the value searches leave: the last leaf and the
        // found slot hold the key found, which also becomes the current key
        // position; an equal search that misses keeps where it ended
        const uint64_t last_leaf = (static_cast<uint64_t>(inst().key_leaf_high) << 32) | inst().key_leaf_low;
        const uint64_t cur_leaf = (static_cast<uint64_t>(f->curleaf_high) << 32) | f->curleaf_low;
        if (op <= 4 && want) {
            ASSERT_EQ(leaf_key(last_leaf, inst().key_found_slot), (*want)->first);
            ASSERT_EQ(cur_leaf, last_leaf);
            ASSERT_EQ(f->curslot, inst().key_found_slot);
        } else if (op == 0 && !m.keys.empty()) {
            const auto [at, slot] = miss_place(target);
            ASSERT_EQ(cur_leaf, at);
            ASSERT_EQ(f->curslot, slot);
        } else if (op == 3 || op == 4) {
            ASSERT_EQ(inst().key_found_slot, -2);   // the step before ran off the index
        }
        // now and then the remembered position goes stale: a wrong slot, a
        // deleted node, another member's node or another leaf
        if (rng() % 9 == 0 && m.has_pos) {
            if (rng() % 2) {
                f->curslot = static_cast<int32_t>(rng() % 8);
            } else {
                const uint64_t at = stale[rng() % stale.size()];
                f->curleaf_low = static_cast<uint32_t>(at);
                f->curleaf_high = static_cast<uint32_t>(at >> 32);
            }
        }
    }
    EXPECT_EQ(hdr_updflag(f), 0) << "nothing was reported as corrupt";
}

// A whole walk each way crosses every leaf, empty ones included, and stops
// at both ends with the position kept on the end key.
TEST_P(KeySearchModel, FullWalksBothWays)
{
    const Layout& l = std::get<0>(GetParam());
    const Shape& sh = std::get<1>(GetParam());
    begin(sh.buffers, std::max<uint32_t>(2048, l.node_size));
    KeySource src(geometry(l), 5 + sh.keys);
    std::map<Key, uint64_t> keys;
    const TreeSpec spec = shaped_tree(sh, src, keys);
    FCB* f = open_tree(spec);
    ASSERT_NE(f, nullptr);
    const uint32_t k = spec.g.key_len;
    Key out(k);

    auto it = keys.begin();
    ASSERT_EQ(got(FRSKEY(1, out.data())), it->second);
    ASSERT_EQ(out, it->first);
    for (++it; it != keys.end(); ++it) {
        ASSERT_EQ(got(NXTKEY(1, out.data())), it->second);
        ASSERT_EQ(out, it->first);
    }
    EXPECT_EQ(got(NXTKEY(1, out.data())), 0u);
    EXPECT_EQ(inst().uerr_cod, 0);
    if (keys.size() > 1) {
        EXPECT_EQ(got(PRVKEY(1, out.data())), std::prev(keys.end(), 2)->second);
    }

    auto rit = keys.rbegin();
    ASSERT_EQ(got(LSTKEY(1, out.data())), rit->second);
    ASSERT_EQ(out, rit->first);
    for (++rit; rit != keys.rend(); ++rit) {
        ASSERT_EQ(got(PRVKEY(1, out.data())), rit->second);
        ASSERT_EQ(out, rit->first);
    }
    EXPECT_EQ(got(PRVKEY(1, out.data())), 0u);
    EXPECT_EQ(inst().uerr_cod, 0);
    if (keys.size() > 1) {
        EXPECT_EQ(got(NXTKEY(1, out.data())), std::next(keys.begin())->second);
    }
}

// The search state one node search leaves (found slot, the target against
// the key there and against the key before it, and that key's trailing pad
// length), worked out from the node's key list, in every mode and with the
// cursor of a compressed node wherever the searches before left it.
TEST_P(KeySearchModel, NodeSearchLeavesTheSearchState)
{
    const Layout& l = std::get<0>(GetParam());
    const Shape& sh = std::get<1>(GetParam());
    begin(sh.buffers, std::max<uint32_t>(2048, l.node_size));
    KeySource src(geometry(l), 29 + sh.keys);
    std::map<Key, uint64_t> keys;
    const TreeSpec spec = shaped_tree(sh, src, keys, 400);
    idxbuild::Tree t;
    FCB* f = open_tree(spec, &t);
    ASSERT_NE(f, nullptr);
    const Geometry& g = spec.g;
    const uint32_t k = g.key_len;
    const uint32_t part = k - (g.dup ? g.ptr() : 0);
    const bool compressed = (g.key_flags & 0xC) != 0;

    auto cmp = [&](const Key& a, const Key& b) {
        for (uint32_t i = 0; i < k; ++i) {
            if (a[i] != b[i]) return (a[i] > b[i] ? 1 : -1) * static_cast<int32_t>(std::min<uint32_t>(i + 1, 256));
        }
        return 0;
    };
    // the pad bytes an entry leaves out (what the node's counts say)
    auto trail = [&](const std::vector<idxbuild::Entry>& es, size_t i) {
        if (!(g.key_flags & 0x8)) return 0u;
        uint32_t lead = 0;
        if ((g.key_flags & 0x4) && i > 0) {
            while (lead < part && es[i - 1].key[lead] == es[i].key[lead]) ++lead;
            lead = std::min<uint32_t>(lead / g.unit, 255) * g.unit;
        }
        uint32_t pads = 0;
        while (pads < part - lead && es[i].key[part - 1 - pads] == g.pad) ++pads;
        return std::min<uint32_t>(pads / g.unit, 255) * g.unit;
    };

    auto& rng = src.rng();
    for (const idxbuild::Node& n : t.nodes) {
        if (n.predsr == 0xFFFFFFFFu || n.predsr == ~0ull) continue;   // deleted
        NodeBuffer* b = kvgetnod(0, static_cast<uint32_t>(n.pos >> 32), static_cast<uint32_t>(n.pos), f);
        ASSERT_NE(b, nullptr);
        const auto& es = n.entries;
        const int32_t count = static_cast<int32_t>(es.size());
        const bool has_right = n.sucesr != 0;
        const Key high = n.high_key.empty() ? Key(k, 0xFF) : n.high_key;
        std::vector<Key> targets = {Key(k, 0x00), Key(k, 0xFF), high};
        for (const auto& e : es) {
            targets.push_back(e.key);
            Key near = e.key;
            near[k - 1] ^= 1;
            targets.push_back(near);
        }
        for (int i = 0; i < 6; ++i) targets.push_back(src.target(keys));
        std::shuffle(targets.begin(), targets.end(), rng);
        for (const Key& tg : targets) {
            for (uint8_t mode : n.leaf ? std::vector<uint8_t>{'E', 'S', 'L'} : std::vector<uint8_t>{'L'}) {
                SCOPED_TRACE(std::string("node ") + std::to_string(n.pos) + " mode " + char(mode));
                int32_t want = 0, slot = 0, tky = 0, tkp = 0;
                int32_t prev = -1;   // the slot before the found one whose pad length counts
                int32_t i = 1;
                while (i <= count && cmp(tg, es[i - 1].key) > 0) ++i;
                if ((n.leaf && has_right && (cmp(tg, high) > 0 || (mode == 'S' && count == 0))) ||
                    (!n.leaf && !compressed && count > 0 && cmp(tg, es[count - 1].key) > 0)) {
                    want = kNodeMoveRight, tky = 1;
                } else if (count == 0) {
                    want = kNodeNotHere, tky = -1;
                } else if (i <= count) {
                    slot = i;
                    tky = cmp(tg, es[i - 1].key);
                    want = mode == 'E' && tky < 0 ? kNodeNotHere : i;
                    tkp = i > 1 ? cmp(tg, es[i - 2].key) : 0;
                    prev = i - 1;
                } else if ((mode == 'S' && has_right) || (compressed && !n.leaf)) {
                    want = kNodeMoveRight, tky = 1;
                } else {
                    want = kNodeNotHere, slot = count + 1;
                    tky = tkp = cmp(tg, es[count - 1].key);
                    prev = count;
                }
                ASSERT_EQ(kvnodesearch(b, tg.data(), mode, 0), want);
                ASSERT_EQ(inst().key_found_slot, slot);
                ASSERT_EQ(inst().kv_tky, tky);
                if (tky == 0 || want == kNodeMoveRight) continue;
                ASSERT_EQ(inst().kv_tkp, tkp);
                if (compressed && tkp > 0) {
                    ASSERT_EQ(inst().key_prev_trail, static_cast<int32_t>(trail(es, prev - 1)));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeySearchModel,
                         ::testing::Combine(::testing::ValuesIn(keylayouts::layouts_except({"smallest", "big"})),
                                            ::testing::ValuesIn(kShapes)),
                         [](const auto& info) {
                             std::string n = std::string(std::get<0>(info.param).name) + "_" +
                                             std::get<1>(info.param).name;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

}  // namespace
