// Resource adapters: resources stored inside a file.
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"

int32_t kvdbEngAddResource(int16_t file, void* record, uint32_t length)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvAddResource(file, record, length));
}

int32_t kvdbEngUpdateResource(int16_t file, void* record, uint32_t length)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvUpdateResource(file, record, length));
}

int32_t kvdbEngDeleteResource(int16_t file, void* record)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvDeleteResource(file, record));
}

int32_t kvdbEngGetResource(int16_t file, const void* key, void* buffer, uint32_t size, uint32_t mode)
{
    kvdbEngClearUserError();
    kvdbEngClearHigh();
    uint64_t at = kvdbEngTake64(g_kvdbEngineCalls.kvGetResource(file, key, buffer, size, mode));
    return at != 0 ? KVDBRET_OK : kvdbEngUserError();
}

int32_t kvdbEngGetResourceAt(int16_t file, const void* key, void* buffer, uint32_t size,
                             uint32_t mode, uint64_t* position)
{
    kvdbEngClearUserError();
    kvdbEngClearHigh();
    uint64_t at = kvdbEngTake64(g_kvdbEngineCalls.kvGetResource(file, key, buffer, size, mode));
    if (position != nullptr)
        *position = at;
    return kvdbEngUserError();
}
