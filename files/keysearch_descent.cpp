// The descent and leaf search behind the value searches (EQLKEY, GRTEQKEY,
// GRTKEY, LESEQKEY, LESKEY) and their forms on an FCB.
//
// A descent moves right wherever a node's keys are all below the target
// (the tree is a B-link tree), restarts from the root when it meets a
// deleted node (normal right after a delete), and ends with 527 through
// kvidxerror on a cycle of sibling links, on a node that cannot be searched,
// and after too many restarts.
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "files/nodepool.h"

namespace {

constexpr int32_t kDeletedRestarts = 128;    // restarts on deleted nodes met by the descent
constexpr int32_t kStepRestarts = 4096;      // restarts before a repeated deleted neighbour is a loop
constexpr int32_t kNoLeafRestarts = 11;

bool is_zero(uint32_t high, uint32_t low)
{
    return high == 0 && low == 0;
}

// A deleted neighbour met while stepping: counts a restart, and once the
// count is past kStepRestarts the first such node is remembered; meeting it
// again is a loop.
struct RestartLoop {
    int32_t count = 0;
    bool marked = false;
    uint32_t high = 0;
    uint32_t low = 0;

    // true when the restart is refused as a loop
    bool refuse(uint32_t h, uint32_t l)
    {
        if (count > kStepRestarts) {
            if (marked && h == high && l == low) return true;
            if (!marked) {
                marked = true;
                high = h;
                low = l;
            }
        }
        ++count;
        return false;
    }
};

uint32_t loop_error(FCB* fcb, const char* where, uint32_t high, uint32_t low)
{
    char line[96];
    std::snprintf(line, sizeof line, "Looping on node %04x-%08xx in %s...", high, low, where);
    kvidxerror(fcb, line, 0, 527);
    kvCur().high_word = 0;
    return 0;
}

uint32_t fail(FCB* fcb, const char* message, int32_t extra)
{
    kvidxerror(fcb, message, extra, 527);
    kvCur().high_word = 0;
    return 0;
}

constexpr const char* kOutOfOrder = "Leaf chain out of key order in fndkey...";

uint32_t nothing()
{
    kvCur().high_word = 0;
    return 0;
}

uint8_t search_letter(uint8_t mode)
{
    switch (mode) {
    case 'E':
    case 'H':
    case 'M':
    case 'N':
        return mode;
    default:
        return 'G';
    }
}

}  // namespace

