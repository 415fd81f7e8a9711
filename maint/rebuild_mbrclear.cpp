// A superfile member index emptied before its key pass, so that the load
// meets no old key: its tree is dropped from the header (root, first leaf,
// key count and distinct-key totals 0). The old tree's nodes stay in the
// host, unreferenced: they may be damaged, so no link of theirs is
// followed.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "maint/rebuild_run.h"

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
        if (const int16_t rc = kvwritehdr(m); rc != 0) return rc;
    }
    return 0;
}
