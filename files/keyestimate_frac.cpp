// Estimates by fraction: the key at a per-mille position of an index
// (FRCKEY), the per-mille position of a key value found by bisection over
// it (KeyPermille), and the entries between two key values estimated from
// those positions (KEYSBETWEEN). None of them changes the index's current
// key position.
//
// FRCKEY carries the fraction on a 0 .. 100000 scale down the tree: in a
// node of c entries each slot covers w = 100000 / c, the slot taken is
// ceil(x / w) (at most c; x = 0 takes slot 1), and the child receives the
// part of its slot's width that x reaches, scaled up by c.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "files/keystats.h"
#include "files/nodepool.h"
#include "isam/isam.h"
#include "isam/partition.h"

namespace {

constexpr uint32_t kFullScale = 100000;
constexpr int32_t kDeletedRestarts = 128;

uint32_t nothing()
{
    kvCur().high_word = 0;
    return 0;
}

bool is_zero(uint32_t high, uint32_t low)
{
    return high == 0 && low == 0;
}

uint32_t invalid_tree(FCB* f)
{
    kvidxerror(f, "Invalid tree found in FRCKEY...", 0, 527);
    return nothing();
}

// The last key of the index, with the current key position and image kept.
uint32_t last_key(FCB* f, uint8_t* key_out)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t k = hget16(f, hdroff::kKeyLen);
    uint8_t image[1024];
    std::memcpy(image, f->curkey, k);
    const uint32_t leaf_low = f->curleaf_low;
    const uint32_t leaf_high = f->curleaf_high;
    const int32_t slot = f->curslot;
    const uint32_t low = ilstkey(f, key_out);
    const uint32_t high = inst.high_word;
    std::memcpy(f->curkey, image, k);
    f->curleaf_low = leaf_low;
    f->curleaf_high = leaf_high;
    f->curslot = slot;
    inst.high_word = high;
    return low;
}

// The key at the slot of a leaf: copied out, its record position returned.
uint32_t take(FCB* f, NodeBuffer* b, int32_t slot, uint8_t* key_out)
{
    EngineInstanceState& inst = kvCur();
    uint32_t low = 0;
    uint32_t high = 0;
    const uint8_t* key = kvkeyrecpos(&low, &high, b, slot);
    if (key == nullptr) return nothing();
    if (key_out != nullptr) std::memcpy(key_out, key, hget16(f, hdroff::kKeyLen));
    inst.high_word = high;
    return low;
}

}  // namespace

uint32_t FRCKEY(int16_t keyno, void* key_out, uint16_t permille)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvindexfcb(keyno);
    if (f == nullptr) return 0;
    if (permille > 1000) return keystat::fail(60);
    auto* out = static_cast<uint8_t*>(key_out);
    if (keystat::partitioned(f)) return kvpartfrckey(f, keyno, key_out, permille, 100000, 100);
    int32_t restarts = 0;
restart:
    uint32_t x = static_cast<uint32_t>(permille) * 100;
    uint32_t low = kvrootnode(f);
    uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (is_zero(high, low)) return nothing();   // an empty index
    int32_t levels = 0;
    for (;;) {
        NodeBuffer* b = kvgetnod(kNodeFetch, high, low, f);
        if (b == nullptr) return nothing();
        if (kvnodedeleted(b)) {
            if (++restarts > kDeletedRestarts) return invalid_tree(f);
            goto restart;
        }
        const uint32_t c = b->hdr.nodsiz;
        if (b->hdr.leaf && c == 0) {
            // an empty leaf: the first leaf with entries to its right
            SiblingWalk walk;
            while (b->hdr.nodsiz == 0) {
                const uint32_t nh = b->hdr.sucesr_high;
                const uint32_t nl = b->hdr.sucesr_low;
                if (is_zero(nh, nl)) return last_key(f, out);
                if (walk.cycles(nh, nl)) return invalid_tree(f);
                b = kvgetnod(kNodeFetch, nh, nl, f);
                if (b == nullptr) return nothing();
                if (kvnodedeleted(b)) return invalid_tree(f);
            }
            return take(f, b, 1, out);
        }
        const uint32_t w = c == 0 ? kFullScale : kFullScale / c;
        uint32_t slot = std::min((x + w - 1) / w, c);
        if (slot == 0) {
            slot = 1;
            x = 0;
        } else {
            x = std::min((x - (slot - 1) * w) * c, kFullScale);
        }
        if (b->hdr.leaf) return take(f, b, static_cast<int32_t>(slot), out);
        if (++levels > kMaxTreeLevels) return invalid_tree(f);
        if (kvchildnode(&low, &high, b, static_cast<int32_t>(slot)) != 0 || is_zero(high, low)) {
            return invalid_tree(f);
        }
    }
}

uint32_t FRCKEYPCT(int16_t keyno, void* key_out, uint16_t percent)
{
    return FRCKEY(keyno, key_out, static_cast<uint16_t>(std::min<uint32_t>(percent * 10u, 0xFFFF)));
}

int32_t KeyPermille(int16_t keyno, int32_t step, int32_t start, const void* key)
{
    EngineInstanceState& inst = kvCur();
    if (step < 3) return start;
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) return 0;
    const uint32_t k = hget16(f, hdroff::kKeyLen);
    uint8_t probe[1024];
    int32_t position = start;
    for (;;) {
        step /= 2;
        const uint32_t low = FRCKEY(keyno, probe, static_cast<uint16_t>(std::clamp(position, 0, 1000)));
        const uint32_t high = inst.high_word;
        inst.high_word = 0;
        if (low == 0 && high == 0) return 0;
        if (std::memcmp(key, probe, k) <= 0) {
            position -= step;
        } else {
            position += step;
        }
        if (step < 3) return position;
    }
}

uint32_t KEYSBETWEEN(int16_t keyno, const void* key1, const void* key2)
{
    EngineInstanceState& inst = kvCur();
    // a host asks only the members its keys reach, not all for their entries
    if (FCB* f = kvgetfcb(keyno); f != nullptr && keystat::partitioned(f))
        return kvpartrngsum(kRangeOpBetween, f, keyno, key1, key2, -1);
    const uint32_t entries_low = kventries(keyno);
    const uint64_t E = (static_cast<uint64_t>(inst.high_word) << 32) | entries_low;
    inst.high_word = 0;
    if (E == 0) return 0;
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) return 0;
    const int32_t p1 = key1 != nullptr ? KeyPermille(keyno, 500, 500, key1) : 0;
    const int32_t p2 = key2 != nullptr ? KeyPermille(keyno, 500, 500, key2) : 1000;
    // E / 2 rounds to the nearest per-mille share. With both bounds open
    // this gives E + E / 2000 rather than E: the estimate keeps that
    // rounding on purpose, so its figures stay what callers have always
    // been given.
    const uint64_t span = static_cast<uint64_t>(std::abs(p2 - p1));
    const uint64_t result = (E * span + E / 2) / 1000;
    return keystat::result64(result);
}
