// The duplicate check of a partitioned host's global unique index: whether
// the entry an add met still names a live member of the host.
//
// The entry's position names a member, not a record: with 8-byte positions
// low = partition + 1 and high = the member's generation, with 4-byte
// positions the low 24 bits are partition + 1 and the top byte the
// generation. The entry is stale when its partition lies outside the
// host's member table, the member's slot is free (0) or purged (4), or the
// member now has another generation. The whole generation the entry stores
// is compared with the member's whole generation: a 4-byte entry's byte
// never stands for a generation above 255, which such a host never gives
// (an entry of generation 2 is stale for a member now at 258).
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/keyinsert.h"
#include "isam/partition.h"

namespace {

constexpr uint32_t kXmHostIndex = 0x400000 | 0x2000000;   // an index of a host with global entries

// The host data FCB of an index of a partitioned host, or null.
const FCB* host_of(FCB* index)
{
    const FCB* host = index->host != nullptr ? index->host : fcb_physical(index)->host;
    if (host == nullptr || hdr_filetype(host) == 1) return nullptr;
    return host;
}

}  // namespace

int32_t kvguixstale(FCB* index, uint32_t entry_high, uint32_t entry_low)
{
    if (index == nullptr || index->dupflag == 1 || (hdr_xmode(index) & kXmHostIndex) != kXmHostIndex) return -1;
    const FCB* host = host_of(index);
    if (host == nullptr || host->ptmbr == nullptr) return -1;
    const bool huge = hdr_is_huge(index);
    const uint32_t number = huge ? entry_low : entry_low & 0xFFFFFF;
    const uint32_t generation = huge ? entry_high : entry_low >> 24;
    const int64_t slot = static_cast<int64_t>(number) - 1 - host->pt_base;
    if (number == 0 || slot < 0 || slot >= host->ptcur) return 1;
    const PartitionMember& row = host->ptmbr[slot];
    if (row.state == kMemberFree || row.state == kMemberPurged) return 1;
    return generation != row.generation ? 1 : 0;
}
