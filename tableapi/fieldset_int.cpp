// The bool, signed, unsigned and 64-bit integer setters.
#include <cstdio>

#include "expr/currency.h"
#include "expr/intconv.h"
#include "expr/money.h"
#include "expr/number.h"
#include "tableapi/codes.h"
#include "tableapi/fieldset.h"
#include "tableapi/fieldset_internal.h"
#include "tableapi/slots.h"

namespace {

// A 32-bit value: text through its printf conversion, the rest as an
// integer source.
int32_t set_integer(void* handle, int32_t n, uint32_t bits, bool isSigned)
{
    FieldSetTarget t{};
    if (int32_t code = kvdbFieldSetBegin(handle, n, &bits, 0, &t); code != 0)
        return code;
    if (t.kind != SetKind::FixedText && t.kind != SetKind::VarText)
        return kvdbFieldSetEnd(t, kvdbFieldPutInteger(t, bits, isSigned));
    char text[16];
    std::snprintf(text, sizeof text, isSigned ? "%d" : "%u", isSigned ? int32_t(bits) : bits);
    return kvdbFieldSetEnd(t, kvdbFieldPutWholeText(t, text));
}

int32_t put_bool(const FieldSetTarget& t, int32_t value)
{
    switch (t.kind) {
    case SetKind::Bool:
        return kvdbSlotPutBool(t.slot, value != 0 ? 1 : 0);
    case SetKind::Number: {
        NumberValue number;
        int32_t code = kvdbStringToNumber(value != 0 ? "1.0" : "0.0", &number);
        return code != KVDBRET_OK ? code : kvdbSlotPutNumber(t.slot, &number);
    }
    case SetKind::Currency: case SetKind::BigInt: case SetKind::UBigInt:
        return kvdbFieldPutInteger(t, value != 0 ? 1 : 0, true);
    case SetKind::FixedText: case SetKind::VarText:
        return kvdbFieldPutWholeText(t, value != 0 ? "True" : "False");
    default:
        return kvdbFieldPutInteger(t, uint32_t(value), true);
    }
}

int32_t put_big(const FieldSetTarget& t, int64_t value)
{
    int32_t code = KVDBRET_OK;
    switch (t.kind) {
    case SetKind::Bool:
        return kvdbSlotPutBool(t.slot, value != 0 ? 1 : 0);
    case SetKind::Signed: {
        int32_t v = 0;
        return (code = kvdbBigIntToLong(value, &v)) != KVDBRET_OK ? code : kvdbSlotPutSigned(t.slot, v);
    }
    case SetKind::Unsigned: case SetKind::Date: case SetKind::Time: case SetKind::TimeMs: {
        uint32_t v = 0;
        return (code = kvdbBigIntToULong(value, &v)) != KVDBRET_OK ? code
                                                                   : kvdbSlotPutUnsigned(t.slot, v);
    }
    case SetKind::Money: {
        int32_t v = 0;
        MoneyValue money = 0;
        if ((code = kvdbBigIntToLong(value, &v)) != KVDBRET_OK ||
            (code = kvdbLongToMoney(v, &money)) != KVDBRET_OK)
            return code;
        return kvdbSlotPutSigned(t.slot, money);
    }
    case SetKind::Float: case SetKind::Stamp: {
        double d = 0;
        return (code = kvdbBigIntToFloat(value, &d)) != KVDBRET_OK ? code : kvdbSlotPutFloat(t.slot, d);
    }
    case SetKind::Number: {
        NumberValue number;
        return (code = kvdbBigIntToNumber(value, &number)) != KVDBRET_OK
                   ? code : kvdbSlotPutNumber(t.slot, &number);
    }
    case SetKind::Currency: {
        CurrencyValue c = 0;
        return (code = kvdbBigIntToCurrency(value, &c)) != KVDBRET_OK ? code
                                                                      : kvdbSlotPutCurrency(t.slot, c);
    }
    case SetKind::BigInt:
        return kvdbSlotPutBigInt(t.slot, value);
    case SetKind::UBigInt:
        return kvdbSlotPutUBigInt(t.slot, uint64_t(value));
    case SetKind::FixedText: case SetKind::VarText: {
        char text[128];
        return (code = kvdbBigIntToString(value, text, sizeof text)) != KVDBRET_OK
                   ? code : kvdbFieldPutWholeText(t, text);
    }
    default:
        return KVDBRET_BADMODE;
    }
}

} // namespace

int32_t kvdbRecordSetFieldAsBool(void* handle, int32_t n, int32_t value)
{
    FieldSetTarget t{};
    if (int32_t code = kvdbFieldSetBegin(handle, n, &value, 0, &t); code != 0)
        return code;
    return kvdbFieldSetEnd(t, put_bool(t, value));
}

int32_t kvdbRecordSetFieldAsSigned(void* handle, int32_t n, int32_t value)
{
    return set_integer(handle, n, uint32_t(value), true);
}

int32_t kvdbRecordSetFieldAsUnsigned(void* handle, int32_t n, uint32_t value)
{
    return set_integer(handle, n, value, false);
}

int32_t kvdbRecordSetFieldAsBigInt(void* handle, int32_t n, int64_t value)
{
    FieldSetTarget t{};
    if (int32_t code = kvdbFieldSetBegin(handle, n, &value, 0, &t); code != 0)
        return code;
    return kvdbFieldSetEnd(t, put_big(t, value));
}
