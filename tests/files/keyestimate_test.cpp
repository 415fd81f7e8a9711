// The estimates and exact counts over key values: RNGENT and ORDKEY against
// a model of the entries under random adds and deletes; FRCKEY against the
// slot rule worked out over the laid-out tree (the builder's nodes, not the
// engine's); KeyPermille and KEYSBETWEEN against their formulas and the true
// positions of keys; and the refusals.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "files/keystats.h"
#include "keyinsert_fixture.h"
#include "keystats_fixture.h"

namespace {

uint64_t pos_of(uint32_t low, EngineInstanceState& inst)
{
    const uint64_t v = (uint64_t{inst.high_word} << 32) | low;
    inst.high_word = 0;
    return v;
}

// ---- RNGENT and ORDKEY against the model ----------------------------------

class KeyRangeModel : public KeyStatsTest {};

TEST_F(KeyRangeModel, RngentAndOrdkeyAgreeWithTheModel)
{
    for (const int16_t kind : {int16_t{0}, int16_t{3}}) {
        SCOPED_TRACE(kind == 0 ? "unique" : "duplicates");
        ASSERT_NE(create(kind, 12, kind == 3 ? 0xC : 0, kind == 0 ? "u.idx" : "d.idx"), nullptr);
        model_ = {};
        std::mt19937 rng(99 + kind);
        std::vector<Part> pool;
        for (int i = 0; i < 300; ++i) pool.push_back(random_part(rng));
        uint32_t next = 1;
        for (int op = 0; op < 4000; ++op) {
            if (model_.size() > 1 && rng() % 10 < 3) {
                const auto [p, pos] = pick(rng);
                ASSERT_EQ(del(p, pos), 0);
            } else {
                const Part& p = pool[rng() % pool.size()];
                if (!dup_ && model_.entries.count(p)) continue;
                ASSERT_EQ(add(p, 16 * next++), 0);
            }
        }
        // the full keys in order
        std::vector<std::pair<Part, uint32_t>> keys;
        for (const auto& [p, s] : model_.entries) {
            for (uint32_t pos : s) keys.emplace_back(full_key(p, pos), pos);
        }
        std::sort(keys.begin(), keys.end());
        const size_t k = keys.front().first.size();
        auto lower = [&](const Part& t) {
            return static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), std::make_pair(t, 0u),
                                                        [](const auto& a, const auto& b) { return a.first < b.first; }) -
                                       keys.begin());
        };
        auto upper = [&](const Part& t) {
            return static_cast<size_t>(std::upper_bound(keys.begin(), keys.end(), std::make_pair(t, 0u),
                                                        [](const auto& a, const auto& b) { return a.first < b.first; }) -
                                       keys.begin());
        };
        // bounds: existing keys, key parts with low and high tails, random
        auto bound = [&]() {
            switch (rng() % 3) {
            case 0: return keys[rng() % keys.size()].first;
            case 1: {
                Part b = full_key(pool[rng() % pool.size()], 0);
                if (rng() % 2) std::fill(b.begin() + 12, b.end(), 0xFF);
                return b;
            }
            default: {
                Part b = random_part(rng);
                b.resize(k, static_cast<uint8_t>(rng()));
                return b;
            }
            }
        };
        std::vector<uint8_t> out(k);
        for (int q = 0; q < 300; ++q) {
            Part lo = bound();
            Part hi = bound();
            const bool open_low = q % 17 == 0;
            const bool open_high = q % 13 == 0;
            const size_t from = open_low ? 0 : lower(lo);
            const size_t to = open_high ? keys.size() : upper(hi);
            const uint64_t want = to > from ? to - from : 0;
            const uint32_t got = RNGENT(kIdx, open_low ? nullptr : lo.data(), open_high ? nullptr : hi.data());
            ASSERT_EQ(pos_of(got, inst()), want) << "query " << q;
            ASSERT_EQ(inst().uerr_cod, 0);

            // ORDKEY: n places after the first key not below lo
            const uint32_t n = rng() % 3 == 0 ? rng() % 400 : rng() % 4;
            const size_t at = lower(lo) + n;
            const uint32_t low = ORDKEY(kIdx, lo.data(), static_cast<int32_t>(n), out.data());
            if (at >= keys.size()) {
                ASSERT_EQ(pos_of(low, inst()), 0u) << "query " << q;
                continue;
            }
            ASSERT_EQ(pos_of(low, inst()), keys[at].second) << "query " << q;
            ASSERT_EQ(out, keys[at].first);
            // ORDKEY made it the current key: the next key follows it
            const uint32_t after = NXTKEY(kIdx, out.data());
            if (at + 1 < keys.size()) {
                ASSERT_EQ(pos_of(after, inst()), keys[at + 1].second);
            } else {
                ASSERT_EQ(pos_of(after, inst()), 0u);
            }
        }
        // edge cases: both open gives the entry count, a present key alone
        // gives 1 in a unique index, a low key above the high key gives 0
        EXPECT_EQ(pos_of(RNGENT(kIdx, nullptr, nullptr), inst()), keys.size());
        const Part& one = keys[keys.size() / 2].first;
        EXPECT_EQ(pos_of(RNGENT(kIdx, one.data(), one.data()), inst()), 1u);
        EXPECT_EQ(pos_of(RNGENT(kIdx, keys.back().first.data(), keys.front().first.data()), inst()), 0u);
        EXPECT_EQ(inst().uerr_cod, 0);
        ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
    }
}

