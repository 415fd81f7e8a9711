// Index-file preparation of the rebuild: an index header brought in line
// with its definition (rblidxhdr), the serial-number segments checked
// against the data file's recorded serial field (rblsercheck), and the
// extended-mode bits a defaulted create block takes from the data file
// (rblxcremode).
#include <cstring>

#include "base/instance.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keygeom.h"
#include "files/xcreblk.h"
#include "isam/isam.h"
#include "isam/keyseg.h"
#include "maint/rebuild.h"

namespace {

constexpr int16_t kMismatchErr = 608;
constexpr uint32_t kDataModeBits = 0x10 | 0x200 | 0x400 | 0x800;

}  // namespace

int16_t rblidxhdr(int32_t update, const IIDX* idx, int16_t keyno, int32_t filemode, int32_t members)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    bool changed = false;
    if (update != 0 && idx != nullptr) {
        const bool same = hget16(f, hdroff::kKeyLen) == static_cast<uint16_t>(idx->ikeylen) &&
                          f->hdr[hdroff::kKeyFlags] == static_cast<uint8_t>(idx->ikeytyp) &&
                          f->hdr[hdroff::kKeyKind] == static_cast<uint8_t>(idx->ikeydup);
        if (!same) {
            const uint8_t pad = f->hdr[hdroff::kPadByte];
            f->dupflag = static_cast<uint8_t>(idx->ikeydup & 1);
            const int16_t rc = kvkeyparms(f, idx->ikeylen, idx->ikeydup, static_cast<uint32_t>(idx->ikeytyp),
                                          (filemode & 0x10) != 0);
            f->hdr[hdroff::kPadByte] = pad;
            if (rc != 0) return rc;
            changed = true;
        }
        const uint8_t pad = idx->ipadchr != nullptr ? *idx->ipadchr : ' ';
        if (f->hdr[hdroff::kPadByte] != pad) {
            f->hdr[hdroff::kPadByte] = pad;
            changed = true;
        }
    }
    if (members >= 0 && hget16(f, hdroff::kMembers) != static_cast<uint16_t>(members)) {
        hset16(f, hdroff::kMembers, static_cast<uint16_t>(members));
        changed = true;
    }
    if (update != 0 && idx != nullptr) {
        uint8_t table[kCollateBytes];
        const uint16_t keep = inst.uerr_cod;
        const bool has = kvgetcollate(keyno, table) == 0;
        inst.uerr_cod = keep;
        if (idx->ialtcol != nullptr ? !has || std::memcmp(table, idx->ialtcol, kCollateBytes) != 0 : has) {
            if (const int16_t rc = kvputcollate(keyno, idx->ialtcol); rc != 0) return rc;
        }
    }
    if (changed) {
        if (const int16_t rc = kvwritehdr(fcb_physical(f)); rc != 0) return rc;
    }
    inst.uerr_cod = 0;
    return 0;
}

int16_t rblsercheck(const IFIL* ifil, int16_t first, int32_t offset1, int32_t length, int32_t* found,
                    int16_t* filno)
{
    if (found != nullptr) *found = 0;
    for (int32_t i = 0; ifil != nullptr && i < ifil->dnumidx; ++i) {
        const IIDX& x = ifil->iidxarr[i];
        for (int32_t s = 0; s < x.inumseg; ++s) {
            const ISEG& g = x.isegarr[s];
            if ((g.segmode & kKeySegModeMask) != kSegSerialByField) continue;
            if (found != nullptr) *found = 1;
            if (g.soffset != offset1 - 1 || g.slength != -length) {
                if (filno != nullptr) *filno = static_cast<int16_t>(first + i + 1);
                kvCur().uerr_cod = kMismatchErr;
                return kMismatchErr;
            }
        }
    }
    return 0;
}

void rblxcremode(FCB* data, XCREblk* block)
{
    if (data == nullptr || block == nullptr || (block->callopts & kXcOptDefaults) == 0) return;
    block->x8mode |= hdr_xmodebits(data) & kDataModeBits;
}
