// Record locks: lock requests for the current record, in the record lock
// modes 0..4, which go to the engine as its lock modes.
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordwrite.h"

namespace {

// Engine lock mode of each record lock mode; the engine's lock state is
// read back onto the same modes by kvdbEngLockState.
constexpr int32_t kEngineLockModes[kvdbRecordLockModes] = {0, 4, 11, 2, 3};

} // namespace

int32_t kvdbRecordEngineLockMode(int32_t mode)
{
    return mode >= 0 && mode < kvdbRecordLockModes ? kEngineLockModes[mode] : -1;
}

int32_t kvdbRecordLock(void* handle, int32_t mode)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK && record->isNew != 0)
        code = KVDBRET_NOTACTIVE;
    if (code == KVDBRET_OK && kvdbRecordEngineLockMode(mode) < 0)
        code = KVDBRET_BADLOCKMODE;
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    // the engine's answer is the caller's, not the session's last error
    return kvdbEngLockRecord(record->table->dataFile, kvdbRecordEngineLockMode(mode),
                             record->currentOffset);
}

int32_t kvdbRecordUnlock(void* handle)
{
    return kvdbRecordLock(handle, 0);
}

int32_t kvdbRecordGetLockState(void* handle)
{
    kvdbRecord* record = nullptr;
    if (kvdbRecordResolve(handle, true, &record) != KVDBRET_OK || record->currentOffset == 0)
        return 0;
    return kvdbEngLockState(record->table->dataFile, record->currentOffset);
}
