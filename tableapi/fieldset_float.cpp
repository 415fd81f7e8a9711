// The money and double setters.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "expr/currency.h"
#include "expr/money.h"
#include "expr/number.h"
#include "tableapi/codes.h"
#include "tableapi/fieldconv.h"
#include "tableapi/fieldset.h"
#include "tableapi/fieldset_internal.h"
#include "tableapi/session.h"
#include "tableapi/slots.h"

namespace {

constexpr int32_t kMoneyArea = 65;
constexpr int32_t kFloatArea = 80;

// The hundredths of d, cut toward zero after two decimals of its shortest
// round-trip text, so 0.29 gives 29 (0.29 * 100 is 28.999...): 0; 4042
// NaN; 4038 / 4039 beyond the signed 32-bit range.
int32_t float_to_hundredths(double d, int32_t* out)
{
    if (std::isnan(d))
        return KVDBRET_INVALIDVALUE;
    const int32_t beyond = d < 0 ? KVDBRET_UNDERFLOW : KVDBRET_OVERFLOW;
    if (std::isinf(d))
        return beyond;
    char text[40];
    if (kvdbFloatShortestText(std::fabs(d), text, sizeof text) != KVDBRET_OK)
        return beyond;
    // The text is digits with an optional '.' and an optional exponent:
    // the value is the digits times ten to the exponent less the decimals.
    const char* p = text;
    char digits[32];
    int32_t count = 0, scale = 0;
    for (bool fraction = false; *p != '\0' && *p != 'e'; ++p) {
        if (*p == '.') {
            fraction = true;
            continue;
        }
        if (count < int32_t(sizeof digits))
            digits[count++] = *p;
        if (fraction)
            --scale;
    }
    if (*p == 'e')
        scale += int32_t(std::strtol(p + 1, nullptr, 10));
    // Hundredths: shift the point two places right, drop what lies after it.
    const int32_t keep = count + scale + 2;
    constexpr int64_t kLimit = 2147483648;   // the magnitude of the lowest value
    int64_t cents = 0;
    for (int32_t i = 0; i < keep; ++i) {
        cents = cents * 10 + (i < count ? digits[i] - '0' : 0);
        if (cents > kLimit)
            return beyond;
    }
    if (d < 0)
        cents = -cents;
    if (cents > INT32_MAX)
        return KVDBRET_OVERFLOW;
    *out = int32_t(cents);
    return KVDBRET_OK;
}

int32_t put_money(const FieldSetTarget& t, MoneyValue money)
{
    int32_t code = KVDBRET_OK;
    switch (t.kind) {
    case GetSource::Signed: case GetSource::BigInt: {
        if (t.type == KV_CHAR)
            return KVDBRET_INVALIDVALUE;
        int32_t v = 0;
        if ((code = kvdbMoneyToLong(money, &v)) != KVDBRET_OK)
            return code;
        return t.kind == GetSource::BigInt ? kvdbSlotPutBigInt(t.slot, v)
                                           : kvdbSlotPutSigned(t.slot, v);
    }
    case GetSource::Money:
        return kvdbSlotPutSigned(t.slot, money);
    case GetSource::Floating: case GetSource::Timestamp: {
        double d = 0;
        return (code = kvdbMoneyToFloat(money, &d)) != KVDBRET_OK ? code
                                                                  : kvdbSlotPutFloat(t.slot, d);
    }
    case GetSource::Number: {
        NumberValue number;
        return (code = kvdbMoneyToNumber(money, &number)) != KVDBRET_OK
                   ? code : kvdbSlotPutNumber(t.slot, &number);
    }
    case GetSource::Currency: {
        CurrencyValue c = 0;
        if ((code = kvdbMoneyToCurrency(money, &c)) != KVDBRET_OK)
            return code;
        return kvdbSlotPutCurrency(t.slot, c);
    }
    case GetSource::Text: {
        char area[kMoneyArea];
        return (code = kvdbMoneyToString(money, area, kMoneyArea)) != KVDBRET_OK
                   ? code : kvdbFieldPutWholeText(t, area);
    }
    case GetSource::Json:
        return KVDBRET_BADCONVERT;
    case GetSource::Other:
        return KVDBRET_BADMODE;
    default:
        return KVDBRET_INVALIDVALUE;
    }
}

int32_t put_float(const FieldSetTarget& t, double d)
{
    int32_t code = KVDBRET_OK;
    int32_t v = 0;
    switch (t.kind) {
    case GetSource::Signed:
        if (t.type != KV_INT4)
            return KVDBRET_INVALIDVALUE;
        return (code = kvdbFloatCutToLong(d, &v)) != KVDBRET_OK ? code
                                                                : kvdbSlotPutSigned(t.slot, v);
    case GetSource::Money:
        return (code = float_to_hundredths(d, &v)) != KVDBRET_OK ? code
                                                                 : kvdbSlotPutSigned(t.slot, v);
    case GetSource::Bool: case GetSource::Unsigned: case GetSource::Date: case GetSource::Time:
    case GetSource::UBigInt:
        return KVDBRET_INVALIDVALUE;
    case GetSource::TimeMs: case GetSource::Other:
        return KVDBRET_BADMODE;
    case GetSource::Text: {
        char area[kFloatArea];
        code = kvdbFloatFormatText(kvdbSessionGetFloatFormat(t.record), d, area, kFloatArea);
        if (code == KVDBRET_SMALLBUF)
            return KVDBRET_NAMELONG;
        return code != KVDBRET_OK ? code : kvdbFieldPutWholeText(t, area);
    }
    case GetSource::Json:
        return KVDBRET_BADCONVERT;
    default:
        return kvdbFieldPutDouble(t, d);
    }
}

} // namespace

int32_t kvdbRecordSetFieldAsMoney(void* handle, int32_t n, int32_t value)
{
    return kvdbFieldSet(handle, n, &value, 0,
                        [&](const FieldSetTarget& t) { return put_money(t, value); });
}

int32_t kvdbRecordSetFieldAsFloat(void* handle, int32_t n, double value)
{
    return kvdbFieldSet(handle, n, &value, 0,
                        [&](const FieldSetTarget& t) { return put_float(t, value); });
}
