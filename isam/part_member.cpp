// Reaching a partitioned host's members: the lookup of a member by
// partition number with its limits and state rules, the open of a member
// named by its row, the close of the members the host opened, and the walk
// over the active members that every multi-member operation uses.
//
// Invariants:
// - kvpartmbr is the only way a routine reaches a member by number; a row's
//   file number is used only in state 2.
// - A member opened here carries the host's partition key number and the
//   row's generation; one that does not is closed again at once.
// - The first and last active member are caches: -1 means recompute by a
//   scan of states 1 and 2 (kvpartactrange).
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/ifilset.h"
#include "isam/part_common.h"
#include "isam/partition.h"

// Grows the member table to hold `slots` rows; new rows are zero.
bool partmbr::grow_table(FCB* h, int32_t slots)
{
    if (slots <= h->pt_capacity) {
        if (slots > h->ptcur) h->ptcur = slots;
        return true;
    }
    const size_t bytes = static_cast<size_t>(slots) * sizeof(PartitionMember);
    auto* rows = static_cast<PartitionMember*>(kvAlloc(static_cast<int32_t>(bytes)));
    if (rows == nullptr) return false;
    std::memset(rows, 0, bytes);
    if (h->ptmbr != nullptr) {
        std::memcpy(rows, h->ptmbr, static_cast<size_t>(h->ptcur) * sizeof(PartitionMember));
        kvFree(h->ptmbr);
    }
    h->ptmbr = rows;
    h->pt_capacity = slots;
    h->ptcur = slots;
    return true;
}

namespace {

using namespace partmbr;

int16_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return -1;
}

}  // namespace

int16_t kvpartmbr(int16_t host, int16_t partition_index, uint32_t partition, int32_t create)
{
    FCB* h = kvgetfcb(host);
    if (h == nullptr) return -1;
    if (!is_partition_host(h)) return fail(kNotHostErr);
    // 1.
    const int64_t base = h->pt_base;
    // member 0 selects no file (a position of partition 0 unfolds to none)
    if (partition == 0 || static_cast<int64_t>(partition) < base) return fail(kBelowBaseErr);
    if (static_cast<int64_t>(partition) > base + kMaxSlot) return fail(kBeyondLastErr);
    // 2.
    const auto slot = static_cast<int32_t>(static_cast<int64_t>(partition) - base);
    if (slot >= h->ptcur && !grow_table(h, slot + 1)) return fail(kGrowMemoryErr);
    // 3.
    PartitionMember& row = h->ptmbr[slot];
    switch (row.state) {
    case kMemberOpen:
        return static_cast<int16_t>(row.filno);
    case kMemberFree:
        if (create == 0) return fail(kNoMemberErr);
        return kvpartmbrcreate(h, host, partition_index, partition, row.generation);
    case kMemberClosed:
        return kvpartmbropen(h, host, partition, kMemberClosed);
    case kMemberPurged:
    case kMemberPurging:
        return fail(kPurgedErr);
    case kMemberArchived:
    case kMemberArchiving:
        return fail(kArchivedErr);
    default:
        return fail(kUnusableErr);
    }
}

int16_t kvpartmbropen(FCB* host, int16_t host_filno, uint32_t partition, uint32_t state)
{
    (void)host_filno;
    EngineInstanceState& inst = kvCur();
    PartitionMember* row = kvpartrow(host, partition);
    if (row == nullptr || row->name == nullptr) return fail(kUnusableErr);
    // 1.
    inst.open_flags |= kOpenMember;
    const int16_t m = kvOpenFileIfil(-1, row->name, kMemberOpenMode);
    inst.open_flags &= ~kOpenMember;
    if (m < 0) {
        if (inst.uerr_cod == 0) inst.uerr_cod = inst.isamerr_cod;
        return -1;
    }
    FCB* mf = kvgetfcb(m);
    if (mf == nullptr) return -1;
    // 3. (checked before the row takes the number)
    uint16_t refused = 0;
    if (xget32(mf, xhdroff::kPartParam) != xget32(host, xhdroff::kPartParam)) {
        refused = kPartitionIndexErr;
    } else if (xget32(mf, xhdroff::kPartMemberParam) != row->generation) {
        refused = kGenerationErr;
    }
    if (refused != 0) {
        kvCloseIsamFile(m);
        return fail(refused);
    }
    // 2.
    if (state == kMemberClosed) {
        row->filno = m;
        row->state = kMemberOpen;
    }
    mf->pt_host = host;
    mf->pt_flags |= kPtOpenedAsMember;
    inst.uerr_cod = 0;
    return m;
}

