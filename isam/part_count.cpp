// Record and entry counts of a partitioned host, summed exactly over its
// active members, and the walks the sampled counts share.
//
// A global unique index keeps one entry per record of every member in the
// host's own index file; while its header keeps the entry counts of
// archived and purged members (feature bit 0x20000) it counts its live
// entries itself: the entry count less both, never below 0.
#include <algorithm>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keystats.h"
#include "files/records.h"
#include "isam/isam.h"
#include "isam/part_common.h"
#include "isam/part_count.h"
#include "isam/partition.h"

namespace {

constexpr uint16_t kMissingMemberIndex = 615;
constexpr uint32_t kFeatEntryCounts = 0x20000;   // the header keeps archived and purged entries
constexpr int kArchivedEntries = xhdroff::kSecondEntries;   // u64: entries of archived members
constexpr int kPurgedEntries = xhdroff::kSecondEntries + 8;  // u64: entries of purged members

uint64_t xget64(const FCB* f, int off)
{
    return (static_cast<uint64_t>(xget32(f, off + 4)) << 32) | xget32(f, off);
}

bool keeps_entry_counts(const FCB* index)
{
    return (hdr_xmode(index) & partmbr::kXmGlobalIndex) != 0 &&
           (hget32(index, hdroff::kFeatures) & kFeatEntryCounts) != 0;
}

}  // namespace

namespace partcount {

bool host_of_index(int16_t keyno, HostIndex* out)
{
    EngineInstanceState& inst = kvCur();
    if (inst.key_maps == nullptr || keyno < 0 || keyno >= inst.key_map_slots) {
        inst.uerr_cod = partmbr::kKeyMapErr;
        return false;
    }
    const IsamKeyMap& map = inst.key_maps[keyno];
    if (map.kv_rvmap < 0 || map.relative_key == kKeyMapUnset || map.relative_key >= kIndexListSlots) {
        inst.uerr_cod = partmbr::kKeyMapErr;
        return false;
    }
    FCB* host = kvgetfcb(map.kv_rvmap);
    if (host == nullptr) return false;
    *out = HostIndex{keyno, host, map.kv_rvmap, map.relative_key, map.key_type};
    return true;
}

int16_t member_index(int16_t member, uint16_t relkey)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t* list = inst.index_lists != nullptr && member >= 0 && member < inst.key_map_slots
                               ? inst.index_lists[member]
                               : nullptr;
    const uint16_t listed = list != nullptr && relkey < kIndexListSlots ? list[relkey] : kIndexListEnd;
    if (listed == kIndexListEnd || listed == kIndexListMember) {
        inst.uerr_cod = kMissingMemberIndex;
        return -1;
    }
    return static_cast<int16_t>(listed);
}

Count take(uint32_t low)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (inst.uerr_cod != 0) return std::nullopt;
    return (static_cast<uint64_t>(high) << 32) | low;
}

uint32_t answer(uint64_t v)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    inst.high_word = static_cast<uint32_t>(v >> 32);
    return static_cast<uint32_t>(v);
}

uint32_t failed()
{
    kvCur().high_word = 0;
    return 0;
}

uint32_t failed(uint16_t code)
{
    kvCur().uerr_cod = code;
    return failed();
}

int16_t next_upto(FCB* host, int16_t host_filno, uint32_t* number, int64_t to)
{
    if (host->ptmbr == nullptr) return partmbr::kWalkEnd;
    const int64_t base = host->pt_base;
    const int64_t end = std::min<int64_t>(to, base + host->ptcur - 1);
    int64_t n = std::max<int64_t>(static_cast<int64_t>(*number) + 1, base);
    while (n <= end && host->ptmbr[n - base].state != kMemberClosed && host->ptmbr[n - base].state != kMemberOpen) ++n;
    if (n > end) return partmbr::kWalkEnd;
    uint32_t at = static_cast<uint32_t>(n - 1);
    const int16_t m = kvpartnextact(host, host_filno, &at, 0);
    if (m >= 0 && static_cast<int64_t>(at) > to) return partmbr::kWalkEnd;
    if (m >= 0) *number = at;
    return m;
}

Count sum_members(FCB* host, int16_t host_filno, int64_t from, int64_t to,
                  const std::function<Count(int16_t member, uint32_t number)>& count)
{
    EngineInstanceState& inst = kvCur();
    uint64_t sum = 0;
    uint32_t number = static_cast<uint32_t>(std::max<int64_t>(from, 1) - 1);
    for (;;) {
        const int16_t m = next_upto(host, host_filno, &number, to);
        if (m == partmbr::kWalkEnd) break;
        if (m < 0) return std::nullopt;
        inst.uerr_cod = 0;
        const Count c = count(m, number);
        if (!c) return std::nullopt;
        sum += *c;
    }
    inst.uerr_cod = 0;
    return sum;
}

}  // namespace partcount

using namespace partcount;

uint32_t kvpartnument(FCB* host, int16_t filno)
{
    if (hdr_filetype(host) == 1) {
        if (keeps_entry_counts(host)) {
            const uint64_t entries = hget64(host, hdroff::kEntries);
            const uint64_t gone = xget64(host, kArchivedEntries) + xget64(host, kPurgedEntries);
            return answer(entries > gone ? entries - gone : 0);
        }
        HostIndex h{};
        if (!host_of_index(filno, &h)) return failed();
        const Count c = sum_members(h.host, h.host_filno, 0, INT64_MAX, [&](int16_t m, uint32_t) -> Count {
            const int16_t index = member_index(m, h.relkey);
            if (index < 0) return std::nullopt;
            return take(kventries(index));
        });
        return c ? answer(*c) : failed();
    }
    // a data file: the members' records (a member of variable-length
    // records counts them as its entries)
    const Count c = sum_members(host, filno, 0, INT64_MAX, [](int16_t m, uint32_t) -> Count {
        const FCB* member = kvgetfcb(m);
        if (member == nullptr) return std::nullopt;
        return take((hdr_filemode(member) & 0x4) != 0 ? kventries(m) : ACTRECS(m));
    });
    return c ? answer(*c) : failed();
}

uint32_t kvpartkeycnt(FCB* host_index, int16_t keyno, int32_t stats_mode)
{
    (void)host_index;
    HostIndex h{};
    if (!host_of_index(keyno, &h)) return failed();
    const Count c = sum_members(h.host, h.host_filno, 0, INT64_MAX, [&](int16_t m, uint32_t) -> Count {
        const int16_t index = member_index(m, h.relkey);
        if (index < 0) return std::nullopt;
        return take(kvupddistinct0(index, stats_mode));
    });
    return c ? answer(*c) : failed();
}
