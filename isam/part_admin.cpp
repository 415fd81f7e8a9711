// The one entry point of partition administration: the operation bit and
// the identification checked, the call handed to its routine, and the
// member identification and state query the routines share.
#include <cstring>

#include "base/alloc.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "isam/isam.h"
#include "isam/part_admin_common.h"

using namespace partadm;

namespace {

bool valid_identification(int16_t mode)
{
    const int16_t id = mode & kAdminIdentMask;
    return id == kAdminByName || id == kAdminByKey || id == kAdminByNumber;
}

int16_t dispatch(FCB* h, const char* text, int16_t datno, int32_t number, int16_t mode)
{
    const int16_t op = static_cast<int16_t>(mode & kAdminOperationMask);
    const bool modifier = (mode & kAdminModifier) != 0;
    switch (op) {
    case kAdminRefused: return fail(kRefusedErr);
    case kAdminRule: return kvpartsetrule(h, text, datno);
    case kAdminPurge:
    case kAdminArchive:
    case kAdminAttach:
    case kAdminReuse:
    case kAdminReactivate:
        if (modifier) return fail(kRefusedErr);
        break;
    case kAdminRebase:
    case kAdminState:
    case kAdminRebuild: break;
    default: return fail(kBadModeErr);
    }
    if (!valid_identification(mode)) return fail(kBadModeErr);
    switch (op) {
    case kAdminPurge:
    case kAdminArchive: return kvpartretire(h, text, datno, number, mode, op);
    case kAdminAttach: return kvpartattach(h, text, datno, number, mode);
    case kAdminReuse: return kvpartreuse(h, text, datno, number, mode);
    case kAdminReactivate: return kvpartreactivate(h, text, datno, number, mode);
    case kAdminState: return kvpartstate(h, text, datno, number, mode);
    case kAdminRebuild: return kvpartrblmbr(h, text, datno, number, mode);
    default: break;
    }
    // kAdminRebase: the new base, then the new table installed and listed
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    const int32_t base = kvpartmbrid(h, text, datno, number, mode);
    if (inst.uerr_cod != 0 || base == h->pt_base) return static_cast<int16_t>(inst.uerr_cod);
    int32_t slots = 0, capacity = 0;
    uint32_t generation = 0;
    PartitionMember* rows = nullptr;
    if (const int16_t rc = kvpartrebase(h, &slots, &capacity, &generation, &rows, base, nullptr); rc != 0)
        return fail(static_cast<uint16_t>(rc));
    PartitionMember* const old_rows = h->ptmbr;
    const int32_t old_slots = h->ptcur, old_capacity = h->pt_capacity, old_base = h->pt_base;
    const int32_t old_first = h->pt_first, old_last = h->pt_last;
    const uint32_t old_generation = host_generation(h);
    h->ptmbr = rows;
    h->ptcur = slots;
    h->pt_capacity = capacity;
    h->pt_base = base;
    xset32(h, xhdroff::kPartMemberParam, generation);
    int16_t rc = generation != old_generation ? kvwritehdr(h) : int16_t{0};
    if (rc == 0) rc = kvpartputlist(h, datno);
    if (rc != 0) {
        const uint16_t code = inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc);
        h->ptmbr = old_rows;
        h->ptcur = old_slots;
        h->pt_capacity = old_capacity;
        h->pt_base = old_base;
        h->pt_first = old_first;
        h->pt_last = old_last;
        if (generation != old_generation) {
            xset32(h, xhdroff::kPartMemberParam, old_generation);
            kvwritehdr(h);
        }
        kvFree(rows);
        return fail(code);
    }
    // the rows dropped from the front (states 0 and 4) take their names along
    for (int32_t i = 0; old_rows != nullptr && i < base - old_base && i < old_slots; ++i) kvFree(old_rows[i].name);
    kvFree(old_rows);
    inst.uerr_cod = 0;
    return 0;
}

}  // namespace

int16_t kvPartitionAdmin(int16_t datno, const char* text, int32_t number, int16_t mode)
{
    EngineInstanceState& inst = kvCur();
    FCB* h = kvgetfcb(datno);
    uint16_t code = 0;
    if (h == nullptr) {
        code = inst.uerr_cod;
    } else if (hdr_filetype(h) == 1) {
        code = kIsIndexErr;
    } else if (!is_partition_host(h)) {
        code = kNotHostErr;
    } else {
        code = static_cast<uint16_t>(dispatch(h, text, datno, number, mode));
    }
    inst.uerr_cod = code;
    return static_cast<int16_t>(kvisamerr(code, datno));
}

int32_t kvpartmbrid(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode)
{
    EngineInstanceState& inst = kvCur();
    switch (mode & kAdminIdentMask) {
    case kAdminByName:
        for (int32_t i = 0; text != nullptr && host->ptmbr != nullptr && i < host->ptcur; ++i) {
            const PartitionMember& r = host->ptmbr[i];
            if (r.state != kMemberFree && r.name != nullptr && kvfilenamecmp(r.name, text) == 0)
                return host->pt_base + i;
        }
        inst.uerr_cod = kNoMemberErr;
        return -1;
    case kAdminByKey: {
        const int16_t pidx = kvpartidxfile(datno);
        if (pidx < 0) {
            inst.uerr_cod = kMissingIndexErr;
            return -1;
        }
        if (text == nullptr) {
            inst.uerr_cod = kBadModeErr;
            return -1;
        }
        const int32_t n = kvpartkeyno(datno, pidx, text);
        if (n < 0 && inst.uerr_cod == 0) inst.uerr_cod = kBelowBaseErr;
        return n;
    }
    case kAdminByNumber:
        if (number < 1) {
            inst.uerr_cod = kBelowBaseErr;
            return number < 0 ? number : -1;
        }
        return number;
    default: inst.uerr_cod = kBadModeErr; return -1;
    }
}

int16_t kvpartstate(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode)
{
    int32_t member = 0;
    const PartitionMember* row = identify(host, text, datno, number, mode, &member);
    if (row == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    kvCur().sysiocod = static_cast<uint16_t>(row->state);
    kvCur().uerr_cod = 0;
    return 0;
}
