// Removing the entry at a node's cursor. With leading compression the
// entry that follows may have shared more bytes with the removed key than it
// does with its new predecessor: it takes those bytes over from the removed
// entry's stored bytes, which stay where they are, so its expanded key is
// unchanged.
#include <cstring>

#include "base/instance.h"
#include "files/keyinsert.h"
#include "files/keyinsert_geom.h"
#include "files/nodepool.h"

using namespace keyins;

int32_t kvremkey(NodeBuffer* b, int statistics)
{
    EngineInstanceState& inst = kvCur();
    const int32_t count = b->hdr.nodsiz;
    const auto slot = static_cast<int32_t>(b->cur_slot);
    if (slot < 1 || slot > count) {
        kvidxerror(b->fcb, "Entry to remove beyond the node", 0, 527);
        return -1;
    }
    if (kvkeyptr(b, slot) == nullptr) return -1;
    if (statistics && b->hdr.leaf && b->fcb->statkind != 0 && !inst.recovery_active) kvstatremove(b);
    const uint32_t off = b->cur_off;
    const auto len = static_cast<uint32_t>(b->cur_len);
    uint8_t* area = b->keyarea;
    if (slot == count) {
        b->hdr.nodsiz = static_cast<uint16_t>(count - 1);
        b->bytesused -= len;
        b->cur_slot = 0;
        b->cur_off = 0;
        b->cur_len = 0;
        return 1;
    }
    const uint32_t plen = ptr_len(b);
    const uint32_t head = head_len(b);
    const uint32_t c = unit_of(b);
    uint32_t next_len = 0;
    uint32_t freed = len;
    const uint32_t L = (b->cmpflags & 0x4) ? area[off + plen] * c : 0;
    const uint32_t L2 = (b->cmpflags & 0x4) ? area[off + len + plen] * c : 0;
    if (b->cmpflags != 0) {
        // the next entry expanded while it still follows the removed one
        if (kvkeyptr(b, slot + 1) == nullptr) return -1;
        next_len = static_cast<uint32_t>(b->cur_len);
    } else {
        next_len = len;
    }
    if (L < L2) {
        const uint32_t take = L2 - L;
        if (len <= take) {
            kvidxerror(b->fcb, "Entry removal with no bytes freed", 0, 527);
            return -1;
        }
        std::memmove(area + off, area + off + len, head);
        area[off + plen] = static_cast<uint8_t>(L / c);
        std::memmove(area + off + head + take, area + off + len + head, b->bytesused - (off + len + head));
        freed = len - take;
        next_len += take;
    } else {
        std::memmove(area + off, area + off + len, b->bytesused - (off + len));
    }
    b->bytesused -= freed;
    b->hdr.nodsiz = static_cast<uint16_t>(count - 1);
    b->cur_slot = static_cast<uint32_t>(slot);
    b->cur_off = off;
    b->cur_len = static_cast<int32_t>(next_len);
    b->prev_trail = -1;
    return 0;
}
