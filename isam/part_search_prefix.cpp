// The search of a host index that begins with the partition key (class 32)
// or is the partition index: the member the target's partition key names
// answers first, then its neighbours in partition order with their first
// key (ascending) or last key (descending). Key order across the members
// is partition order, then the key within the member.
//
// With a rule the target's partition number is clamped into the active
// members: a target below the first active member precedes every key of
// it, so an ascending search takes that member's first key (a descending
// one finds nothing), and a target above the last active member follows
// every key of it, so a descending search takes its last key. The rule's
// numbers need not grow with the key bytes, so the member a target was
// clamped into is not searched with the target itself.
#include <cstring>
#include <limits>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/keynav.h"
#include "isam/isam.h"
#include "isam/part_common.h"
#include "isam/part_search_common.h"
#include "isam/partition.h"

namespace partsearch {

namespace {

// The active member after (ascending) or before (descending) *partition:
// its data file number, kWalkEnd, or -1 on an error.
int16_t neighbour(const Search& s, uint32_t* partition)
{
    return s.descending ? kvpartprevact(s.host, s.host_no, partition)
                        : kvpartnextact(s.host, s.host_no, partition, 0);
}

}  // namespace

uint32_t prefixed(const Search& s, uint32_t mode)
{
    EngineInstanceState& inst = kvCur();
    (void)mode;
    const int32_t end_op = s.descending ? kKeyOpLst : kKeyOpFrs;
    uint8_t* out = s.key_out;
    uint8_t own[kMaxKey];
    if (out == nullptr) out = own;

    // the walk goes on from `partition`, exclusive
    uint32_t partition = s.descending ? std::numeric_limits<uint32_t>::max() : 0;
    if (!s.no_target) {
        uint8_t key[kMaxKey] = {};
        std::memcpy(key, s.target, s.key_length);
        const int16_t pidx = kvpartidxfile(s.host_no);
        int64_t number = 0;
        bool clamped = false;
        if (s.host->pt_rule == nullptr) {
            number = kvpartdaynum(s.host_no, pidx, key);
        } else {
            number = kvpartkeyno(s.host_no, pidx, key);
            if (number >= 0) {
                if (s.host->pt_first == -1 || s.host->pt_last == -1) kvpartactrange(s.host);
                if (s.host->pt_first == -1) {
                    inst.uerr_cod = 0;
                    return 0;
                }
                if (number < s.host->pt_first) {
                    if (s.descending) {
                        inst.uerr_cod = 0;
                        return 0;
                    }
                    number = s.host->pt_first;
                    clamped = true;
                } else if (number > s.host->pt_last) {
                    if (!s.descending) {
                        inst.uerr_cod = 0;
                        return 0;
                    }
                    number = s.host->pt_last;
                    clamped = true;
                }
            }
        }
        if (number < 0) return 0;
        partition = static_cast<uint32_t>(number);
        inst.uerr_cod = 0;
        const int16_t member = search_member(s, number);
        if (member >= 0) {
            const int16_t midx = member_index(member, s.relkey);
            if (midx < 0) {
                inst.uerr_cod = kKeyMapErr;
                return 0;
            }
            const uint32_t low = clamped ? run(end_op, midx, nullptr, out) : run(s.op, midx, key, out);
            const uint32_t high = inst.high_word;
            if (low != 0 || high != 0) return found(s, partition, midx, high, low, out);
            if (inst.uerr_cod != 0) return 0;
        } else {
            const uint16_t code = inst.uerr_cod;
            if ((code == partmbr::kBelowBaseErr && s.descending) || (code == partmbr::kBeyondLastErr && !s.descending)) {
                inst.uerr_cod = 0;
                return 0;
            }
            // below the base an ascending walk starts at the first slot, beyond
            // the last a descending one at the last; a slot without a usable
            // member passes on to its neighbours
            if (code != partmbr::kBelowBaseErr && code != partmbr::kBeyondLastErr && code != partmbr::kNoMemberErr &&
                code != partmbr::kPurgedErr && code != partmbr::kArchivedErr)
                return 0;
            inst.uerr_cod = 0;
        }
    }

    for (;;) {
        const int16_t member = neighbour(s, &partition);
        if (member == partmbr::kWalkEnd) {
            inst.uerr_cod = 0;
            inst.high_word = 0;
            return 0;
        }
        if (member < 0) return 0;
        const int16_t midx = member_index(member, s.relkey);
        if (midx < 0) {
            inst.uerr_cod = kKeyMapErr;
            return 0;
        }
        const uint32_t low = run(end_op, midx, nullptr, out);
        const uint32_t high = inst.high_word;
        if (low != 0 || high != 0) return found(s, partition, midx, high, low, out);
        if (inst.uerr_cod != 0) return 0;
    }
}

}  // namespace partsearch
