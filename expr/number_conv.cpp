#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "expr/intconv.h"
#include "expr/number_parts.h"
#include "tableapi/codes.h"

// Decimal numbers to and from the integer, floating, money and currency
// types, all through decimal texts.
//
// Numbers go out through their full plain text, which holds every number
// (the 128-byte text form would turn a number below about 1E-92 scientific,
// and '1.5E-100' read as an integer is 1).

namespace {

constexpr int32_t kValueText = 128;

template <typename Value, typename Reader>
int32_t throughText(const NumberValue* number, Value* out, Reader read)
{
    if (number == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    NumberDecimal decimal;
    if (const int32_t code = kvNumberDecimalOf(number, &decimal); code != KVDBRET_OK)
        return code;
    char text[kNumberPlainMax];
    kvNumberPlainText(decimal, text);
    return read(text, out);
}

template <typename Value, typename Writer>
int32_t fromText(Value value, NumberValue* out, Writer write)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    char text[kValueText];
    if (const int32_t code = write(value, text, kValueText); code != KVDBRET_OK)
        return code;
    return kvdbStringToNumber(text, out);
}

} // namespace

int32_t kvdbLongToNumber(int32_t value, NumberValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d", value);
    const int sign = value < 0 ? 1 : 0;
    return kvdbNumberFromDigits(text + sign, sign, length - sign, 0, 0, out);
}

int32_t kvdbFloatToNumber(double value, NumberValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLVALUE;
    if (!std::isfinite(value))
        return KVDBRET_OVERFLOW;
    // 33 significant digits rounded as printf's "%.32e" rounds them, in no
    // locale: "d." then 32 digits and the exponent suffix, which the
    // fraction count includes.
    char text[64];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific, 32);
    *r.ptr = '\0';
    const char* digits = text;
    const int sign = *digits == '-' ? 1 : 0;
    digits += sign;
    const int remaining = static_cast<int>(r.ptr - digits);
    return kvdbNumberFromDigits(digits, sign, 1, remaining - 2, 0, out);
}

int32_t kvdbBigIntToNumber(int64_t value, NumberValue* out)
{
    return fromText(value, out, kvdbBigIntToString);
}

int32_t kvdbUBigIntToNumber(uint64_t value, NumberValue* out)
{
    return fromText(value, out, kvdbUBigIntToString);
}

int32_t kvdbMoneyToNumber(MoneyValue value, NumberValue* out)
{
    return fromText(value, out, kvdbMoneyToString);
}

int32_t kvdbCurrencyToNumber(CurrencyValue value, NumberValue* out)
{
    return fromText(value, out, kvdbCurrencyToString);
}

int32_t kvdbNumberToLong(const NumberValue* number, int32_t* out)
{
    return throughText(number, out, [](const char* text, int32_t* value) {
        // The 64-bit reading held to the 32-bit range.
        int64_t wide = 0;
        if (kvdbStringToBigInt(text, &wide) != KVDBRET_OK)
            wide = text[0] == '-' ? INT64_MIN : INT64_MAX;
        *value = static_cast<int32_t>(wide < INT32_MIN ? INT32_MIN : (wide > INT32_MAX ? INT32_MAX : wide));
        return KVDBRET_OK;
    });
}

int32_t kvdbNumberToBigInt(const NumberValue* number, int64_t* out)
{
    return throughText(number, out, kvdbStringToBigInt);
}

int32_t kvdbNumberToUBigInt(const NumberValue* number, uint64_t* out)
{
    return throughText(number, out, kvdbStringToUBigInt);
}

int32_t kvdbNumberToMoney(const NumberValue* number, MoneyValue* out)
{
    return throughText(number, out, kvdbStringToMoney);
}

int32_t kvdbNumberToCurrency(const NumberValue* number, CurrencyValue* out)
{
    return throughText(number, out, kvdbStringToCurrency);
}

int32_t kvdbNumberToFloat(const NumberValue* number, double* out)
{
    return throughText(number, out, [](const char* text, double* value) {
        // Every number lies well inside the double range: no range error.
        // Read in no locale, so that a ',' decimal point cannot cut it.
        const char* end = text + std::strlen(text);
        double read = 0;
        std::from_chars(text, end, read);
        *value = read;
        return KVDBRET_OK;
    });
}
