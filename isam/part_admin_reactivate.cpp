// Bringing an archived member back: its entries leave the archived count
// of the host's global unique indexes and the row becomes active again, so
// that walks, searches and counts reach it.
#include "files/fcb.h"
#include "isam/part_admin_common.h"

using namespace partadm;

namespace {
constexpr int32_t kReactivation = -1;
}  // namespace

int16_t kvpartreactivate(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode)
{
    EngineInstanceState& inst = kvCur();
    int32_t member = 0;
    PartitionMember* row = identify(host, text, datno, number, mode, &member);
    if (row == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (row->state == kMemberFree || row->state == kMemberPurged) return fail(kNoMemberErr);
    if (row->state != kMemberArchived) return fail(kStateErr);
    row->state = kMemberAttaching;
    inst.uerr_cod = 0;
    const int16_t m = open_by_name(row->name);
    if (m < 0) {
        row->state = kMemberArchived;
        return static_cast<int16_t>(inst.uerr_cod);
    }
    inst.uerr_cod = 0;
    kvpartidxentadj(host, kvgetfcb(m), datno, m, kReactivation, 0, kMemberArchived);
    inst.uerr_cod = 0;
    const int16_t rc = kvpartputlist(host, datno);
    close_quietly(m);
    if (rc != 0) {
        const uint16_t code = inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc);
        row->state = kMemberArchived;
        counts_off_after_failure(host, datno);
        return fail(code);
    }
    row->state = kMemberClosed;
    row->filno = 0;
    widen_active(host, member);
    inst.uerr_cod = 0;
    return 0;
}
