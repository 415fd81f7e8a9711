// OPENFILE: the public open of a file number, around the core kvopenfcb:
// table growth, the directory index of a superfile host, and the automatic
// open of a member's host.
#include "base/instance.h"
#include "base/winfile.h"
#include "files/close.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/open.h"
#include "files/superfile.h"
#include "isam/isam.h"

int16_t OPENFILE(int16_t filno, const char* name, uint16_t mode)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    inst.sysiocod = 0;
    inst.opflags &= ~0x200u;
    if (name == nullptr || name[0] == '\0') return kvfileerror(130);

    bool retried = false;
    for (;;) {
        if (filno >= inst.file_table_size) kvgrowfcbs(filno);
        if (filno < 0 || filno >= inst.file_table_size) return kvfileerror(22);
        FCB* f = kvallocfcb(filno);
        if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
        if (f->status != kFcbFree) return kvfileerror(46);
        hset16(f, hdroff::kSuperRole, kvsupsep(name) > 0 ? 2 : 0);

        int16_t rc = kvopenfcb(filno, name, mode);
        if (rc == 0 && hdr_superrole(f) == 1) {
            rc = kvopenfcb(static_cast<int16_t>(filno + 1), "", hdr_filemode(f->host));
            if (rc != 0) {
                kvclosefcb(filno, 0, kCloseKeepSegments);
                return kvfileerror(rc);
            }
        }
        if (rc == 413 && !retried) {
            retried = true;
            rc = kvOpenInTopSlot(nullptr, filno, name, mode);
            if (rc != 0) return kvfileerror(rc);
            inst.uerr_cod = 0;
            inst.sysiocod = 0;
            inst.isamerr_cod = 0;
            continue;
        }
        if (rc != 0) return kvfileerror(rc);
        if (hdr_filetype(f) != 1 && (inst.opflags2 & 0x10000000u) == 0) kvidxlistclear(filno, 0);
        inst.uerr_cod = 0;
        return 0;
    }
}

int16_t OPENFILEU(uint16_t filno, const char* name, uint16_t mode)
{
    if (filno <= 0x7FFF) return OPENFILE(static_cast<int16_t>(filno), name, mode);
    // beyond every table size the table may grow to
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    inst.sysiocod = 0;
    if (name == nullptr || name[0] == '\0') return kvfileerror(130);
    return kvfileerror(22);
}
