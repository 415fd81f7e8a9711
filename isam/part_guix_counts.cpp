// The entry counts a partitioned host keeps on its global unique indexes:
// how many of an index's entries belong to archived members and how many
// to purged members, so that the live entries are the header's entry
// count minus both.
//
// Invariants:
// - the counts are two 64-bit words of an index header's extended part,
//   the archived count at 288 and the purged count at 296 (each low word
//   first), valid only while the index's header flag 0x20000 is set; the
//   host data file carries the same flag while any index keeps them;
// - a count never goes below 0: a member whose entries were never counted
//   in takes out at most what is there;
// - an entry of a purged member stays in the index, counted as purged, until
//   an add of its key removes it as stale: it then leaves the purged count
//   too, else the live count would miss the entry that took its place.
//   Whatever became of the slot since (still purged, freed, made again at
//   a higher generation and perhaps archived, or dropped from the table by
//   moving the base up, which only a free or purged slot can be), such an
//   entry was counted when its member was purged;
// - the one other way an entry goes stale is a member's rebuild raising
//   its generation while the member stays active (alone, or in a bad-only
//   run): the entries the member holds under the generation it leaves go
//   into the purged count when the row takes the new one, and the entries
//   it may hold under the new one (left by an earlier rebuild that failed)
//   leave it; a rebuild that fails and gives the old generation back does
//   the same the other way round (kvpartguixregen). So every stale entry is
//   counted as purged, and each one an add replaces leaves the count, the
//   rebuilt member's own included;
// - an adjustment that fails part way leaves the index it failed on with
//   its counts as before and switches counting off for the whole host.
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keynav.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/partition.h"

