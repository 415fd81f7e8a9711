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
#include "files/keydelete.h"
#include "files/keynav.h"
#include "files/memfile.h"
#include "files/superfile.h"
#include "files/varrec.h"

namespace {

constexpr uint16_t kXbMarkedForDelete = 0x800;
constexpr int kMemberKeyBytes = 255;

// What a member's deletion needs of its host, taken before the close.
struct MemberPlace {
    FCB* host = nullptr;
    FCB* directory = nullptr;
};

// Takes a closed member out of its host: its directory entry is deleted
// and its unit gets the free mark.
int16_t drop_member(const char* name, const MemberPlace& place)
{
    EngineInstanceState& inst = kvCur();
    FCB* host = place.host;
    FCB* dir = place.directory;
    if (host == nullptr || dir == nullptr) return kvfileerror(411);
    uint8_t key[kMemberKeyBytes + 1] = {};
    const int32_t sep = kvsupsep(name);
    inst.uerr_cod = 0;
    if (kvmbrkey(name, sep, host->filno, key) == 0 && inst.uerr_cod != 0)
        return static_cast<int16_t>(inst.uerr_cod);
    const uint32_t pos_low = kvfcbeqlkey(dir, key);
    const uint32_t pos_high = inst.high_word;
    if (pos_low == 0 && pos_high == 0) return static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : 101);
    inst.high_word = pos_high;
    int16_t rc = DELKEYPOS(static_cast<uint16_t>(dir->filno), key, pos_low);
    if (rc != 0) return kvfileerror(rc);
    const uint64_t header = (static_cast<uint64_t>(pos_high) << 32) | pos_low;
    const uint64_t before = (hdr_is_huge(host) ? kVarHdrSuperHuge : kVarHdrSuper) + hget16(host, hdroff::kMaxNameLen);
    if (header < before) return kvfileerror(159);
    const uint64_t unit = header - before;
    VarRecHeader vh{};
    rc = kvvhdrread(host, static_cast<uint32_t>(unit >> 32), static_cast<uint32_t>(unit), &vh);
    if (rc != 0) return kvfileerror(rc);
    vh.mark = VR_FREE_MARK;
    rc = kvvhdrwrite(host, static_cast<uint32_t>(unit >> 32), static_cast<uint32_t>(unit), &vh);
    if (rc != 0) return kvfileerror(rc);
    return 0;
}

// Steps after the ownership test; close errors are returned when
// report_close is set, else the removal goes on (a failed create's file
// must go whatever its close met).
int16_t delete_open(FCB* fcb, bool report_close)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = fcb_physical(fcb);
    char primary[kFcbNameBytes];
    char mirror[kFcbNameBytes] = {};
    std::memcpy(primary, f->name, sizeof primary);
    primary[kFcbNameBytes - 1] = '\0';
    if (f->mirrorname != nullptr) std::strncpy(mirror, f->mirrorname, sizeof mirror - 1);
    const bool memory = fcb_is_memfile(f);
    const bool member = hdr_superrole(f) == kInfoRoleMember;
    MemberPlace place;
    if (member) {
        place.host = f->host;
        place.directory = f->host != nullptr ? f->host->host : nullptr;
    }
    const uint16_t saved = inst.uerr_cod;
    const int16_t closed = kvclosefcb(f->filno, 0, kCloseDeleteSegments);
    if (closed != 0 && report_close) return kvfileerror(closed);
    inst.uerr_cod = saved;
    if (member) {
        const int16_t rc = drop_member(primary, place);
        if (rc != 0) return rc;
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
    hset16(fcb, hdroff::kXModeBits, static_cast<uint16_t>(hdr_xmodebits(fcb) & ~kXbMarkedForDelete));
    return 0;
}

int16_t kvMarkForDelete(int16_t filno)
{
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    return kvMarkForDelete(f);
}
