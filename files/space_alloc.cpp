// Allocation of space units: best-fit reuse of a free unit listed in the
// space-management index, or extension of the file.
//
// A listed unit is handed out only when its header still says free under
// the very space length its key gives; any other entry is stale: it is
// deleted and logged (147) and the file is extended instead, so a unit is
// never handed out twice.
//
// A call that fails leaves the space as it was: a reused unit stays listed
// (its key is deleted last), and an extension is taken back (the logical
// end and the member's chain of units restored), so the units still tile
// the file. A search of the index that fails fails the call.
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "files/nodepool.h"
#include "files/serial.h"
#include "files/varrec.h"

namespace {

uint64_t pos64(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool has_position_index(const FCB* fcb)
{
    const FCB* idx = fcb->spacelink;
    return idx != nullptr && (idx->status == kFcbOpen || idx->status == kFcbVirtClosed) && idx->spacelink == fcb;
}

void log_stale(FCB* fcb, uint16_t mark, uint64_t pos)
{
    char line[96];
    std::snprintf(line, sizeof line, "member: mark=%xx pos=%04x-%08xx", mark, static_cast<uint32_t>(pos >> 32),
                  static_cast<uint32_t>(pos));
    kvLogStatus(fcb->name, 147);
    kvLogStatus(line, 147);
}

// Removes a unit's key from the owner's index: 0 or 146.
int16_t unlist(FCB* owner, const uint8_t* key, uint64_t pos, bool internal)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = static_cast<uint32_t>(pos >> 32);
    const int16_t rc = kvdelspckey(static_cast<uint16_t>(owner->filno), key, static_cast<uint32_t>(pos),
                                   internal ? kDelNoMark : kDelNoCheck);
    inst.high_word = 0;
    return rc == 0 ? 0 : 146;
}

}  // namespace

FCB* kvspcowner(FCB* fcb)
{
    if (hdr_filetype(fcb) == 2 || hdr_superrole(fcb) == 0 || fcb->host == nullptr) return fcb;
    return fcb->host;
}

int32_t kvspclisted(FCB* owner, const uint8_t* key)
{
    EngineInstanceState& inst = kvCur();
    if (kvrootnode(owner) == 0 && inst.high_word == 0) return 0;
    inst.high_word = 0;
    uint8_t found[kSpaceKeyBytesHuge];
    inst.uerr_cod = 0;
    const uint32_t low = fndkey(owner, key, 'G', found);
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (low == 0 && high == 0) return inst.uerr_cod != 0 ? -static_cast<int32_t>(inst.uerr_cod) : 0;
    const uint32_t n = hdr_is_huge(owner) ? kSpaceKeyBytesHuge : kSpaceKeyBytes;
    return std::memcmp(found, key, n) == 0 ? 1 : 0;
}

int16_t kvspcsetlisted(FCB* owner, const uint8_t* key, uint64_t pos, bool listed, bool internal)
{
    EngineInstanceState& inst = kvCur();
    const int32_t now = kvspclisted(owner, key);
    if (now < 0) return static_cast<int16_t>(-now);
    if ((now == 1) == listed) return 0;
    inst.high_word = static_cast<uint32_t>(pos >> 32);
    const auto low = static_cast<uint32_t>(pos);
    const int16_t rc = listed ? iaddkey(owner->filno, key, low, internal ? kAddNoMark : kAddNoCheck)
                              : kvdelspckey(static_cast<uint16_t>(owner->filno), key, low,
                                            internal ? kDelNoMark : kDelNoCheck);
    inst.high_word = 0;
    return rc;
}

void kvspclost(FCB* fcb, const char* reason, int16_t code)
{
    FCB* host = fcb_physical(fcb);
    host->hdr[hdroff::kUpdFlag] = 'R';
    kvLogStatus(reason, kLogOneAttempt - code);
    kvLogStatus(host->name, kLogOneAttempt);
}

int kvspcusable(FCB* fcb, uint32_t member_id, uint32_t unit_space, uint32_t unit_member, uint32_t total)
{
    const bool superfile = hdr_superrole(fcb) != 0;
    if (superfile && unit_member != member_id) return 0;
    if (superfile || fcb_is_memfile(fcb_physical(fcb))) {
        const uint64_t limit = static_cast<uint64_t>(total) * (has_position_index(fcb) ? 3 : 2);
        if (unit_space >= limit) return 0;
    }
    return unit_space >= total;
}

