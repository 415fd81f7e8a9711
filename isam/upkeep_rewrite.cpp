// Moving the keys of a rewritten record, from a whole image or from a
// leading part of one.
//
// Invariant: when a rewrite upkeep returns an error, every index holds
// exactly the entries it held before the call (the failing index was not
// changed, or its new key was removed again), unless isamerr_cod is 105.
// On success each index's saved key image (with its state) is the new key
// and its current key image is still the old one.
#include <algorithm>
#include <vector>

#include "isam/cidx.h"
#include "isam/keyasm.h"
#include "isam/keyseg.h"
#include "isam/layout_of.h"
#include "isam/upkeep.h"
#include "isam/upkeep_common.h"

namespace {

// The new record as the upkeep sees it: an image of `length` bytes (the
// whole record, or only its leading part), and for a partial one the whole
// new record (the stored record with the part laid over it) when the caller
// built it, else null.
struct NewImage {
    uint8_t* image;
    uint32_t length;
    uint8_t* whole;
    uint32_t whole_length;
};

// Builds the new key of one index into its saved key image; null when the
// index gives the new record no key (isamerr_cod set when that is an error).
using NewKey = uint8_t* (*)(int16_t keyno, FCB* idx, const NewImage& rec, uint32_t high, uint32_t low);

uint8_t* key_of(int16_t keyno, uint8_t* image, uint32_t length, uint32_t high, uint32_t low)
{
    return kvbuildcurkey(keyno, image, high, low, kSlotAlternate, static_cast<int32_t>(length));
}

uint8_t* whole_image_key(int16_t keyno, FCB* idx, const NewImage& rec, uint32_t high, uint32_t low)
{
    (void)idx;
    return key_of(keyno, rec.image, rec.length, high, low);
}

// The assembly's result for the partial key of one index; the key, when
// one stands, in the saved image with state 1.
int32_t form_partial(int16_t keyno, FCB* idx, uint8_t* image, uint32_t high, uint32_t low, uint32_t length);

bool conditional(int16_t keyno)
{
    return (kvCur().key_maps[keyno].key_flags & (kCidxStoredFlag | kCidxHeldFlag)) != 0;
}

// A conditional index's condition may name any field and may turn either
// way whatever the part covers: its new key comes from the whole new
// record when there is one. Every other index takes its key from the part.
uint8_t* partial_image_key(int16_t keyno, FCB* idx, const NewImage& rec, uint32_t high, uint32_t low)
{
    if (rec.whole != nullptr && conditional(keyno)) return key_of(keyno, rec.whole, rec.whole_length, high, low);
    form_partial(keyno, idx, rec.image, high, low, rec.length);
    return upkeep::saved_image(idx);
}

struct Rule {
    NewKey new_key;
    int32_t undo_kind;
    bool fixed_key_rule;   // refuse a changed key in an index flagged 0x80
};

int16_t move_keys(const Rule& rule, int16_t datno, const NewImage& rec, uint32_t new_high, uint32_t new_low,
                  uint32_t old_high, uint32_t old_low)
{
    EngineInstanceState& inst = kvCur();
    const bool moved = new_high != old_high || new_low != old_low;
    int32_t failed_slot = -1;
    const int32_t walked = upkeep::walk(datno, [&](int32_t slot, int16_t keyno) {
        auto fail = [&](uint16_t code, int16_t file) {
            if (code != 0) kvisamerr(code, file);
            failed_slot = slot;
            return false;
        };
        FCB* idx = kvgetfcb(keyno);
        if (idx == nullptr) return fail(inst.uerr_cod, keyno);
        const uint32_t k = currec::key_length(idx);
        bool unknown = false;
        const uint8_t* old_key = upkeep::old_key_of(keyno, &unknown);
        if (unknown) return fail(inst.uerr_cod, keyno);
        const uint8_t* new_key = rule.new_key(keyno, idx, rec, new_high, new_low);
        if (new_key == nullptr && inst.isamerr_cod != 0) return fail(0, keyno);
        const bool same = upkeep::same_keys(old_key, new_key, k);
        if (!moved && same) return true;
        if (rule.fixed_key_rule && (idx->hdr[hdroff::kKeyFlags] & upkeep::kKeyFixedFlag) != 0 && !same) {
            inst.uerr_cod = upkeep::kKeyMayNotChangeErr;
            return fail(upkeep::kKeyMayNotChangeErr, keyno);
        }
        if (same && old_key != nullptr && idx->dupflag == 0) {
            // a unique index keeping its key: the entry takes the new position
            const uint16_t err = upkeep::add_entry(keyno, new_key, new_high, new_low, upkeep::kReplacePosition);
            return err == 0 ? true : fail(err, keyno);
        }
        if (new_key != nullptr) {
            if (const uint16_t err = upkeep::add_entry(keyno, new_key, new_high, new_low, 0); err != 0)
                return fail(err, keyno);
        }
        if (old_key != nullptr) {
            if (const uint16_t err = upkeep::del_entry(keyno, old_key, old_high, old_low); err != 0) {
                kvisamerr(err, keyno);
                if (new_key != nullptr && upkeep::del_entry(keyno, new_key, new_high, new_low) != 0) {
                    inst.isamerr_cod = kUndoFailedErr;
                }
                return fail(0, keyno);
            }
        }
        return true;
    });
    if (failed_slot >= 0) {
        kvisamundo(rule.undo_kind, datno, failed_slot, new_high, new_low, old_high, old_low);
        return static_cast<int16_t>(inst.isamerr_cod);
    }
    inst.isamerr_cod = 0;
    return static_cast<int16_t>(-walked);
}

// Whether segment s of the key lies wholly at the fill byte in both trial
// assemblies: then the image did not hold it.
bool segment_missing(const uint8_t* low_fill, const uint8_t* high_fill, int64_t at, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        if (low_fill[at + i] != 0x00 || high_fill[at + i] != 0xFF) return false;
    }
    return true;
}

