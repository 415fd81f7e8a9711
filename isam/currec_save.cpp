// Saving, restoring and swapping a data file's current record state around
// operations that may fail, and the small helpers of the saved state.
//
// Invariant kept here: a slot's bytes are copied only together with a
// state that is not 0, so a state of 1 never comes with bytes of another
// record; after a restore or swap the B-tree current key is the new current
// image.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/instance.h"
#include "files/dar.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kModeErr = 116;
constexpr uint16_t kIdentityLengthErr = 435;

void position_words(FCB* f, uint16_t mode)
{
    const uint64_t stale = kIsamKeysStale;
    switch (mode) {
    case kCurSave:
        f->isam_savedpos = f->isam_curpos;
        f->isam_savedflags = static_cast<uint32_t>(f->isam_flagword);
        f->isam_savedmember = f->isam_member;
        break;
    case kCurRestore:
        f->isam_curpos = f->isam_savedpos;
        f->isam_flagword = kvcopystaleflag(f->isam_flagword, f->isam_savedflags);
        f->isam_member = f->isam_savedmember;
        break;
    default: {
        std::swap(f->isam_curpos, f->isam_savedpos);
        const uint64_t current = f->isam_flagword;
        f->isam_flagword = kvcopystaleflag(current, f->isam_savedflags);
        f->isam_savedflags = static_cast<uint32_t>(kvcopystaleflag(f->isam_savedflags, current & stale));
        std::swap(f->isam_member, f->isam_savedmember);
        break;
    }
    }
}

// The identity value and length with the same three operations: 0 or 435.
uint16_t identity_words(FCB* keeper, uint16_t mode)
{
    if (kvIdentityDescriptor(keeper) == nullptr) return 0;
    uint8_t* lengths = keeper->isam_posflags;
    uint64_t* values = keeper->isam_pos;
    const bool from_current = mode != kCurRestore;
    const bool from_saved = mode != kCurSave;
    if ((from_current && lengths[0] > 8) || (from_saved && lengths[1] > 8)) return kIdentityLengthErr;
    switch (mode) {
    case kCurSave:
        values[1] = values[0];
        lengths[1] = lengths[0];
        break;
    case kCurRestore:
        values[0] = values[1];
        lengths[0] = lengths[1];
        break;
    default:
        std::swap(values[0], values[1]);
        std::swap(lengths[0], lengths[1]);
        break;
    }
    return 0;
}

void key_images(FCB* idx, uint16_t mode)
{
    const uint32_t k = currec::key_length(idx);
    uint8_t* current = idx->workkey1;
    uint8_t* saved = idx->workkey2;
    const bool bytes = current != nullptr && saved != nullptr;
    switch (mode) {
    case kCurSave:
        idx->altkey_state = idx->curkey_state;
        if (bytes && idx->curkey_state != kKeyStateNone) std::memcpy(saved, current, k);
        return;
    case kCurRestore:
        idx->curkey_state = idx->altkey_state;
        if (bytes && idx->altkey_state != kKeyStateNone) std::memcpy(current, saved, k);
        break;
    default:
        std::swap(idx->curkey_state, idx->altkey_state);
        if (bytes) std::swap_ranges(current, current + k, saved);
        break;
    }
    if (idx->curkey != nullptr && current != nullptr) std::memcpy(idx->curkey, current, k);
}

}  // namespace

uint16_t IsamCurrentPos(uint32_t datno, uint16_t mode)
{
    EngineInstanceState& inst = kvCur();
    const auto d = static_cast<int16_t>(datno);
    uint16_t rc = 0;
    FCB* data = currec::data_file(d, &rc);
    if (data == nullptr) return rc;
    if (mode > kCurSwap) return kvisamerr(kModeErr, d);

    position_words(data, mode);
    if ((rc = identity_words(currec::identity_fcb(data), mode)) != 0) return kvisamerr(rc, d);

    uint16_t error = 0;
    currec::for_each_index(d, [&](int16_t keyno) {
        FCB* idx = kvgetfcb(keyno);
        if (idx == nullptr) {
            error = inst.uerr_cod;
            return false;
        }
        key_images(idx, mode);
        return true;
    });
    if (error != 0) return kvisamerr(error, d);
    return 0;
}

uint8_t* kvsavedkey(int16_t keyno)
{
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr || !currec::is_index(f) || f->altkey_state != kKeyStateValid) return nullptr;
    return f->workkey2;
}

int16_t kvisamsavebuf(const void* buffer, int32_t length)
{
    EngineInstanceState& inst = kvCur();
    if (buffer == nullptr || length < 1) return 0;
    const auto n = std::min<size_t>(static_cast<size_t>(length), sizeof inst.isam_save_area);
    std::memcpy(inst.isam_save_area, buffer, n);
    return 0;
}

uint64_t kvcopystaleflag(uint64_t flags, uint64_t other)
{
    return (flags & ~kIsamKeysStale) | (other & kIsamKeysStale);
}
