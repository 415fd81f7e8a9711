// Bringing an archived member back: its keys go into every global unique
// index of the host that lacks them (one added while it was archived), its
// entries leave the archived count of those indexes and the row becomes
// active again, so that walks, searches and counts reach it. A key another
// member holds refuses the reactivation with the duplicate's code, the
// indexes and the row as they were.
#include "files/fcb.h"
#include "isam/part_admin_common.h"

using namespace partadm;

namespace {
constexpr int32_t kReactivation = -1;
constexpr int32_t kAddCounted = 1;   // kvpartguixmember: add, counted as archived until the count moves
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
    // the indexes the host gained meanwhile, then their keys and those of
    // every global unique index
    int32_t had = 0;
    int16_t rc = kvpartmbrcatchup(host, datno, static_cast<uint32_t>(member), m, &had);
    if (rc == 0) {
        rc = kvpartguixmember(host, datno, m, static_cast<uint32_t>(member), row->generation, kAddCounted, nullptr);
        if (rc != 0) kvpartmbrdropnew(m, static_cast<uint32_t>(member), had);
    }
    if (rc != 0) {
        close_quietly(m);
        row->state = kMemberArchived;
        return fail(static_cast<uint16_t>(rc));
    }
    kvpartidxentadj(host, kvgetfcb(m), datno, m, kReactivation, 0, kMemberArchived);
    inst.uerr_cod = 0;
    rc = kvpartputlist(host, datno);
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
