// The key passes of a rebuild or compaction: each index file of the run
// opened, its header brought in line with its definition where asked, every
// index of it filled from the data file, copied to its mirror, and closed.
//
// Invariant: an index's rebuild mark, left by the index step, is cleared
// (the update flag set in use, so that the close ends it clean) only as its
// own pass begins; an index whose pass did not run or failed keeps it.
#include <cstdio>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/mirrors.h"
#include "files/open.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "maint/rebuild.h"
#include "maint/rebuild_run.h"

namespace {

constexpr int16_t kPassModeClear = 0x1 | 0x8;
// the index step left every file it made marked for rebuild until filled
constexpr int16_t kPassModeSet = 0x3000 | 0x4000;
constexpr uint8_t kInUseFlag = 0xFF;
constexpr uint8_t kUnfilledFlag = 'R';

// Copies index file f to its mirror and attaches the mirror; a failure is
// logged, marks the run's mirror failure, and the run goes on.
void mirror_copy(int16_t f, const char* mirror)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t keep = inst.uerr_cod;
    int16_t rc = kvcopyprimary(f, mirror, 0, 1);
    if (rc == 0) rc = kvaddmirror(f, mirror);
    if (rc != 0) {
        kvLogStatus("Could not copy primary file to mirror...", rc);
        kvLogStatus(mirror, -199);
        inst.rebuild_mirror_failed = 1;
    }
    inst.uerr_cod = keep;
}

// Ends a failed pass over open index file f: closed keeping sysiocod, the
// index `unfilled` (-1 none) whose pass stopped marked for rebuild again.
int16_t pass_failed(RebuildRun& r, int16_t f, int16_t rc, int16_t unfilled = -1)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t sys = inst.sysiocod;
    const uint16_t code = inst.isamerr_cod, fil = inst.isamerr_fil;
    if (FCB* x = unfilled >= 0 ? kvgetfcb(unfilled) : nullptr; x != nullptr) x->hdr[hdroff::kUpdFlag] = kUnfilledFlag;
    CLOSEFILE(f, 0);
    inst.sysiocod = sys;
    r.index_sysiocod = sys;
    r.index_sysiocod_set = true;
    kvisamerr(code != 0 ? code : static_cast<uint16_t>(rc), static_cast<int16_t>(code != 0 ? fil : f));
    inst.uerr_cod = static_cast<uint16_t>(rc);
    return rc;
}

}  // namespace

int16_t rblkeypasses(RebuildRun& r)
{
    IFIL* ifil = r.ifil;
    const auto mode = static_cast<uint16_t>((ifil->ifilmod & ~kPassModeClear) | kPassModeSet);
    for (int32_t i = 0; i < r.indexes; ++i) {
        const RebuildIndexSlot& slot = r.slots[static_cast<size_t>(i)];
        if (!slot.starts_file || ifil->iidxarr[i].ikeylen < 0) continue;
        const auto f = static_cast<int16_t>(r.first + 1 + i);
        int16_t rc = OPENFILE(f, slot.name, mode);
        if (rc != 0) {
            r.index_sysiocod = kvCur().sysiocod;
            r.index_sysiocod_set = true;
            return rblerr(rc, f);
        }
        for (int32_t m = 0; m <= slot.members; ++m) {
            const IIDX& idx = ifil->iidxarr[i + m];
            const auto keyno = static_cast<int16_t>(f + m);
            // the mark goes as this index is filled (a skipped one stays
            // empty, as made): closed whole it ends clean; a pass that
            // fails, its header update included, marks it again, and the
            // indexes after it keep the mark
            if (FCB* x = kvgetfcb(keyno); x != nullptr) x->hdr[hdroff::kUpdFlag] = kInUseFlag;
            if (m > 0 && idx.ikeylen < 0) continue;
            if (r.update || idx.ialtcol != nullptr || idx.ipadchr != nullptr) {
                rc = rblidxhdr(r.update ? 1 : 0, &idx, keyno, ifil->ifilmod, m == 0 ? slot.members : -1);
                if (rc != 0) return pass_failed(r, f, rblerr(rc, keyno), keyno);
            }
            void* cell = r.reject;
            int32_t duplicates = 0, bad_serials = 0;
            rc = m == 0 ? rblidx(r.first, r.data_name, f, r.p->password, &cell, 0, &duplicates, r.purge, &bad_serials)
                        : rblmember(r.first, r.data_name, f, static_cast<int16_t>(m), r.p->password, &cell, 0,
                                    &duplicates, r.purge, &bad_serials);
            r.rejects += duplicates + bad_serials;
            if (rc != 0) return pass_failed(r, f, rc, keyno);
        }
        if (slot.mirror[0] != '\0') mirror_copy(f, slot.mirror);
        rc = CLOSEFILE(f, 0);
        if (rc != 0) return pass_failed(r, f, rblerr(rc, f));
    }
    return 0;
}
