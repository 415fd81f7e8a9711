// Release of space units: the unit becomes free, merged with a free
// following unit and (with a linked record-position index) a free preceding
// unit, and its key goes into the space-management index.
//
// A neighbour is merged only when it is free and listed under its own space
// length, so a unit that was allocated but not yet written (still marked
// free, no longer listed) is never swallowed. The following unit is looked
// at only when it lies within the logical end.
//
// A release that fails leaves no free unit unlisted: the headers it wrote
// are written back as they were and a neighbour's key it deleted is added
// again, so the unit is as the caller had it. Should that undoing fail too,
// the file is marked for rebuild ('R') and the reason logged.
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

constexpr int16_t kBadUnit = 123;
constexpr int16_t kNoUnit = 4;

// The undo log of one release: the headers it wrote (with what they held),
// the neighbour key it took out of the index and the key it put in.
struct ReleaseUndo {
    FCB* fcb;
    FCB* owner;
    bool internal;
    struct Written {
        uint64_t pos;
        VarRecHeader was;
    };
    Written written[2] = {};
    int nwritten = 0;
    bool unlisted = false;          // the neighbour's key
    uint8_t old_key[kSpaceKeyBytesHuge] = {};
    uint64_t old_pos = 0;
    bool listing = false;           // the released unit's key
    uint8_t new_key[kSpaceKeyBytesHuge] = {};
    uint64_t new_pos = 0;

    // Writes a header, remembering what the unit held before.
    int16_t write(uint64_t pos, const VarRecHeader& was, const VarRecHeader& now)
    {
        written[nwritten++] = {pos, was};
        return kvvhdrwrite(fcb, hi(pos), lo(pos), &now);
    }
    // Deletes a listed neighbour's key (a delete that fails half way is put
    // right by fail_undone).
    int16_t unlist_key(const uint8_t* k, uint64_t pos)
    {
        std::memcpy(old_key, k, sizeof old_key);
        old_pos = pos;
        unlisted = true;
        return unlist(owner, k, pos, internal);
    }
    // Adds the released unit's key.
    int16_t list_key(const uint8_t* k, uint64_t pos)
    {
        std::memcpy(new_key, k, sizeof new_key);
        new_pos = pos;
        listing = true;
        kvCur().high_word = hi(pos);
        const int16_t err = iaddkey(owner->filno, k, lo(pos), internal ? kAddNoMark : kAddNoCheck);
        kvCur().high_word = 0;
        return err;
    }
    // Undoes what was done and fails with the code.
    int16_t fail_undone(int16_t code)
    {
        int16_t undo_err = 0;
        auto keep = [&undo_err](int16_t e) {
            if (undo_err == 0) undo_err = e;
        };
        if (listing) keep(kvspcsetlisted(owner, new_key, new_pos, false, internal));
        while (nwritten > 0) {
            const Written& w = written[--nwritten];
            keep(kvvhdrwrite(fcb, hi(w.pos), lo(w.pos), &w.was));
        }
        if (unlisted) keep(kvspcsetlisted(owner, old_key, old_pos, true, internal));
        if (undo_err != 0) {
            kvspclost(owner, "A released space unit could not be put back after a failed release: the file needs a "
                             "rebuild ...",
                      undo_err);
        }
        return fail(code);
    }
};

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

// 0 found; kNoUnit none ends there within the steps; kBadUnit a damaged unit
// on the way; else the error of a header that could not be read.
int16_t kvprevunit(FCB* fcb, uint64_t start, uint64_t end, int32_t steps, uint64_t* found, VarRecHeader* header)
{
    uint64_t at = start;
    for (int32_t i = 0; i < steps && at < end; ++i) {
        const int16_t err = kvvhdrread(fcb, hi(at), lo(at), header);
        if (err != 0) return err;
        if (kvvhdrmark(header) != 0 || header->space_length == 0) return kBadUnit;
        if (at + header->space_length == end) {
            *found = at;
            return 0;
        }
        at += header->space_length;
    }
    return kNoUnit;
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
    const VarRecHeader released = h;
    FCB* owner = kvspcowner(fcb);
    const bool internal = filno == kInternalFilno;
    const bool no_reuse = (hdr_xmode(fcb) & kXmNoReuse) != 0;
    const bool merging = merge_flag != 0 && owner == fcb && (hdr_filemode(fcb) & 0x10) == 0 && !no_reuse;
    uint32_t space = h.space_length;
    const uint32_t member_id = h.member_id;
    uint8_t key[kSpaceKeyBytesHuge];
    bool absorbed = false;
    ReleaseUndo undo{fcb, owner, internal};

    if (merging) {
        // the following unit
        const uint64_t next = pos + space;
        if (next <= hget64(fcb, hdroff::kNumrec)) {
            VarRecHeader n;
            err = kvvhdrread(fcb, hi(next), lo(next), &n);
            if (err != 0) return fail(err);
            if (n.mark == VR_FREE_MARK && static_cast<uint64_t>(space) + n.space_length <= 0xFFFFFFFFu) {
                kvspckey(fcb, n.member_id, n.space_length, hi(next), lo(next), key);
                const int32_t listed = kvspclisted(owner, key);
                if (listed < 0) return fail(static_cast<int16_t>(-listed));
                if (listed == 1) {
                    if (undo.unlist_key(key, next) != 0) return undo.fail_undone(146);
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
            if (from == 0 && inst.uerr_cod != 0) return fail(static_cast<int16_t>(inst.uerr_cod));
            const bool from_index = from != 0 && from < pos;
            const uint64_t start = from_index ? from : first_unit(fcb);
            uint64_t prev = 0;
            VarRecHeader p;
            err = start < pos ? kvprevunit(fcb, start, pos, from_index ? 4 : 6, &prev, &p) : kNoUnit;
            if (err != 0 && err != kNoUnit && err != kBadUnit) return fail(err);
            if (err == 0 && p.mark == VR_FREE_MARK && static_cast<uint64_t>(space) + p.space_length <= 0xFFFFFFFFu) {
                kvspckey(fcb, p.member_id, p.space_length, hi(prev), lo(prev), key);
                const int32_t listed = kvspclisted(owner, key);
                if (listed < 0) return fail(static_cast<int16_t>(-listed));
                if (listed == 1) {
                    if (undo.unlist_key(key, prev) != 0) return undo.fail_undone(146);
                    VarRecHeader gone = h;
                    gone.mark = VR_FREE_MARK;
                    gone.record_length = 0;
                    err = undo.write(pos, released, gone);
                    if (err != 0) return undo.fail_undone(err);
                    space += p.space_length;
                    pos = prev;
                    h = p;
                }
            }
        }
    }

    const VarRecHeader was = h;   // the released unit, or the free unit it joins
    h.mark = hdr_superrole(fcb) == 2 ? VR_MBRFREE_MARK : VR_FREE_MARK;
    h.space_length = space;
    h.record_length = 0;
    err = undo.write(pos, was, h);
    if (err != 0) return undo.fail_undone(err);
    if (no_reuse) return 0;
    kvspckey(owner, member_id, space, hi(pos), lo(pos), key);
    err = undo.list_key(key, pos);
    if (err != 0) return undo.fail_undone(err);
    inst.uerr_cod = 0;
    return 0;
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