// ---- FRCKEY over laid-out trees ---------------------------------------------

class FractionTest : public KeyInsertTest {
protected:
    // The key the slot rule picks, worked out over the builder's nodes.
    static std::optional<idxbuild::Entry> slot_rule(const idxbuild::Tree& t, uint32_t permille)
    {
        auto node_at = [&](uint64_t pos) -> const idxbuild::Node& {
            return *std::find_if(t.nodes.begin(), t.nodes.end(), [&](const auto& n) { return n.pos == pos; });
        };
        uint64_t x = permille * 100ull;
        uint64_t pos = t.root;
        for (;;) {
            const idxbuild::Node& n = node_at(pos);
            const uint64_t c = n.entries.size();
            if (n.leaf && c == 0) {
                auto it = std::find(t.leaves.begin(), t.leaves.end(), pos);
                for (++it; it != t.leaves.end(); ++it) {
                    if (!node_at(*it).entries.empty()) return node_at(*it).entries.front();
                }
                return std::nullopt;   // the index's last key
            }
            const uint64_t w = 100000 / c;
            uint64_t slot = std::min((x + w - 1) / w, c);
            if (slot == 0) {
                slot = 1;
                x = 0;
            } else {
                x = std::min<uint64_t>((x - (slot - 1) * w) * c, 100000);
            }
            if (n.leaf) return n.entries[slot - 1];
            pos = n.entries[slot - 1].ptr;
        }
    }
};

