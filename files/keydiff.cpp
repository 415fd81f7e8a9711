// The key-difference probes of the distinct-key statistics: how the key at
// a node's cursor differs from its neighbour in the same node.
//
// Results: 0 when the key parts are equal; otherwise, in an index with
// prefix statistics, the 1-based position of the first differing byte
// (an uncompressed node compares the whole key, so keys of a duplicates
// index that differ only in their record positions give a position past
// the key part, and positions are capped at 256), and 1 in an index
// without them. The first entry of a node has no predecessor here: 1 in
// the index's first leaf, else a sampling draw decides between 0 and key
// part + 2; the last entry has no successor: 1.
//
// A compressed node is expanded through the node's own accessors, and the
// cursor is put back on its entry afterwards, so a caller's cursor (and the
// expansion area that goes with it) is what it was.
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/instance.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/keyinsert.h"
#include "files/keysearch.h"
#include "files/nodepool.h"

namespace {

struct KeyShape {
    uint32_t key_len;    // K
    uint32_t part;       // P: K less the record position of a duplicates index
    int32_t prefixes;    // ns
};

KeyShape shape_of(const NodeBuffer* b)
{
    const FCB* f = b->fcb;
    const auto k = static_cast<uint32_t>(b->keylen);
    const uint32_t p = b->huge ? 8 : 4;
    return {k, f->dupflag == 1 && k >= p ? k - p : k, static_cast<int32_t>(xget32(f, xhdroff::kStat164))};
}

int32_t first_difference(const uint8_t* a, const uint8_t* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int32_t>(i + 1);
    }
    return 0;
}

// Entries `earlier` and `earlier + 1` of the node compared.
int32_t compare_neighbours(NodeBuffer* b, int32_t earlier)
{
    const KeyShape s = shape_of(b);
    if (b->cmpflags == 0) {
        const uint32_t ptr = (b->layout & 0x1) ? (b->huge ? 8 : 4) : 0;
        const uint32_t len = s.key_len + ptr;
        const uint8_t* a = b->keyarea + static_cast<size_t>(earlier - 1) * len + ptr;
        const uint8_t* c = a + len;
        if (s.prefixes > 0) return std::abs(kvkeyimgcmp(a, c, b->fcb));
        return std::memcmp(a, c, s.part) == 0 ? 0 : 1;
    }
    const auto cursor = static_cast<int32_t>(b->cur_slot);
    std::array<uint8_t, 1024> a{};
    std::array<uint8_t, 1024> c{};
    const uint32_t n = std::min<uint32_t>(s.part, a.size());
    const uint8_t* ka = kvkeyptr(b, earlier);
    if (ka != nullptr) std::memcpy(a.data(), ka, n);
    const uint8_t* kc = ka != nullptr ? kvkeyptr(b, earlier + 1) : nullptr;
    if (kc != nullptr) std::memcpy(c.data(), kc, n);
    if (cursor >= 1) kvkeyptr(b, cursor);
    if (kc == nullptr) return 0;
    const int32_t d = first_difference(a.data(), c.data(), n);
    return s.prefixes > 0 ? d : (d != 0 ? 1 : 0);
}

}  // namespace

int32_t kvkeydiffprev(NodeBuffer* b)
{
    const auto slot = static_cast<int32_t>(b->cur_slot);
    if (slot < 1 || slot > b->hdr.nodsiz) return 0;
    if (slot > 1) return compare_neighbours(b, slot - 1);
    FCB* f = b->fcb;
    const uint64_t here = (static_cast<uint64_t>(b->pos_high) << 32) | b->pos_low;
    if (here == hget64(f, hdroff::kFirstLeaf)) return 1;
    return kvdistinctsample(f) == 0 ? 0 : static_cast<int32_t>(shape_of(b).part) + 2;
}

int32_t kvkeydiffnext(NodeBuffer* b)
{
    const auto slot = static_cast<int32_t>(b->cur_slot);
    if (slot < 1 || slot > b->hdr.nodsiz) return 0;
    if (slot == b->hdr.nodsiz) return 1;
    return compare_neighbours(b, slot);
}