// A key whose segments lie partly in the image: the old key with each
// segment that the image holds assembled and transformed over it, then
// the new position. 1 when it stands, 0 when not (isamerr_cod set on an
// error).
int32_t mixed_key(int16_t keyno, FCB* idx, uint8_t* image, uint32_t high, uint32_t low, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    const uint8_t* old_key = upkeep::current_image(idx);
    if (old_key == nullptr) return 0;
    const uint32_t k = currec::key_length(idx);
    // two assemblies over keys of 0x00 and of 0xFF: a segment the image
    // does not hold keeps the fill in both
    std::vector<uint8_t> low_fill(k, 0x00);
    std::vector<uint8_t> high_fill(k, 0xFF);
    const auto len = static_cast<int32_t>(length);
    if (kvbuildkeyraw(keyno, image, low_fill.data(), len, kKeySkipMissing) <= 0) return 0;
    if (kvbuildkeyraw(keyno, image, high_fill.data(), len, kKeySkipMissing) <= 0) return 0;

    const int16_t datno = inst.key_maps[keyno].kv_rvmap;
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) {
        kvisamerr(inst.uerr_cod, datno);
        return 0;
    }
    const RecordLayoutDef* layout = kvheldlayout(data);
    uint8_t* key = idx->workkey2;
    std::copy(old_key, old_key + k, key);
    const IsamKeySeg* segs = inst.key_segs[keyno];
    int64_t at = 0;
    for (int32_t s = 0; s < kMaxKeySegs && static_cast<uint16_t>(segs[s].offset) != kKeySegEnd; ++s) {
        const IsamKeySeg& seg = segs[s];
        if (seg.length <= 0 || at + seg.length > static_cast<int64_t>(k)) break;
        if (!segment_missing(low_fill.data(), high_fill.data(), at, seg.length)) {
            std::copy(low_fill.begin() + at, low_fill.begin() + at + seg.length, key + at);
            const uint16_t rc = KeySegmentTransform(static_cast<uint16_t>(seg.offset), seg.mode, seg.length,
                                                    key + at, idx->defblock, layout, keyno, s);
            if (rc != 0) {
                inst.uerr_cod = rc;
                kvisamerr(rc, keyno);
                return 0;
            }
        }
        at += seg.length;
    }
    if (idx->dupflag == 1) {
        // the new position, most significant byte first, after the segments
        uint8_t* suffix = key + at;
        if (hdr_is_huge(data)) {
            for (int i = 0; i < 4; ++i) *suffix++ = static_cast<uint8_t>(high >> (24 - 8 * i));
        }
        for (int i = 0; i < 4; ++i) *suffix++ = static_cast<uint8_t>(low >> (24 - 8 * i));
    }
    return 1;
}

