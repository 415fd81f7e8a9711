// The right edge of an index's tree, for a load that continues it: the
// nodes from the root down the last child of each level, recorded in the
// loader's levels (the root at level 1), with an estimate of each level's
// node count. The levels hold 14 nodes from the root down, the leaf
// included; a deeper tree is refused.
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/nodepool.h"
#include "maint/keyload.h"
#include "maint/keyload_state.h"

using namespace keyload;

NodeBuffer* skim(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    KeyLoaderState& s = inst.key_loader;
    uint32_t low = kvrootnode(fcb);
    uint32_t high = inst.high_word;
    inst.high_word = 0;
    OffsetPair path[kLoaderLevels + 1] = {};
    uint64_t estimate[kLoaderLevels + 1] = {};
    int32_t depth = 0;
    NodeBuffer* b = nullptr;
    while (high != 0 || low != 0) {
        if (depth == kLoaderLevels) {
            kvidxerror(fcb, "Maximum tree height exceed in skim()  [247]", 15, 527);
            return nullptr;
        }
        b = kvgetnod(kNodeFetch, high, low, fcb);
        if (b == nullptr) return nullptr;
        ++depth;
        path[depth] = OffsetPair{high, low};
        estimate[depth] = b->hdr.nodsiz;
        if (b->hdr.leaf) break;
        if (b->hdr.nodsiz == 0 || kvchildnode(&low, &high, b, b->hdr.nodsiz) != 0) {
            high = low = 0;
            b = nullptr;
            break;
        }
    }
    if (b == nullptr || !b->hdr.leaf) {
        if (inst.uerr_cod != 527) kvidxerror(fcb, "Zero node pointer in skim()", 0, 527);
        inst.uerr_cod = 527;
        return nullptr;
    }
    // estimates: one root; below it, the entries of the right-edge node
    // above
    uint64_t leaf_nodes = 1;
    for (int32_t i = 1; i < depth; ++i) {
        s.level_pos[i] = path[i];
        s.level_nodes[i] = i == 1 ? 1 : estimate[i - 1];
        s.level_flag[i] = 0;
        leaf_nodes += estimate[i];
    }
    s.count = depth - 1;
    s.nodes = leaf_nodes;
    s.cur = s.prev = s.root = path[depth];
    return b;
}
