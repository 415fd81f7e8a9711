// Key-set reads: defining the active set from a prefix and reading its
// first or last record, stepping to the next or previous entry, re-forming
// the set around the current record, and defining a prefix without a read.
//
// Invariants kept here: every search of a set starts from its key image,
// or from the index's current key only while that key is the image (the
// step from it finds what the search from the image would), so entries
// added or deleted between steps (the set's own current entry included)
// are found as the index holds them now; after a successful read the image is the whole key of
// the entry read, and after a failed one it is what it was before that
// read (the backup image), or the key of a record the filter rejected,
// from which the next search passes on; key_set_index names an index only
// after a read of this set found an entry of the set on it.
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "base/settings.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/kset.h"
#include "isam/reads.h"

namespace {

constexpr uint16_t kNoEntry = 101;
constexpr uint16_t kNoCurrent = 100;
constexpr uint16_t kNotPositioned = 118;
constexpr uint16_t kFiltered = 739;
constexpr uint16_t kNegativeLength = 634;
constexpr uint16_t kFileKind = 48;
constexpr uint16_t kNoPrefix = 33;
constexpr uint16_t kBadKeyMap = 614;
constexpr uint16_t kCallerKeyForm = 0x1;   // user_profile: prefixes come as key bytes

int16_t fail(uint16_t code, int16_t filno)
{
    return static_cast<int16_t>(kvisamerr(code, filno));
}

// The FCB of index keyno, or null with *rc the lookup's code or 48.
FCB* index_of(int16_t keyno, int16_t* rc)
{
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) {
        *rc = fail(kvCur().uerr_cod, keyno);
        return nullptr;
    }
    if (!currec::is_index(f)) {
        *rc = fail(kFileKind, keyno);
        return nullptr;
    }
    return f;
}

uint32_t key_length(const FCB* idx)
{
    return std::min(currec::key_length(idx), kKeySetImage);
}

// True when the index's current key is the set's image, whole: the step
// from the current key then finds what the strict search from the image
// finds. It goes on from the leaf the key was taken from while that leaf
// still holds the key at its slot, and searches from the image itself when
// the index changed under it (a step never trusts a leaf that changed). An
// index whose current key was moved by another read, or that has none, or
// a partitioned one, is searched from the image.
bool stands_on_image(int16_t keyno)
{
    const EngineInstanceState& inst = kvCur();
    const FCB* f = kvgetfcb(keyno);
    if (f == nullptr || f->curkey == nullptr || (hdr_xmode(f) & 0x400000u) != 0) return false;
    if (f->curleaf_high == 0 && f->curleaf_low == 0) return false;
    const uint32_t whole = hget16(f, hdroff::kKeyLen);
    if (whole > kKeySetImage) return false;
    return std::memcmp(f->curkey, inst.key_set_image, whole) == 0;
}

// The search op from the set key image into the found key.
uint32_t search(int32_t op, int16_t keyno)
{
    EngineInstanceState& inst = kvCur();
    switch (op) {
    case kKeyOpGrtEq: return GRTEQKEY(keyno, inst.key_set_image, inst.found_key);
    case kKeyOpGrt:
        if (stands_on_image(keyno)) return NXTKEY(keyno, inst.found_key);
        return GRTKEY(keyno, inst.key_set_image, inst.found_key);
    case kKeyOpLesEq: return LESEQKEY(keyno, inst.key_set_image, inst.found_key);
    default:
        if (stands_on_image(keyno)) return PRVKEY(keyno, inst.found_key);
        return LESKEY(keyno, inst.key_set_image, inst.found_key);
    }
}

int32_t strict(int32_t op)
{
    if (op == kKeyOpGrtEq) return kKeyOpGrt;
    if (op == kKeyOpLesEq) return kKeyOpLes;
    return op;
}

// Takes or refuses the entry a search found at (high-word cell, low): no
// entry, or one outside the set, gives 101 (*ran_off raised) and leaves the
// set as it was; an entry of the set positions the set on it and its record
// is read. A read that fails other than by the filter puts the image back.
int16_t accept(int16_t keyno, uint32_t k, uint32_t low, void* buffer, uint32_t* length, bool* ran_off)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t high = inst.high_word;
    // (a parked set may come back to a number that now names a shorter key)
    const uint32_t sig = std::min(static_cast<uint32_t>(inst.key_set_length), k);
    if (low == 0 && high == 0) {
        const uint16_t code = inst.uerr_cod != 0 ? inst.uerr_cod : kNoEntry;
        *ran_off = code == kNoEntry;
        return fail(code, keyno);
    }
    if (std::memcmp(inst.found_key, inst.key_set_image, sig) != 0) {
        kvClearOperationBits();
        *ran_off = true;
        return fail(kNoEntry, keyno);
    }
    inst.key_set_index = static_cast<uint16_t>(keyno);
    std::memcpy(inst.key_set_backup, inst.key_set_image, k);
    std::memcpy(inst.key_set_image + sig, inst.found_key + sig, k - sig);
    const int16_t rc = kvkeyrecread(keyno, high, low, buffer, length);
    if (rc != 0 && rc != kFiltered) std::memcpy(inst.key_set_image, inst.key_set_backup, k);
    return rc;
}

