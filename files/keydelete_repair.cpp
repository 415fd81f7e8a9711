// The repair of the levels above a leaf taken out of the tree: the parent
// entry goes; a parent left empty goes too (its left neighbour on its level,
// found through the tree, is linked past it); the root collapses onto its
// other child when it keeps one; and a node whose last entry changed gets
// its new last key as the separator one level up.
//
// The deletion checks the path before it changes anything (the nodes the
// repair changes are the ones it recorded, each emptied node's left
// neighbour is found): what fails here is a node read or write.
//
// A level whose nodes carry no right links (a tree loaded by earlier
// versions of the ordered key loader) has nothing to relink when one of its
// nodes goes: the left neighbour found through the tree is left alone.
#include <cstdio>
#include <cstring>

#include "base/helpers_misc.h"
#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keyinsert_geom.h"
#include "files/keysearch.h"
#include "files/keynav.h"
#include "files/nodepool.h"

using namespace keyins;

namespace {

int16_t zero_level(FCB* fcb, const char* tag, int32_t level)
{
    char line[96];
    std::snprintf(line, sizeof line, "Unexpected zero node in npath array level %d  [%s]", level, tag);
    return kvidxerror(fcb, line, 0, 527);
}

// Links the left neighbour of the node removed at level `removed` to s.
int16_t relink_left(FCB* fcb, int32_t removed, uint32_t sh, uint32_t sl)
{
    NodeBuffer* b = nullptr;
    const int32_t found = kvdelleftof(fcb, removed, &b);
    if (found < 0) return static_cast<int16_t>(kvCur().uerr_cod);
    if (found == 0) return 527;
    if (b == nullptr) return 0;
    b->hdr.sucesr_high = sh;
    b->hdr.sucesr_low = sl;
    return putnod(b, static_cast<int16_t>(b->hdr.nodsiz), 0, 0);
}

}  // namespace

// Up the recorded path to the first level where the slot followed was not
// the first, then down through the entry before it and the last entries
// below to the removed node's level.
int32_t kvdelleftof(FCB* fcb, int32_t removed, NodeBuffer** left)
{
    EngineInstanceState& inst = kvCur();
    *left = nullptr;
    int32_t lv = removed - 1;
    while (lv >= 1 && inst.npath_slot[lv] == 1) --lv;
    if (lv < 1) return 1;   // the removed node was the first of its level
    NodeBuffer* b = kvgetnod(2, inst.npath_high[lv], inst.npath_low[lv], fcb);
    if (b == nullptr) return -1;
    uint32_t ch = 0;
    uint32_t cl = 0;
    if (kvchildnode(&cl, &ch, b, static_cast<int32_t>(inst.npath_slot[lv]) - 1) != 0 || zero(ch, cl)) return 0;
    for (++lv; lv < removed; ++lv) {
        b = kvgetnod(2, ch, cl, fcb);
        if (b == nullptr) return -1;
        if (b->hdr.leaf || b->hdr.nodsiz == 0) return 0;
        if (kvchildnode(&cl, &ch, b, b->hdr.nodsiz) != 0 || zero(ch, cl)) return 0;
    }
    b = kvgetnod(2, ch, cl, fcb);
    if (b == nullptr) return -1;
    if (b->hdr.leaf) return 0;
    // nodes reached only through right links (an unfinished split) may lie
    // between: the one to relink is the one whose right link names the node
    const uint32_t rh = inst.npath_high[removed];
    const uint32_t rl = inst.npath_low[removed];
    SiblingWalk walk;
    while (b->hdr.sucesr_high != rh || b->hdr.sucesr_low != rl) {
        const uint32_t nh = b->hdr.sucesr_high;
        const uint32_t nl = b->hdr.sucesr_low;
        if (zero(nh, nl)) return 1;   // a level without right links: nothing names the node
        if (walk.cycles(nh, nl)) return 0;
        b = kvgetnod(2, nh, nl, fcb);
        if (b == nullptr) return -1;
    }
    *left = b;
    return 1;
}

