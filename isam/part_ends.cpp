// The first and last record of a partitioned host (kvpartreadend), and the
// walk both it and the steps share: the first or last record of the
// active members one after another, until one has a record.
//
// In physical order the members follow each other in partition order, and
// only the first record can be asked for. Through an index that begins
// with the partition key (class 32) or the partition index the members do
// the same through their index of the same relative key. Through any other
// index the ends are the least key not below all zero bytes and the
// greatest not above all 0xFF bytes, read through the merged search.
#include <cstring>
#include <limits>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/part_common.h"
#include "isam/part_search_common.h"
#include "isam/partition.h"
#include "isam/reads.h"

namespace partsearch {

namespace {

constexpr uint16_t kNoRecord = 101;

}  // namespace

uint16_t member_ends(FCB* host, uint32_t partition, int32_t mode, int32_t relkey, int16_t filno, void* buffer,
                     uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    const int16_t host_no = host->filno;
    const uint32_t room = length != nullptr ? *length : 0;
    for (;;) {
        const int16_t member = mode == kStepNext ? kvpartnextact(host, host_no, &partition, 0)
                                                 : kvpartprevact(host, host_no, &partition);
        if (member == partmbr::kWalkEnd) {
            inst.uerr_cod = 0;
            return kvisamerr(kNoRecord, filno);
        }
        if (member < 0) return kvisamerr(inst.uerr_cod, filno);
        const int16_t f = relkey < 0 ? member : member_index(member, static_cast<uint16_t>(relkey));
        if (f < 0) return kvisamerr(kKeyMapErr, member);
        if (length != nullptr) *length = room;
        const uint16_t rc = kvreadend(mode, f, buffer, length);
        if (rc == 0) {
            kvpartsetcur(host_no, member);
            host->pt_srchmbr = static_cast<int32_t>(partition);
            return kvisamerr(0, filno);
        }
        if (rc != kNoRecord) return rc;
    }
}

bool host_index_of(int16_t keyno, uint16_t* relkey, uint16_t* key_type)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.key_maps == nullptr || keyno < 0 || keyno >= inst.key_map_slots) return false;
    const IsamKeyMap& map = inst.key_maps[keyno];
    if (map.kv_rvmap < 0 || map.relative_key == kKeyMapUnset || map.relative_key >= kIndexListSlots) return false;
    *relkey = map.relative_key;
    *key_type = map.key_type == kKeyMapUnset ? 0 : map.key_type;
    return true;
}

bool is_prefixed(int16_t host_no, int16_t keyno, uint16_t key_type)
{
    return (key_type & kClassPrefixed) != 0 || keyno == kvpartidxfile(host_no);
}

}  // namespace partsearch

uint16_t kvpartreadend(FCB* host, int32_t mode, int16_t filno, void* buffer, uint32_t* length)
{
    using namespace partsearch;
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return kvisamerr(inst.uerr_cod, filno);
    inst.uerr_cod = 0;
    if (!currec::is_index(f)) {
        if (mode != kStepNext) return kvisamerr(48, filno);
        return member_ends(host, 0, kStepNext, -1, filno, buffer, length);
    }
    uint16_t relkey = 0;
    uint16_t key_type = 0;
    if (!host_index_of(filno, &relkey, &key_type)) return kvisamerr(kKeyMapErr, filno);
    if (is_prefixed(host->filno, filno, key_type)) {
        const uint32_t from = mode == kStepNext ? 0 : std::numeric_limits<uint32_t>::max();
        return member_ends(host, from, mode, relkey, filno, buffer, length);
    }
    uint8_t bound[kMaxKey];
    std::memset(bound, mode == kStepNext ? 0x00 : 0xFF, sizeof bound);
    const uint16_t stored = inst.read_target_stored;
    inst.read_target_stored = 1;
    const uint16_t rc = kvreadbykey(mode == kStepNext ? kKeyOpGrtEq : kKeyOpLesEq, filno, bound, buffer, length);
    inst.read_target_stored = stored;
    return rc;
}
