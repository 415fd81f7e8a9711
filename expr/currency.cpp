#include "expr/currency.h"

#include <cmath>

#include "expr/fixed_point.h"
#include "tableapi/codes.h"

namespace {

constexpr int64_t kScale = 10000;
// 2^63 as a double: doubles at or above it (and below its negative) have no
// 64-bit value.
constexpr double kTwo63 = 9223372036854775808.0;

int32_t fit(KvWide value, CurrencyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    return kvFitSigned(value, INT64_MIN, INT64_MAX, out);
}

int32_t fitMagnitude(bool negative, KvUWide magnitude, CurrencyValue* out)
{
    return kvFitMagnitude(negative, magnitude, INT64_MIN, INT64_MAX, out);
}

} // namespace

int32_t kvdbLongToCurrency(int32_t value, CurrencyValue* out)
{
    return fit(static_cast<KvWide>(value) * kScale, out);
}

int32_t kvdbCurrencyToLong(CurrencyValue currency, int32_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    int64_t whole = 0;
    const int32_t code = kvFitSigned(currency / kScale, INT32_MIN, INT32_MAX, &whole);
    if (code == KVDBRET_OK)
        *out = static_cast<int32_t>(whole);
    return code;
}

int32_t kvdbBigIntToCurrency(int64_t value, CurrencyValue* out)
{
    return fit(static_cast<KvWide>(value) * kScale, out);
}

int32_t kvdbUBigIntToCurrency(uint64_t value, CurrencyValue* out)
{
    return fit(static_cast<KvWide>(value) * kScale, out);
}

int32_t kvdbCurrencyToBigInt(CurrencyValue currency, int64_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    *out = currency / kScale;
    return KVDBRET_OK;
}

int32_t kvdbCurrencyToUBigInt(CurrencyValue currency, uint64_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    if (currency < 0)
        return KVDBRET_BADARG;
    *out = static_cast<uint64_t>(currency / kScale);
    return KVDBRET_OK;
}

int32_t kvdbCurrencyToFloat(CurrencyValue currency, double* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    *out = currency / 10000.0;
    return KVDBRET_OK;
}

int32_t kvdbFloatToCurrency(double value, CurrencyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    // Halves round away from zero; NaN counts as above the range.
    const double scaled = std::trunc(value < 0 ? value * 10000 - 0.5 : value * 10000 + 0.5);
    if (std::isnan(scaled) || scaled >= kTwo63)
        return KVDBRET_OVERFLOW;
    if (scaled < -kTwo63)
        return KVDBRET_UNDERFLOW;
    *out = static_cast<CurrencyValue>(scaled);
    return KVDBRET_OK;
}

int32_t kvdbCurrencyToString(CurrencyValue currency, char* buffer, int32_t size)
{
    return kvWriteScaled(currency < 0, kvMagnitude(currency), 4, buffer, size);
}

int32_t kvdbStringToCurrency(const char* text, CurrencyValue* out)
{
    return kvReadScaled(text, 4, INT64_MIN, INT64_MAX, out);
}

int32_t kvdbCurrencyAdd(CurrencyValue a, CurrencyValue b, CurrencyValue* out)
{
    return fit(static_cast<KvWide>(a) + b, out);
}

int32_t kvdbCurrencySub(CurrencyValue a, CurrencyValue b, CurrencyValue* out)
{
    return fit(static_cast<KvWide>(a) - b, out);
}

int32_t kvdbCurrencyMul(CurrencyValue a, CurrencyValue b, CurrencyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    // The full 128-bit product, truncated: equal to the sum of the whole and
    // fraction cross products that avoids forming it.
    const KvUWide product = static_cast<KvUWide>(kvMagnitude(a)) * kvMagnitude(b) / kScale;
    return fitMagnitude((a < 0) != (b < 0), product, out);
}

int32_t kvdbCurrencyDiv(CurrencyValue a, CurrencyValue b, CurrencyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    if (b == 0)
        return KVDBRET_DIVBYZERO;
    const KvUWide quotient = static_cast<KvUWide>(kvMagnitude(a)) * kScale / kvMagnitude(b);
    return fitMagnitude((a < 0) != (b < 0), quotient, out);
}

int32_t kvdbCurrencyCmp(CurrencyValue a, CurrencyValue b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

CurrencyValue kvdbCurrencyAbs(CurrencyValue a)
{
    if (a == INT64_MIN)
        return INT64_MAX;
    return a < 0 ? -a : a;
}

int32_t kvdbCurrencyRound(CurrencyValue* value, int32_t places)
{
    if (value == nullptr)
        return KVDBRET_NULLARG;
    if (places < 0)
        return KVDBRET_BADPRECISION;
    if (places >= 4)
        return KVDBRET_OK;
    int64_t unit = 1;
    for (int i = places; i < 4; ++i)
        unit *= 10;
    // % truncates toward zero, so this cuts toward zero on both sides.
    *value -= *value % unit;
    return KVDBRET_OK;
}
