// The record object: allocation on a table, reset, free, the table's loops
// over its records, and the small accessors. A record whose table was freed
// keeps only what it owns: reset and free release that without touching a
// table; everything else answers 4013.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/batch.h"
#include "tableapi/codes.h"
#include "tableapi/criteria.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/recordset.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordfilter.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/virtualtable.h"

namespace {

constexpr uint32_t kOrdinaryTableKind = 4;
constexpr uint32_t kRawOpen = 0x20 | 0x100;
constexpr uint32_t kVirtualTable = 0x10000;
constexpr int32_t kLayoutCallback = 2;
constexpr int32_t kResetCallback = 3;

// What allocation sets beyond the zeroed block.
void set_initial_state(kvdbRecord* record)
{
    record->isNew = 1;
    record->contextSlot = -1;
    record->layoutStamp = kvdbRecordNoStamp;
    record->currentIndex = 0;
    record->criteriaIndex = KVDB_INDEX_NONE;
    record->identityNotNull = 1;
    record->failingIndex = -1;
}

void release_context(kvdbRecord* record)
{
    if (record->table != nullptr && record->contextSlot >= 0)
        kvdbTableContextRelease(record->table, record->contextSlot);
    record->contextSlot = -1;
}

void free_data_filter(kvdbRecord* record)
{
    if (record->dataFilterMode == 1)
        kvdbFree(record->dataFilter);
    record->savedFilterText = static_cast<char*>(kvdbFree(record->savedFilterText));
    record->dataFilter = nullptr;
    record->dataFilterMode = 0;
    record->criteriaFilterActive = 0;
    record->activeCriteriaSet = nullptr;
}

} // namespace

int32_t kvdbRecordFail(kvdbRecord* record, int32_t code)
{
    if (code != 0 && record != nullptr && record->session != nullptr)
        record->session->lastError = uint32_t(code);
    return code;
}

int32_t kvdbRecordResolve(void* handle, bool needOpen, kvdbRecord** out)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    *out = record;
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    if (record->table == nullptr)
        return KVDBRET_NOTABLE;
    if (needOpen && record->table->isOpen == 0)
        return KVDBRET_NOTACTIVE;
    return KVDBRET_OK;
}

kvdbRecord* kvdbRecordCheck(void* handle)
{
    return kvdbGetRecord(handle);
}

bool kvdbRecordCallbacksOn(const kvdbRecord* record)
{
    const kvdbTable* table = record->table;
    return table != nullptr && table->tableKind == kOrdinaryTableKind &&
           (table->openMode & kRawOpen) != kRawOpen;
}

int32_t kvdbRecordRunCallback(kvdbRecord* record, int32_t kind)
{
    if (!kvdbRecordCallbacksOn(record) || kind < 0 || kind >= kvdbRecordCallbackKinds)
        return KVDBRET_OK;
    kvdbCallback callback = record->callbacks.slot[kind];
    return callback != nullptr ? callback(record) : KVDBRET_OK;
}

int32_t kvdbRecordRunLayoutCallback(kvdbRecord* record)
{
    return kvdbRecordRunCallback(record, kLayoutCallback);
}

void kvdbRecordDropSlots(kvdbRecord* record)
{
    for (int32_t k = 0; k < record->slotCount; ++k) {
        RecordFieldSlot& slot = record->slots[k];
        if (slot.ownsData != 0)
            kvdbFree(slot.data);
    }
    record->slots = static_cast<RecordFieldSlot*>(kvdbFree(record->slots));
    record->sizedFixedSlots = nullptr;
    record->slotCount = 0;
    record->fixedSlotCount = 0;
    record->hiddenSlotCount = 0;
    record->deletedSlot = record->nullSlot = record->rowidSlot = nullptr;
}

void kvdbRecordEmptySlots(kvdbRecord* record)
{
    for (int32_t k = 0; k < record->slotCount; ++k) {
        RecordFieldSlot& slot = record->slots[k];
        if (slot.ownsData != 0)
            kvdbFree(slot.data);
        slot.ownsData = 0;
        slot.place = slot.data = nullptr;
        slot.currentLength = 0;
    }
    record->recordLength = 0;
    record->repackNeeded = 0;
}

