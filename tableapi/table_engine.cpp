// Engine settings of an open table's data file: the partition range in use
// and the table lock. The lock call succeeds without effect in this
// single-user engine; its release mode is the one a close uses.
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

constexpr int16_t kInfoFirstPartition = 38;
constexpr int16_t kInfoLastPartition = 39;
constexpr int32_t kLockRelease = 18;
constexpr int32_t kLockTable = 22;

// A file information value of the open data file; 0xFFFFFFFF with 4013,
// 4012 or the engine's code stored.
uint32_t open_file_info(void* handle, int16_t mode)
{
    kvdbTable* table = kvdbGetTable(handle);
    int32_t code = table == nullptr    ? KVDBRET_NOTABLE
                   : table->isOpen == 0 ? KVDBRET_NOTACTIVE
                                        : KVDBRET_OK;
    uint32_t value = 0;
    if (code == KVDBRET_OK)
        code = kvdbEngGetFileInfo(table->dataFile, mode, &value);
    if (code != KVDBRET_OK) {
        kvdbSessionFail(handle, code);
        return UINT32_MAX;
    }
    return value;
}

int32_t lock_call(void* handle, int32_t mode)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOTABLE);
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
