#include "expr/fixed_point.h"

#include <cctype>
#include <cstring>

#include "tableapi/codes.h"

namespace {

// Whole parts are read saturating at this bound: far beyond every range,
// yet small enough that bound x 10^decimals stays inside 128 bits.
constexpr KvUWide kWholeCap = static_cast<KvUWide>(1000000000000000000ULL) * 10;

} // namespace

int32_t kvFitSigned(KvWide value, int64_t min, int64_t max, int64_t* out)
{
    if (value > max)
        return KVDBRET_OVERFLOW;
    if (value < min)
        return KVDBRET_UNDERFLOW;
    *out = static_cast<int64_t>(value);
    return KVDBRET_OK;
}

int32_t kvFitMagnitude(bool negative, KvUWide magnitude, int64_t min, int64_t max, int64_t* out)
{
    // Magnitudes here never reach 2^126, so the signed wide value is exact.
    const KvWide value = static_cast<KvWide>(magnitude);
    return kvFitSigned(negative ? -value : value, min, max, out);
}

int32_t kvWriteScaled(bool negative, uint64_t magnitude, int decimals, char* buffer, int32_t size)
{
    if (buffer == nullptr)
        return KVDBRET_NULLARG;
    // Digits from the least significant one up, into the end of a scratch.
    char scratch[32];
    char* p = scratch + sizeof scratch;
    int written = 0;
    do {
        if (decimals > 0 && written == decimals)
            *--p = '.';
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++written;
    } while (magnitude != 0 || written <= decimals);
    if (negative)
        *--p = '-';
    const int32_t length = static_cast<int32_t>(scratch + sizeof scratch - p);
    if (size < 1 || length > size - 1)
        return KVDBRET_SMALLBUF;
    std::memcpy(buffer, p, static_cast<size_t>(length));
    buffer[length] = '\0';
    return KVDBRET_OK;
}

int32_t kvReadScaled(const char* text, int decimals, int64_t min, int64_t max, int64_t* out)
{
    if (text == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p))
        ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    if (*p == '+')
        ++p;
    KvUWide whole = 0;
    for (; std::isdigit(*p); ++p) {
        whole = whole * 10 + (*p - '0');
        if (whole > kWholeCap)
            whole = kWholeCap;
    }
    KvUWide fraction = 0;
    const bool hasFraction = *p == '.' && std::isdigit(p[1]);
    if (hasFraction)
        ++p;
    for (int i = 0; i < decimals; ++i) {
        fraction *= 10;
        if (hasFraction && std::isdigit(*p))
            fraction += *p++ - '0';
    }
    KvUWide scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    if (kvFitMagnitude(negative, whole * scale + fraction, min, max, out) != KVDBRET_OK)
        return KVDBRET_OVERFLOW;
    return KVDBRET_OK;
}
