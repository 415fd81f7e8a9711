// The session lock mode against the engine's ISAM lock modes. Session modes
// 1..4 enter a lock kind: from state 0 directly, from the suspended state 6
// by the kind's restore mode, from any other state by a suspend (engine
// mode 5) first. 5 and 7..10 go straight to one engine mode; 0 frees (or
// suspends inside a transaction); 6 suspends.
#include "base/instance.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"

namespace {

constexpr int32_t kSuspend = 5;
constexpr int32_t kQuery = 128;
constexpr uint16_t kSuspended = 6;

struct LockRow {
    int32_t fromFree;                 // engine mode from state 0 (-1: none)
    int32_t restore;                  // engine mode from state 6 (-1: none)
    bool suspendFirst;                // from another state: 5, then restore
    uint16_t state;                   // the state afterwards
};

// Session modes 1..10; 0 is handled on its own.
constexpr LockRow kRows[11] = {
    {0, 0, false, 0},
    {4, 7, true, 1},   {11, 14, true, 2}, {2, 6, true, 3}, {3, 8, true, 4},
    {1, 1, false, 3},  {-1, -1, false, 6},
    {7, 7, false, 1},  {14, 14, false, 2}, {6, 6, false, 3}, {8, 8, false, 4},
};

constexpr int32_t kNoInstance = 516;

// The engine's lock-mode call on the current instance; 516 when there is
// none (a shared session whose instance went away).
int32_t engine_lock(int32_t mode)
{
    return kvGetCurrentInstance() != nullptr ? kvdbEngSetLockMode(mode) : kNoInstance;
}

} // namespace

int32_t kvdbLockModeFromEngine(int32_t answer)
{
    switch (static_cast<int16_t>(answer & 0xFFFF)) {
    case -14: return 8;
    case -11: return 2;
    case -8: return 10;
    case -7: return 7;
    case -6: return 9;
    case -5: return 6;
    case -4: return 1;
    case -3: return 4;
    case -2: return 3;
    case -1: return 5;
    default: return static_cast<int16_t>(answer & 0xFFFF) >= 0 ? 0 : -1;
    }
}

int32_t kvdbSessionLock(void* handle, uint32_t mode)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (mode > 10)
        return kvdbSessionFail(s, KVDBRET_BADLOCKMODE);
    uint16_t state = s->lockState;
    bool transaction = s->transactionActive != 0;
    int32_t first = -1;
    int32_t second = -1;
    uint16_t next = kRows[mode].state;
    if (mode == 0) {
        next = transaction ? kSuspended : 0;
        if (!(state == kSuspended && transaction))
            first = transaction ? kSuspend : 0;
    } else if (mode == 6) {
        if (state != 0 && state != kSuspended)
            first = kSuspend;
    } else if (kRows[mode].suspendFirst && state != 0 && state != kSuspended) {
        first = kSuspend;
        second = kRows[mode].restore;
    } else {
        first = state == kSuspended ? kRows[mode].restore : kRows[mode].fromFree;
    }
    if (first >= 0) {
        int32_t code = engine_lock(first);
        if (code != KVDBRET_OK)
            return kvdbSessionFail(s, code);
    }
    if (second >= 0) {
        int32_t code = engine_lock(second);
        if (code != KVDBRET_OK) {
            // the suspend went through: the engine holds the suspended state
            s->lockState = kSuspended;
            return kvdbSessionFail(s, code);
        }
    }
    s->lockState = next;
    return KVDBRET_OK;
}

int32_t kvdbSessionUnlock(void* handle)
{
    return kvdbSessionLock(handle, 0);
}

int32_t kvdbSessionGetLockMode(void* handle)
{
    if (kvdbGetSession(handle) == nullptr)
        return 0;
    return kvdbLockModeFromEngine(engine_lock(kQuery));
}

uint32_t kvdbSessionIsLocked(void* handle)
{
    int32_t mode = kvdbSessionGetLockMode(handle);
    return mode >= 1 && mode <= 4 ? 1 : 0;
}
