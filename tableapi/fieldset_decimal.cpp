// The currency and decimal number setters.
#include "expr/currency.h"
#include "expr/money.h"
#include "expr/number.h"
#include "tableapi/codes.h"
#include "tableapi/fieldset.h"
#include "tableapi/fieldset_internal.h"
#include "tableapi/slots.h"

namespace {

constexpr int32_t kDecimalArea = 128;

// The conversions of one 64-bit-wide source, each returning 0 or a code.
template <typename Source>
struct DecimalSource {
    bool (*isZero)(Source);
    int32_t (*toLong)(Source, int32_t*);
    int32_t (*toMoney)(Source, MoneyValue*);
    int32_t (*toFloat)(Source, double*);
    int32_t (*toNumber)(Source, NumberValue*);
    int32_t (*toCurrency)(Source, CurrencyValue*);
    int32_t (*toBigInt)(Source, int64_t*);
    int32_t (*toUBigInt)(Source, uint64_t*);
    int32_t (*toString)(Source, char*, int32_t);
};

template <typename Source>
int32_t put_decimal(const FieldSetTarget& t, Source value, const DecimalSource<Source>& as)
{
    int32_t code = KVDBRET_OK;
    switch (t.kind) {
    case GetSource::Bool:
        return kvdbSlotPutBool(t.slot, as.isZero(value) ? 0 : 1);
    case GetSource::Signed: case GetSource::Unsigned: case GetSource::Date: case GetSource::Time:
    case GetSource::TimeMs: {
        int32_t v = 0;
        return (code = as.toLong(value, &v)) != KVDBRET_OK ? code : kvdbFieldPut32(t, uint32_t(v));
    }
    case GetSource::Money: {
        MoneyValue m = 0;
        return (code = as.toMoney(value, &m)) != KVDBRET_OK ? code : kvdbSlotPutSigned(t.slot, m);
    }
    case GetSource::Floating: case GetSource::Timestamp: {
        double d = 0;
        return (code = as.toFloat(value, &d)) != KVDBRET_OK ? code : kvdbSlotPutFloat(t.slot, d);
    }
    case GetSource::Number: {
        NumberValue number;
        return (code = as.toNumber(value, &number)) != KVDBRET_OK
                   ? code : kvdbSlotPutNumber(t.slot, &number);
    }
    case GetSource::Currency: {
        CurrencyValue c = 0;
        return (code = as.toCurrency(value, &c)) != KVDBRET_OK ? code
                                                                : kvdbSlotPutCurrency(t.slot, c);
    }
    case GetSource::BigInt: {
        int64_t v = 0;
        return (code = as.toBigInt(value, &v)) != KVDBRET_OK ? code : kvdbSlotPutBigInt(t.slot, v);
    }
    case GetSource::UBigInt: {
        uint64_t v = 0;
        return (code = as.toUBigInt(value, &v)) != KVDBRET_OK ? code
                                                               : kvdbSlotPutUBigInt(t.slot, v);
    }
    case GetSource::Text: {
        char area[kDecimalArea];
        return (code = as.toString(value, area, kDecimalArea)) != KVDBRET_OK
                   ? code : kvdbFieldPutWholeText(t, area);
    }
    default:
        return KVDBRET_BADMODE;
    }
}

const DecimalSource<CurrencyValue> kCurrency = {
    [](CurrencyValue c) { return c == 0; },
    kvdbCurrencyToLong,
    kvdbCurrencyToMoney,
    kvdbCurrencyToFloat,
    kvdbCurrencyToNumber,
    [](CurrencyValue c, CurrencyValue* out) { return *out = c, KVDBRET_OK; },
    kvdbCurrencyToBigInt,
    kvdbCurrencyToUBigInt,
    kvdbCurrencyToString,
};

const DecimalSource<const NumberValue*> kNumber = {
    [](const NumberValue* n) { return kvdbNumberIsZero(n); },
    kvdbNumberToLong,
    kvdbNumberToMoney,
    kvdbNumberToFloat,
    [](const NumberValue* n, NumberValue* out) { return *out = *n, KVDBRET_OK; },
    kvdbNumberToCurrency,
    kvdbNumberToBigInt,
    kvdbNumberToUBigInt,
    kvdbNumberToString,
};

} // namespace

int32_t kvdbRecordSetFieldAsCurrency(void* handle, int32_t n, int64_t value)
{
    return kvdbFieldSet(handle, n, &value, 0,
                        [&](const FieldSetTarget& t) { return put_decimal(t, value, kCurrency); });
}

int32_t kvdbRecordSetFieldAsNumber(void* handle, int32_t n, const NumberValue* number)
{
    return kvdbFieldSet(handle, n, number, KVDBRET_NULLARG,
                        [&](const FieldSetTarget& t) { return put_decimal(t, number, kNumber); });
}
