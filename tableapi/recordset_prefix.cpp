// Record sets on a key prefix. While a set is active setPrefix holds a
// whole key image of the current index (setPrefixKeyLength bytes, position
// part 0x00) and its first setSignificantLength bytes select the set; the
// engine key set setNumber is freed at the end only when a read selected
// it (setSelected).
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/handles.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordset.h"

namespace {

void clear_set(kvdbRecord* record)
{
    record->setPrefix = static_cast<uint8_t*>(kvdbFree(record->setPrefix));
    record->setActive = 0;
    record->setSignificantLength = record->setPrefixKeyLength = 0;
    record->setSelected = 0;
}

// The set's key is checked before an active set ends: a refused call
// keeps the set it found.
int32_t set_on(kvdbRecord* record, int32_t significant)
{
    RecordKeyFacts facts{};
    uint8_t* prefix = nullptr;
    int32_t code = kvdbRecordIndexReady(record);
    if (code == KVDBRET_OK)
        code = kvdbRecordPrefixKey(record, significant, &facts, &prefix);
    if (code != KVDBRET_OK)
        return code;
    if (record->setActive != 0)
        kvdbRecordSetOff(record);
    record->setPrefix = prefix;
    record->setSignificantLength = uint16_t(significant);
    record->setPrefixKeyLength = uint16_t(facts.length);
    record->setActive = 1;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbRecordSetOn(void* handle, int32_t significant)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK)
        code = set_on(record, significant);
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordSetOff(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    int32_t code = KVDBRET_OK;
    if (record->setActive != 0 && record->setSelected != 0)
        code = kvdbEngFreeSet(record->setNumber);
    clear_set(record);
    return kvdbRecordFail(record, code);
}

uint32_t kvdbRecordIsSetOn(void* handle)
{
    const kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr && record->setActive != 0 ? 1 : 0;
}

int32_t kvdbRecordIndexReady(kvdbRecord* record)
{
    if (!kvdbTableHasAnyIndex(record->table))
        return KVDBRET_NOINDEXSEL;
    int32_t code = kvdbRecordNavReady(record, &record);
    return code == KVDBRET_OK ? kvdbRecordRepack(record, false) : code;
}

int32_t kvdbRecordPrefixKey(kvdbRecord* record, int32_t significant, RecordKeyFacts* facts, uint8_t** key)
{
    int32_t code = kvdbRecordKeyFacts(record, facts);
    if (code == KVDBRET_NOINDEX || (code == KVDBRET_OK && facts->length <= 0))
        return kvdbRecordNoKeyCode(record);
    if (code != KVDBRET_OK)
        return code;
    if (significant < 0)
        return KVDBRET_BADARG;
    if (significant > facts->length || facts->length > 0xFFFF)
        return KVDBRET_NAMELONG;
    if (key == nullptr)
        return KVDBRET_OK;
    auto* block = static_cast<uint8_t*>(kvdbAllocZero(1, facts->length));
    if (block == nullptr)
        return KVDBRET_NOMEMORY;
    if ((code = kvdbRecordKeyFromImage(record, *facts, block, false)) != KVDBRET_OK) {
        kvdbFree(block);
        return code;
    }
    *key = block;
    return KVDBRET_OK;
}