int16_t kvdelupl81_rcv(uint32_t succ_high, uint32_t succ_low, FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    const uint32_t p = hdr_is_huge(fcb) ? 8 : 4;
    int32_t level = inst.npath_levels;
    uint32_t sh = succ_high;
    uint32_t sl = succ_low;
    uint8_t sep[1024];
    bool changed = false;
    uint32_t ch = 0;   // the node whose last entry changed
    uint32_t cl = 0;
    for (int32_t pass = 0;; ++pass) {
        if (level < 1) return kvidxerror(fcb, "Unexpected btlev(0) in kvdelupl81_rcv()", 0, 527);
        const uint32_t ph = inst.npath_high[level];
        const uint32_t pl = inst.npath_low[level];
        if (zero(ph, pl)) return zero_level(fcb, "241c", level);
        const auto j = static_cast<int32_t>(inst.npath_slot[level]);
        if (pass > 0) {
            const int16_t err = relink_left(fcb, level + 1, sh, sl);
            if (err != 0) return kvidxerror(fcb, nullptr, 0, err);
        }
        --level;
        NodeBuffer* P = kvgetnod(2, ph, pl, fcb);
        if (P == nullptr) return kvidxerror(fcb, nullptr, 0, static_cast<int16_t>(inst.uerr_cod));
        if (level == 0 && P->hdr.nodsiz < 3) {
            if (j != 1) return kvidxerror(fcb, "Unexpected npoint in kvdelupl81_rcv()  [243b]", 0, 527);
            if (zero(sh, sl)) return kvidxerror(fcb, "Zero snode in kvdelupl81_rcv()  [244b]", 0, 527);
            // the root keeps one child: that child becomes the root
            if (hdr_is_extended(fcb)) {
                const auto levels = static_cast<int32_t>(xget32(fcb, xhdroff::kLevelCount));
                if (levels > 0) xset32(fcb, xhdroff::kLevelCount, static_cast<uint32_t>(levels - 1));
            }
            hset64(fcb, hdroff::kRoot, (static_cast<uint64_t>(sh) << 32) | sl);
            // a header still naming the old root, or an old root not on the
            // list, leaves the index half changed
            const int16_t err = kvwritehdr(fcb);
            if (err != 0) return kvidxerror(fcb, nullptr, 0, err);
            if (rtnode81(P, ph, pl, fcb) != 0) return kvidxerror(fcb, nullptr, 0, static_cast<int16_t>(inst.uerr_cod));
            return 0;
        }
        if (kvkeyptr(P, j) == nullptr) return kvidxerror(fcb, nullptr, 0, 527);
        const int32_t r = kvremkey(P, 0);
        if (r < 0) return kvidxerror(fcb, nullptr, 0, 527);
        changed = false;
        if (r == 1 && j > 1) {
            const uint8_t* last = kvkeyptr(P, j - 1);
            if (last == nullptr) return kvidxerror(fcb, nullptr, 0, 527);
            std::memcpy(sep, last, k);
            changed = true;
            ch = ph;
            cl = pl;
        }
        sh = P->hdr.sucesr_high;
        sl = P->hdr.sucesr_low;
        if (P->hdr.nodsiz > 0) {
            const int16_t err = putnod(P, static_cast<int16_t>(P->hdr.nodsiz), 0, 0);
            if (err != 0) return kvidxerror(fcb, nullptr, 0, err);
            break;
        }
        if (rtnode81(P, ph, pl, fcb) != 0) return kvidxerror(fcb, nullptr, 0, static_cast<int16_t>(inst.uerr_cod));
    }

    // new separators up the path while a node's last entry changed
    while (changed && level >= 1) {
        const uint32_t qh = inst.npath_high[level];
        const uint32_t ql = inst.npath_low[level];
        if (zero(qh, ql)) return zero_level(fcb, "245c", level);
        const auto jq = static_cast<int32_t>(inst.npath_slot[level]);
        --level;
        NodeBuffer* Q = kvgetnod(2, qh, ql, fcb);
        if (Q == nullptr) {
            const int16_t err = static_cast<int16_t>(inst.uerr_cod);
            kvNodeFailHook(qh, ql, fcb);
            return kvidxerror(fcb, nullptr, 0, err);
        }
        Q = MOVRGT(sep, fcb, Q, 0);
        if (Q == nullptr) return kvidxerror(fcb, nullptr, 0, 527);
        if (insexp81(Q, sep, ch, cl, p, 0, 0) != 0) return kvidxerror(fcb, nullptr, 0, 527);
        Q->hdr.nodsiz = static_cast<uint16_t>(Q->hdr.nodsiz + 1);
        if (kvkeyptr(Q, jq + 1) == nullptr) return kvidxerror(fcb, nullptr, 0, 527);
        const int32_t r = kvremkey(Q, 0);
        if (r < 0) return kvidxerror(fcb, nullptr, 0, 527);
        if (Q->bytesused > Q->capacity) {
            return kvidxerror(fcb, "Unexpected condition (nkb > maxb) encountered during kvdelupl81", 0, 527);
        }
        const int16_t err = putnod(Q, static_cast<int16_t>(Q->hdr.nodsiz), 0, 0);
        if (err != 0) return kvidxerror(fcb, nullptr, 0, err);
        if (r != 1) return 0;
        ch = Q->pos_high;
        cl = Q->pos_low;
    }
    return 0;
}