namespace {

constexpr uint32_t kXmGlobalKeys = 0x2000000;    // host: keeps global unique entries
constexpr uint32_t kXmGlobalIndex = 0x8000000;   // index: a global unique index
constexpr uint32_t kFeatCounts = 0x20000;        // header flag: the counts are kept
constexpr int kArchivedCount = xhdroff::kSecondEntries;       // extended part offsets of the two counts
constexpr int kPurgedCount = xhdroff::kSecondEntries + 8;
constexpr uint16_t kMissingIndexErr = 615;

uint64_t count_of(const FCB* f, int at)
{
    return (static_cast<uint64_t>(xget32(f, at + 4)) << 32) | xget32(f, at);
}
void set_count(FCB* f, int at, uint64_t v)
{
    xset32(f, at, static_cast<uint32_t>(v));
    xset32(f, at + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t less(uint64_t count, uint64_t n) { return count > n ? count - n : 0; }

bool keeps_counts(const FCB* f) { return (hget32(f, hdroff::kFeatures) & kFeatCounts) != 0; }

void mark_updated(FCB* f) { fcb_physical(f)->hdr[hdroff::kUpdFlag] = 0xFF; }

// Calls fn(slot, keyno) for each index of a data file's ISAM list.
template <typename Fn>
void for_each_slot(int16_t datno, Fn fn)
{
    const uint16_t* list = currec::index_list(datno);
    if (list == nullptr) return;
    for (int32_t slot = 0; slot < kIndexListSlots && list[slot] != kIndexListEnd; ++slot) {
        if (list[slot] == kIndexListMember) continue;
        if (!fn(slot, static_cast<int16_t>(list[slot]))) return;
    }
}

// Calls change(slot, index) for each global unique index of the host that
// keeps the counts, then writes that index's header; a failure of either
// puts the index's counts back, ends the walk and switches counting off
// for the host (location 1): 0 or the code, also in uerr_cod.
template <typename Change>
int16_t adjust_counts(FCB* host_fcb, int16_t host, Change change)
{
    EngineInstanceState& inst = kvCur();
    int16_t result = 0;
    for_each_slot(host, [&](int32_t slot, int16_t keyno) {
        FCB* index = kvgetfcb(keyno);
        if (index == nullptr) {
            result = static_cast<int16_t>(inst.uerr_cod);
            return false;
        }
        if ((hdr_xmode(index) & kXmGlobalIndex) == 0 || !keeps_counts(index)) return true;
        const uint64_t archived = count_of(index, kArchivedCount);
        const uint64_t purged = count_of(index, kPurgedCount);
        int16_t rc = change(slot, keyno, index);
        if (rc == 0) rc = kvwritehdr(index);
        if (rc != 0) {
            set_count(index, kArchivedCount, archived);
            set_count(index, kPurgedCount, purged);
            result = rc;
            return false;
        }
        return true;
    });
    if (result != 0) {
        kvpartidxentoff(host_fcb, host, 1);
        inst.uerr_cod = static_cast<uint16_t>(result);
    }
    return result;
}

}  // namespace

int16_t kvpartidxentoff(FCB* host_fcb, int16_t host, int32_t location)
{
    EngineInstanceState& inst = kvCur();
    if (host_fcb == nullptr) return 0;
    kvLogStatus("Turning off enhanced IDXENT for GUIx at locale:", location);
    kvLogStatus(host_fcb->name, 0);
    hset32(host_fcb, hdroff::kFeatures, hget32(host_fcb, hdroff::kFeatures) & ~kFeatCounts);
    mark_updated(host_fcb);
    for_each_slot(host, [&](int32_t slot, int16_t keyno) {
        FCB* index = kvgetfcb(keyno);
        if (index == nullptr) {
            kvLogStatus("Unexpected partitioned host index error:", inst.uerr_cod);
            if (slot == 0) {
                kvLogStatus("Relative key number: 0", 0);
            } else {
                kvLogStatus("Relative key number:", slot);
            }
            kvLogStatus(host_fcb->name, 0);
            inst.uerr_cod = 0;
            return true;
        }
        if (!keeps_counts(index)) return true;
        kvLogStatus("Enhanced IDXENT GUIx turned off for index", hget16(index, hdroff::kMemberNo));
        kvLogStatus(fcb_physical(index)->name, 0);
        hset32(index, hdroff::kFeatures, hget32(index, hdroff::kFeatures) & ~kFeatCounts);
        set_count(index, kArchivedCount, 0);
        set_count(index, kPurgedCount, 0);
        mark_updated(index);
        return true;
    });
    return 0;
}

int16_t kvpartidxentadj(FCB* host_fcb, FCB* member_fcb, int16_t host, int16_t member, int32_t direction,
                        int32_t unused, uint32_t previous_state)
{
    (void)member_fcb;
    (void)unused;
    if (host_fcb == nullptr || (hdr_xmode(host_fcb) & kXmGlobalKeys) == 0 || !keeps_counts(host_fcb)) return 0;
    const bool was_archived = previous_state == kMemberArchived || previous_state == kMemberArchiving;
    const uint16_t* member_list = currec::index_list(member);
    return adjust_counts(host_fcb, host, [&](int32_t slot, int16_t, FCB* index) -> int16_t {
        FCB* mine = nullptr;
        if (member_list != nullptr && member_list[slot] != kIndexListEnd && member_list[slot] != kIndexListMember)
            mine = kvgetfcb(static_cast<int16_t>(member_list[slot]));
        if (mine == nullptr || (hdr_xmode(mine) & kXmGlobalIndex) == 0) return static_cast<int16_t>(kMissingIndexErr);
        const uint64_t n = hget64(mine, hdroff::kEntries);
        const uint64_t archived = count_of(index, kArchivedCount);
        const uint64_t purged = count_of(index, kPurgedCount);
        if (direction > 0) {
            set_count(index, kPurgedCount, purged + n);
            if (was_archived) set_count(index, kArchivedCount, less(archived, n));
        } else if (direction == 0) {
            set_count(index, kArchivedCount, archived + n);
        } else {
            set_count(index, kArchivedCount, less(archived, n));
        }
        return 0;
    });
}

void kvpartguixgone(FCB* index, uint32_t entry_low)
{
    if (index == nullptr || (hdr_xmode(index) & kXmGlobalIndex) == 0 || !keeps_counts(index)) return;
    FCB* host = index->host != nullptr ? index->host : fcb_physical(index)->host;
    if (host == nullptr || !keeps_counts(host)) return;
    const uint32_t number = hdr_is_huge(index) ? entry_low : entry_low & 0xFFFFFF;
    if (number == 0) return;
    const uint64_t purged = count_of(index, kPurgedCount);
    if (purged == 0) return;
    set_count(index, kPurgedCount, purged - 1);
    mark_updated(index);
}

void kvpartguixarchived(FCB* index, uint64_t n)
{
    if (index == nullptr || n == 0 || (hdr_xmode(index) & kXmGlobalIndex) == 0 || !keeps_counts(index)) return;
    set_count(index, kArchivedCount, count_of(index, kArchivedCount) + n);
    mark_updated(index);
}

namespace {

// The entries of one index's own B-tree that name member `member` at
// generation `from` and at `to`, by a walk of the index.
uint16_t count_generations(FCB* index, int16_t keyno, uint32_t member, uint32_t from, uint32_t to,
                           uint64_t* at_from, uint64_t* at_to)
{
    EngineInstanceState& inst = kvCur();
    const bool huge = hdr_is_huge(index);
    uint32_t from_high = 0, from_low = 0, to_high = 0, to_low = 0;
    kvpartentrypos(huge ? 1 : 0, member, from, &from_high, &from_low);
    kvpartentrypos(huge ? 1 : 0, member, to, &to_high, &to_low);
    *at_from = 0;
    *at_to = 0;
    uint8_t key[1024] = {};
    // the host's own entries, not a search across its members
    const uint32_t flags = index->rtflags2;
    index->rtflags2 |= kRt2PartitionHost;
    inst.uerr_cod = 0;
    for (uint32_t low = FRSKEY(keyno, key);; low = NXTKEY(keyno, key)) {
        const uint32_t high = inst.high_word;
        inst.high_word = 0;
        if (low == 0 && high == 0) break;
        if (low == from_low && high == from_high) ++*at_from;
        if (low == to_low && high == to_high) ++*at_to;
    }
    index->rtflags2 = flags;
    return inst.uerr_cod;
}

}  // namespace

int16_t kvpartguixregen(FCB* host_fcb, int16_t host, uint32_t member, uint32_t from, uint32_t to)
{
    if (host_fcb == nullptr || from == to || (hdr_xmode(host_fcb) & kXmGlobalKeys) == 0 || !keeps_counts(host_fcb))
        return 0;
    return adjust_counts(host_fcb, host, [&](int32_t, int16_t keyno, FCB* index) -> int16_t {
        uint64_t leaving = 0, coming = 0;
        if (const uint16_t rc = count_generations(index, keyno, member, from, to, &leaving, &coming); rc != 0)
            return static_cast<int16_t>(rc);
        set_count(index, kPurgedCount, less(count_of(index, kPurgedCount) + leaving, coming));
        return 0;
    });
}