uint32_t kvnewspace(FCB* fcb, int16_t filno, uint32_t length, uint32_t alignment, int32_t space_mode,
                    int32_t count_flag, int32_t serial_flag)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    const bool internal = filno == kInternalFilno;
    int32_t counted = 0;
    auto failed = [&](int16_t code) -> uint32_t {
        if (counted != 0) {
            int16_t e = 0;
            kvupdserial(nullptr, -counted, 0, &e, fcb, filno);
        }
        if (code != 0) inst.uerr_cod = static_cast<uint16_t>(code);
        inst.serial_taken_high = inst.serial_taken_low = 0;
        inst.high_word = 0;
        return 0;
    };
    if (!internal) {
        const int16_t err = kvchkwrite(filno, fcb);
        if (err != 0) return failed(err);
    }
    const uint16_t type = hdr_filetype(fcb);
    const uint16_t role = hdr_superrole(fcb);
    if (type != 2 && role == 0) return failed(48);
    if (fcb_is_memfile(fcb_physical(fcb))) return failed(454);   // memory files: the growth module's store
    const uint32_t features = xget32(fcb, xhdroff::kFileFeatures);
    const bool words = (features & 0x8200u) != 0;
    const uint32_t hdr = kvvarhdrsize(fcb);
    if (length > 0xFFFFFFFFu - hdr) return failed(140);
    const uint32_t total = length + hdr;
    const uint32_t member_id = role != 0 ? hget32(fcb, hdroff::kMemberId) : 0;
    FCB* owner = kvspcowner(fcb);
    const bool huge = hdr_is_huge(fcb);

    auto take_serial = [&]() -> int16_t {
        int16_t err = 0;
        uint32_t high = 0;
        kvupdserial(&high, count_flag, serial_flag, &err, fcb, filno);
        if (err == 0) counted = count_flag;
        return err;
    };

    // reuse: the smallest listed unit at least as large, lowest position first
    const bool empty = kvrootnode(owner) == 0 && inst.high_word == 0;
    inst.high_word = 0;
    if (type != 1 && space_mode != kSpaceResource && alignment == 0 && !empty) {
        uint8_t target[kSpaceKeyBytesHuge];
        uint8_t found[kSpaceKeyBytesHuge] = {};
        kvspckey(fcb, member_id, total, 0, 0, target);
        inst.uerr_cod = 0;
        const uint32_t low = fndkey(owner, target, 'G', found);
        const uint64_t at = pos64(inst.high_word, low);
        inst.high_word = 0;
        // nothing found is no error; a node that could not be read is
        if (at == 0 && inst.uerr_cod != 0) return failed(static_cast<int16_t>(inst.uerr_cod));
        if (at != 0 && be32(found) == member_id &&
            kvspcusable(fcb, member_id, be32(found + 4), be32(found), total)) {
            const uint32_t key_space = be32(found + 4);
            VarRecHeader h;
            const int16_t rd = kvvhdrread(fcb, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), &h);
            const bool free_mark = h.mark == VR_FREE_MARK || h.mark == VR_MBRFREE_MARK;
            if (rd != 0 || !free_mark || h.space_length != key_space) {
                if (rd != 0) return failed(rd);
                log_stale(fcb, h.mark, at);
                if (unlist(owner, found, at, internal) != 0) return failed(146);
            } else {
                if (!internal) {
                    int16_t err = kvmarkupd(fcb);
                    if (err == 0 && !words) err = take_serial();
                    if (err == 0 && (hdr_filemode(fcb) & 0x40)) err = kvwritehdr(fcb);
                    if (err != 0) return failed(err);
                }
                // the key goes last: until it is gone the unit stays listed
                if (unlist(owner, found, at, internal) != 0) {
                    // a delete that failed half way may have taken the key
                    const int16_t rc = kvspcsetlisted(owner, found, at, true, internal);
                    if (rc != 0) {
                        kvspclost(fcb, "A free space unit could not be listed again after a failed allocation: the "
                                       "file needs a rebuild ...",
                                  rc);
                    }
                    return failed(146);
                }
                inst.uerr_cod = 0;
                inst.high_word = static_cast<uint32_t>(at >> 32);
                return static_cast<uint32_t>(at);
            }
        }
    }

    // extension at the logical end
    if (type == 1) alignment = static_cast<uint32_t>(inst.page_size);
    if (!internal && !words) {
        const int16_t err = take_serial();
        if (err != 0) return failed(err);
    }
    if (!internal) {
        // marked updated before it changes
        const int16_t err = kvmarkupd(fcb);
        if (err != 0) return failed(err);
    }
    // a member's units are taken at its host's end
    FCB* grows = role == 2 && fcb->host != nullptr ? fcb->host : fcb;
    const uint64_t old_end = hget64(grows, hdroff::kNumrec);
    const uint64_t old_newest = hget64(fcb, hdroff::kMemberCounter);
    const uint32_t low = kvextend(grows, total, alignment, 0);
    const uint64_t at = pos64(inst.high_word, low);
    inst.high_word = 0;
    if (at == 0) return failed(inst.uerr_cod != 0 ? static_cast<int16_t>(inst.uerr_cod) : 39);
    VarRecHeader h{};
    h.mark = VR_ACTIVE_MARK;
    h.space_length = total;
    h.member_id = member_id;
    if (role == 2 && space_mode == kSpaceRecord && (hdr_filemode(fcb) & 0x10) == 0) {
        // the member's chain of units, newest first
        h.link_low = static_cast<uint32_t>(old_newest);
        h.link_high = huge ? static_cast<uint32_t>(old_newest >> 32) : 0;
        hset64(fcb, hdroff::kMemberCounter, at);
    }
    int16_t err = kvvhdrwrite(fcb, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), &h);
    if (err == 0 && !internal && (hdr_filemode(fcb) & 0x40)) err = kvwritehdr(fcb);
    if (err != 0) {
        // the extension is taken back: what lies past the logical end is
        // no unit, and nothing refers to it
        if (hget64(grows, hdroff::kNumrec) == at + total - 1) hset64(grows, hdroff::kNumrec, old_end);
        hset64(fcb, hdroff::kMemberCounter, old_newest);
        return failed(err);
    }
    inst.uerr_cod = 0;
    inst.high_word = static_cast<uint32_t>(at >> 32);
    return static_cast<uint32_t>(at);
}

uint32_t NEWVARREC(int16_t datno, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return 0;
    return kvnewspace(f, datno, length, 0, kSpaceRecord, 1, 1);
}
