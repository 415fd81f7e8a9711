// Key-set and range adapters: reads within a key set or the record's index
// range, and the release of sets.
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/recordnav.h"

int32_t kvdbEngReadInSet(int16_t dataFile, int16_t indexFile, const void* target, void* buffer,
                         int16_t significant, uint64_t* offset, int32_t mode, uint32_t* length)
{
    const KvdbEngineCalls& e = g_kvdbEngineCalls;
    int32_t code = 0;
    switch (mode) {
    case 1:
        code = length != nullptr ? e.kvksetFirstVar(indexFile, target, buffer, significant, length)
                                 : e.kvksetFirst(indexFile, target, buffer, significant);
        break;
    case 2:
        code = length != nullptr ? e.kvksetLastVar(indexFile, target, buffer, significant, length)
                                 : e.kvksetLast(indexFile, target, buffer, significant);
        break;
    case 3:
        code = length != nullptr ? e.kvksetNextVar(indexFile, buffer, length) : e.kvksetNext(indexFile, buffer);
        break;
    case 4:
        code = length != nullptr ? e.kvksetPrevVar(indexFile, buffer, length) : e.kvksetPrev(indexFile, buffer);
        break;
    default:
        return KVDBRET_BADMODE;
    }
    code = kvdbEngCode(code);
    if (code == 0 && offset != nullptr)
        return kvdbEngCurrentOffset(dataFile, offset);
    return code;
}

int32_t kvdbEngReadInRange(kvdbRecord* record, int32_t mode, uint32_t* length)
{
    if (mode < 1 || mode > 4)
        return KVDBRET_BADMODE;
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    int32_t file = kvdbRecordIndexFileNumber(record);
    if (file < 0)
        return kvdbEngUserError();
    const KvdbEngineCalls& e = g_kvdbEngineCalls;
    auto f = static_cast<int16_t>(file);
    void* buffer = record->buffer;
    int32_t code = 0;
    switch (mode) {
    case 1: code = length != nullptr ? e.kvrangeFirstVar(f, buffer, length) : e.kvrangeFirst(f, buffer); break;
    case 2: code = length != nullptr ? e.kvrangeLastVar(f, buffer, length) : e.kvrangeLast(f, buffer); break;
    case 3: code = length != nullptr ? e.kvrangeNextVar(f, buffer, length) : e.kvrangeNext(f, buffer); break;
    default: code = length != nullptr ? e.kvrangePrevVar(f, buffer, length) : e.kvrangePrev(f, buffer); break;
    }
    code = kvdbEngCode(code);
    if (code != 0)
        return code;
    int16_t dataFile = record->table != nullptr ? record->table->dataFile : -1;
    return kvdbEngCurrentOffset(dataFile, &record->currentOffset);
}

int32_t kvdbEngSelectSet(uint16_t number)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvksetSelect(number));
}

int32_t kvdbEngChangeSet(int16_t indexFile, void* buffer, uint16_t significant, uint32_t* length)
{
    const KvdbEngineCalls& e = g_kvdbEngineCalls;
    return kvdbEngCode(length != nullptr ? e.kvksetChangeVar(indexFile, buffer, significant, length)
                                         : e.kvksetChange(indexFile, buffer, significant));
}

int32_t kvdbEngFreeAllSets()
{
    return kvdbEngCode(g_kvdbEngineCalls.kvksetFreeAll());
}

int32_t kvdbEngFreeSet(uint16_t number)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvksetFree(number));
}