void kvdbRecordDropImage(kvdbRecord* record)
{
    kvdbRecordDropSlots(record);
    if (record->bufferOwnership != 1)
        kvdbFree(record->buffer);
    record->buffer = nullptr;
    record->bufferSize = 0;
    record->recordLength = 0;
    record->bufferOwnership = 0;
    record->bufferOptions = 0;
    record->layoutStamp = kvdbRecordNoStamp;
    record->repackNeeded = 0;
}

kvdbRecord* kvdbRecordAlloc(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr) {
        kvdbSessionFail(handle, KVDBRET_NOTABLE);
        return nullptr;
    }
    if (table->virtualKind != 0 && table->virtualKind != kVirtualTable) {
        kvdbSessionFail(table, KVDBRET_BADMODE);
        return nullptr;
    }
    auto* record = static_cast<kvdbRecord*>(kvdbAllocZero(1, sizeof(kvdbRecord)));
    if (record == nullptr) {
        kvdbSessionFail(table, KVDBRET_NOMEMORY);
        return nullptr;
    }
    record->kind = KVDB_KIND_RECORD;
    record->session = table->session;
    record->database = table->database;
    record->table = table;
    set_initial_state(record);
    // a key-set number no other live record of the session holds
    int32_t code = KVDBRET_OK;
    if (table->session != nullptr && (record->setNumber = kvdbSessionTakeSetNumber(table->session)) == 0)
        code = KVDBRET_NOBATCHNBR;
    if (code == KVDBRET_OK && table->virtualKind == kVirtualTable)
        code = kvdbRecordApplyTableFilter(record);
    if (code == KVDBRET_OK)
        code = PtrArrayAppend(table->records, record);
    if (code != KVDBRET_OK) {
        free_data_filter(record);
        kvdbSessionReturnSetNumber(record->session, record->setNumber);
        kvdbFree(record);
        kvdbSessionFail(table, code);
        return nullptr;
    }
    kvdbCallbackInherit(record, table);
    return record;
}

int32_t kvdbRecordReset(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    if (int32_t code = kvdbRecordRunCallback(record, kResetCallback); code != 0)
        return kvdbRecordFail(record, code);
    kvdbBatchRelease(record);
    kvdbRecordRangeOff(record);
    release_context(record);
    kvdbRecordSetOff(record);
    kvdbRecordDropImage(record);
    record->fixedLength = 0;
    record->currentOffset = 0;
    record->isChanged = 0;
    free_data_filter(record);
    record->isNew = 1;
    record->currentIndex = 0;
    record->failingIndex = -1;
    return KVDBRET_OK;
}

void kvdbRecordFree(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return;
    if (record->layoutStamp != kvdbRecordNoStamp)
        kvdbRecordRunCallback(record, kResetCallback);
    kvdbRecordFreeExpression(record);
    kvdbFree(record->filterText);
    kvdbFree(record->keyBuffer);
    kvdbBatchRelease(record);
    free_data_filter(record);
    if (record->fullTextState != 0 && record->table != nullptr)
        kvdbRecordClearFullText(record);
    // the range is freed in the record's context, before that goes
    kvdbRecordRangeOff(record);
    release_context(record);
    if (record->table != nullptr)
        PtrArrayRemove(record->table->records, record);
    kvdbRecordDropImage(record);
    kvdbRecordSetOff(record);
    kvdbSessionReturnSetNumber(record->session, record->setNumber);
    kvdbRecordClearCriteria(record);
    PtrArrayFree(record->criteria);
    PtrArrayFree(record->partialFields);
    kvdbFree(record->batchFilterText);
    kvdbFree(record->batchLowerKeys);
    kvdbFree(record->batchUpperKeys);
    kvdbFree(record->batchOperators);
    kvdbFree(record);
}