// Searches with op from the image and reads what it finds; a record the
// filter rejects is passed over by the strict search from its key, the
// caller's length word put back first. A set that ran off its entries in
// direction ran_off_mark remembers it; a record read forgets it.
int16_t read_on(int16_t keyno, uint32_t k, int32_t op, uint8_t ran_off_mark, void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t room = length != nullptr ? *length : 0;
    for (;;) {
        bool ran_off = false;
        const uint32_t low = search(op, keyno);
        const int16_t rc = accept(keyno, k, low, buffer, length, &ran_off);
        if (rc == 0) inst.key_set_end = 0;
        if (ran_off) inst.key_set_end = ran_off_mark;
        if (rc != kFiltered) return rc;
        op = strict(op);
        if (length != nullptr) *length = room;
    }
}

// kvksetFirst and kvksetLast (last: pad 0xFF and the less-or-equal search).
int16_t define_and_read(bool last, int16_t keyno, const void* prefix, void* buffer, int16_t length,
                        uint32_t* record_length)
{
    EngineInstanceState& inst = kvCur();
    if (length < 0) return fail(kNegativeLength, keyno);
    const uint32_t copied = std::min(static_cast<uint32_t>(length), kKeySetImage);
    int16_t rc = 0;
    const FCB* idx = index_of(keyno, &rc);
    if (idx == nullptr) return rc;
    if (copied > 0 && prefix == nullptr) return fail(kNoPrefix, keyno);
    const uint32_t k = key_length(idx);
    const uint32_t sig = std::min(copied, k);
    // only the bytes that can count are read from the caller's prefix
    uint8_t work[kKeySetImage];
    if (sig > 0) std::memcpy(work, prefix, sig);
    if (k > copied) {
        std::memset(work + copied, 0x00, k - copied);
        std::memset(inst.key_set_image + copied, last ? 0xFF : 0x00, k - copied);
    }
    inst.key_set_index = kKeySetNotPositioned;
    inst.key_set_end = 0;
    inst.key_set_length = static_cast<int16_t>(sig);
    if ((inst.user_profile & kCallerKeyForm) == 0 && kvtargetkey(keyno, work) == nullptr) return inst.isamerr_cod;
    std::memcpy(inst.key_set_image, work, sig);
    rc = last ? read_on(keyno, k, kKeyOpLesEq, kKeySetRanOffPrev, buffer, record_length)
                            : read_on(keyno, k, kKeyOpGrtEq, kKeySetRanOffNext, buffer, record_length);
    // a set whose first or last read failed is not positioned, also when
    // records the filter rejected moved it on before the failure
    if (rc != 0) inst.key_set_index = kKeySetNotPositioned;
    return rc;
}

// kvksetNext and kvksetPrev. The step back from a set that ran off its
// last (or first) entry reads that entry again, as it is now.
int16_t step(bool prev, int16_t keyno, void* buffer, uint32_t* record_length)
{
    EngineInstanceState& inst = kvCur();
    int16_t rc = 0;
    const FCB* idx = index_of(keyno, &rc);
    if (idx == nullptr) return rc;
    if (inst.key_set_index == kKeySetNotPositioned || inst.key_set_index != static_cast<uint16_t>(keyno))
        return fail(kNotPositioned, keyno);
    const uint32_t k = key_length(idx);
    if (prev) {
        const int32_t op = inst.key_set_end == kKeySetRanOffNext ? kKeyOpLesEq : kKeyOpLes;
        return read_on(keyno, k, op, kKeySetRanOffPrev, buffer, record_length);
    }
    const int32_t op = inst.key_set_end == kKeySetRanOffPrev ? kKeyOpGrtEq : kKeyOpGrt;
    return read_on(keyno, k, op, kKeySetRanOffNext, buffer, record_length);
}

// The data file of an index by its key map, -1 when there is none.
int16_t data_of(int16_t keyno)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.key_maps == nullptr || keyno < 0 || keyno >= inst.key_map_slots) return -1;
    return inst.key_maps[keyno].kv_rvmap;
}

