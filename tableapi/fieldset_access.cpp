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

SetKind kvdbSetKindOf(uint32_t type)
{
    switch (type) {
    case KV_BOOL: return SetKind::Bool;
    case KV_CHAR: case KV_INT2: case KV_INT4: return SetKind::Signed;
    case KV_CHARU: case KV_INT2U: case KV_INT4U: return SetKind::Unsigned;
    case KV_MONEY: return SetKind::Money;
    case KV_DATE: return SetKind::Date;
    case KV_TIME: return SetKind::Time;
    case KV_TIME_MS: return SetKind::TimeMs;
    case KV_SFLOAT: case KV_DFLOAT: case KV_EFLOAT: return SetKind::Float;
    case KV_TIMES: case KV_TIMES_MS: return SetKind::Stamp;
    case KV_NUMBER: return SetKind::Number;
    case KV_CURRENCY: return SetKind::Currency;
    case KV_INT8: return SetKind::BigInt;
    case KV_INT8U: return SetKind::UBigInt;
    case KV_ARRAY: case KV_FSTRING: case KV_FPSTRING: case KV_F2STRING: case KV_F4STRING:
        return SetKind::FixedText;
    case KV_STRING: case KV_PSTRING: case KV_2STRING: case KV_4STRING: return SetKind::VarText;
    case KV_JSON: return SetKind::Json;
    default: return SetKind::Other;
    }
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
    *target = FieldSetTarget{record, table, slot, type, kvdbSetKindOf(type)};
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
    case SetKind::Bool:
        return kvdbSlotPutBool(target.slot, int32_t(bits));
    case SetKind::Signed: case SetKind::Money:
        return kvdbSlotPutSigned(target.slot, int32_t(bits));
    case SetKind::Unsigned: case SetKind::Date: case SetKind::Time: case SetKind::TimeMs:
        return kvdbSlotPutUnsigned(target.slot, bits);
    default:
        return KVDBRET_BADMODE;
    }
}

int32_t kvdbFieldPutText(const FieldSetTarget& target, const char* bytes, int32_t length,
                         bool truncate)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    switch (target.kind) {
    case SetKind::FixedText:
        return kvdbSlotPutString(target.slot, data, length, target.table->padByte,
                                 target.table->delimiterByte, truncate);
    case SetKind::VarText:
        return kvdbSlotPutVarString(target.record, target.slot, data, length);
    default:
        return KVDBRET_BADMODE;
    }
}

int32_t kvdbFieldPutWholeText(const FieldSetTarget& target, const char* text)
{
    return kvdbFieldPutText(target, text, int32_t(std::strlen(text)), false);
}

int32_t kvdbFieldPutInteger(const FieldSetTarget& target, uint32_t bits, bool isSigned)
{
    const int64_t wide = isSigned ? int64_t(int32_t(bits)) : int64_t(bits);
    switch (target.kind) {
    case SetKind::Bool:
        return kvdbSlotPutBool(target.slot, bits != 0 ? 1 : 0);
    case SetKind::Float: case SetKind::Stamp:
        return kvdbSlotPutFloat(target.slot, double(wide));
    case SetKind::Number: {
        NumberValue number;
        int32_t code = kvdbLongToNumber(int32_t(bits), &number);
        return code != KVDBRET_OK ? code : kvdbSlotPutNumber(target.slot, &number);
    }
    case SetKind::Currency: {
        CurrencyValue currency = 0;
        int32_t code = kvdbLongToCurrency(int32_t(bits), &currency);
        return code != KVDBRET_OK ? code : kvdbSlotPutCurrency(target.slot, currency);
    }
    case SetKind::BigInt:
        return kvdbSlotPutBigInt(target.slot, wide);
    case SetKind::UBigInt:
        return kvdbSlotPutUBigInt(target.slot, uint64_t(wide));
    case SetKind::Json:
        return KVDBRET_BADCONVERT;
    default:
        return kvdbFieldPut32(target, bits);
    }
}

int32_t kvdbFieldPutDouble(const FieldSetTarget& target, double value)
{
    switch (target.kind) {
    case SetKind::Float: case SetKind::Stamp:
        return kvdbSlotPutFloat(target.slot, value);
    case SetKind::Number: {
        NumberValue number;
        int32_t code = kvdbFloatToNumber(value, &number);
        return code != KVDBRET_OK ? code : kvdbSlotPutNumber(target.slot, &number);
    }
    case SetKind::Currency: {
        CurrencyValue currency = 0;
        int32_t code = kvdbFloatToCurrency(value, &currency);
        return code != KVDBRET_OK ? code : kvdbSlotPutCurrency(target.slot, currency);
    }
    case SetKind::BigInt: {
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
