// Deleting an open file, through its FCB: the file is closed first (its
// further segment files removed with it), then a superfile member is taken
// out of its host's directory and its unit marked free, and any other file
// but a memory file is removed from the disk together with its mirror.
//
// Nothing of a member is removed from the disk: the host keeps its size and
// the unit is reused by the host's space management.
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/close.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/fileinfo_rules.h"
#include "files/header.h"
#include "files/memfile.h"
#include "files/superfile.h"

namespace {

constexpr uint16_t kXbMarkedForDelete = 0x800;

// Steps after the ownership test; close errors are returned when
// report_close is set, else the removal goes on (a failed create's file
// must go whatever its close met).
int16_t delete_open(FCB* fcb, bool report_close)
{
    EngineInstanceState& inst = kvCur();
    // an index member stands for its whole index file
    FCB* f = hget16(fcb, hdroff::kMemberNo) > 0 ? fcb_physical(fcb) : fcb;
    char primary[kFcbNameBytes];
    char mirror[kFcbNameBytes] = {};
    std::memcpy(primary, f->name, sizeof primary);
    primary[kFcbNameBytes - 1] = '\0';
    if (f->mirrorname != nullptr) std::strncpy(mirror, f->mirrorname, sizeof mirror - 1);
    const bool memory = fcb_is_memfile(f);
    const bool member = hdr_superrole(f) == kInfoRoleMember;
    FCB* host = member ? f->host : nullptr;
    const uint16_t saved = inst.uerr_cod;
    const int16_t closed = kvclosefcb(f->filno, 0, kCloseDeleteSegments);
    if (closed != 0 && report_close) return kvfileerror(closed);
    inst.uerr_cod = saved;
    if (member) {
        if (host == nullptr) return kvfileerror(411);
        const int16_t rc = kvmbrdelete(host, primary);
        if (rc != 0) return kvfileerror(rc);
    } else if (!memory) {
        int16_t rc = kvRemoveFile(primary);
        if (rc != 0) return kvfileerror(rc);
        if (mirror[0] != '\0' && kvOsDeleteFile(mirror) != 0) {
            inst.sysiocod = static_cast<uint16_t>(-static_cast<int32_t>(inst.sysiocod));
            kvLogFileError(primary, mirror, 545);
            return kvfileerror(545);
        }
    }
    inst.uerr_cod = 0;
    return 0;
}

}  // namespace

int16_t kvDeleteOpenFile(int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    inst.sysiocod = 0;
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (!info_is_exclusive(f) || hdr_superrole(f) == kInfoRoleDirectory) return kvfileerror(56);
    return delete_open(f, true);
}

int16_t kvDeleteOpenFile(FCB* fcb)
{
    kvCur().sysiocod = 0;
    return delete_open(fcb, false);
}

int16_t kvMarkForDelete(FCB* fcb)
{
    if (fcb == nullptr) return kvfileerror(26);
    hset16(fcb, hdroff::kXModeBits, static_cast<uint16_t>(hdr_xmodebits(fcb) & ~kXbMarkedForDelete));
    return 0;
}

int16_t kvMarkForDelete(int16_t filno)
{
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    return kvMarkForDelete(f);
}
