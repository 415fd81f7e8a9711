// Exact counts over key values: the number of entries in a key range
// (RNGENT) and the entry a number of places after a target (ORDKEY). Both
// descend to the leaf of the first key not below their key and then walk
// the leaf chain; RNGENT reads every leaf of the range.
//
// A deleted node met on the descent restarts it from the root (normal
// right after a delete); one met on the walk along the leaf chain can only
// be a corrupt chain and ends the walk with 527, as does a cycle of sibling
// links. The index's current key position is changed only by ORDKEY.
#include <cstdio>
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

constexpr int32_t kDeletedRestarts = 128;

using keystat::partitioned;
using keystat::result64;

uint32_t nothing()
{
    kvCur().high_word = 0;
    return 0;
}

bool is_zero(uint32_t high, uint32_t low)
{
    return high == 0 && low == 0;
}

// A tree fault of one of the walks: "<what> found in <who>...", 527.
std::nullptr_t tree_fault(FCB* f, const char* what, const char* who)
{
    char line[96];
    std::snprintf(line, sizeof line, "%s %s...", what, who);
    kvidxerror(f, line, 0, 527);
    return nullptr;
}

// The leaf that holds the first key not below the target, and its slot;
// null with uerr_cod 0 when there is no such key, or with the error.
NodeBuffer* first_not_below(FCB* f, const uint8_t* target, const char* who, int32_t* slot)
{
    EngineInstanceState& inst = kvCur();
    int32_t restarts = 0;
restart:
    uint32_t low = kvrootnode(f);
    uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (is_zero(high, low)) return nullptr;   // an empty index
    SiblingWalk walk;
    int32_t levels = 0;
    for (;;) {
        NodeBuffer* b = kvgetnod(kNodeFetch, high, low, f);
        if (b == nullptr) return nullptr;
        const bool leaf = b->hdr.leaf != 0;
        const int32_t s = kvnodesearch(b, target, leaf ? 'S' : 'L', 0);
        if (s == kNodeMoveRight) {
            high = b->hdr.sucesr_high;
            low = b->hdr.sucesr_low;
            if (walk.cycles(high, low)) return tree_fault(f, "Index with node loop found in", who);
            continue;
        }
        if (s == kNodeDeleted) {
            if (++restarts > kDeletedRestarts) return tree_fault(f, "Corrupt index encountered during", who);
            goto restart;
        }
        if (leaf) {
            if (s == kNodeError) return tree_fault(f, "Corrupt index encountered during", who);
            if (s < 1 || s > b->hdr.nodsiz) {
                inst.uerr_cod = 0;
                return nullptr;   // every key is below the target
            }
            *slot = s;
            return b;
        }
        if (s < 1) return tree_fault(f, "Corrupt index encountered during", who);
        if (++levels > kMaxTreeLevels) return tree_fault(f, "Invalid tree found in", who);
        if (kvchildnode(&low, &high, b, s) != 0 || is_zero(high, low)) {
            return tree_fault(f, "Invalid tree found in", who);
        }
        walk = SiblingWalk{};
    }
}

// The right neighbour of a leaf on a walk along the chain: null at the end
// (uerr_cod 0), or with 527 for a cycle or a deleted node.
NodeBuffer* next_leaf(FCB* f, NodeBuffer* b, SiblingWalk& walk, const char* who)
{
    const uint32_t high = b->hdr.sucesr_high;
    const uint32_t low = b->hdr.sucesr_low;
    if (is_zero(high, low)) {
        kvCur().uerr_cod = 0;
        return nullptr;
    }
    if (walk.cycles(high, low)) return tree_fault(f, "Index with node loop found in", who);
    NodeBuffer* n = kvgetnod(kNodeFetch, high, low, f);
    if (n == nullptr) return nullptr;
    if (kvnodedeleted(n)) return tree_fault(f, "Deleted node found in leaf chain in", who);
    return n;
}

}  // namespace

uint32_t RNGENT(int16_t keyno, const void* low_key, const void* high_key)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvindexfcb(keyno);
    if (f == nullptr) return 0;
    // a host's members take the open ends as they are
    if (partitioned(f)) return kvpartrngsum(kRangeOpEntries, f, keyno, low_key, high_key, -1);
    uint8_t lowest[1024];
    uint8_t highest[1024];
    std::memset(lowest, 0x00, sizeof lowest);
    std::memset(highest, 0xFF, sizeof highest);
    const auto* lo = low_key != nullptr ? static_cast<const uint8_t*>(low_key) : lowest;
    const auto* hi = high_key != nullptr ? static_cast<const uint8_t*>(high_key) : highest;
    // an empty range, not a count below zero
    if (kvkeyimgcmp(lo, hi, f) > 0) return nothing();

    int32_t slot = 0;
    NodeBuffer* b = first_not_below(f, lo, "RNGENT", &slot);
    if (b == nullptr) return nothing();
    int64_t count = -(slot - 1);
    SiblingWalk walk;
    for (;;) {
        const int32_t s = kvnodesearch(b, hi, 'S', 0);
        if (s == kNodeMoveRight || s == kNodeNotHere) {
            count += b->hdr.nodsiz;
            if (s == kNodeNotHere) break;
            b = next_leaf(f, b, walk, "RNGENT");
            if (b == nullptr) {
                if (inst.uerr_cod != 0) return nothing();
                break;
            }
            continue;
        }
        if (s < 1) {
            if (s == kNodeDeleted) tree_fault(f, "Deleted node found in leaf chain in", "RNGENT");
            return nothing();
        }
        count += s - (inst.kv_tky != 0 ? 1 : 0);
        break;
    }
    inst.uerr_cod = 0;
    return result64(static_cast<uint64_t>(count < 0 ? 0 : count));
}

uint32_t ORDKEY(int16_t keyno, const void* target, int32_t offset, void* key_out)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvindexfcb(keyno);
    if (f == nullptr) return 0;
    if (partitioned(f)) {
        inst.uerr_cod = 454;
        return nothing();
    }
    int32_t slot = 0;
    NodeBuffer* b = first_not_below(f, static_cast<const uint8_t*>(target), "ORDKEY", &slot);
    if (b == nullptr) return nothing();
    int64_t i = static_cast<int64_t>(slot) - 1 + offset;
    if (i < 0) return nothing();   // before the first key: callers pass offset >= 0
    SiblingWalk walk;
    while (i >= b->hdr.nodsiz) {
        i -= b->hdr.nodsiz;
        b = next_leaf(f, b, walk, "ORDKEY");
        if (b == nullptr) return nothing();
    }
    return kvtakecurkey(f, b, static_cast<int32_t>(i + 1), static_cast<uint8_t*>(key_out));
}
