// Reads in order: the first and last record and the step to the next or
// previous one, through an index in key order or through a data file in
// physical order, and the physical scan behind the latter.
//
// A forward scan of a fixed-length file moves by whole records; a deleted
// record marked 0xFE 0xFE carries in its bytes 2 to 5 the distance to the
// next position worth reading, which the scan takes in one step. A distance
// shorter than one record could never bring the scan forward: such a mark
// is a damaged record header (123), so every scan ends.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/memfile.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/reads.h"

namespace {

constexpr uint16_t kNoRecord = 101;
constexpr uint16_t kNoCurrent = 100;
constexpr uint16_t kBadHeader = 123;
constexpr uint16_t kBadUnit = 158;
constexpr uint16_t kScanEnd = 27;
constexpr uint16_t kFiltered = 739;
constexpr uint16_t kBadKeyMap = 614;
constexpr uint16_t kFileKind = 48;
constexpr uint32_t kPartitionHost = 0x400000;   // extended flag word
constexpr uint32_t kRememberPosition = 0x80000; // opflags2
constexpr int32_t kForward = 1;
constexpr int32_t kBackward = 2;
constexpr int32_t kStepInPlace = 0x20;          // kvstepkey: the current key is in place
constexpr uint32_t kMarkBytes = 6;              // a deleted mark and its skip distance

uint64_t pos64(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

bool is_host(const FCB* f)
{
    return (hdr_xmode(f) & kPartitionHost) != 0;
}

bool is_memfile(FCB* f)
{
    return fcb_is_memfile(fcb_physical(f));
}

bool is_member(const FCB* f)
{
    return hdr_superrole(f) == 2;
}

bool has_resources(const FCB* f)
{
    return hget32(f, hdroff::kResAnchor) != 0 || xget32(f, hdroff::kResAnchor) != 0;
}

// The end of a scan, of the file or of its records, is no record.
uint16_t end_is_no_record(uint16_t code, int16_t filno)
{
    if (code == kScanEnd || code == 30 || code == 36) return kvisamerr(kNoRecord, filno);
    return code;
}

int16_t data_of(int16_t keyno)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.key_maps == nullptr || keyno < 0 || keyno >= inst.key_map_slots) return -1;
    return inst.key_maps[keyno].kv_rvmap;
}

// A memory file's position after pos in its walk order (from the all-ones
// position: its first), 0 at the end.
uint64_t mem_next(FCB* f, uint64_t pos)
{
    uint32_t high = static_cast<uint32_t>(pos >> 32);
    const uint32_t low = kvmemnext(f, &high, static_cast<uint32_t>(pos));
    return pos64(high, low);
}

// The first position of a variable-length file's units; a superfile
// member's records are chained from its header through its host.
uint64_t first_unit(FCB* f)
{
    if (is_member(f)) return hget64(f, hdroff::kMemberCounter);
    uint64_t first = f->nodesize != 0 ? f->nodesize : kvfstrecpos(f);
    if (hdr_is_extended(f) && first < 512) first = 512;
    return first;
}

// Moves pos to the first unit from pos on (in scan direction) that holds an
// active variable-length record: 0, or the scan's end or error.
uint16_t live_unit(FCB* f, uint64_t* pos)
{
    for (;;) {
        if (*pos == 0) return kScanEnd;
        const uint32_t high = static_cast<uint32_t>(*pos >> 32);
        const uint32_t low = static_cast<uint32_t>(*pos);
        int16_t err = kvchkrecpos(f, high, low);
        if (err != 0) return static_cast<uint16_t>(err);
        VarRecHeader h{};
        err = kvvhdrread(f, high, low, &h);
        if (err != 0) return static_cast<uint16_t>(err);
        switch (h.mark) {
        case VR_ACTIVE_MARK: return 0;
        case VR_FREE_MARK:
        case VR_NODE_MARK:
        case VR_MBRFREE_MARK:
        case VR_RESOURCE_MARK: {
            if (!is_member(f) && !is_memfile(f) && h.space_length < kvvarhdrsize(f)) return kBadHeader;
            const uint32_t next = kvadjrecpos(f, high, low, &h, kForward);
            *pos = pos64(kvCur().high_word, next);
            kvCur().high_word = 0;
            break;
        }
        default: return kBadUnit;
        }
    }
}

