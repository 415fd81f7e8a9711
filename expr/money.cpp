#include "expr/money.h"

#include <cmath>

#include "expr/fixed_point.h"
#include "tableapi/codes.h"

namespace {

constexpr int64_t kMoneyMin = INT32_MIN;
constexpr int64_t kMoneyMax = INT32_MAX;
// Currency magnitudes from this one up have no money value.
constexpr uint64_t kCurrencyMoneyLimit = 214748364800ULL;

// The 64-bit result of a shared helper, stored on success.
int32_t store(int32_t code, const int64_t& value, MoneyValue* out)
{
    if (code == KVDBRET_OK)
        *out = static_cast<MoneyValue>(value);
    return code;
}

int32_t fit(KvWide value, MoneyValue* out)
{
    int64_t fitted = 0;
    const int32_t code = kvFitSigned(value, kMoneyMin, kMoneyMax, &fitted);
    return store(code, fitted, out);
}

int32_t fitMagnitude(bool negative, KvUWide magnitude, MoneyValue* out)
{
    int64_t fitted = 0;
    const int32_t code = kvFitMagnitude(negative, magnitude, kMoneyMin, kMoneyMax, &fitted);
    return store(code, fitted, out);
}

} // namespace

int32_t kvdbMoneyToLong(MoneyValue money, int32_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    *out = money / 100;
    return KVDBRET_OK;
}

int32_t kvdbLongToMoney(int32_t value, MoneyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    if (kvMagnitude(value) > 21474836)
        return KVDBRET_OVERFLOW;
    *out = value * 100;
    return KVDBRET_OK;
}

int32_t kvdbMoneyToFloat(MoneyValue money, double* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    *out = money / 100.0;
    return KVDBRET_OK;
}

int32_t kvdbFloatToMoney(double value, MoneyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    // Halves round away from zero. NaN and both infinities fail the test.
    const double scaled = std::trunc(value < 0 ? value * 100 - 0.5 : value * 100 + 0.5);
    if (!(std::fabs(scaled) <= 2147483647.0))
        return KVDBRET_OVERFLOW;
    *out = static_cast<MoneyValue>(scaled);
    return KVDBRET_OK;
}

int32_t kvdbMoneyToString(MoneyValue money, char* buffer, int32_t size)
{
    return kvWriteScaled(money < 0, kvMagnitude(money), 2, buffer, size);
}

int32_t kvdbStringToMoney(const char* text, MoneyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    int64_t value = 0;
    const int32_t code = kvReadScaled(text, 2, kMoneyMin, kMoneyMax, &value);
    return store(code, value, out);
}

int32_t kvdbMoneyToCurrency(MoneyValue money, CurrencyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    *out = static_cast<CurrencyValue>(money) * 100;
    return KVDBRET_OK;
}

int32_t kvdbCurrencyToMoney(CurrencyValue currency, MoneyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    const uint64_t magnitude = kvMagnitude(currency);
    if (magnitude >= kCurrencyMoneyLimit)
        return currency < 0 ? KVDBRET_UNDERFLOW : KVDBRET_OVERFLOW;
    return fitMagnitude(currency < 0, magnitude / 100, out);
}

int32_t kvdbMoneyAdd(MoneyValue a, MoneyValue b, MoneyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    return fit(static_cast<KvWide>(a) + b, out);
}

int32_t kvdbMoneySub(MoneyValue a, MoneyValue b, MoneyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    return fit(static_cast<KvWide>(a) - b, out);
}

int32_t kvdbMoneyMul(MoneyValue a, MoneyValue b, MoneyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    const KvUWide product = static_cast<KvUWide>(kvMagnitude(a)) * kvMagnitude(b) / 100;
    return fitMagnitude((a < 0) != (b < 0), product, out);
}

int32_t kvdbMoneyDiv(MoneyValue a, MoneyValue b, MoneyValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    if (b == 0)
        return KVDBRET_DIVBYZERO;
    // The wide dividend makes a x 100 exact: the same truncated quotient the
    // digit-by-digit long division gives.
    const KvUWide quotient = static_cast<KvUWide>(kvMagnitude(a)) * 100 / kvMagnitude(b);
    return fitMagnitude((a < 0) != (b < 0), quotient, out);
}

int32_t kvdbMoneyCmp(MoneyValue a, MoneyValue b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

MoneyValue kvdbMoneyAbs(MoneyValue a)
{
    if (a == INT32_MIN)
        return INT32_MAX;
    return a < 0 ? -a : a;
}
