// Engine settings of an open table's data file: the partition range in use,
// file information changes, the table lock and the per-file entry this
// engine leaves out. The lock call succeeds without effect in this
// single-user engine; its release mode is the one a close uses.
#include "base/errors.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

constexpr int16_t kInfoFirstPartition = 38;
constexpr int16_t kInfoLastPartition = 39;
constexpr int32_t kLockRelease = 18;
constexpr int32_t kLockTable = 22;

constexpr int32_t kNotSupported = 454;

// A file information value of the open data file; 0xFFFFFFFF with 4013,
// 4012 or the engine's code stored.
uint32_t open_file_info(void* handle, int16_t mode)
{
    kvdbTable* table = kvdbOpenTableOrFail(handle);
    uint32_t value = 0;
    if (table == nullptr)
        return UINT32_MAX;
    const int32_t code = kvdbEngGetFileInfo(table->dataFile, mode, &value);
    if (code != KVDBRET_OK) {
        kvdbSessionFail(handle, code);
        return UINT32_MAX;
    }
    return value;
}

int32_t lock_call(void* handle, int32_t mode)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    return kvdbSessionFail(handle, kvdbEngLockRecord(table->dataFile, mode, 0));
}

} // namespace

uint32_t kvdbGetTableFirstPartition(void* handle)
{
    return open_file_info(handle, kInfoFirstPartition);
}

uint32_t kvdbGetTableLastPartition(void* handle)
{
    return open_file_info(handle, kInfoLastPartition);
}

int32_t kvdbTableUnlock(void* handle)
{
    return lock_call(handle, kLockRelease);
}

int32_t kvdbTableLock(void* handle)
{
    return lock_call(handle, kLockTable);
}

int32_t kvdbSetTableFileInfo(void* handle, uint16_t mode, uint16_t value)
{
    kvdbTable* table = kvdbOpenTableOrFail(handle);
    if (table == nullptr)
        return kvdbGetTable(handle) == nullptr ? KVDBRET_NOTABLE : KVDBRET_NOTACTIVE;
    return kvdbSessionFail(handle, kvdbEngSetFileInfo(table->dataFile, mode, value));
}

int32_t kvdbTableUnsupported(void* handle, uint32_t a, uint32_t b)
{
    (void)a;
    (void)b;
    if (handle != nullptr && kvdbOpenTableOrFail(handle) == nullptr)
        return kvdbGetTable(handle) == nullptr ? KVDBRET_NOTABLE : KVDBRET_NOTACTIVE;
    // the entry does not exist in this engine: whatever the file, its
    // answer is "not supported"
    kvSetUserError(kNotSupported);
    return kvdbSessionFail(handle, kNotSupported);
}