int16_t change(int16_t keyno, void* buffer, uint16_t length, uint32_t* record_length)
{
    EngineInstanceState& inst = kvCur();
    int16_t rc = 0;
    const FCB* idx = index_of(keyno, &rc);
    if (idx == nullptr) return rc;
    const int16_t datno = data_of(keyno);
    if (datno < 0) return fail(kBadKeyMap, keyno);
    const uint32_t low = kvcurpos(datno);
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (low == 0 && high == 0) return fail(inst.uerr_cod != 0 ? inst.uerr_cod : kNoCurrent, datno);
    uint8_t key[kKeySetImage];
    if (kvGetCurrentKey(keyno, key, nullptr) == nullptr) return inst.isamerr_cod;
    const uint16_t profile = inst.user_profile;
    inst.user_profile |= kCallerKeyForm;
    rc = define_and_read(false, keyno, key, buffer, static_cast<int16_t>(key_length(idx)), record_length);
    inst.user_profile = profile;
    if (rc != 0) return rc;
    const auto wanted = static_cast<int16_t>(length);
    inst.key_set_length = static_cast<int16_t>(std::min<uint32_t>(wanted > 0 ? static_cast<uint32_t>(wanted) : 0,
                                                                  key_length(idx)));
    return 0;
}

}  // namespace

int16_t kvksetFirst(int16_t keyno, const void* prefix, void* buffer, int16_t length)
{
    return define_and_read(false, keyno, prefix, buffer, length, nullptr);
}

int16_t kvksetLast(int16_t keyno, const void* prefix, void* buffer, int16_t length)
{
    return define_and_read(true, keyno, prefix, buffer, length, nullptr);
}

int16_t kvksetNext(int16_t keyno, void* buffer)
{
    return step(false, keyno, buffer, nullptr);
}

int16_t kvksetPrev(int16_t keyno, void* buffer)
{
    return step(true, keyno, buffer, nullptr);
}

int16_t kvksetChange(int16_t keyno, void* buffer, uint16_t length)
{
    return change(keyno, buffer, length, nullptr);
}

int16_t kvksetFirstVar(int16_t keyno, const void* prefix, void* buffer, int16_t length, uint32_t* record_length)
{
    if (kvvarlenchk(record_length) != 0) return fail(kvCur().isamerr_cod, keyno);
    return define_and_read(false, keyno, prefix, buffer, length, record_length);
}

int16_t kvksetLastVar(int16_t keyno, const void* prefix, void* buffer, int16_t length, uint32_t* record_length)
{
    if (kvvarlenchk(record_length) != 0) return fail(kvCur().isamerr_cod, keyno);
    return define_and_read(true, keyno, prefix, buffer, length, record_length);
}

int16_t kvksetNextVar(int16_t keyno, void* buffer, uint32_t* record_length)
{
    if (kvvarlenchk(record_length) != 0) return fail(kvCur().isamerr_cod, keyno);
    return step(false, keyno, buffer, record_length);
}

int16_t kvksetPrevVar(int16_t keyno, void* buffer, uint32_t* record_length)
{
    if (kvvarlenchk(record_length) != 0) return fail(kvCur().isamerr_cod, keyno);
    return step(true, keyno, buffer, record_length);
}

int16_t kvksetChangeVar(int16_t keyno, void* buffer, uint16_t length, uint32_t* record_length)
{
    if (kvvarlenchk(record_length) != 0) return fail(kvCur().isamerr_cod, keyno);
    return change(keyno, buffer, length, record_length);
}

int16_t kvksetSetPrefix(int16_t keyno, void* prefix, int16_t length)
{
    EngineInstanceState& inst = kvCur();
    int16_t rc = 0;
    const FCB* idx = index_of(keyno, &rc);
    if (idx == nullptr) return rc;
    inst.key_set_index = kKeySetNotPositioned;
    inst.key_set_end = 0;
    const uint32_t sig = std::min(length > 0 ? static_cast<uint32_t>(length) : 0u, key_length(idx));
    inst.key_set_length = static_cast<int16_t>(sig);
    if (sig == 0) return static_cast<int16_t>(kvisamerr(0, keyno));
    if (prefix == nullptr) return fail(kNoPrefix, keyno);
    auto* bytes = static_cast<uint8_t*>(prefix);
    if ((inst.user_profile & kCallerKeyForm) == 0) {
        // finished in a whole key, so that the caller's bytes beyond the
        // significant ones are never written
        uint8_t work[kKeySetImage] = {};
        std::memcpy(work, bytes, sig);
        if (kvtargetkey(keyno, work) == nullptr) return inst.isamerr_cod;
        std::memcpy(bytes, work, sig);
    }
    std::memcpy(inst.key_set_image, bytes, sig);
    return static_cast<int16_t>(kvisamerr(0, keyno));
}