// Moves pos to the first fixed-length record from pos on (in scan
// direction) that is not deleted: 0, or the scan's end or error.
uint16_t live_record(FCB* f, uint64_t* pos, bool forward)
{
    const uint32_t reclen = hget16(f, hdroff::kRecLen);
    const bool plain = !is_memfile(f) && !is_member(f);
    const uint64_t first = kvfstrecpos(f);
    const uint32_t prefix = is_member(f) ? kvvarhdrsize(f) : 0;
    const uint32_t n = reclen < kMarkBytes ? (reclen == 0 ? 1 : reclen) : kMarkBytes;
    for (;;) {
        if (*pos == 0) return kScanEnd;
        if (plain && !forward && *pos < first) return kScanEnd;
        const uint32_t high = static_cast<uint32_t>(*pos >> 32);
        const uint32_t low = static_cast<uint32_t>(*pos);
        int16_t err = kvchkrecpos(f, high, low);
        if (err != 0) return static_cast<uint16_t>(err);
        uint8_t mark[kMarkBytes] = {};
        const uint64_t at = *pos + prefix;
        err = ikvio81x(0, f, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), mark,
                       static_cast<int32_t>(n), nullptr, 0);
        if (err != 0) return static_cast<uint16_t>(err);
        const bool skip_run = n >= 2 && mark[0] == 0xFE && mark[1] == 0xFE;
        if (mark[0] != kDelStackMark && !skip_run) return 0;
        if (is_memfile(f)) {
            *pos = mem_next(f, *pos);
        } else if (is_member(f)) {
            const uint32_t next = kvadjrecpos(f, high, low, nullptr, kForward);
            *pos = pos64(kvCur().high_word, next);
            kvCur().high_word = 0;
        } else if (forward) {
            uint64_t step = reclen;
            if (skip_run && n == kMarkBytes) {
                step = rd32(mark + 2);
                if (step < reclen || reclen == 0) return kBadHeader;
            }
            *pos += step;
        } else {
            *pos = *pos >= reclen ? *pos - reclen : 0;
        }
    }
}

// The step of a scan past a record it could not take, into *pos: 0, or
// 123 when a variable-length unit's header gives no step forward (a space
// length of 0 would serve the same record for ever).
uint16_t past(FCB* f, uint64_t* pos, bool forward)
{
    EngineInstanceState& inst = kvCur();
    if (!forward) {
        const uint32_t reclen = hget16(f, hdroff::kRecLen);
        *pos = *pos >= reclen ? *pos - reclen : 0;
        return 0;
    }
    if (is_memfile(f)) {
        *pos = mem_next(f, *pos);
        return 0;
    }
    const uint32_t low = kvadjrecpos(f, static_cast<uint32_t>(*pos >> 32), static_cast<uint32_t>(*pos), nullptr,
                                     kForward);
    const uint64_t next = pos64(inst.high_word, low);
    inst.high_word = 0;
    if (next != 0 && next <= *pos && !is_member(f)) return kBadHeader;
    *pos = next;
    return 0;
}

// Reads through an index in key order from the key `low` (high word in the
// cell) found: while the filter rejects the record, the next key in the
// direction.
uint16_t index_read(int16_t keyno, uint32_t low, int32_t mode, bool steps, void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t room = length != nullptr ? *length : 0;
    for (;;) {
        const int16_t rc = kvkeyrecread(keyno, inst.high_word, low, buffer, length);
        if (rc != kFiltered) return static_cast<uint16_t>(rc);
        if (length != nullptr) *length = room;
        if (steps) {
            low = kvstepkey(keyno, inst.found_key, mode | kStepInPlace);
        } else {
            low = mode == kForward ? NXTKEY(keyno, inst.found_key) : PRVKEY(keyno, inst.found_key);
        }
    }
}

}  // namespace

