// Adapters for the facts of an index file: its condition, its distinct key
// counts and the named entries of the data file's BGLD list. As every
// adapter, each clears the error word it reads afterwards and takes a
// 64-bit result's high word once.
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"

int32_t kvdbEngIdxCondition(int16_t indexFile, int32_t size, char* buffer)
{
    kvdbEngClearUserError();
    kvdbEngClearIsamError();
    return g_kvdbEngineCalls.kvGetIdxCondition(indexFile, size, buffer);
}

int32_t kvdbEngDistinctCount(int16_t indexFile, uint64_t* count)
{
    kvdbEngClearUserError();
    kvdbEngClearHigh();
    const uint32_t low = g_kvdbEngineCalls.kvdistinctcount(indexFile);
    const uint64_t value = kvdbEngTake64(low);
    const int32_t code = kvdbEngUserError();
    if (code != 0)
        return code;
    if (count != nullptr)
        *count = value;
    return 0;
}

int32_t kvdbEngGetDistinct(int16_t indexFile, int32_t n, void* entries, int32_t* used,
                           uint64_t* total)
{
    kvdbEngClearUserError();
    kvdbEngClearHigh();
    int32_t count = 0;
    const uint32_t low = g_kvdbEngineCalls.kvgetdistinct(indexFile, n,
                                                         static_cast<KeyPrefixStat*>(entries), &count);
    const uint64_t value = kvdbEngTake64(low);
    const int32_t code = kvdbEngUserError();
    if (code != 0)
        return code;
    if (used != nullptr)
        *used = count;
    if (total != nullptr)
        *total = value;
    return 0;
}

int32_t kvdbEngBgldEntry(int16_t file, const char* name, uint8_t** buffer, uint32_t* length)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvGetBgldEntry(file, name, buffer, length));
}