int16_t kvpartclsmbrs(FCB* host)
{
    if (host == nullptr || host->ptmbr == nullptr) return 0;
    EngineInstanceState& inst = kvCur();
    for (int32_t i = 0; i < host->ptcur; ++i) {
        PartitionMember& row = host->ptmbr[i];
        if (row.state != kMemberOpen) continue;
        FCB* mf = row.filno >= 0 && row.filno < inst.file_table_size ? inst.fcb_table[row.filno] : nullptr;
        row.state = kMemberClosed;
        if (mf == nullptr || (mf->status != kFcbOpen && mf->status != kFcbVirtClosed)) continue;
        if ((mf->pt_flags & kPtOpenedAsMember) == 0 || mf->pt_host != host) continue;
        mf->pt_flags &= ~kPtOpenedAsMember;
        const uint16_t isam_code = inst.isamerr_cod;
        const uint16_t isam_file = inst.isamerr_fil;
        kvCloseIsamFile(static_cast<int16_t>(row.filno));
        inst.isamerr_cod = isam_code;
        inst.isamerr_fil = isam_file;
    }
    return 0;
}

void kvpartactrange(FCB* host)
{
    host->pt_first = -1;
    host->pt_last = -1;
    for (int32_t i = 0; host->ptmbr != nullptr && i < host->ptcur; ++i) {
        const uint32_t s = host->ptmbr[i].state;
        if (s != kMemberClosed && s != kMemberOpen) continue;
        const int32_t number = host->pt_base + i;
        if (host->pt_first == -1) host->pt_first = number;
        host->pt_last = number;
    }
}

namespace {

// Step 3 of both walks: from `number` by `step` (1 up, -1 down) over the
// active slots up to the last (or down to the first) active member, rows
// in state 1 only when closed_too. The member found (its number in
// *partition), kWalkEnd past the end or at end_code, -1 on another error;
// 720 and 721 are passed over.
int16_t walk(FCB* host, int16_t host_filno, uint32_t* partition, int64_t number, int step, bool closed_too,
             uint16_t end_code)
{
    EngineInstanceState& inst = kvCur();
    for (; number >= host->pt_first && number <= host->pt_last && number >= host->pt_base &&
           number - host->pt_base < host->ptcur;
         number += step) {
        const uint32_t state = host->ptmbr[number - host->pt_base].state;
        if (state != kMemberOpen && (state != kMemberClosed || !closed_too)) continue;
        const int16_t m = kvpartmbr(host_filno, -1, static_cast<uint32_t>(number), 0);
        if (m >= 0) {
            *partition = static_cast<uint32_t>(number);
            return m;
        }
        const uint16_t code = inst.uerr_cod;
        if (code == kPurgedErr || code == kArchivedErr) {
            inst.uerr_cod = 0;
            continue;
        }
        if (code != end_code) return -1;
        inst.uerr_cod = 0;
        return kWalkEnd;
    }
    return kWalkEnd;
}

}  // namespace

int16_t kvpartnextact(FCB* host, int16_t host_filno, uint32_t* partition, int32_t open_only)
{
    // 1.
    int64_t number = static_cast<int64_t>(*partition) + 1;
    if (number < host->pt_base) number = host->pt_base;
    if (number - host->pt_base >= host->ptcur) return kWalkEnd;
    // 2.
    if (host->pt_first == -1 || host->pt_last == -1) kvpartactrange(host);
    if (host->pt_first == -1) return kWalkEnd;
    if (number < host->pt_first) number = host->pt_first;
    // 3. and 4.
    return walk(host, host_filno, partition, number, 1, open_only == 0, kBeyondLastErr);
}

int16_t kvpartprevact(FCB* host, int16_t host_filno, uint32_t* partition)
{
    int64_t number = static_cast<int64_t>(*partition) - 1;
    const int64_t top = static_cast<int64_t>(host->pt_base) + host->ptcur - 1;
    if (number > top) number = top;
    if (number < host->pt_base) return kWalkEnd;
    if (host->pt_first == -1 || host->pt_last == -1) kvpartactrange(host);
    if (host->pt_first == -1) return kWalkEnd;
    if (number > host->pt_last) number = host->pt_last;
    return walk(host, host_filno, partition, number, -1, true, kBelowBaseErr);
}
