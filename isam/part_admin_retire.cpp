// Withdrawing a member of a partitioned host: a purge, which deletes the
// member's files, or an archive, which keeps them. Either moves the
// member's entries in the host's global unique indexes into the purged or
// archived count.
//
// Invariants:
// - the list on disk and the row in memory agree when the call returns:
//   a purge whose deletion fails writes the list again with the row's old
//   state (a failure of that write goes to the status log);
// - counts adjusted for a change that did not complete are not kept:
//   counting is switched off (location 1) instead;
// - the member's files are deleted only after the list names it purged;
//   an archived member is purged without opening it only when its data
//   file is no longer on disk.
#include "base/status_log.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/currec_walk.h"
#include "isam/ifilset_common.h"
#include "isam/ifilset.h"
#include "isam/part_admin_common.h"
#include "platform/seam.h"

using namespace partadm;

namespace {

constexpr int32_t kPurgeDirection = 1;
constexpr int32_t kArchiveDirection = 0;

// Gives the row back its state after a failed step.
void put_back(PartitionMember& row, uint32_t state, int32_t filno)
{
    row.state = static_cast<PartitionMemberState>(state);
    row.filno = filno;
}

// The list written again after a purge that could not delete the files.
void relist(FCB* host, int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t code = inst.uerr_cod;
    const uint16_t isam_code = inst.isamerr_cod;
    const uint16_t isam_file = inst.isamerr_fil;
    if (const int16_t rc = kvpartputlist(host, datno); rc != 0) {
        kvLogStatus("Could not write the member list back after a failed purge", rc);
        kvLogStatus(host->name, 0);
    }
    inst.uerr_cod = code;
    inst.isamerr_cod = isam_code;
    inst.isamerr_fil = isam_file;
}

// Counting switched off after a failed change whose counts were adjusted.
void drop_counts(FCB* host, int16_t datno, bool adjusted)
{
    if (adjusted) counts_off_after_failure(host, datno);
}

// What a failed deletion of a member's set left open: the set itself when
// the data file failed before its close, else the index files behind a
// data file that was closed but not removed.
void close_leftovers(int16_t member)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t code = inst.uerr_cod;
    if (kvgetfcb(member) != nullptr) {
        close_quietly(member);
        return;
    }
    const uint16_t* list = currec::index_list(member);
    for (int32_t s = 0; list != nullptr && s < kIndexListSlots && list[s] != kIndexListEnd; ++s) {
        if (list[s] == kIndexListMember) continue;
        const FCB* x = ifilset::table_fcb(list[s]);
        if (x != nullptr && (x->status == kFcbOpen || x->status == kFcbVirtClosed) && hget16(x, hdroff::kMemberNo) == 0)
            CLOSEFILE(static_cast<int16_t>(list[s]), 0);
        ifilset::release_map(inst, list[s]);
    }
    ifilset::release_map(inst, member);
    inst.uerr_cod = code;
}

// True when a file of that name is on disk.
bool on_disk(const char* name)
{
    OsPathInfo info{};
    return name != nullptr && plat().dirs.path_info(name, &info) != kWinErrFileNotFound;
}

}  // namespace

int16_t kvpartretire(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode, int16_t op)
{
    EngineInstanceState& inst = kvCur();
    const bool purge = op == kAdminPurge;
    // 1.
    int32_t member = 0;
    PartitionMember* row = identify(host, text, datno, number, mode, &member);
    if (row == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    // 2.
    uint32_t state = row->state;
    if (state == kMemberFree || state == kMemberPurged) return fail(kNoMemberErr);
    if (!purge && state == kMemberArchived) return fail(kNoMemberErr);
    if (state == kMemberOpen) {
        if (opened_member(host, *row) == nullptr) return fail(kStateErr);
        close_quietly(static_cast<int16_t>(row->filno));
        row->state = kMemberClosed;
        state = kMemberClosed;
    }
    if (state != kMemberClosed && state != kMemberArchived) return fail(kStateErr);
    const int32_t old_filno = row->filno;
    const bool was_archived = state == kMemberArchived;
    // 3. and 4.: the member opened by name for the count adjustment
    row->state = purge ? kMemberPurging : kMemberArchiving;
    if (!was_archived) host->pt_first = host->pt_last = -1;
    inst.uerr_cod = 0;
    const int16_t m = open_by_name(row->name);
    bool adjusted = false;
    if (m >= 0) {
        inst.uerr_cod = 0;
        kvpartidxentadj(host, kvgetfcb(m), datno, m, purge ? kPurgeDirection : kArchiveDirection, 0, state);
        adjusted = true;
        inst.uerr_cod = 0;
        if (!purge) close_quietly(m);
    } else if (purge && (!was_archived || on_disk(row->name))) {
        // an archived member whose files were taken away is purged without
        // them; files that are there but do not open stay a member's
        put_back(*row, state, old_filno);
        kvpartactrange(host);
        return static_cast<int16_t>(inst.uerr_cod);
    } else {
        // 5.
        kvpartidxentoff(host, datno, purge ? kPurgedUnopened : kArchivedUnopened);
        inst.uerr_cod = 0;
    }
    // 6.
    if (const int16_t rc = kvpartputlist(host, datno); rc != 0) {
        if (purge) close_quietly(m);
        put_back(*row, state, old_filno);
        drop_counts(host, datno, adjusted);
        kvpartactrange(host);
        return fail(inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc));
    }
    // 7.
    if (purge && m >= 0) {
        inst.opflags2 |= kInProgMemberDelete;
        const int16_t rc = kvDeleteIsamFile(m);
        inst.opflags2 &= ~kInProgMemberDelete;
        if (rc != 0) {
            const uint16_t code = inst.isamerr_cod != 0 ? inst.isamerr_cod : static_cast<uint16_t>(rc);
            close_leftovers(m);
            inst.uerr_cod = code;
            put_back(*row, state, old_filno);
            relist(host, datno);
            drop_counts(host, datno, adjusted);
            kvpartactrange(host);
            return fail(code);
        }
    }
    // 8.
    put_back(*row, purge ? kMemberPurged : kMemberArchived, purge ? kPurgedFile : kArchivedFile);
    inst.uerr_cod = 0;
    return 0;
}
