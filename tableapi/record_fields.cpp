// What a record tells of one field: its slot for the typed accessors, its
// lengths, data, type, hooks, and the $ROWID$ value.
#include <algorithm>
#include <cstring>

#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/slots.h"

namespace {

// The slot of field n on a laid-out record, or null (nothing stored).
RecordFieldSlot* slot_of(void* handle, int32_t n, kvdbRecord** out = nullptr)
{
    kvdbRecord* record = nullptr;
    if (kvdbRecordResolve(handle, true, &record) != KVDBRET_OK || kvdbRecordLayout(record) != 0)
        return nullptr;
    if (out != nullptr)
        *out = record;
    return kvdbRecordSlot(record, n);
}

} // namespace

int32_t kvdbRecordFieldAccess(void* handle, int32_t n, kvdbRecord** record, kvdbTable** table,
                              RecordFieldSlot** slot)
{
    kvdbRecord* found = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &found);
    if (code == KVDBRET_OK)
        code = kvdbRecordLayout(found);
    RecordFieldSlot* at = code == KVDBRET_OK && n >= 0 ? kvdbRecordSlot(found, n) : nullptr;
    if (code == KVDBRET_OK && at == nullptr)
        code = KVDBRET_NOSUCHFIELD;
    if (code != KVDBRET_OK)
        return kvdbRecordFail(found, code);
    *record = found;
    *table = found->table;
    *slot = at;
    return KVDBRET_OK;
}

int32_t kvdbRecordGetFieldLength(void* handle, int32_t n)
{
    RecordFieldSlot* slot = slot_of(handle, n);
    if (slot == nullptr)
        return 0;
    if (kvdbFieldHook hook = kvdbSlotHook(slot, FieldHookDataLength); hook != nullptr)
        return hook(slot, nullptr, 0, 0);
    return slot->currentLength;
}

int32_t kvdbRecordGetFieldDefinedLength(void* handle, int32_t n)
{
    RecordFieldSlot* slot = slot_of(handle, n);
    if (slot == nullptr)
        return 0;
    if (kvdbFieldHook hook = kvdbSlotHook(slot, FieldHookLength); hook != nullptr) {
        uint32_t length = 0;
        hook(slot->field, &length, 0, 0);
        return int32_t(length);
    }
    return slot->definedLength;
}

uint8_t* kvdbRecordGetFieldData(void* handle, int32_t n)
{
    RecordFieldSlot* slot = slot_of(handle, n);
    return slot != nullptr ? slot->data : nullptr;
}

uint32_t kvdbRecordGetFieldType(void* handle, int32_t n)
{
    RecordFieldSlot* slot = slot_of(handle, n);
    return slot != nullptr ? slot->type : 0;
}

uintptr_t kvdbRecordFieldIsVirtual(void* handle, int32_t n)
{
    RecordFieldSlot* slot = slot_of(handle, n);
    return slot != nullptr ? reinterpret_cast<uintptr_t>(kvdbSlotHook(slot, FieldHookVirtual)) : 0;
}

uint32_t kvdbRecordFieldHasReadHook(void* handle, int32_t n)
{
    RecordFieldSlot* slot = slot_of(handle, n);
    return slot != nullptr && kvdbSlotHook(slot, FieldHookRead) != nullptr ? 1 : 0;
}

uint32_t kvdbRecordIsVariableField(void* handle, int32_t k)
{
    kvdbRecord* record = nullptr;
    if (kvdbRecordResolve(handle, true, &record) != KVDBRET_OK || kvdbRecordLayout(record) != 0 ||
        !kvdbTableHasVarRecords(record->table))
        return 0;
    const int32_t hidden = (record->deletedSlot != nullptr) + (record->nullSlot != nullptr) +
                           (record->rowidSlot != nullptr);
    return int64_t(k) + hidden >= record->fixedSlotCount ? 1 : 0;
}

int32_t kvdbRecordGetFieldNumber(void* handle, const char* name)
{
    kvdbRecord* record = nullptr;
    if (kvdbRecordResolve(handle, true, &record) != KVDBRET_OK || kvdbRecordLayout(record) != 0)
        return -1;
    if (name == nullptr) {
        kvdbRecordFail(record, KVDBRET_NULLARG);
        return -1;
    }
    const int32_t number = kvdbTableFindFieldByName(record->table, name);
    return number >= 0 && kvdbRecordSlot(record, number) != nullptr ? number : -1;
}

int32_t kvdbRecordGetRowid(void* handle, uint64_t* out)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK)
        code = kvdbRecordLayout(record);
    if (code == KVDBRET_OK && out == nullptr)
        code = KVDBRET_NULLARG;
    if (code == KVDBRET_OK && record->rowidSlot == nullptr)
        code = KVDBRET_NOROWID;
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    *out = 0;
    const RecordFieldSlot* rowid = record->rowidSlot;
    if (rowid->data != nullptr)
        std::memcpy(out, rowid->data, size_t(std::clamp(rowid->definedLength, 0, 8)));
    return KVDBRET_OK;
}
