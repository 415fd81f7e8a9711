// The lock lists: release by mode and the bucket of a lock.
//
// Invariant: a bucket's tail is its last entry, null exactly when its head
// is null; a release relinks the entries it keeps in their order.
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/teardown.h"
#include "files/txmarkers.h"

uint32_t kvlockbuckets(const EngineInstanceState& inst)
{
    const uint32_t n = inst.lock_list_buckets;
    return n == 0 || n > static_cast<uint32_t>(kLockListBuckets) ? kLockListBuckets : n;
}

namespace {

uint8_t flag_byte(const LockEntry* e)
{
    return reinterpret_cast<const uint8_t*>(e)[kLockFlagOffset];
}

bool released_by(int32_t mode, const LockEntry* e)
{
    switch (mode) {
    case kReleaseAll:
        return true;
    case kReleaseFlagged:
        return (flag_byte(e) & kLockHeld4) != 0;
    case kReleaseUnkept:
        return (flag_byte(e) & kLockKeep) == 0;
    default:
        return false;
    }
}

}  // namespace

static_assert(sizeof(LockEntry) == 24, "a lock entry is a 24-byte pool item");

int16_t kvfreelocks(uint32_t w1, uint32_t w2, uint32_t w3, int32_t release_mode)
{
    (void)w1;
    (void)w2;
    (void)w3;
    EngineInstanceState& inst = kvCur();
    if (release_mode & kTranNotSupported) {
        inst.uerr_cod = NOT_SUPPORTED_ERR;
        return static_cast<int16_t>(NOT_SUPPORTED_ERR);
    }
    if (release_mode == kReleaseAll) inst.isam_lock_mode = 0;
    if (release_mode != kReleaseAll && release_mode != kReleaseFlagged && release_mode != kReleaseUnkept)
        return 0;
    const uint32_t buckets = kvlockbuckets(inst);
    for (uint32_t i = 0; i < buckets; ++i) {
        LockEntry* kept_head = nullptr;
        LockEntry* kept_tail = nullptr;
        LockEntry* e = inst.lock_lists[i];
        while (e != nullptr) {
            LockEntry* next = e->next;
            if (released_by(release_mode, e)) {
                kvPoolPut(e, kPoolLockEntry);
            } else {
                e->next = nullptr;
                if (kept_tail != nullptr) kept_tail->next = e; else kept_head = e;
                kept_tail = e;
            }
            e = next;
        }
        inst.lock_lists[i] = kept_head;
        inst.lock_tails[i] = kept_tail;
    }
    return 0;
}

uint32_t kvlockhash(int16_t filno, uint32_t pos_low)
{
    const uint32_t sum = static_cast<uint32_t>(static_cast<int32_t>(filno)) + pos_low;
    return (sum * 11737u + 3731u) % kvlockbuckets(kvCur());
}
