// The node pool's lookup remembers in each bucket head the buffer found
// through it last, and the key steps continue from it. The same random run
// of adds, deletes, searches and steps is made twice: once as it is, once
// with every bucket's memory forgotten before each call, so that every
// lookup walks its chain. Both runs give the same result for every call
// (position, key, error code), the std::map model's result where the model
// knows it, and end with the same hit and request counters, the same LRU
// order of buffers and the same bytes on disk. A few node buffers make the
// pool give buffers other nodes all the time.
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "files/keydelete.h"
#include "files/pagecache.h"
#include "key_layouts.h"
#include "keyinsert_fixture.h"

namespace {

using keylayouts::geometry;
using keylayouts::Layout;
using keylayouts::make_position;
using keylayouts::make_value;
using keylayouts::with_tail;

struct Trace {
    std::vector<std::tuple<int, uint64_t, Key, uint16_t>> calls;   // op, position, key out, uerr_cod
    uint32_t hits = 0;
    uint32_t requests = 0;
    std::vector<std::tuple<int32_t, uint32_t, uint32_t>> lru;      // file number and position, oldest first
    std::string bytes;
};

struct Case {
    const char* layout;
    uint32_t buffers;
};

class NodeLookup : public KeyInsertTest, public ::testing::WithParamInterface<Case> {
protected:
    const Layout& layout() const
    {
        for (const Layout& l : keylayouts::kLayouts)
            if (std::strcmp(l.name, GetParam().layout) == 0) return l;
        return keylayouts::kLayouts[0];
    }

    void forget_memos()
    {
        for (uint32_t i = 0; i < inst().node_buckets; ++i) inst().node_heads[i]->owner = nullptr;
    }

