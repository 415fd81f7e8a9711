// The setters' common steps and their writers by kind of field.
#include <cstring>

#include "expr/currency.h"
#include "expr/intconv.h"
#include "expr/number.h"
#include "isam/isam.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/fieldset_internal.h"
#include "tableapi/record_internal.h"
#include "tableapi/slots.h"

bool kvdbSetIsFixedText(uint32_t type)
{
    return kvdbGetSourceOf(type) == GetSource::Text && kvdbSlotFixedTwin(type) == type;
}

int32_t kvdbFieldSetBegin(void* handle, int32_t n, const void* value, int32_t nullCode,
                          FieldSetTarget* target)
{
    kvdbRecord* record = nullptr;
    kvdbTable* table = nullptr;
    RecordFieldSlot* slot = nullptr;
    if (int32_t code = kvdbRecordFieldAccess(handle, n, &record, &table, &slot); code != 0)
        return code;
    if (value == nullptr)
        return kvdbRecordFail(record, nullCode);
    uint32_t type = slot->type;
    if (kvdbFieldHook hook = kvdbSlotHook(slot, FieldHookType); hook != nullptr)
        hook(slot->field, &type, 0, 0);
    *target = FieldSetTarget{record, table, slot, type, kvdbGetSourceOf(type)};
    return KVDBRET_OK;
}

int32_t kvdbFieldSetEnd(const FieldSetTarget& target, int32_t code)
{
    if (code != KVDBRET_OK)
        return kvdbRecordFail(target.record, code);
    target.slot->changed = 1;
    target.record->isChanged = 1;
    kvdbRecordClearNullFlag(target.record, target.slot);
    return KVDBRET_OK;
}

int32_t kvdbFieldPut32(const FieldSetTarget& target, uint32_t bits)
{
    switch (target.kind) {
    case GetSource::Bool:
        return kvdbSlotPutBool(target.slot, int32_t(bits));
    case GetSource::Signed: case GetSource::Money:
        return kvdbSlotPutSigned(target.slot, int32_t(bits));
    case GetSource::Unsigned: case GetSource::Date: case GetSource::Time: case GetSource::TimeMs:
        return kvdbSlotPutUnsigned(target.slot, bits);
    default:
        return KVDBRET_BADMODE;
    }
}

int32_t kvdbFieldPutText(const FieldSetTarget& target, const char* bytes, int32_t length,
                         bool truncate)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    if (target.kind != GetSource::Text)
        return KVDBRET_BADMODE;
    if (kvdbSetIsFixedText(target.type))
        return kvdbSlotPutString(target.slot, data, length, target.table->padByte,
                                 target.table->delimiterByte, truncate);
    return kvdbSlotPutVarString(target.record, target.slot, data, length);
}

int32_t kvdbFieldPutWholeText(const FieldSetTarget& target, const char* text)
{
    return kvdbFieldPutText(target, text, int32_t(std::strlen(text)), false);
}

int32_t kvdbFieldPutInteger(const FieldSetTarget& target, uint32_t bits, bool isSigned)
{
    const int64_t wide = isSigned ? int64_t(int32_t(bits)) : int64_t(bits);
    switch (target.kind) {
    case GetSource::Bool:
        return kvdbSlotPutBool(target.slot, bits != 0 ? 1 : 0);
    case GetSource::Floating: case GetSource::Timestamp:
        return kvdbSlotPutFloat(target.slot, double(wide));
    case GetSource::Number: {
        NumberValue number;
        int32_t code = kvdbLongToNumber(int32_t(bits), &number);
        return code != KVDBRET_OK ? code : kvdbSlotPutNumber(target.slot, &number);
    }
    case GetSource::Currency: {
        CurrencyValue currency = 0;
        int32_t code = kvdbLongToCurrency(int32_t(bits), &currency);
        return code != KVDBRET_OK ? code : kvdbSlotPutCurrency(target.slot, currency);
    }
    case GetSource::BigInt:
        return kvdbSlotPutBigInt(target.slot, wide);
    case GetSource::UBigInt:
        return kvdbSlotPutUBigInt(target.slot, uint64_t(wide));
    case GetSource::Json:
        return KVDBRET_BADCONVERT;
    default:
        return kvdbFieldPut32(target, bits);
    }
}

int32_t kvdbFieldPutDouble(const FieldSetTarget& target, double value)
{
    switch (target.kind) {
    case GetSource::Floating: case GetSource::Timestamp:
        return kvdbSlotPutFloat(target.slot, value);
    case GetSource::Number: {
        NumberValue number;
        int32_t code = kvdbFloatToNumber(value, &number);
        return code != KVDBRET_OK ? code : kvdbSlotPutNumber(target.slot, &number);
    }
    case GetSource::Currency: {
        CurrencyValue currency = 0;
        int32_t code = kvdbFloatToCurrency(value, &currency);
        return code != KVDBRET_OK ? code : kvdbSlotPutCurrency(target.slot, currency);
    }
    case GetSource::BigInt: {
        int64_t big = 0;
        int32_t code = kvdbFloatToBigInt(value, &big);
        return code != KVDBRET_OK ? code : kvdbSlotPutBigInt(target.slot, big);
    }
    default:
        return KVDBRET_BADMODE;
    }
}

bool kvdbSetIsNarrow(uint32_t type)
{
    return type == KV_CHAR || type == KV_CHARU || type == KV_INT2 || type == KV_INT2U;
}
