// The entries of a partitioned host's index between two keys, summed over
// its members: counted exactly (RNGENT) or estimated (KEYSBETWEEN and
// kvEstimateKeyCount), each member asked with the same routine.
//
// An index whose key begins with the partition key (class 32, or the
// partition index itself) holds the keys between the two values in the
// members from the low key's partition to the high key's only, in
// partition order: the first of them is asked from the low key to its end,
// the last from its start to the high key, and those in between count
// whole. An estimate through kvEstimateKeyCount bounds an index that holds
// the partition key elsewhere (class 64) the same way through its
// partition key map, asking every member of the bounds for both keys. Any
// other index asks every active member for both keys. A null key is an
// open end. Members are sampled as isam/part_count.h says unless every
// member is to be asked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keystats.h"
#include "isam/isam.h"
#include "isam/part_count.h"
#include "isam/partition.h"

namespace {

using namespace partcount;

// What the walk asks of one member's index.
struct Ask {
    int32_t operation;
    uint16_t relkey;
};

Count member_range(const Ask& a, int16_t member, const void* low, const void* high)
{
    const int16_t index = member_index(member, a.relkey);
    if (index < 0) return std::nullopt;
    return take(a.operation == kRangeOpEntries ? RNGENT(index, low, high) : KEYSBETWEEN(index, low, high));
}

Count member_whole(const Ask& a, int16_t member)
{
    const int16_t index = member_index(member, a.relkey);
    if (index < 0) return std::nullopt;
    return take(kventries(index));
}

// The partition number of a key of the index: -1 with uerr_cod set when
// it has none.
int64_t partition_of(const HostIndex& h, FCB* index, bool through_map, const void* key)
{
    const int16_t pidx = kvpartidxfile(h.host_filno);
    const FCB* pfcb = pidx >= 0 ? kvgetfcb(pidx) : nullptr;
    if (pfcb == nullptr) return -1;
    const uint32_t plen = hget16(pfcb, hdroff::kKeyLen);
    std::vector<uint8_t> pkey(std::max<uint32_t>(plen, 1), 0);
    if (through_map) {
        if (kvpartkeyget(index, key, pkey.data()) != 0) {
            kvCur().uerr_cod = kvCur().isamerr_cod;
            return -1;
        }
    } else {
        std::memcpy(pkey.data(), key, std::min<uint32_t>(plen, hget16(index, hdroff::kKeyLen)));
    }
    return kvpartkeyno(h.host_filno, pidx, pkey.data());
}

}  // namespace

uint32_t kvpartrngsum(int32_t operation, FCB* host_index, int16_t keyno, const void* key1, const void* key2,
                      int32_t unused)
{
    (void)unused;
    EngineInstanceState& inst = kvCur();
    HostIndex h{};
    if (!host_of_index(keyno, &h)) return failed();
    const Ask a{operation, h.relkey};
    const Sampling s = sampling();
    FCB* host = h.host;

    const bool leads = (h.key_type & kClassLeads) != 0 || keyno == kvpartidxfile(h.host_filno);
    const bool through_map =
        !leads && operation == kRangeOpEstimate && (h.key_type & kClassHolds) != 0 && host_index->pt_keymap != nullptr;
    const void* low = key1;
    const void* high = key2;

    Count c;
    if (!leads && !through_map) {
        // every active member, both keys
        auto both = [&](int16_t m) { return member_range(a, m, low, high); };
        c = s.on ? sample(host, h.host_filno, 0, INT64_MAX, s, [&](int16_t m, Role) { return both(m); })
                 : sum_members(host, h.host_filno, 0, INT64_MAX, [&](int16_t m, uint32_t) { return both(m); });
        return c ? answer(*c) : failed();
    }

    // the members the two keys fall into
    int64_t lo = host->pt_base;
    int64_t hi = static_cast<int64_t>(host->pt_base) + host->ptcur - 1;
    if (low != nullptr && (lo = partition_of(h, host_index, through_map, low)) < 0) return failed();
    if (high != nullptr && (hi = partition_of(h, host_index, through_map, high)) < 0) return failed();
    inst.uerr_cod = 0;
    if (hi < lo) {
        std::swap(lo, hi);
        std::swap(low, high);
    }
    // the first member from the low key on, the last up to the high key
    // (both keys where the key does not begin with the partition key)
    auto ask = [&](int16_t m, Role role) -> Count {
        switch (role) {
        case Role::Only: return member_range(a, m, low, high);
        case Role::First: return member_range(a, m, low, leads ? nullptr : high);
        case Role::Last: return member_range(a, m, leads ? nullptr : low, high);
        case Role::Middle: return leads ? member_whole(a, m) : member_range(a, m, low, high);
        }
        return std::nullopt;
    };
    if (s.on) {
        c = sample(host, h.host_filno, lo, hi, s, ask);
    } else {
        c = sum_members(host, h.host_filno, lo, hi, [&](int16_t m, uint32_t number) {
            const Role role = lo == hi              ? Role::Only
                              : number == lo        ? Role::First
                              : number == hi        ? Role::Last
                                                    : Role::Middle;
            return ask(m, role);
        });
    }
    return c ? answer(*c) : failed();
}
