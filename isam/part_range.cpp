// The member search caches of a partitioned host's index emptied when a
// range on that index is defined, turned or freed.
//
// A member that is closed keeps no cache (it goes with the index's FCB at
// close), so only the open members are visited.
#include "base/instance.h"
#include "files/fcb.h"
#include "isam/isam.h"
#include "isam/part_common.h"
#include "isam/partition.h"
#include "isam/reads.h"

namespace {

constexpr uint16_t kNoMemberIndex = 614;

}  // namespace

int16_t kvpartmbrrangereset(FCB* host, uint16_t relkey)
{
    EngineInstanceState& inst = kvCur();
    if (host == nullptr || host->ptmbr == nullptr) return 0;
    const int16_t host_filno = host->filno;
    uint32_t number = 0;
    for (;;) {
        const int16_t m = kvpartnextact(host, host_filno, &number, 1);
        if (m == partmbr::kWalkEnd) break;
        if (m < 0) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, host_filno));
        const uint16_t listed = relkey < kIndexListSlots ? inst.index_lists[m][relkey] : kIndexListEnd;
        FCB* index = listed != kIndexListEnd && listed != kIndexListMember ? kvgetfcb(static_cast<int16_t>(listed))
                                                                             : nullptr;
        if (index == nullptr) return static_cast<int16_t>(kvisamerr(kNoMemberIndex, m));
        if (auto* cache = static_cast<PartitionSearchCache*>(index->pt_range); cache != nullptr) cache->state = 0;
    }
    inst.uerr_cod = 0;
    return 0;
}