    // The run; general: every lookup walks its chain.
    Trace trace(bool general)
    {
        Trace out;
        const Layout& l = layout();
        const idxbuild::Geometry g = geometry(l);
        begin(GetParam().buffers, l.node_size);
        FCB* f = created_index(g);
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return out;
        std::mt19937 rng(1234 + l.key_len);
        std::map<Key, uint64_t> model;
        // the model's current key, while it is known (after a found key)
        bool known = false;
        Key cur;
        Key key(g.key_len);
        auto pos = [&](uint32_t low) { return (static_cast<uint64_t>(inst().high_word) << 32) | low; };
        auto note = [&](int op, uint32_t low) {
            out.calls.emplace_back(op, pos(low), key, inst().uerr_cod);
        };
        // a found key of the model: checked, and the current key from then on
        auto expect_key = [&](std::map<Key, uint64_t>::const_iterator it, uint32_t low, const char* what) {
            if (it == model.end()) {
                EXPECT_EQ(pos(low), 0u) << what;
                return;
            }
            EXPECT_EQ(pos(low), it->second) << what;
            EXPECT_EQ(key, it->first) << what;
            cur = it->first;
            known = true;
        };
        for (int op = 0; op < 3000 && !HasFailure(); ++op) {
            if (general) forget_memos();
            const uint32_t pick = rng() % 100;
            std::fill(key.begin(), key.end(), 0);
            if (pick < 30 || model.empty()) {
                const uint64_t p = make_position(g, rng);
                const Key k = with_tail(g, make_value(g, rng), p);
                const bool present = model.count(k) != 0;
                inst().high_word = static_cast<uint32_t>(p >> 32);
                const int16_t rc = iaddkey(1, k.data(), static_cast<uint32_t>(p), kAddIndexOnly);
                EXPECT_EQ(rc, present ? 2 : 0);
                if (!present) model.emplace(k, p);
                out.calls.emplace_back(1, p, k, rc);
            } else if (pick < 45) {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                inst().high_word = static_cast<uint32_t>(it->second >> 32);
                const int16_t rc = DELKEYPOS(1, it->first.data(), static_cast<uint32_t>(it->second));
                EXPECT_EQ(rc, 0);
                out.calls.emplace_back(2, it->second, it->first, rc);
                model.erase(it);
            } else if (pick < 55) {
                // a key of the model, or most likely none
                Key k = with_tail(g, make_value(g, rng), make_position(g, rng));
                if (rng() % 2) {
                    auto it = model.begin();
                    std::advance(it, rng() % model.size());
                    k = it->first;
                }
                const uint32_t low = EQLKEY(1, k.data());
                key = k;
                note(3, low);
                auto it = model.find(k);
                EXPECT_EQ(pos(low), it == model.end() ? 0u : it->second) << "EQLKEY";
                // a search that finds nothing leaves a position the model does not follow
                known = it != model.end();
                cur = k;
            } else if (pick < 62) {
                const Key k = with_tail(g, make_value(g, rng), make_position(g, rng));
                const uint32_t low = GRTEQKEY(1, k.data(), key.data());
                note(4, low);
                expect_key(model.lower_bound(k), low, "GRTEQKEY");
                if (low == 0) known = false;
            } else if (pick < 65) {
                const bool first = rng() % 2;
                const uint32_t low = first ? FRSKEY(1, key.data()) : LSTKEY(1, key.data());
                note(first ? 5 : 6, low);
                expect_key(first ? model.begin() : std::prev(model.end()), low, first ? "FRSKEY" : "LSTKEY");
            } else {
                // a few steps one way
                const bool next = rng() % 2;
                const int steps = 1 + rng() % 12;
                for (int s = 0; s < steps; ++s) {
                    if (general) forget_memos();
                    std::fill(key.begin(), key.end(), 0);
                    const uint32_t low = next ? NXTKEY(1, key.data()) : PRVKEY(1, key.data());
                    note(next ? 7 : 8, low);
                    if (!known) continue;
                    auto it = next ? model.upper_bound(cur) : model.lower_bound(cur);
                    if (!next) it = it == model.begin() ? model.end() : std::prev(it);
                    if (it == model.end()) {
                        EXPECT_EQ(pos(low), 0u) << (next ? "NXTKEY" : "PRVKEY") << " past the end";
                        continue;   // the position stays on the last key
                    }
                    expect_key(it, low, next ? "NXTKEY" : "PRVKEY");
                }
            }
        }
        // every buffer holding a node is in the bucket the page cache's rule gives
        for (NodeBuffer* b = inst().node_buffer_chain; b != nullptr; b = b->next) {
            if (b->filno == -1) continue;
            KvLink* head = kvcachebucket(b->filno, b->pos_high, b->pos_low, inst().node_heads, inst().node_buckets,
                                         inst().node_page_shift);
            bool found = false;
            for (KvLink* l = head->next; l != head && !found; l = l->next) found = l == &b->hash;
            EXPECT_TRUE(found) << "node " << b->pos_low << " of file " << b->filno;
        }
        out.hits = inst().node_hits;
        out.requests = inst().node_requests;
        for (KvLink* k = inst().node_lru->next; k != inst().node_lru; k = k->next) {
            const auto* b = static_cast<const NodeBuffer*>(k->owner);
            out.lru.emplace_back(b->filno, b->pos_high, b->pos_low);
        }
        out.bytes = flush(f);
        // the file's identity and times differ from one create to the next
        for (int at : {hdroff::kFileId, hdroff::kFileId2, hdroff::kCreateTime, hdroff::kCloseTime})
            out.bytes.replace(static_cast<size_t>(at), 4, 4, '\0');
        EXPECT_EQ(CLOSEFILE(1, 0), 0);
        return out;
    }
};

TEST_P(NodeLookup, RememberedBuffersGiveWhatTheChainWalkGives)
{
    const Trace fast = trace(false);
    ASSERT_FALSE(HasFailure());
    const Trace walked = trace(true);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(fast.calls.size(), walked.calls.size());
    for (size_t i = 0; i < fast.calls.size(); ++i) ASSERT_EQ(fast.calls[i], walked.calls[i]) << "call " << i;
    EXPECT_EQ(fast.hits, walked.hits);
    EXPECT_EQ(fast.requests, walked.requests);
    EXPECT_GT(fast.hits, 0u);
    if (GetParam().buffers < 16) {
        EXPECT_LT(fast.hits, fast.requests) << "the pool never gave a buffer another node";
    }
    EXPECT_EQ(fast.lru, walked.lru);
    ASSERT_EQ(fast.bytes.size(), walked.bytes.size());
    size_t at = 0;
    while (at < fast.bytes.size() && fast.bytes[at] == walked.bytes[at]) ++at;
    EXPECT_EQ(at, fast.bytes.size()) << "the files differ from byte " << at;
}

// The bucket rule's shortcut remainder (a mask for a power of two) equals
// the remainder, for the node pool and the page cache alike.
TEST(NodeBucketRule, ShortcutRemainderEqualsTheRemainder)
{
    std::mt19937 rng(5);
    for (const uint32_t d : {1u, 2u, 3u, 7u, 1024u, 2048u, 2049u, 65535u, 65536u, 1000003u, 0x7FFFFFFFu, 0x80000000u,
                             0xFFFFFFFEu, 0xFFFFFFFFu}) {
        std::vector<uint32_t> values = {0, 1, d - 1, d, d + 1, 2 * d - 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu,
                                        0xFFFFFFFFu};
        for (int i = 0; i < 20000; ++i) values.push_back(static_cast<uint32_t>(rng()));
        // shift 0 and file number 0: the key is the value itself
        for (const uint32_t v : values) ASSERT_EQ(kvcachebucketindex(0, v, d, 0), v % d) << v << " % " << d;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, NodeLookup,
                         ::testing::Values(Case{"plain", 4}, Case{"plain", 64}, Case{"plain8", 6},
                                           Case{"dup", 5}, Case{"both", 8}, Case{"dupboth", 40},
                                           Case{"longunits", 12}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.layout) + "_" + std::to_string(i.param.buffers);
                         });

}  // namespace
