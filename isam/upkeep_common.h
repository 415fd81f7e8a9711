// What the index-entry upkeep routines share: the slot walk over a data
// file's index list, the entry calls through the engine-call table with the
// position's high word placed in the cell, and the identity capture of a
// new image. Internal to isam/upkeep_*.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/instance.h"
#include "files/dar.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/engine_calls.h"
#include "isam/isam.h"

namespace upkeep {

constexpr int16_t kReplacePosition = 64;   // ADDKEYPOS: an equal key takes the new position
constexpr uint16_t kIdentityLengthErr = 435;
constexpr uint16_t kMemberWithoutHostErr = 733;
constexpr uint16_t kKeyMayNotChangeErr = 1001;
constexpr uint8_t kKeyFixedFlag = 0x80;     // index header byte 57: the key may not change
constexpr uint16_t kNoKeyInIndex = 894;    // kvcurkey: the record has no key in this index

// Calls fn(slot, keyno) for each slot of the data file's index list in
// order, further members of a shared index file (0xFFBE) passed over,
// until the list ends or fn returns false. Returns the slots walked (the
// slot at which fn stopped is counted).
template <typename Fn>
int32_t walk(int16_t datno, Fn fn)
{
    const uint16_t* list = currec::index_list(datno);
    if (list == nullptr) return 0;
    int32_t slot = 0;
    for (; slot < kIndexListSlots && list[slot] != kIndexListEnd; ++slot) {
        if (list[slot] == kIndexListMember) continue;
        if (!fn(slot, static_cast<int16_t>(list[slot]))) return slot + 1;
    }
    return slot;
}

// The same over slots done - 1 down to 0.
template <typename Fn>
void walk_back(int16_t datno, int32_t done, Fn fn)
{
    const uint16_t* list = currec::index_list(datno);
    if (list == nullptr) return;
    for (int32_t slot = done - 1; slot >= 0; --slot) {
        if (slot >= kIndexListSlots || list[slot] == kIndexListEnd || list[slot] == kIndexListMember) continue;
        fn(static_cast<int16_t>(list[slot]));
    }
}

// The code a failed entry call leaves: uerr_cod, else its result.
inline uint16_t call_error(int16_t rc)
{
    const uint16_t u = kvCur().uerr_cod;
    return u != 0 ? u : static_cast<uint16_t>(rc);
}

// ADDKEYPOS and DELKEYPOS at (high, low): 0 or the call's code.
inline uint16_t add_entry(int16_t keyno, const uint8_t* key, uint32_t high, uint32_t low, int16_t flags)
{
    kvCur().high_word = high;
    const int16_t rc = g_kvEngineCalls.ADDKEYPOS(static_cast<uint16_t>(keyno), key, low, flags);
    return rc == 0 ? 0 : call_error(rc);
}

inline uint16_t del_entry(int16_t keyno, const uint8_t* key, uint32_t high, uint32_t low)
{
    kvCur().high_word = high;
    const int16_t rc = g_kvEngineCalls.DELKEYPOS(static_cast<uint16_t>(keyno), key, low);
    return rc == 0 ? 0 : call_error(rc);
}

// Both key images present and equal, or both absent.
inline bool same_keys(const uint8_t* a, const uint8_t* b, uint32_t length)
{
    if (a == nullptr || b == nullptr) return a == b;
    return std::memcmp(a, b, length) == 0;
}

// The old key of an index: its current key image (a stale one rebuilt by
// one re-read), null when the record has no key there. *failed is set when
// the image cannot be had (it failed to build, or the re-read failed): the
// index's entry is then unknown and must not be left behind or doubled.
inline const uint8_t* old_key_of(int16_t keyno, bool* failed)
{
    EngineInstanceState& inst = kvCur();
    const auto* key = static_cast<const uint8_t*>(kvcurkey(keyno, nullptr, nullptr));
    *failed = key == nullptr && inst.uerr_cod != kNoKeyInIndex;
    if (!*failed) inst.uerr_cod = 0;
    return key;
}

// The index's current key image when its state is 1 (no re-read), else null.
inline uint8_t* current_image(FCB* idx)
{
    return idx->curkey_state == kKeyStateValid ? idx->workkey1 : nullptr;
}
inline uint8_t* saved_image(FCB* idx)
{
    return idx->altkey_state == kKeyStateValid ? idx->workkey2 : nullptr;
}

// Copies the identity field of the new image (at the instance's identity
// offset word, the descriptor's field length; -1 the current length when
// `current_length_rule`) into keeper's saved identity value: 0 or 435. A
// field that does not lie inside the image leaves no saved value.
inline uint16_t capture_identity(FCB* keeper, const uint8_t* desc, const uint8_t* image, uint32_t length,
                                 bool current_length_rule)
{
    auto width = static_cast<int32_t>(rd32(desc + daroff::kLength));
    if (width == -1 && current_length_rule) width = keeper->isam_posflags[0];
    if (width > 8) return kIdentityLengthErr;
    const int32_t offset = kvCur().identity_offset;
    if (width <= 0 || offset < 0 || static_cast<uint64_t>(offset) + static_cast<uint32_t>(width) > length) {
        keeper->isam_posflags[1] = 0;
        return 0;
    }
    uint64_t value = 0;
    std::memcpy(&value, image + offset, static_cast<size_t>(width));
    keeper->isam_pos[1] = value;
    keeper->isam_posflags[1] = static_cast<uint8_t>(width);
    return 0;
}

}  // namespace upkeep
