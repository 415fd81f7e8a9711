#include "expr/intconv.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "expr/fixed_point.h"
#include "tableapi/codes.h"

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// White space and one optional sign skipped; digits read saturating (a
// value past 2^64 stays just past it). *negative tells a "-" met.
KvUWide readDigits(const char* text, bool* negative)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p))
        ++p;
    *negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    constexpr KvUWide cap = static_cast<KvUWide>(UINT64_MAX) + 1;
    KvUWide value = 0;
    for (; std::isdigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > cap)
            value = cap;
    }
    return value;
}

} // namespace

int32_t kvdbBigIntToLong(int64_t value, int32_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    int64_t fitted = 0;
    const int32_t code = kvFitSigned(value, INT32_MIN, INT32_MAX, &fitted);
    if (code == KVDBRET_OK)
        *out = static_cast<int32_t>(fitted);
    return code;
}

int32_t kvdbBigIntToULong(int64_t value, uint32_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    int64_t fitted = 0;
    const int32_t code = kvFitSigned(value, 0, UINT32_MAX, &fitted);
    if (code == KVDBRET_OK)
        *out = static_cast<uint32_t>(fitted);
    return code;
}

int32_t kvdbUBigIntToLong(uint64_t value, int32_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    if (value > INT32_MAX)
        return KVDBRET_OVERFLOW;
    *out = static_cast<int32_t>(value);
    return KVDBRET_OK;
}

int32_t kvdbLongToBigInt(int32_t value, int64_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    *out = value;
    return KVDBRET_OK;
}

int32_t kvdbULongToBigInt(uint32_t value, int64_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    *out = value;
    return KVDBRET_OK;
}

// The conversion is correctly rounded, so it gives the nearest double, as
// reading the integer's decimal text would.
int32_t kvdbBigIntToFloat(int64_t value, double* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    *out = static_cast<double>(value);
    return KVDBRET_OK;
}

int32_t kvdbUBigIntToFloat(uint64_t value, double* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    *out = static_cast<double>(value);
    return KVDBRET_OK;
}

int32_t kvdbFloatToBigInt(double value, int64_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    // The range first: "%f" of a huge double has hundreds of digits. Inside
    // it the text has at most 19 digits before the point.
    if (std::isnan(value) || value >= kTwo63)
        return KVDBRET_OVERFLOW;
    if (value < -kTwo63)
        return KVDBRET_UNDERFLOW;
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return kvdbStringToBigInt(text, out);
}

int32_t kvdbFloatToUBigInt(double value, uint64_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    if (std::isnan(value))
        return KVDBRET_OVERFLOW;
    // Every double with the sign bit set prints a leading "-".
    if (std::signbit(value))
        return KVDBRET_BADARG;
    if (value >= kTwo64)
        return KVDBRET_OVERFLOW;
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return kvdbStringToUBigInt(text, out);
}

int32_t kvdbBigIntToString(int64_t value, char* buffer, int32_t size)
{
    return kvWriteScaled(value < 0, kvMagnitude(value), 0, buffer, size);
}

int32_t kvdbUBigIntToString(uint64_t value, char* buffer, int32_t size)
{
    return kvWriteScaled(false, value, 0, buffer, size);
}

int32_t kvdbStringToBigInt(const char* text, int64_t* out)
{
    if (text == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    bool negative = false;
    const KvUWide magnitude = readDigits(text, &negative);
    if (kvFitMagnitude(negative, magnitude, INT64_MIN, INT64_MAX, out) != KVDBRET_OK)
        return KVDBRET_OVERFLOW;
    return KVDBRET_OK;
}

int32_t kvdbStringToUBigInt(const char* text, uint64_t* out)
{
    if (text == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    bool negative = false;
    const KvUWide magnitude = readDigits(text, &negative);
    if (negative)
        return KVDBRET_BADARG;
    if (magnitude > UINT64_MAX)
        return KVDBRET_OVERFLOW;
    *out = static_cast<uint64_t>(magnitude);
    return KVDBRET_OK;
}
