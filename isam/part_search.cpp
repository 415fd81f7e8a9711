// The key search of a partitioned host's index (kvpartkeysrch): the same
// search run in the members and answered as if the host held every key,
// with the member's partition number folded into the position's high word.
//
// Routes: an index that begins with the partition key (class 32) or the
// partition index itself asks the member the target belongs to and then
// its neighbours in partition order (isam/part_search_prefix.cpp); any
// other index asks every active member and merges their answers
// (isam/part_search_merge.cpp); the equal search, here, asks one member:
// the one the target's partition key names, or, on an index that does not
// hold the partition key, the one a global unique index's host entry
// names (its position's low word is partition number + 1, in the low 24
// bits with 4-byte positions).
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "isam/isam.h"
#include "isam/part_common.h"
#include "isam/part_search_common.h"
#include "isam/partition.h"

namespace partsearch {

int16_t member_index(int16_t member, uint16_t relkey)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.index_lists == nullptr || member < 0 || member >= inst.key_map_slots || relkey >= kIndexListSlots)
        return -1;
    const uint16_t n = inst.index_lists[member][relkey];
    if (n == kIndexListEnd || n == kIndexListMember) return -1;
    return static_cast<int16_t>(n);
}

uint32_t run(int32_t op, int16_t member_idx, const void* target, void* key_out)
{
    switch (op) {
    case kKeyOpEql: return EQLKEY(member_idx, target);
    case kKeyOpGrtEq: return GRTEQKEY(member_idx, target, key_out);
    case kKeyOpGrt: return GRTKEY(member_idx, target, key_out);
    case kKeyOpLesEq: return LESEQKEY(member_idx, target, key_out);
    case kKeyOpLes: return LESKEY(member_idx, target, key_out);
    case kKeyOpFrs: return FRSKEY(member_idx, key_out);
    default: return LSTKEY(member_idx, key_out);
    }
}

uint32_t found(const Search& s, uint32_t partition, int16_t member_idx, uint32_t high, uint32_t low,
               const uint8_t* key)
{
    EngineInstanceState& inst = kvCur();
    uint32_t folded = high;
    if (kvfoldpartno(s.host, &folded, partition) != 0) {
        inst.uerr_cod = kFoldErr;
        inst.high_word = 0;
        return 0;
    }
    s.host->pt_srchmbr = static_cast<int32_t>(partition);
    s.host->pt_srchidx = member_idx;
    if (key != nullptr) {
        if (s.key_out != nullptr && s.key_out != key) std::memcpy(s.key_out, key, s.key_length);
        if (s.index->curkey != nullptr && s.index->curkey != key) std::memcpy(s.index->curkey, key, s.key_length);
    }
    inst.uerr_cod = 0;
    inst.high_word = folded;
    return low;
}

int16_t search_member(const Search& s, int64_t partition)
{
    EngineInstanceState& inst = kvCur();
    const int64_t base = s.host->pt_base;
    if (partition < base) {
        inst.uerr_cod = partmbr::kBelowBaseErr;
        return -1;
    }
    if (partition > base + partmbr::kMaxSlot) {
        inst.uerr_cod = partmbr::kBeyondLastErr;
        return -1;
    }
    // a search never makes a member: a slot the table does not hold yet is
    // one without a member, and the table is not grown for it
    const PartitionMember* row = kvpartrow(s.host, partition);
    if (row == nullptr || row->state == kMemberFree) {
        inst.uerr_cod = partmbr::kNoMemberErr;
        return -1;
    }
    return kvpartmbr(s.host_no, -1, static_cast<uint32_t>(partition), 0);
}

void forget_merge(FCB* host_index)
{
    if (auto* mark = static_cast<PartitionSearchCache*>(host_index->pt_range); mark != nullptr) mark->state = 0;
}

}  // namespace partsearch

