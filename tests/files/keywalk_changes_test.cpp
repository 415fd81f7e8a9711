// Steps from the current key while the tree changes under them: NXTKEY and
// PRVKEY walks interleaved with adds, deletions (the current key's too),
// searches that move the pool's buffers around, and a pool so small that
// the current leaf is often evicted and read again into another buffer.
// A step continues from the buffer its key came from only while that buffer
// still holds the current leaf; whichever way it goes, every answer must be
// the std::map model's (the key after or before the current key image),
// and the tree must check clean at the end.
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/keydelete.h"
#include "key_layouts.h"
#include "keyinsert_fixture.h"

namespace {

using keylayouts::geometry;
using keylayouts::Layout;
using keylayouts::make_position;
using keylayouts::make_value;
using keylayouts::with_tail;

struct Case {
    Layout layout;
    uint32_t buffers;   // node buffers of the pool
};

class KeyWalkChanges : public KeyInsertTest, public ::testing::WithParamInterface<Case> {};

TEST_P(KeyWalkChanges, StepsAgreeWithMapWhileTheTreeChanges)
{
    const Layout& l = GetParam().layout;
    begin(GetParam().buffers, l.node_size);
    idxbuild::TreeSpec spec;
    spec.g = geometry(l);
    const idxbuild::Geometry& g = spec.g;
    const uint32_t k = g.key_len;
    std::mt19937 rng(101 + l.key_len + GetParam().buffers);
    KeyModel m;
    while (m.keys.size() < 600) {
        const uint64_t p = make_position(g, rng);
        m.keys.emplace(with_tail(g, make_value(g, rng), p), p);
    }
    for (const auto& [key, pos] : m.keys) {
        spec.keys.push_back(key);
        spec.positions.push_back(pos);
    }
    FCB* f = open_index(spec);
    ASSERT_NE(f, nullptr);

    auto some_key = [&]() -> Key {
        auto it = m.keys.begin();
        std::advance(it, rng() % m.keys.size());
        return it->first;
    };
    Key out(k);
    ASSERT_EQ(got(FRSKEY(1, out.data())), m.frs().value()->second);
    uint32_t steps = 0;
    for (int i = 0; i < 6000; ++i) {
        const uint32_t op = rng() % 100;
        SCOPED_TRACE("operation " + std::to_string(i) + " kind " + std::to_string(op));
        if (op < 70) {
            // a run of steps one way
            const bool next = rng() % 3 != 0;
            for (uint32_t n = 1 + rng() % 12; n > 0; --n) {
                const uint64_t pos = got(next ? NXTKEY(1, out.data()) : PRVKEY(1, out.data()));
                const auto want = next ? m.nxt() : m.prv();
                ++steps;
                ASSERT_EQ(inst().uerr_cod, 0);
                if (!want) {
                    ASSERT_EQ(pos, 0u);
                    break;
                }
                ASSERT_EQ(pos, (*want)->second);
                ASSERT_EQ(out, (*want)->first);
            }
        } else if (op < 80) {
            // a new key, near the current one half of the time
            const uint64_t p = make_position(g, rng);
            Key key = with_tail(g, make_value(g, rng), p);
            if (rng() % 2 && m.has_pos) {
                key = m.cur;
                key[k - 1 - (g.dup ? g.ptr() : 0)] ^= 1;
                key = with_tail(g, key, p);
            }
            if (m.keys.count(key) != 0) continue;
            ASSERT_EQ(add(key, p), 0) << inst().uerr_cod;
            m.keys.emplace(key, p);
        } else if (op < 90) {
            // a deletion: the current key itself one time in three
            if (m.keys.size() < 50) continue;
            const Key key = rng() % 3 == 0 && m.has_pos && m.keys.count(m.cur) ? m.cur : some_key();
            const uint64_t p = m.keys.at(key);
            inst().high_word = static_cast<uint32_t>(p >> 32);
            ASSERT_EQ(DELKEYPOS(1, key.data(), static_cast<uint32_t>(p)), 0) << inst().uerr_cod;
            m.keys.erase(key);
        } else if (op < 97) {
            // a search elsewhere: other leaves come into the pool, and the
            // search's key becomes the current one
            const Key key = some_key();
            ASSERT_EQ(got(EQLKEY(1, key.data())), m.keys.at(key));
            m.eql(key);
        } else {
            const bool first = rng() % 2 != 0;
            ASSERT_EQ(got(first ? FRSKEY(1, out.data()) : LSTKEY(1, out.data())),
                      (first ? m.frs() : m.lst()).value()->second);
            ASSERT_EQ(out, m.cur);
        }
        if (m.has_pos) {
            ASSERT_EQ(Key(f->curkey, f->curkey + k), m.cur);
        }
    }
    EXPECT_GT(steps, 10000u);
    const treecheck::Result r = treecheck::check_index(flush(f));
    ASSERT_TRUE(r.ok()) << r.faults.front();
    ASSERT_EQ(r.keys.size(), m.keys.size());
    expect_walks(1, k, m.keys);
}

std::vector<Case> cases()
{
    std::vector<Case> out;
    for (const Layout& l : keylayouts::kLayouts) {
        const std::string n = l.name;
        if (n != "plain" && n != "dup8" && n != "both" && n != "trail100") continue;
        out.push_back({l, 5});     // the current leaf evicted all the time
        out.push_back({l, 64});    // the current leaf mostly kept
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyWalkChanges, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.layout.name) + "_" +
                                    std::to_string(info.param.buffers);
                         });

}  // namespace
