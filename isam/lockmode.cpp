// The ISAM lock mode of an instance (EngineInstanceState::isam_lock_mode):
// set, suspended, restored, queried and ended here, read by the record-lock
// step (kvisamlockrec), which takes no locks at 0 and 5.
//
// The word moves from off (0) to an enabled kind (2, 3, 4, 11, 12, 13), to
// suspended (5) and back by 6, 7, 8 or 14, and ends at 0 (mode 0) or stays
// enabled with its locks freed (mode 1). Invariant: a kind is entered from
// off or suspended, or asked for again, only while no lock entry is held
// (flag byte 0x01 or 0x04); modes 0 and 1 release the held entries first.
#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/teardown.h"
#include "files/txmarkers.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kNotStarted = 464;
constexpr uint16_t kBadMode = 446;
constexpr uint16_t kLocksHeld = 112;
constexpr int32_t kModeBits = 0x2FF;        // outside them (0xFD00 of the u16): 446
constexpr int32_t kUnsupportedBit = 0x200;

constexpr int32_t kOff = 0;
constexpr int32_t kFreeAndKeep = 1;
constexpr int32_t kDefaultKind = 2;
constexpr int32_t kSuspend = 5;
constexpr int32_t kQuery = 128;

constexpr int16_t kSysioKeepEntry = -3;    // release leaves the entry listed

bool enabled(int32_t word)
{
    return (word >= 2 && word <= 4) || (word >= 11 && word <= 13);
}

// The kind a restore mode brings back from suspended, 0 for another mode.
int32_t restored_kind(int32_t mode)
{
    switch (mode) {
    case 6: return 2;
    case 7: return 4;
    case 8: return 3;
    case 14: return 11;
    default: return 0;
    }
}

uint8_t& flag_byte(LockEntry* e)
{
    return reinterpret_cast<uint8_t*>(e)[kLockFlagOffset];
}

bool held(LockEntry* e)
{
    return (flag_byte(e) & (kLockHeld1 | kLockHeld4)) != 0;
}

int64_t refuse(EngineInstanceState& inst, uint16_t code)
{
    inst.uerr_cod = code;
    return kvisamerr(code, 0);
}

// Releases every held entry to pool 13, the bucket's tail following an
// unlinked last entry; while the last system code is -3 a held entry only
// loses its flags and stays listed.
void release_held(EngineInstanceState& inst)
{
    const bool keep_listed = static_cast<int16_t>(inst.sysiocod) == kSysioKeepEntry;
    const uint32_t buckets = kvlockbuckets(inst);
    for (uint32_t i = 0; i < buckets; ++i) {
        LockEntry* before = nullptr;
        for (LockEntry* e = inst.lock_lists[i]; e != nullptr;) {
            LockEntry* next = e->next;
            if (!held(e)) {
                before = e;
            } else if (keep_listed) {
                flag_byte(e) = 0;
                before = e;
            } else {
                if (before != nullptr) before->next = next; else inst.lock_lists[i] = next;
                if (inst.lock_tails[i] == e) inst.lock_tails[i] = before;
                kvPoolPut(e, kPoolLockEntry);
            }
            e = next;
        }
    }
}

bool any_held(EngineInstanceState& inst)
{
    const uint32_t buckets = kvlockbuckets(inst);
    for (uint32_t i = 0; i < buckets; ++i)
        for (LockEntry* e = inst.lock_lists[i]; e != nullptr; e = e->next)
            if (held(e)) return true;
    return false;
}

}  // namespace

int64_t kvIsamLockMode(int32_t mode)
{
    EngineInstanceState& inst = kvCur();
    if ((inst.isam_flags & kIsamFlagKeyMaps) == 0) return refuse(inst, kNotStarted);
    if ((mode & ~kModeBits) != 0) return refuse(inst, kBadMode);
    if ((mode & kUnsupportedBit) != 0) return refuse(inst, NOT_SUPPORTED_ERR);

    int32_t& word = inst.isam_lock_mode;
    int32_t next = word;
    switch (mode) {
    case kOff: next = kOff; break;
    case kFreeAndKeep: next = word == kOff ? kDefaultKind : word; break;
    case 2:
    case 3:
    case 4:
    case 11:
        // a switch between enabled kinds needs no check of the lists
        if (enabled(word) && word != mode) {
            word = mode;
            return 0;
        }
        next = mode;
        break;
    case 12:
    case 13: next = mode; break;
    case kSuspend:
        if (enabled(word)) word = kSuspend;
        return 0;
    case 6:
    case 7:
    case 8:
    case 14:
        if (word == kSuspend) word = restored_kind(mode);
        return 0;
    case kQuery: return static_cast<uint16_t>(-word);
    default: return 0;
    }

    if (mode == kOff || mode == kFreeAndKeep) {
        release_held(inst);
    } else if (any_held(inst)) {
        inst.uerr_cod = kLocksHeld;
        inst.isamerr_cod = kLocksHeld;
        return kLocksHeld;
    }
    word = next;
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;
    return 0;
}
