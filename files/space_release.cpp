// Release of space units: the unit becomes free, merged with a free
// following unit and (with a linked record-position index) a free preceding
// unit, and its key goes into the space-management index.
//
// A neighbour is merged only when it is free and listed under its own space
// length, so a unit that was allocated but not yet written (still marked
// free, no longer listed) is never swallowed. The following unit is looked
// at only when it lies within the logical end; one that cannot be read is no
// neighbour.
#include <cstring>

#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "files/nodepool.h"
#include "files/records.h"
#include "files/varrec.h"

namespace {

uint64_t pos64(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

int16_t fail(int16_t code)
{
    kvCur().uerr_cod = static_cast<uint16_t>(code);
    return code;
}

uint32_t hi(uint64_t p)
{
    return static_cast<uint32_t>(p >> 32);
}
uint32_t lo(uint64_t p)
{
    return static_cast<uint32_t>(p);
}

bool is_free(uint16_t mark)
{
    return mark == VR_FREE_MARK || mark == VR_MBRFREE_MARK;
}

// Removes a listed unit's key: 0 or 146.
int16_t unlist(FCB* owner, const uint8_t* key, uint64_t pos, bool internal)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = hi(pos);
    const int16_t rc =
        kvdelspckey(static_cast<uint16_t>(owner->filno), key, lo(pos), internal ? kDelNoMark : kDelNoCheck);
    inst.high_word = 0;
    return rc == 0 ? 0 : 146;
}

FCB* position_index(FCB* fcb)
{
    FCB* idx = fcb->spacelink;
    if (idx == nullptr || idx->spacelink != fcb) return nullptr;
    if (idx->status != kFcbOpen && idx->status != kFcbVirtClosed) return nullptr;
    return idx;
}

// The first unit position of a variable-length data file: its header takes
// the first node.
uint64_t first_unit(FCB* fcb)
{
    return hdr_filetype(fcb) == 2 && fcb->nodesize != 0 ? fcb->nodesize : kvfstrecpos(fcb);
}

}  // namespace

uint32_t kvposkey(const FCB* fcb, uint32_t pos_high, uint32_t pos_low, uint8_t* key)
{
    key[0] = 'D';
    uint32_t n = 1;
    auto put = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) key[n++] = static_cast<uint8_t>(v >> s);
    };
    if (hdr_is_huge(fcb)) put(pos_high);
    put(pos_low);
    return n;
}

int16_t kvprevunit(FCB* fcb, uint64_t start, uint64_t end, int32_t steps, uint64_t* found, VarRecHeader* header)
{
    uint64_t at = start;
    for (int32_t i = 0; i < steps && at < end; ++i) {
        const int16_t err = kvvhdrread(fcb, hi(at), lo(at), header);
        if (err != 0) return err;
        if (kvvhdrmark(header) != 0 || header->space_length == 0) return 123;
        if (at + header->space_length == end) {
            *found = at;
            return 0;
        }
        at += header->space_length;
    }
    return 4;
}

