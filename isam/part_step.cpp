// The ISAM steps next and previous on a partitioned host (kvpartnextmbr),
// from the host's current record.
//
// In physical order (next only) the member of the current record steps on
// and, at its end, the following members give their first record. Through
// an index that begins with the partition key (class 32) or the partition
// index the current member's index steps and, at its end, the following
// (or preceding) members give their first (or last) record through their
// index. Through any other index the step is a merged search strictly
// beyond the current key with the member search caches in use; the
// current record's member is the search member, so that an equal key in a
// member beyond it still counts as beyond.
//
// A member steps from its own current record: when the host's current
// record is not the member's (an ISAM context was switched) the member
// takes the host's state first.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/keynav.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/part_search_common.h"
#include "isam/partition.h"
#include "isam/reads.h"

namespace {

using namespace partsearch;

constexpr uint16_t kNoRecord = 101;
constexpr uint16_t kNoCurrent = 100;
constexpr uint16_t kNoMember = 724;
constexpr uint16_t kNoKeyImage = 894;

// The member of the host's current position (high, low folded): its data
// file number (its partition number in *partition), or -1 after 724.
int16_t current_member(FCB* host, uint32_t high, uint32_t* partition)
{
    const int16_t member = kvunfoldpartno(host, &high, partition, 1);
    if (member < 0) return -1;
    FCB* m = kvgetfcb(member);
    if (m == nullptr) return -1;
    if (m->isam_curpos != host->isam_curpos) kvpartputcur(host->filno, member);
    return member;
}

}  // namespace

uint16_t kvpartnextmbr(FCB* host, int32_t mode, int16_t filno, void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    const int16_t host_no = host->filno;
    inst.uerr_cod = 0;
    const uint32_t low = kvcurpos(host_no);
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (low == 0 && high == 0) return kvisamerr(inst.uerr_cod != 0 ? inst.uerr_cod : kNoCurrent, filno);
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return kvisamerr(inst.uerr_cod, filno);
    const uint32_t room = length != nullptr ? *length : 0;

    if (!currec::is_index(f)) {
        if (mode != kStepNext) return kvisamerr(48, filno);
        uint32_t partition = 0;
        const int16_t member = current_member(host, high, &partition);
        if (member < 0) return kvisamerr(kNoMember, filno);
        const uint16_t rc = kvreadstep(kStepNext, member, buffer, length);
        if (rc == 0) {
            kvpartsetcur(host_no, member);
            return kvisamerr(0, filno);
        }
        if (rc != kNoRecord) return rc;
        if (length != nullptr) *length = room;
        return member_ends(host, partition, kStepNext, -1, filno, buffer, length);
    }

    uint16_t relkey = 0;
    uint16_t key_type = 0;
    if (!host_index_of(filno, &relkey, &key_type)) return kvisamerr(kKeyMapErr, filno);
    if (!is_prefixed(host_no, filno, key_type)) {
        uint8_t key[kMaxKey] = {};
        if (kvcurkey(filno, key, nullptr) == nullptr) {
            const uint16_t code = inst.uerr_cod == 0 || inst.uerr_cod == kNoKeyImage ? kNoRecord : inst.uerr_cod;
            return kvisamerr(code, filno);
        }
        uint32_t member_high = high;
        host->pt_srchmbr = static_cast<int32_t>(kvpartofpos(host, &member_high));
        const uint16_t stored = inst.read_target_stored;
        const uint32_t flags = inst.optflags;
        inst.read_target_stored = 1;
        inst.optflags |= kCachedMerge;
        const uint16_t rc = kvreadbykey(mode == kStepNext ? kKeyOpGrt : kKeyOpLes, filno, key, buffer, length);
        inst.optflags = (inst.optflags & ~kCachedMerge) | (flags & kCachedMerge);
        inst.read_target_stored = stored;
        return rc;
    }

    uint32_t partition = 0;
    const int16_t member = current_member(host, high, &partition);
    if (member < 0) return kvisamerr(kNoMember, filno);
    const int16_t midx = member_index(member, relkey);
    if (midx < 0) return kvisamerr(kKeyMapErr, member);
    const uint16_t rc = kvreadstep(mode, midx, buffer, length);
    if (rc == 0) {
        kvpartsetcur(host_no, member);
        host->pt_srchmbr = static_cast<int32_t>(partition);
        return kvisamerr(0, filno);
    }
    if (rc != kNoRecord) return rc;
    if (length != nullptr) *length = room;
    return member_ends(host, partition, mode, relkey, filno, buffer, length);
}
