// The deleted-node list seen from deletion: a node that leaves the tree goes
// to the head of the list that the index file's header anchors, with both
// predecessor words all ones and its successor naming the next listed node.
#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keydelete.h"
#include "files/nodepool.h"

int16_t rtnode81(NodeBuffer* b, uint32_t high, uint32_t low, FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    if (b->pos_high != high || b->pos_low != low) {
        return kvidxerror(fcb, "Mismatched buffer nodeid in rtnode81()  [9090]", 0, 527);
    }
    FCB* first = fcb_physical(fcb);
    const uint64_t head = hget64(first, hdroff::kDelstk);
    b->hdr.sucesr_low = static_cast<uint32_t>(head);
    b->hdr.sucesr_high = static_cast<uint32_t>(head >> 32);
    b->hdr.predsr_low = 0xFFFFFFFFu;
    b->hdr.predsr_high = 0xFFFFFFFFu;
    hset64(first, hdroff::kDelstk, (static_cast<uint64_t>(high) << 32) | low);
    const bool through = (hdr_filemode(fcb) & 0x40) != 0;
    int16_t err = putnod(b, 0, 2, 0);
    if (err == 0 && !through) err = wrtnod(b);
    kvreleasenode(b);
    if (through) {
        const int16_t top = kvwritehdrtop(first);
        if (err == 0) err = top;
    }
    // a node or header write that failed is the caller's to report: the
    // list on disk may no longer match the header
    if (err != 0) {
        inst.uerr_cod = static_cast<uint16_t>(err);
        return err;
    }
    return static_cast<int16_t>(inst.uerr_cod);
}
