// The identification of a member and the member-file helpers that the
// administration routines share.
#include <algorithm>

#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "isam/ifilset.h"
#include "isam/part_admin_common.h"

namespace partadm {

PartitionMember* identify(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode,
                          int32_t* member)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    const int32_t n = kvpartmbrid(host, text, datno, number, mode);
    if (n < 1 || inst.uerr_cod != 0) {
        if (inst.uerr_cod == 0) inst.uerr_cod = kBelowBaseErr;
        return nullptr;
    }
    if (n < host->pt_base) {
        fail(kBelowBaseErr);
        return nullptr;
    }
    PartitionMember* row = kvpartrow(host, n);
    if (row == nullptr) {
        fail(kBeyondLastErr);
        return nullptr;
    }
    *member = n;
    return row;
}

int16_t open_by_name(const char* name)
{
    EngineInstanceState& inst = kvCur();
    if (name == nullptr) {
        fail(kCannotOpenErr);
        return -1;
    }
    inst.open_flags |= kOpenMember;
    const int16_t m = kvOpenFileIfil(-1, name, kMemberOpenMode);
    inst.open_flags &= ~kOpenMember;
    if (m < 0 && inst.uerr_cod == 0) inst.uerr_cod = inst.isamerr_cod != 0 ? inst.isamerr_cod : kCannotOpenErr;
    return m;
}

void close_quietly(int16_t member)
{
    EngineInstanceState& inst = kvCur();
    if (member < 0) return;
    const uint16_t code = inst.uerr_cod;
    const uint16_t isam_code = inst.isamerr_cod;
    const uint16_t isam_file = inst.isamerr_fil;
    if (FCB* mf = kvgetfcb(member); mf != nullptr) {
        mf->pt_flags &= ~kPtOpenedAsMember;
        kvCloseIsamFile(member);
    }
    inst.uerr_cod = code;
    inst.isamerr_cod = isam_code;
    inst.isamerr_fil = isam_file;
}

FCB* opened_member(FCB* host, const PartitionMember& row)
{
    EngineInstanceState& inst = kvCur();
    if (row.state != kMemberOpen || row.filno < 0 || row.filno >= inst.file_table_size) return nullptr;
    FCB* mf = inst.fcb_table[row.filno];
    if (mf == nullptr || (mf->pt_flags & kPtOpenedAsMember) == 0 || mf->pt_host != host) return nullptr;
    return mf;
}

uint32_t next_generation(const FCB* host, uint32_t generation)
{
    return std::max(generation + 1, host_generation(host));
}

bool generation_spent(const FCB* host, uint32_t generation)
{
    return generation >= kLastGeneration4 && !hdr_is_huge(host);
}

void counts_off_after_failure(FCB* host, int16_t datno)
{
    if ((hget32(host, hdroff::kFeatures) & kHdrFlagGlobalKeys) == 0) return;
    const uint16_t code = kvCur().uerr_cod;
    kvpartidxentoff(host, datno, kCountsFailed);
    kvCur().uerr_cod = code;
}

void widen_active(FCB* host, int32_t member)
{
    if (host->pt_first != -1 && member < host->pt_first) host->pt_first = member;
    if (host->pt_last != -1 && member > host->pt_last) host->pt_last = member;
}

}  // namespace partadm
