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
int32_t put_integer(const FieldSetTarget& t, uint32_t bits, bool isSigned)
{
    if (t.kind != GetSource::Text)
        return kvdbFieldPutInteger(t, bits, isSigned);
    char text[16];
    std::snprintf(text, sizeof text, isSigned ? "%d" : "%u", isSigned ? int32_t(bits) : bits);
    return kvdbFieldPutWholeText(t, text);
}

int32_t put_bool(const FieldSetTarget& t, int32_t value)
{
    switch (t.kind) {
    case GetSource::Bool:
        return kvdbSlotPutBool(t.slot, value != 0 ? 1 : 0);
    case GetSource::Number: {
        NumberValue number;
        int32_t code = kvdbStringToNumber(value != 0 ? "1.0" : "0.0", &number);
        return code != KVDBRET_OK ? code : kvdbSlotPutNumber(t.slot, &number);
    }
    case GetSource::Currency: case GetSource::BigInt: case GetSource::UBigInt:
        return kvdbFieldPutInteger(t, value != 0 ? 1 : 0, true);
    case GetSource::Text:
        return kvdbFieldPutWholeText(t, value != 0 ? "True" : "False");
    default:
        return kvdbFieldPutInteger(t, uint32_t(value), true);
    }
}

int32_t put_big(const FieldSetTarget& t, int64_t value)
{
    int32_t code = KVDBRET_OK;
    switch (t.kind) {
    case GetSource::Bool:
        return kvdbSlotPutBool(t.slot, value != 0 ? 1 : 0);
    case GetSource::Signed: {
        int32_t v = 0;
        return (code = kvdbBigIntToLong(value, &v)) != KVDBRET_OK ? code
                                                                  : kvdbSlotPutSigned(t.slot, v);
    }
    case GetSource::Unsigned: case GetSource::Date: case GetSource::Time: case GetSource::TimeMs: {
        uint32_t v = 0;
        return (code = kvdbBigIntToULong(value, &v)) != KVDBRET_OK ? code
                                                                   : kvdbSlotPutUnsigned(t.slot, v);
    }
    case GetSource::Money: {
        int32_t v = 0;
        MoneyValue money = 0;
        if ((code = kvdbBigIntToLong(value, &v)) != KVDBRET_OK ||
            (code = kvdbLongToMoney(v, &money)) != KVDBRET_OK)
            return code;
        return kvdbSlotPutSigned(t.slot, money);
    }
    case GetSource::Floating: case GetSource::Timestamp: {
        double d = 0;
        return (code = kvdbBigIntToFloat(value, &d)) != KVDBRET_OK ? code
                                                                   : kvdbSlotPutFloat(t.slot, d);
    }
    case GetSource::Number: {
        NumberValue number;
        return (code = kvdbBigIntToNumber(value, &number)) != KVDBRET_OK
                   ? code : kvdbSlotPutNumber(t.slot, &number);
    }
    case GetSource::Currency: {
        CurrencyValue c = 0;
        if ((code = kvdbBigIntToCurrency(value, &c)) != KVDBRET_OK)
            return code;
        return kvdbSlotPutCurrency(t.slot, c);
    }
    case GetSource::BigInt:
        return kvdbSlotPutBigInt(t.slot, value);
    case GetSource::UBigInt:
        return kvdbSlotPutUBigInt(t.slot, uint64_t(value));
    case GetSource::Text: {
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
    return kvdbFieldSet(handle, n, &value, 0,
                        [&](const FieldSetTarget& t) { return put_bool(t, value); });
}

int32_t kvdbRecordSetFieldAsSigned(void* handle, int32_t n, int32_t value)
{
    return kvdbFieldSet(handle, n, &value, 0,
                        [&](const FieldSetTarget& t) {
                            return put_integer(t, uint32_t(value), true);
                        });
}

int32_t kvdbRecordSetFieldAsUnsigned(void* handle, int32_t n, uint32_t value)
{
    return kvdbFieldSet(handle, n, &value, 0,
                        [&](const FieldSetTarget& t) { return put_integer(t, value, false); });
}

int32_t kvdbRecordSetFieldAsBigInt(void* handle, int32_t n, int64_t value)
{
    return kvdbFieldSet(handle, n, &value, 0,
                        [&](const FieldSetTarget& t) { return put_big(t, value); });
}