int16_t kvspcrelease(FCB* fcb, int16_t filno, int16_t check_filno, uint32_t pos_high, uint32_t pos_low,
                     int32_t merge_flag)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    if (!hdr_is_huge(fcb)) pos_high = 0;
    if (check_filno != -1) {
        const int16_t err = kvchkwrite(check_filno, fcb);
        if (err != 0) return fail(err);
    }
    if (fcb_is_memfile(fcb_physical(fcb))) return fail(454);   // memory files: the growth module's store
    uint64_t pos = pos64(pos_high, pos_low);
    VarRecHeader h;
    int16_t err = kvvhdrread(fcb, pos_high, pos_low, &h);
    if (err != 0) return fail(err);
    if (kvvhdrmark(&h) != 0) return fail(123);
    FCB* owner = kvspcowner(fcb);
    const bool internal = filno == kInternalFilno;
    const bool no_reuse = (hdr_xmode(fcb) & kXmNoReuse) != 0;
    const bool merging = merge_flag != 0 && owner == fcb && (hdr_filemode(fcb) & 0x10) == 0 && !no_reuse;
    uint32_t space = h.space_length;
    const uint32_t member_id = h.member_id;
    uint8_t key[kSpaceKeyBytesHuge];
    bool absorbed = false;

    if (merging) {
        // the following unit
        const uint64_t next = pos + space;
        if (next <= hget64(fcb, hdroff::kNumrec)) {
            VarRecHeader n;
            if (kvvhdrread(fcb, hi(next), lo(next), &n) == 0 && n.mark == VR_FREE_MARK &&
                static_cast<uint64_t>(space) + n.space_length <= 0xFFFFFFFFu) {
                kvspckey(fcb, n.member_id, n.space_length, hi(next), lo(next), key);
                const int32_t listed = kvspclisted(owner, key);
                if (listed < 0) return fail(static_cast<int16_t>(-listed));
                if (listed == 1) {
                    if (unlist(owner, key, next, internal) != 0) return fail(146);
                    space += n.space_length;
                    absorbed = true;
                }
            }
        }
        // the preceding unit, found through the record-position index
        FCB* idx = absorbed ? nullptr : position_index(fcb);
        if (idx != nullptr) {
            uint8_t target[9];
            uint8_t out[9] = {};
            kvposkey(fcb, hi(pos), lo(pos), target);
            inst.uerr_cod = 0;
            const uint32_t low = fndkey(idx, target, 'N', out);
            const uint64_t from = pos64(inst.high_word, low);
            inst.high_word = 0;
            const bool from_index = from != 0 && from < pos;
            const uint64_t start = from_index ? from : first_unit(fcb);
            uint64_t prev = 0;
            VarRecHeader p;
            if (start < pos && kvprevunit(fcb, start, pos, from_index ? 4 : 6, &prev, &p) == 0 &&
                p.mark == VR_FREE_MARK && static_cast<uint64_t>(space) + p.space_length <= 0xFFFFFFFFu) {
                kvspckey(fcb, p.member_id, p.space_length, hi(prev), lo(prev), key);
                const int32_t listed = kvspclisted(owner, key);
                if (listed < 0) return fail(static_cast<int16_t>(-listed));
                if (listed == 1) {
                    if (unlist(owner, key, prev, internal) != 0) return fail(146);
                    VarRecHeader gone = h;
                    gone.mark = VR_FREE_MARK;
                    gone.record_length = 0;
                    err = kvvhdrwrite(fcb, hi(pos), lo(pos), &gone);
                    if (err != 0) return fail(err);
                    space += p.space_length;
                    pos = prev;
                    h = p;
                }
            }
        }
    }

    h.mark = hdr_superrole(fcb) == 2 ? VR_MBRFREE_MARK : VR_FREE_MARK;
    h.space_length = space;
    h.record_length = 0;
    err = kvvhdrwrite(fcb, hi(pos), lo(pos), &h);
    if (err != 0) return fail(err);
    if (no_reuse) return 0;
    kvspckey(owner, member_id, space, hi(pos), lo(pos), key);
    inst.high_word = hi(pos);
    err = iaddkey(owner->filno, key, lo(pos), internal ? kAddNoMark : kAddNoCheck);
    inst.high_word = 0;
    return err == 0 ? 0 : fail(err);
}

int16_t kvvarfree(int16_t filno, int16_t check_filno, uint32_t pos_low, uint32_t ignored, int32_t merge_flag)
{
    (void)ignored;
    EngineInstanceState& inst = kvCur();
    const uint32_t cell = inst.high_word;
    inst.high_word = 0;
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    return kvspcrelease(f, filno, check_filno, cell, pos_low, merge_flag);
}

int16_t FREEVARREC(int16_t datno, uint32_t pos_low)
{
    EngineInstanceState& inst = kvCur();
    uint32_t pos_high = 0;
    FCB* f = kvrecfile(datno, &pos_high);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    int16_t err = kvchkwrite(datno, f);
    if (err != 0) return fail(err);
    // a caller's free takes records only: index nodes and resources are not
    // records, and a unit already listed as free is never listed twice
    VarRecHeader h;
    err = kvvhdrread(f, pos_high, pos_low, &h);
    if (err != 0) return fail(err);
    if (kvvhdrmark(&h) != 0) return fail(123);
    if (h.mark == VR_NODE_MARK || h.mark == VR_RESOURCE_MARK) return fail(158);
    if (is_free(h.mark)) {
        uint8_t key[kSpaceKeyBytesHuge];
        kvspckey(f, h.member_id, h.space_length, pos_high, pos_low, key);
        const int32_t listed = kvspclisted(kvspcowner(f), key);
        if (listed < 0) return fail(static_cast<int16_t>(-listed));
        if (listed == 1) return fail(158);
    }
    return kvspcrelease(f, datno, -1, pos_high, pos_low, 1);
}
