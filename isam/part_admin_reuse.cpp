// Freeing a purged member's number for reuse: the row goes back to state 0
// with a raised generation, so that the member is created again on first
// use and the entries its old files left in the global unique indexes are
// stale.
#include "files/fcb.h"
#include "isam/part_admin_common.h"

using namespace partadm;

int16_t kvpartreuse(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode)
{
    EngineInstanceState& inst = kvCur();
    int32_t member = 0;
    PartitionMember* row = identify(host, text, datno, number, mode, &member);
    if (row == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (row->state == kMemberFree) return fail(kNoMemberErr);
    if (row->state != kMemberPurged) return fail(kStateErr);
    if (generation_spent(host, row->generation)) return fail(kGenerationSpentErr);
    const uint32_t old_generation = row->generation;
    row->state = kMemberFreeing;
    row->generation = next_generation(host, old_generation);
    if (const int16_t rc = kvpartputlist(host, datno); rc != 0) {
        row->state = kMemberPurged;
        row->generation = old_generation;
        return fail(inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc));
    }
    row->state = kMemberFree;
    row->filno = 0;
    inst.uerr_cod = 0;
    return 0;
}
