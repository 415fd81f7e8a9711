// A superfile member index emptied before its key pass, so that the load
// meets no old key: its tree is dropped from the header (root, first leaf,
// key count and distinct-key totals 0) and every node it kept in its host
// goes to its deleted-node list, for the load to take again.
//
// Invariants:
// - the old tree may be damaged, so no link of its nodes is followed: the
//   nodes are found from the host's unit headers, an active unit of the
//   member's id that holds a node's bytes;
// - the list starts empty and each node found is pushed once; where no
//   unit length can be stepped by (the unused bytes before a page-aligned
//   unit, or damage) the search goes on at the next unit mark.
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keydelete.h"
#include "files/nodepool.h"
#include "files/varrec.h"
#include "maint/rebuild_run.h"

namespace {

constexpr int16_t kShortRead = 36;   // the read ended at the end of the file

bool unit_mark(uint16_t m)
{
    return m == VR_ACTIVE_MARK || m == VR_RESOURCE_MARK || m == VR_FREE_MARK || m == VR_NODE_MARK ||
           m == VR_MBRFREE_MARK;
}

// The next position after u, up to end, where a unit mark stands (the units
// of a superfile start on page boundaries, with unused bytes between), or
// end + 1 when there is none: 0 or the read's error.
int16_t next_mark(FCB* host, uint64_t u, uint64_t end, uint64_t* next)
{
    uint8_t window[4096];
    for (uint64_t at = u + 1; at < end;) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(sizeof window, end + 1 - at));
        const int16_t rc = kviocount(0, host, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), window,
                                     static_cast<int32_t>(want), nullptr);
        if (rc == kShortRead) break;
        if (rc != 0) return rc;
        for (uint32_t i = 0; i + 1 < want; ++i) {
            if (unit_mark(rd16(window + i))) {
                *next = at + i;
                return 0;
            }
        }
        at += want - 1;
    }
    *next = end + 1;
    return 0;
}

// Pushes every node unit of index file f found in host onto f's
// deleted-node list: 0 or the error.
int16_t list_member_nodes(FCB* f, FCB* host)
{
    const bool huge = hdr_is_huge(f);
    const uint32_t q = huge ? kVarHdrSuperHuge : kVarHdrSuper;
    const uint32_t mine = hget32(f, hdroff::kMemberId);
    const uint64_t end = hget64(host, hdroff::kNumrec);
    hset64(f, hdroff::kDelstk, 0);
    for (uint64_t u = kvfirstnode(host); u + q <= end + 1;) {
        uint8_t bytes[kVarHdrSuperHuge] = {};
        const int16_t rc = kviocount(0, host, static_cast<uint32_t>(u >> 32), static_cast<uint32_t>(u), bytes,
                                     static_cast<int32_t>(q), nullptr);
        if (rc == kShortRead) break;
        if (rc != 0) return rc;
        const uint32_t length = rd32(bytes + 2);
        if (!unit_mark(rd16(bytes)) || length < q || length > end + 1 - u) {
            // no length to step by: the next unit mark
            if (const int16_t mrc = next_mark(host, u, end, &u); mrc != 0) return mrc;
            continue;
        }
        if (rd16(bytes) == VR_ACTIVE_MARK && rd32(bytes + 10) == mine && rd32(bytes + 6) == f->nodesize &&
            length >= f->nodesize + q) {
            const uint64_t node = u + q;
            const auto high = static_cast<uint32_t>(node >> 32);
            const auto low = static_cast<uint32_t>(node);
            NodeBuffer* b = kvgetfreenod(0, high, low, f);
            if (b == nullptr || kvnewnodbuf(b, f, high, low) == nullptr)
                return static_cast<int16_t>(kvCur().uerr_cod != 0 ? kvCur().uerr_cod : 527);
            if (const int16_t err = rtnode81(b, high, low, f); err != 0) return err;
        }
        u += length;
    }
    return 0;
}

}  // namespace

int16_t rblmbrclear(int16_t keyno)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    for (FCB* m = f; m != nullptr; m = m->nextmbr) {
        hset64(m, hdroff::kRoot, 0);
        hset64(m, hdroff::kEntries, 0);
        hset32(m, hdroff::kFirstLeaf, 0);
        if (hdr_is_extended(m)) {
            xset32(m, xhdroff::kFirstLeafHigh, 0);
            std::memset(m->xhdr + xhdroff::kDistinctTotal, 0, 8);
        }
        m->hdr[hdroff::kUpdFlag] = 0xFF;
    }
    FCB* phys = fcb_physical(f);
    if (FCB* host = phys->host; host != nullptr && (hdr_superrole(phys) & 0x2) != 0) {
        if (const int16_t rc = list_member_nodes(phys, host); rc != 0) return rc;
    }
    for (FCB* m = f; m != nullptr; m = m->nextmbr) {
        if (const int16_t rc = kvwritehdr(m); rc != 0) return rc;
    }
    return 0;
}