TEST_F(FractionTest, FrckeyTakesTheSlotRulesKeyAndKeepsTheCurrentKey)
{
    struct Case {
        const char* what;
        uint32_t keys, leaf_fill, fanout, empty_every;
        bool empty_last;
    };
    const Case cases[] = {
        {"one leaf", 7, 0, 0, 0, false},
        {"uneven fill, three levels", 1000, 7, 5, 0, false},
        {"full nodes", 3000, 0, 0, 0, false},
        {"empty leaves between", 600, 9, 4, 3, false},
        {"an empty last leaf", 300, 11, 6, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin(4);
        idxbuild::TreeSpec spec = spec_of(c.keys, c.leaf_fill, c.fanout);
        spec.empty_leaf_every = c.empty_every;
        spec.empty_last_leaf = c.empty_last;
        idxbuild::Tree t;
        open_index(spec, &t);
        // a current key that FRCKEY must leave alone
        Key cur(8);
        ASSERT_NE(pos_of(GRTEQKEY(1, key_of(10 * (c.keys / 3)).data(), cur.data()), inst()), 0u);
        for (uint32_t f = 0; f <= 1000; f += (f < 20 || f > 980) ? 1 : 7) {
            Key out(8, 0);
            const uint64_t got = pos_of(FRCKEY(1, out.data(), static_cast<uint16_t>(f)), inst());
            const auto want = slot_rule(t, f);
            if (want) {
                ASSERT_EQ(out, want->key) << f;
                ASSERT_EQ(got, want->ptr) << f;
            } else {
                ASSERT_EQ(out, spec.keys.back()) << f;
                ASSERT_EQ(got, spec.positions.back()) << f;
            }
        }
        Key out(8);
        EXPECT_EQ(pos_of(FRCKEY(1, out.data(), 0), inst()), spec.positions.front());
        EXPECT_EQ(out, spec.keys.front());
        EXPECT_EQ(pos_of(FRCKEY(1, out.data(), 1000), inst()), spec.positions.back());
        EXPECT_EQ(out, spec.keys.back());
        EXPECT_EQ(pos_of(FRCKEY(1, out.data(), 1001), inst()), 0u);
        EXPECT_EQ(inst().uerr_cod, 60);
        EXPECT_EQ(pos_of(FRCKEYPCT(1, out.data(), 100), inst()), spec.positions.back());
        EXPECT_EQ(pos_of(FRCKEYPCT(1, out.data(), 101), inst()), 0u);
        EXPECT_EQ(inst().uerr_cod, 60);
        // the current key is where the search left it
        Key next(8);
        EXPECT_EQ(pos_of(NXTKEY(1, next.data()), inst()), spec.positions[c.keys / 3]);
    }
}

// KeyPermille bisects over FRCKEY; KEYSBETWEEN scales the entry count by the
// two positions. On evenly filled nodes the positions are the keys' true
// per-mille places within the reach of its steps (250, 125, ... 3, 1: they
// sum to 494, so a position lies within 6 of where the halving aims).
TEST_F(FractionTest, KeyPermilleAndKeysBetweenFollowTheirFormulas)
{
    const uint32_t n = 4000;
    idxbuild::TreeSpec spec = spec_of(n, 20, 10);   // 200 leaves, 20 upper nodes, 2 above
    open_index(spec);
    const uint64_t E = n;
    EXPECT_EQ(KeyPermille(1, 2, 417, key_of(10).data()), 417);   // a step below 3: the start
    for (const uint32_t i : {0u, 1u, 399u, 1000u, 2000u, 2777u, 3999u}) {
        SCOPED_TRACE(i);
        const Key k = key_of(10 * (i + 1));
        const int32_t p = KeyPermille(1, 500, 500, k.data());
        EXPECT_NEAR(p, static_cast<double>(i) * 1000 / n, 7.0);
        // one bound open: the other end of the index
        EXPECT_EQ(pos_of(KEYSBETWEEN(1, k.data(), nullptr), inst()), (E * (1000 - p) + E / 2) / 1000);
        EXPECT_EQ(pos_of(KEYSBETWEEN(1, nullptr, k.data()), inst()), (E * p + E / 2) / 1000);
    }
    const Key a = key_of(10 * 500);
    const Key b = key_of(10 * 3100);
    const int32_t pa = KeyPermille(1, 500, 500, a.data());
    const int32_t pb = KeyPermille(1, 500, 500, b.data());
    const uint64_t between = pos_of(KEYSBETWEEN(1, a.data(), b.data()), inst());
    EXPECT_EQ(between, (E * static_cast<uint64_t>(pb - pa) + E / 2) / 1000);
    EXPECT_EQ(pos_of(KEYSBETWEEN(1, b.data(), a.data()), inst()), between);   // the order does not matter
    EXPECT_NEAR(static_cast<double>(between), 2600.0, 2600 * 0.01);
    // both bounds open: E + E / 2000, the estimate's own rounding
    EXPECT_EQ(pos_of(KEYSBETWEEN(1, nullptr, nullptr), inst()), E + E / 2000);
    EXPECT_EQ(E + E / 2000, 4002u);
}

TEST_F(FractionTest, EmptyIndexGivesNothing)
{
    open_index(spec_of(0));
    Key out(8, 0x5A);
    EXPECT_EQ(pos_of(FRCKEY(1, out.data(), 500), inst()), 0u);
    EXPECT_EQ(pos_of(KEYSBETWEEN(1, nullptr, nullptr), inst()), 0u);
    EXPECT_EQ(pos_of(RNGENT(1, nullptr, nullptr), inst()), 0u);
    EXPECT_EQ(pos_of(ORDKEY(1, key_of(1).data(), 0, out.data()), inst()), 0u);
    EXPECT_EQ(inst().uerr_cod, 0);
}

// A leaf chain that runs into a deleted node is corrupt: the walks stop with
// 527 instead of counting on, and the index is marked for rebuild.
TEST_F(FractionTest, WalksStopAtADeletedNodeInTheLeafChain)
{
    idxbuild::TreeSpec spec = spec_of(400, 10, 0);
    spec.deleted_nodes = 1;
    shape_ = [](idxbuild::Tree& t) {
        for (auto& n : t.nodes) {
            if (n.pos == t.leaves[5]) n.sucesr = t.deleted.front();
        }
    };
    FCB* f = open_index(spec);
    Key out(8);
    EXPECT_EQ(pos_of(RNGENT(1, nullptr, nullptr), inst()), 0u);
    EXPECT_EQ(inst().uerr_cod, 527);
    EXPECT_EQ(pos_of(ORDKEY(1, key_of(10).data(), 300, out.data()), inst()), 0u);
    EXPECT_EQ(inst().uerr_cod, 527);
    EXPECT_EQ(f->hdr[hdroff::kUpdFlag], 'R');
    EXPECT_TRUE(log_has("Deleted node found in leaf chain in RNGENT..."));
    EXPECT_TRUE(log_has("Deleted node found in leaf chain in ORDKEY..."));
    // a range that ends before the break is counted
    EXPECT_EQ(pos_of(RNGENT(1, key_of(10).data(), key_of(100).data()), inst()), 10u);
}

TEST_F(FractionTest, Refusals)
{
    open_index(spec_of(50));
    ASSERT_EQ(CREATEDATFIL(2, path("r.dat").c_str(), 32, 0, 0), 0);
    Key out(8);
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint16_t code;
    };
    const Case cases[] = {
        {"FRCKEY on a data file", [&] { return FRCKEY(2, out.data(), 10); }, 48},
        {"RNGENT on a data file", [&] { return RNGENT(2, nullptr, nullptr); }, 48},
        {"ORDKEY on a data file", [&] { return ORDKEY(2, key_of(1).data(), 0, out.data()); }, 48},
        {"FRCKEY beyond 1000", [&] { return FRCKEY(1, out.data(), 65535); }, 60},
        {"FRCKEY of a free number", [&] { return FRCKEY(9, out.data(), 10); }, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inst().uerr_cod = 0;
        EXPECT_EQ(pos_of(c.call(), inst()), 0u);
        EXPECT_EQ(inst().uerr_cod, c.code);
    }
}

}  // namespace
