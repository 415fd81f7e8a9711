// The empty image, a field's empty value, and the null-flag bitmap: bit n
// (low bit of byte 0 first) for the stored field n, 1 null. Only the bits
// inside the $NULFLD$ field are touched; beyond them a field is not null.
#include <cstring>

#include "isam/isam.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/fieldset.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/slots.h"
#include "tableapi/support.h"

namespace {

// The bit of the slot's stored field, or -1 when it has none.
int64_t null_bit(const kvdbRecord* record, int64_t n)
{
    const RecordFieldSlot* flags = record->nullSlot;
    if (flags == nullptr || flags->data == nullptr || n < 0 ||
        n >= int64_t(flags->definedLength) * 8)
        return -1;
    return n;
}

// A KV_FSTRING filled with the table's pad byte, ending in its delimiter,
// when the table has no null-flag field and a pad byte.
int32_t pad_fixed_text(kvdbRecord* record, RecordFieldSlot* slot)
{
    const kvdbTable* table = record->table;
    if (record->nullSlot != nullptr || table->padByte == 0)
        return KVDBRET_OK;
    return kvdbSlotPutString(slot, nullptr, 0, table->padByte, table->delimiterByte, true);
}

} // namespace

void kvdbRecordSetNullBit(kvdbRecord* record, const RecordFieldSlot* slot, bool null)
{
    const int64_t bit = slot->storedNumber >= 0 ? null_bit(record, slot->storedNumber) : -1;
    if (bit >= 0)
        kvdbBitPut(record->nullSlot->data, uint32_t(bit), null ? 1 : 0);
}

int32_t kvdbRecordClearNullFlag(kvdbRecord* record, const RecordFieldSlot* slot)
{
    if (record != nullptr && slot != nullptr)
        kvdbRecordSetNullBit(record, slot, false);
    return KVDBRET_OK;
}

int32_t kvdbRecordClear(void* handle)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK)
        code = kvdbRecordLayout(record);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (record->buffer != nullptr && record->bufferSize > 0)
        std::memset(record->buffer, 0, size_t(record->bufferSize));
    if ((code = kvdbRecordRefresh(record, true)) != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    for (int32_t k = 0; k < record->slotCount; ++k) {
        RecordFieldSlot* slot = &record->slots[k];
        if (kvdbSlotIsVirtual(slot) || slot->offset < 0)
            break;
        if (slot->type == KV_FSTRING)
            code = pad_fixed_text(record, slot);
        else if (slot->type == KV_NUMBER && record->hasNumberField != 0) {
            NumberValue zero;
            kvdbNumberZero(&zero);
            code = kvdbSlotPutNumber(slot, &zero);
        }
        if (code != KVDBRET_OK)
            return kvdbRecordFail(record, code);
    }
    if (record->nullSlot != nullptr && record->nullSlot->data != nullptr)
        std::memset(record->nullSlot->data, 0xFF, size_t(record->nullSlot->definedLength));
    record->isNew = 1;
    return KVDBRET_OK;
}

int32_t kvdbRecordClearField(void* handle, int32_t n)
{
    kvdbRecord* record = nullptr;
    kvdbTable* table = nullptr;
    RecordFieldSlot* slot = nullptr;
    if (int32_t code = kvdbRecordFieldAccess(handle, n, &record, &table, &slot); code != 0)
        return code;
    if (kvdbFieldHook hook = kvdbSlotHook(slot, FieldHookClear); hook != nullptr) {
        if (int32_t code = hook(slot, nullptr, 0, 0); code != KVDBRET_OK)
            return kvdbRecordFail(record, code);
    } else if (!kvdbSlotIsVirtual(slot)) {
        int32_t code = KVDBRET_OK;
        switch (slot->type) {
        case KV_NUMBER: {
            NumberValue zero;
            kvdbNumberZero(&zero);
            code = kvdbRecordSetFieldAsNumber(record, n, &zero);
            break;
        }
        case KV_FSTRING:
            if (slot->data != nullptr)
                std::memset(slot->data, 0, size_t(slot->definedLength));
            code = pad_fixed_text(record, slot);
            break;
        case KV_STRING: case KV_PSTRING: case KV_2STRING: case KV_4STRING: case KV_JSON:
            code = kvdbRecordSetFieldAsString(record, n, "");
            break;
        default:
            // The fixed-size types and the prefixed fixed texts (152, 160,
            // 168) are zeroed over their current length: a prefixed text
            // keeps its length, its bytes become zero.
            if (!kvdbSlotIsFixedSizeType(slot->type) && kvdbSlotPrefixWidth(slot->type) == 0) {
                code = KVDBRET_BADMODE;
                break;
            }
            if (slot->data != nullptr && slot->currentLength > 0)
                std::memset(slot->data, 0, size_t(slot->currentLength));
            break;
        }
        if (code != KVDBRET_OK)
            return kvdbRecordFail(record, code);
    }
    if (record->isNew == 0)
        record->isChanged = 1;
    kvdbRecordSetNullBit(record, slot, true);
    return KVDBRET_OK;
}

uint32_t kvdbRecordIsFieldNull(void* handle, int32_t n)
{
    kvdbRecord* record = nullptr;
    if (kvdbRecordResolve(handle, true, &record) != KVDBRET_OK || kvdbRecordLayout(record) != 0)
        return 0;
    RecordFieldSlot* slot = kvdbRecordSlot(record, n);
    kvdbFieldHook hook = slot != nullptr ? kvdbSlotHook(slot, FieldHookNullState) : nullptr;
    if (record->nullSlot != nullptr) {
        if (slot != nullptr && kvdbSlotIsVirtual(slot))
            return hook != nullptr && hook(slot, nullptr, 0, 0) != 0 ? 1 : 0;
        // a stored field answers by the bit of its column
        const bool stored = slot != nullptr && slot->storedNumber >= 0;
        const int64_t bit = null_bit(record, stored ? slot->storedNumber : n);
        return bit >= 0 && kvdbBitTest(record->nullSlot->data, uint32_t(bit)) != 0 ? 1 : 0;
    }
    return hook != nullptr && hook(slot, nullptr, 0, 0) != 0 ? 1 : 0;
}