int32_t kvdbTableResetRecords(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOTABLE);
    for (int32_t i = 0; i < PtrArrayCount(table->records); ++i) {
        void* entry = PtrArrayGet(table->records, i);
        const int32_t code = kvdbHandleKindWord(entry) == KVDB_KIND_RECORD
                                 ? kvdbRecordReset(entry)
                                 : KVDBRET_NOTRECORD;
        if (code != KVDBRET_OK) {
            if (kvdbHandleKindWord(entry) == KVDB_KIND_RECORD)
                kvdbRecordFail(static_cast<kvdbRecord*>(entry), code);
            return kvdbSessionFail(table, code);
        }
    }
    return KVDBRET_OK;
}

int32_t kvdbTableRefilterRecords(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOTABLE);
    if (table->virtualKind != kVirtualTable || !kvdbVirtualFilterHasText(table->virtualFilter))
        return KVDBRET_OK;
    for (int32_t i = 0; i < PtrArrayCount(table->records); ++i) {
        auto* record = static_cast<kvdbRecord*>(PtrArrayGet(table->records, i));
        if (int32_t code = kvdbRecordApplyTableFilter(record); code != KVDBRET_OK)
            return kvdbSessionFail(table, code);
    }
    return KVDBRET_OK;
}

uint32_t kvdbRecordIsNew(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr ? record->isNew : 0;
}

uint32_t kvdbRecordIsChanged(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr ? record->isChanged : 0;
}

int32_t kvdbRecordSetNew(void* handle, uint32_t value)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    record->isNew = value;
    return KVDBRET_OK;
}

int32_t kvdbRecordSetChanged(void* handle, uint32_t value)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    record->isChanged = value;
    return KVDBRET_OK;
}

int32_t kvdbRecordGetOffset(void* handle, uint64_t* out)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    if (out == nullptr)
        return kvdbRecordFail(record, KVDBRET_NULLARG);
    *out = record->currentOffset;
    return KVDBRET_OK;
}

int32_t kvdbRecordSetOffsetValue(void* handle, uint64_t offset)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    record->currentOffset = offset;
    return KVDBRET_OK;
}

int32_t kvdbRecordGetPosition(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr || record->table == nullptr)
        return -1;
    return PtrArrayIndexOf(record->table->records, record);
}

kvdbRecord* kvdbTableGetRecord(void* handle, int32_t position)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || position < 0 || position >= PtrArrayCount(table->records))
        return nullptr;
    return static_cast<kvdbRecord*>(PtrArrayGet(table->records, position));
}

int32_t kvdbRecordUseContext(void* handle)
{
    kvdbRecord* record = nullptr;
    if (int32_t code = kvdbRecordResolve(handle, true, &record); code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    return kvdbRecordUseContextResolved(record);
}

int32_t kvdbRecordUseContextResolved(kvdbRecord* record)
{
    const auto* pool = static_cast<const kvdbIsamContextPool*>(record->table->contextPool);
    if (record->contextSlot >= 0 && pool != nullptr && pool->current == record->contextSlot)
        return KVDBRET_OK;
    return kvdbRecordFail(record, kvdbTableContextUse(record->table, &record->contextSlot));
}

int32_t kvdbRecordSetAuxPosition(void* handle, int32_t position)
{
    kvdbRecord* record = nullptr;
    if (int32_t code = kvdbRecordResolve(handle, false, &record); code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (position < 0 || position > PtrArrayCount(record->table->auxItems))
        return kvdbRecordFail(record, KVDBRET_BADPOS);
    record->auxPosition = position;
    return KVDBRET_OK;
}

uint32_t kvdbRecordGetFullTextState(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr ? record->fullTextState : 0;
}

int32_t kvdbRecordClearFullText(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    if (record->fullTextState == 0)
        return KVDBRET_OK;
    record->fullTextState = 0;
    if (record->table != nullptr && record->table->isOpen != 0)
        kvdbRecordUseContext(record);
    // The full-text service is not part of this engine.
    return kvdbRecordFail(record, 454);
}

int32_t kvdbRecordSetIdentityNotNull(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    record->identityNotNull = 1;
    return KVDBRET_OK;
}

uint32_t kvdbRecordIsIdentityNullable(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    return record != nullptr && record->identityNotNull != 1 ? 1 : 0;
}
