// The getters' common steps: the record, table and slot of a field, the
// partial field list, the type that drives a conversion, the stored value
// by source group and a text value read whole.
#include <cstring>

#include "expr/intconv.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fieldconv.h"
#include "tableapi/fieldget_internal.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/record_internal.h"
#include "tableapi/slots.h"

namespace {

// A record that a batch read fills holds only the fields of its partial
// list (kept as field number + 1); $NULFLD$ and $ROWID$ are always there.
bool in_partial_list(const kvdbRecord* record, int32_t n)
{
    const PtrArray* list = record->partialFields;
    if (PtrArrayCount(list) == 0 || n == KVDB_SLOT_NULFLD || n == KVDB_SLOT_ROWID)
        return true;
    for (int32_t i = 0; i < PtrArrayCount(list); ++i) {
        if (reinterpret_cast<intptr_t>(PtrArrayGet(list, i)) == intptr_t(n) + 1)
            return true;
    }
    return false;
}

} // namespace

int32_t kvdbRecordFieldReadAccess(void* handle, int32_t n, kvdbRecord** record, kvdbTable** table,
                                  RecordFieldSlot** slot)
{
    kvdbRecord* found = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &found);
    if (code == KVDBRET_OK && !in_partial_list(found, n))
        code = KVDBRET_PARTIALRECORD;
    if (code == KVDBRET_OK)
        code = kvdbRecordLayout(found);
    RecordFieldSlot* at = code == KVDBRET_OK ? kvdbRecordSlot(found, n) : nullptr;
    if (code == KVDBRET_OK && at == nullptr)
        code = KVDBRET_NOSUCHFIELD;
    if (code != KVDBRET_OK)
        return kvdbRecordFail(found, code);
    *record = found;
    *table = found->table;
    *slot = at;
    return KVDBRET_OK;
}

GetSource kvdbGetSourceOf(uint32_t type)
{
    switch (type) {
    case KV_BOOL:
        return GetSource::Bool;
    case KV_CHAR:
    case KV_INT2:
    case KV_INT4:
        return GetSource::Signed;
    case KV_CHARU:
    case KV_INT2U:
    case KV_INT4U:
        return GetSource::Unsigned;
    case KV_MONEY:
        return GetSource::Money;
    case KV_DATE:
        return GetSource::Date;
    case KV_TIME:
        return GetSource::Time;
    case KV_TIME_MS:
        return GetSource::TimeMs;
    case KV_SFLOAT:
    case KV_DFLOAT:
    case KV_EFLOAT:
        return GetSource::Floating;
    case KV_TIMES:
    case KV_TIMES_MS:
        return GetSource::Timestamp;
    case KV_NUMBER:
        return GetSource::Number;
    case KV_CURRENCY:
        return GetSource::Currency;
    case KV_INT8:
        return GetSource::BigInt;
    case KV_INT8U:
        return GetSource::UBigInt;
    case KV_ARRAY:
    case KV_FSTRING:
    case KV_STRING:
    case KV_FPSTRING:
    case KV_PSTRING:
    case KV_F2STRING:
    case KV_2STRING:
    case KV_F4STRING:
    case KV_4STRING:
        return GetSource::Text;
    case KV_JSON:
        return GetSource::Json;
    default:
        return GetSource::Other;
    }
}

int32_t kvdbGetBegin(void* handle, int32_t n, const void* out, int32_t nullCode, GetField* field)
{
    kvdbTable* table = nullptr;
    if (int32_t code = kvdbRecordFieldReadAccess(handle, n, &field->record, &table, &field->slot);
        code != KVDBRET_OK)
        return code;
    if (out == nullptr)
        return kvdbRecordFail(field->record, nullCode);
    uint32_t type = field->slot->type;
    if (kvdbFieldHook hook = kvdbSlotHook(field->slot, FieldHookType); hook != nullptr)
        hook(field->slot->field, &type, 0, 0);
    field->type = type;
    field->source = kvdbGetSourceOf(type);
    return KVDBRET_OK;
}

int32_t kvdbGetEnd(const GetField& field, int32_t code)
{
    return kvdbRecordFail(field.record, code);
}

int32_t kvdbGetTextBlock(RecordFieldSlot* slot, char** text)
{
    *text = nullptr;
    if (slot->currentLength <= 0)
        return KVDBRET_OK;
    char* block = kvdbAllocString(slot->currentLength);
    if (block == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t size = slot->currentLength + 1;
    const int32_t code = kvdbSlotGetString(slot, reinterpret_cast<uint8_t*>(block), &size, true);
    if (code != KVDBRET_OK) {
        kvdbFree(block);
        return code;
    }
    *text = block;
    return KVDBRET_OK;
}

int32_t kvdbGetStoredValue(const GetField& field, GetStored* value)
{
    std::memset(value, 0, sizeof *value);
    RecordFieldSlot* slot = field.slot;
    switch (field.source) {
    case GetSource::Bool:
        return kvdbSlotGetBool(slot, &value->word);
    case GetSource::Signed:
    case GetSource::Money:
        return kvdbSlotGetSigned(slot, &value->sign);
    case GetSource::Unsigned:
    case GetSource::Date:
    case GetSource::Time:
    case GetSource::TimeMs:
        return kvdbSlotGetUnsigned(slot, &value->word);
    case GetSource::Floating:
    case GetSource::Timestamp:
        return kvdbSlotGetFloat(slot, &value->real);
    case GetSource::Number:
        return kvdbSlotGetNumber(slot, &value->number);
    case GetSource::Currency:
        return kvdbSlotGetCurrency(slot, &value->big);
    case GetSource::BigInt:
        return kvdbSlotGetBigInt(slot, &value->big);
    case GetSource::UBigInt:
        return kvdbSlotGetUBigInt(slot, &value->ubig);
    default:
        return KVDBRET_BADCONVERT;
    }
}

int32_t kvdbGetWideAsFloat(const GetField& field, const GetStored& value, double* out)
{
    switch (field.source) {
    case GetSource::Floating:
    case GetSource::Timestamp:
        *out = value.real;
        return KVDBRET_OK;
    case GetSource::Number:
        return kvdbNumberToFloat(&value.number, out);
    case GetSource::Currency:
        return kvdbCurrencyToFloat(value.big, out);
    case GetSource::BigInt:
        return kvdbBigIntToFloat(value.big, out);
    case GetSource::UBigInt:
        return kvdbUBigIntToFloat(value.ubig, out);
    default:
        return KVDBRET_BADCONVERT;
    }
}

int32_t kvdbGetWideAsLong(const GetField& field, const GetStored& value, int32_t* out)
{
    switch (field.source) {
    case GetSource::Floating:
    case GetSource::Timestamp:
        return kvdbFloatCutToLong(value.real, out);
    case GetSource::Number:
        return kvdbNumberToLong(&value.number, out);
    case GetSource::Currency:
        return kvdbCurrencyToLong(value.big, out);
    case GetSource::BigInt:
        return kvdbBigIntToLong(value.big, out);
    case GetSource::UBigInt:
        return kvdbUBigIntToLong(value.ubig, out);
    default:
        return KVDBRET_BADCONVERT;
    }
}