int32_t form_partial(int16_t keyno, FCB* idx, uint8_t* image, uint32_t high, uint32_t low, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    if (idx->workkey2 == nullptr) {
        idx->altkey_state = kKeyStateFailed;
        kvisamerr(48, keyno);
        return 0;
    }
    const int32_t raw = kvbuildkeyraw(keyno, image, idx->workkey2, static_cast<int32_t>(length), kKeyAllOrNothing);
    if (raw > 0) {
        inst.high_word = high;
        idx->altkey_state =
            kvkeyfinishx(keyno, idx->workkey2, low, 1, 0) != nullptr ? kKeyStateValid : kKeyStateFailed;
        return raw;
    }
    if (raw == -3) {
        // no segment in the part: the index keeps the old key and its state
        idx->altkey_state = idx->curkey_state;
        if (idx->curkey_state != kKeyStateNone && idx->workkey1 != nullptr)
            std::copy(idx->workkey1, idx->workkey1 + currec::key_length(idx), idx->workkey2);
        return raw;
    }
    if (raw == -2 && mixed_key(keyno, idx, image, high, low, length) > 0) {
        idx->altkey_state = kKeyStateValid;
        return raw;
    }
    idx->altkey_state = inst.isamerr_cod != 0 ? kKeyStateFailed : kKeyStateNone;
    return raw;
}

constexpr Rule kWhole = {&whole_image_key, kUndoRewrite, true};
constexpr Rule kPartial = {&partial_image_key, kUndoPartial, false};

}  // namespace

int16_t kvisamrewritekeys(int16_t datno, uint8_t* image, uint32_t new_high, uint32_t new_low,
                          uint32_t old_high, uint32_t old_low, uint32_t record_length)
{
    EngineInstanceState& inst = kvCur();
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (const uint8_t* desc = kvIdentityDescriptor(data)) {
        if (const uint16_t rc = upkeep::capture_identity(data, desc, image, record_length, true); rc != 0)
            return static_cast<int16_t>(kvisamerr(rc, datno));
    }
    return move_keys(kWhole, datno, {image, record_length, nullptr, 0}, new_high, new_low, old_high, old_low);
}

int16_t kvisampartkeys(int16_t datno, uint8_t* image, uint32_t new_high, uint32_t new_low,
                       uint32_t old_high, uint32_t old_low, uint32_t record_length)
{
    return kvisampartkeyswhole(datno, image, record_length, nullptr, 0, new_high, new_low, old_high, old_low);
}

int16_t kvisampartkeyswhole(int16_t datno, uint8_t* part, uint32_t count, uint8_t* whole, uint32_t whole_length,
                            uint32_t new_high, uint32_t new_low, uint32_t old_high, uint32_t old_low)
{
    EngineInstanceState& inst = kvCur();
    if (kvgetfcb(datno) == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    return move_keys(kPartial, datno, {part, count, whole, whole_length}, new_high, new_low, old_high, old_low);
}

bool kvisamcondindexes(int16_t datno)
{
    bool found = false;
    upkeep::walk(datno, [&](int32_t, int16_t keyno) {
        found = conditional(keyno);
        return !found;
    });
    return found;
}

intptr_t kvisampartkey1(int16_t keyno, uint8_t* image, uint32_t new_high, uint32_t new_low,
                        uint32_t record_length)
{
    EngineInstanceState& inst = kvCur();
    FCB* idx = kvgetfcb(keyno);
    if (idx == nullptr || !currec::is_index(idx)) {
        kvisamerr(idx == nullptr ? inst.uerr_cod : uint16_t{48}, keyno);
        return 0;
    }
    const int32_t raw = form_partial(keyno, idx, image, new_high, new_low, record_length);
    if (uint8_t* key = upkeep::saved_image(idx)) return reinterpret_cast<intptr_t>(key);
    return raw > 0 ? 0 : raw;
}