namespace {

using namespace partsearch;

constexpr uint16_t kNotSupported = 454;

// Step C: one member answers the equal search.
uint32_t equal_search(const Search& s, int16_t partition_index)
{
    EngineInstanceState& inst = kvCur();
    const bool holds_key = (s.key_type & (kClassPrefixed | kClassHoldsKey)) != 0 || s.keyno == partition_index;
    int64_t partition = 0;
    int16_t member = -1;
    if (!holds_key) {
        // only a global unique index knows the member of a key
        if (s.index->dupflag != 0 || (hdr_xmode(s.index) & kGlobalIndex) == 0) {
            inst.uerr_cod = kNotSupported;
            return 0;
        }
        const uint32_t low = kvfcbeqlkey(s.index, s.target);
        inst.high_word = 0;
        if (low == 0) return 0;
        const uint32_t number = hdr_is_huge(s.host) ? low : (low & 0xFFFFFFu);
        partition = static_cast<int64_t>(number) - 1;
        member = search_member(s, partition);
        if (member < 0) return 0;
    } else {
        uint8_t key[kMaxKey] = {};
        if ((s.key_type & kClassHoldsKey) != 0 && s.keyno != partition_index) {
            if (kvpartkeyget(s.index, s.target, key) != 0) {
                inst.uerr_cod = inst.isamerr_cod;
                return 0;
            }
        } else {
            std::memcpy(key, s.target, s.key_length);
        }
        const int32_t number = kvpartkeyno(s.host_no, partition_index, key);
        if (number < 0) return 0;
        partition = number;
        member = search_member(s, partition);
        if (member < 0) {
            const uint16_t code = inst.uerr_cod;
            if (code == partmbr::kBelowBaseErr || code == partmbr::kNoMemberErr || code == partmbr::kPurgedErr ||
                code == partmbr::kArchivedErr)
                inst.uerr_cod = 0;
            return 0;
        }
    }
    const int16_t midx = member_index(member, s.relkey);
    if (midx < 0) {
        inst.uerr_cod = kKeyMapErr;
        return 0;
    }
    const uint32_t low = EQLKEY(midx, s.target);
    const uint32_t high = inst.high_word;
    if (low == 0 && high == 0) {
        s.host->pt_srchmbr = static_cast<int32_t>(partition);
        return 0;
    }
    return found(s, static_cast<uint32_t>(partition), midx, high, low, s.target);
}

}  // namespace

uint32_t kvpartkeysrch(int32_t operation, FCB* host_index, int16_t keyno, const void* target, void* key_out,
                       uint32_t mode)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    inst.uerr_cod = kKeyMapErr;
    if (host_index == nullptr || inst.key_maps == nullptr || keyno < 0 || keyno >= inst.key_map_slots) return 0;
    const IsamKeyMap& map = inst.key_maps[keyno];
    const int16_t datno = map.kv_rvmap;
    if (datno < 0 || map.relative_key == kKeyMapUnset || map.relative_key >= kIndexListSlots) return 0;
    FCB* host = kvgetfcb(datno);
    if (host == nullptr) return 0;

    Search s{};
    s.op = operation;
    s.host = host;
    s.host_no = datno;
    s.index = host_index;
    s.keyno = keyno;
    s.relkey = map.relative_key;
    s.key_type = map.key_type == kKeyMapUnset ? 0 : map.key_type;
    s.key_length = hget16(host_index, hdroff::kKeyLen);
    if (s.key_length > kMaxKey) s.key_length = kMaxKey;
    s.target = static_cast<const uint8_t*>(target);
    s.key_out = static_cast<uint8_t*>(key_out);
    s.descending = (mode & kDescending) != 0;
    s.no_target = (mode & kNoTarget) != 0 || target == nullptr;
    const int16_t partition_index = kvpartidxfile(datno);
    inst.uerr_cod = 0;

    // a search outside a cached merge moves the member indexes on its own:
    // the next cached merge may not trust what the last one left
    if ((inst.optflags & kCachedMerge) == 0) forget_merge(host_index);
    if (operation == kKeyOpEql) {
        if (s.target == nullptr) {
            inst.uerr_cod = 33;
            return 0;
        }
        return equal_search(s, partition_index);
    }
    if ((s.key_type & kClassPrefixed) != 0 || keyno == partition_index) return prefixed(s, mode);
    return merged(s, mode);
}