uint16_t kvphysscan(FCB* data, uint32_t pos_high, uint32_t pos_low, void* buffer, int32_t mode, int16_t filno,
                    uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    const bool forward = mode == kForward;
    const bool variable = hdr_filetype(data) == 2;
    const uint32_t room = length != nullptr ? *length : 0;
    uint64_t pos = pos64(pos_high, pos_low);
    for (;;) {
        const uint16_t found = variable ? live_unit(data, &pos) : live_record(data, &pos, forward);
        if (found != 0) {
            if ((inst.opflags2 & kRememberPosition) != 0) data->isam_curpos = pos;
            return kvisamerr(found, filno);
        }
        const uint32_t high = static_cast<uint32_t>(pos >> 32);
        const uint32_t low = static_cast<uint32_t>(pos);
        inst.uerr_cod = 0;
        const uint16_t locked = kvisamlockrec(nullptr, high, low, static_cast<uint16_t>(filno));
        if (locked != 0) return locked;
        const int16_t rc = kvrecreadchk(filno, filno, high, low, buffer, length);
        if (rc != kFiltered) return kvisamerr(static_cast<uint16_t>(rc), filno);
        if (length != nullptr) *length = room;
        const uint16_t bad = past(data, &pos, forward);
        if (bad != 0) return kvisamerr(bad, filno);
    }
}

uint16_t kvreadend(int32_t mode, int16_t filno, void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return kvisamerr(inst.uerr_cod, filno);
    if (mode != kForward && mode != kBackward) return kvisamerr(kFileKind, filno);
    if (currec::is_index(f)) {
        const int16_t datno = data_of(filno);
        FCB* data = datno >= 0 ? kvgetfcb(datno) : nullptr;
        if (data != nullptr && is_host(data)) return kvpartreadend(data, mode, filno, buffer, length);
        inst.uerr_cod = 0;
        const uint32_t low = mode == kForward ? FRSKEY(filno, inst.found_key) : LSTKEY(filno, inst.found_key);
        return index_read(filno, low, mode, false, buffer, length);
    }
    if (is_host(f)) return kvpartreadend(f, mode, filno, buffer, length);

    uint64_t pos = 0;
    if (hdr_filetype(f) == 2) {
        if (mode != kForward) return kvisamerr(kFileKind, filno);
        pos = first_unit(f);
    } else if (mode == kForward) {
        if (is_member(f)) {
            pos = hget64(f, hdroff::kMemberCounter);
        } else if (is_memfile(f)) {
            pos = mem_next(f, ~uint64_t{0});
        } else {
            pos = kvfstrecpos(f);
        }
    } else {
        if (has_resources(f) || is_memfile(f) || is_member(f)) return kvisamerr(kFileKind, filno);
        const uint64_t end = hget64(f, hdroff::kNumrec) + 1;
        const uint32_t reclen = hget16(f, hdroff::kRecLen);
        pos = end > reclen ? end - reclen : 0;
    }
    inst.high_word = 0;
    const uint16_t rc = kvphysscan(f, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), buffer, mode,
                                   filno, length);
    return end_is_no_record(rc, filno);
}

uint16_t kvreadstep(int32_t mode, int16_t filno, void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return kvisamerr(inst.uerr_cod, filno);
    if (mode != kForward && mode != kBackward) return kvisamerr(kFileKind, filno);
    const bool index = currec::is_index(f);
    const int16_t datno = index ? data_of(filno) : filno;
    if (datno < 0) return kvisamerr(kBadKeyMap, filno);
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return kvisamerr(inst.uerr_cod, datno);
    if (is_host(data)) return kvpartnextmbr(data, mode, filno, buffer, length);

    inst.uerr_cod = 0;
    const uint32_t cur_low = kvcurpos(datno);
    const uint32_t cur_high = inst.high_word;
    inst.high_word = 0;
    if (cur_low == 0 && cur_high == 0) return kvisamerr(inst.uerr_cod != 0 ? inst.uerr_cod : kNoCurrent, filno);

    if (index) {
        const uint32_t low = kvstepkey(filno, inst.found_key, mode);
        return index_read(filno, low, mode, true, buffer, length);
    }
    uint64_t pos = pos64(cur_high, cur_low);
    if (mode != kForward && (hdr_filetype(data) != 0 || has_resources(data) || is_memfile(data) || is_member(data)))
        return kvisamerr(kFileKind, filno);
    if (const uint16_t bad = past(data, &pos, mode == kForward); bad != 0) return kvisamerr(bad, filno);
    const uint16_t rc = kvphysscan(data, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), buffer, mode,
                                   filno, length);
    return end_is_no_record(rc, filno);
}