uint32_t fndkey(FCB* fcb, const uint8_t* target, uint8_t mode, uint8_t* key_out)
{
    EngineInstanceState& inst = kvCur();
    mode = search_letter(mode);
    int32_t restarts = 0;
    int32_t no_leaf = 0;
    RestartLoop right_loop;
    RestartLoop left_loop;
restart:
    inst.key_visit_low = inst.key_visit_high = 0;
    inst.key_leaf_low = inst.key_leaf_high = 0;
    uint32_t low = kvrootnode(fcb);
    uint32_t high = inst.high_word;
    if (is_zero(high, low)) {
        inst.key_found_slot = 0;
        inst.uerr_cod = 0;   // an empty index: nothing found
        return nothing();
    }

    // 1. down the non-leaf levels to the leaf where the target belongs,
    // moving right at every level
    const uint8_t letter = (mode == 'E' || mode == 'M' || mode == 'N') ? 'E' : 'S';
    NodeBuffer* b = nullptr;
    SiblingWalk level;
    int32_t levels = 0;
    int32_t s = 0;
    for (;;) {
        if (is_zero(high, low)) {
            if (++no_leaf >= kNoLeafRestarts) return fail(fcb, "No leaf node found during fndkey...", 11);
            goto restart;
        }
        b = kvgetnod(kNodeFetch, high, low, fcb);
        if (b == nullptr) return nothing();
        inst.key_visit_low = low;
        inst.key_visit_high = high;
        const bool leaf = b->hdr.leaf != 0;
        s = kvnodesearch(b, target, leaf ? letter : 'L', 0);
        if (s == kNodeMoveRight) {
            high = b->hdr.sucesr_high;
            low = b->hdr.sucesr_low;
            if (level.cycles(high, low)) return fail(fcb, "Index node loop found in fndkey...", 0);
            continue;
        }
        if (leaf) break;
        if (s == kNodeDeleted) {
            if (restarts++ < kDeletedRestarts + 1) goto restart;
            return fail(fcb, "Deleted node found in upper level...", 0);
        }
        if (s < 0) return fail(fcb, "Corrupt index encountered during fndkey...", 0);
        if (++levels > kMaxTreeLevels) return fail(fcb, kTooManyLevels, levels);
        if (kvchildnode(&low, &high, b, s) != 0) return nothing();
        level = SiblingWalk{};
    }

    // 2. at the leaf
    if (s == kNodeDeleted) {
        if (restarts++ < kDeletedRestarts + 1) goto restart;
        return fail(fcb, "Deleted node found in leaf level...", 0);
    }
    if (s == kNodeError) return nothing();

    bool found = s > 0;
    int32_t slot = s > 0 ? s : inst.key_found_slot;
    bool off_index = false;
    bool crossed = false;   // the key lies in a leaf reached by a sibling link
    if (mode == 'H' && found && inst.kv_tky == 0) {
        // the key after an equal one, across empty neighbours
        SiblingWalk walk;
        ++slot;
        while (slot > b->hdr.nodsiz) {
            high = b->hdr.sucesr_high;
            low = b->hdr.sucesr_low;
            if (is_zero(high, low)) {
                off_index = true;
                found = false;
                break;
            }
            if (high == b->pos_high && low == b->pos_low) return fail(fcb, kOutOfOrder, 0);
            if (walk.cycles(high, low)) return fail(fcb, "Index node loop found in fndkey...", 0);
            NodeBuffer* n = kvgetnod(kNodeFetch, high, low, fcb);
            if (n == nullptr) return nothing();
            if (kvnodedeleted(n)) {
                if (right_loop.refuse(high, low)) return loop_error(fcb, "fndkey", high, low);
                ++restarts;
                goto restart;
            }
            b = n;
            slot = 1;
            crossed = true;
        }
    } else if (mode == 'N' || (mode == 'M' && !(found && inst.kv_tky == 0))) {
        // the key before, across empty neighbours
        SiblingWalk walk;
        --slot;
        while (slot < 1) {
            high = b->hdr.predsr_high;
            low = b->hdr.predsr_low;
            if (is_zero(high, low)) {
                if (kvleftlinkbroken(fcb, b)) {
                    return fail(fcb, "Zero left link on a leaf other than the first in fndkey...", 0);
                }
                off_index = true;
                break;
            }
            if (high == b->pos_high && low == b->pos_low) return fail(fcb, kOutOfOrder, 0);
            if (walk.cycles(high, low)) return fail(fcb, "Index node loop found in fndkey...", 0);
            NodeBuffer* n = kvgetnod(kNodeFetch, high, low, fcb);
            if (n == nullptr) return nothing();
            if (kvnodedeleted(n)) {
                if (left_loop.refuse(high, low)) return loop_error(fcb, "fnd2key", high, low);
                goto restart;
            }
            b = n;
            slot = b->hdr.nodsiz;
            crossed = true;
        }
        found = !off_index;
    }

    // 3. the outcome
    inst.key_leaf_low = b->pos_low;
    inst.key_leaf_high = b->pos_high;
    inst.key_found_slot = off_index ? -2 : slot;
    if (!found) {
        inst.uerr_cod = 0;
        return nothing();
    }
    uint32_t rec_low = 0;
    uint32_t rec_high = 0;
    const uint8_t* key = kvkeyrecpos(&rec_low, &rec_high, b, slot);
    if (key == nullptr) return nothing();
    // a key found past a sibling link must lie on the side of the target the
    // step went to
    if (crossed) {
        const int32_t side = kvkeyimgcmp(key, target, fcb);
        if (mode == 'H' ? side <= 0 : side >= 0) return fail(fcb, kOutOfOrder, 0);
    }
    if (key_out != nullptr) std::memmove(key_out, key, hget16(fcb, hdroff::kKeyLen));
    inst.high_word = rec_high;
    return rec_low;
}

uint32_t kvfcbfindkey(FCB* fcb, const uint8_t* target, uint8_t* key_out, uint8_t mode)
{
    EngineInstanceState& inst = kvCur();
    // the found key lands in the current key image: the target may be that
    // image, which the search reads only before it copies the key out
    uint8_t scratch[1024];
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    const uint32_t low = fndkey(fcb, target, mode, scratch);
    const uint32_t high = inst.high_word;
    if (is_zero(high, low)) return 0;
    fcb->curleaf_low = inst.key_leaf_low;
    fcb->curleaf_high = inst.key_leaf_high;
    fcb->curslot = inst.key_found_slot;
    std::memcpy(fcb->curkey, scratch, k);
    if (key_out != nullptr) std::memcpy(key_out, scratch, k);
    inst.high_word = high;
    return low;
}

uint32_t kvfcbgrteqkey(FCB* fcb, const uint8_t* target, uint8_t* key_out)
{
    return kvfcbfindkey(fcb, target, key_out, 'G');
}

uint32_t kvfcbeqlkey(FCB* fcb, const uint8_t* target)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t low = fndkey(fcb, target, 'E', nullptr);
    const uint32_t high = inst.high_word;
    fcb->curleaf_low = inst.key_leaf_low;
    fcb->curleaf_high = inst.key_leaf_high;
    fcb->curslot = inst.key_found_slot;
    if (!is_zero(high, low)) std::memmove(fcb->curkey, target, hget16(fcb, hdroff::kKeyLen));
    inst.high_word = high;
    return low;
}
