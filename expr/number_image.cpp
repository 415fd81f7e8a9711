#include <cstring>

#include "expr/number_parts.h"
#include "tableapi/codes.h"

// The image routines: decoding and encoding between images and parts, the
// normal form, and the sign and comparison routines on images.

namespace {

constexpr uint8_t kPositiveBias = 192; // sign/exponent byte 192 + x
constexpr uint8_t kNegativeBias = 63;  // sign/exponent byte 63 - x

} // namespace

void kvNumberCanonical(NumberParts* parts)
{
    int lead = 0;
    while (lead < parts->count && parts->digit[lead] == 0)
        ++lead;
    if (lead == parts->count) {
        *parts = NumberParts{false, 1, 0, {}};
        return;
    }
    if (lead > 0) {
        std::memmove(parts->digit, parts->digit + lead, static_cast<size_t>(parts->count - lead));
        parts->count -= lead;
        parts->x -= lead;
    }
    while (parts->digit[parts->count - 1] == 0)
        --parts->count;
    std::memset(parts->digit + parts->count, 0, static_cast<size_t>(kNumberDigits - parts->count));
}

int32_t kvNumberDecode(const NumberValue* in, NumberParts* parts)
{
    const int length = in->length;
    if (length < 1 || length > kNumberDigits + 1)
        return KVDBRET_BADNUMBER;
    const uint8_t se = in->signExponent;
    parts->negative = (se & 0x80) == 0;
    parts->x = parts->negative ? kNegativeBias - se : se - kPositiveBias;
    parts->count = length - 1;
    std::memset(parts->digit, 0, sizeof parts->digit);
    if (parts->negative && parts->count == 0)
        return KVDBRET_BADNUMBER;
    for (int i = 0; i < parts->count; ++i) {
        const uint8_t b = in->digits[i];
        if (!parts->negative) {
            if (b > 99)
                return KVDBRET_BADNUMBER;
            parts->digit[i] = b;
        } else if (i + 1 < parts->count) {
            if (b > 99)
                return KVDBRET_BADNUMBER;
            parts->digit[i] = static_cast<uint8_t>(99 - b);
        } else {
            if (b < 1 || b > 100)
                return KVDBRET_BADNUMBER;
            parts->digit[i] = static_cast<uint8_t>(100 - b);
        }
    }
    kvNumberCanonical(parts);
    return KVDBRET_OK;
}

int32_t kvNumberEncode(NumberParts parts, NumberValue* out)
{
    kvNumberCanonical(&parts);
    if (parts.count > 0 && parts.x > kNumberMaxExponent)
        return KVDBRET_OVERFLOW;
    if (parts.count > 0 && parts.x < kNumberMinExponent)
        return KVDBRET_UNDERFLOW;
    NumberValue image{};
    if (parts.count == 0) {
        image.length = 2;
        image.signExponent = kPositiveBias + 1;
    } else {
        image.length = static_cast<int16_t>(parts.count + 1);
        const int x = static_cast<int>(parts.x);
        image.signExponent = static_cast<uint8_t>(parts.negative ? kNegativeBias - x : kPositiveBias + x);
        for (int i = 0; i < parts.count; ++i)
            image.digits[i] = parts.negative ? static_cast<uint8_t>(99 - parts.digit[i]) : parts.digit[i];
        if (parts.negative)
            ++image.digits[parts.count - 1];
    }
    *out = image;
    return KVDBRET_OK;
}

int32_t kvdbNumberZero(NumberValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    return kvNumberEncode(NumberParts{false, 1, 0, {}}, out);
}

bool kvdbNumberIsZero(const NumberValue* number)
{
    return number != nullptr && number->signExponent == kPositiveBias + 1 && number->digits[0] == 0;
}

namespace {

bool isZeroImage(const NumberValue* n)
{
    return n->length == 2 && n->signExponent == kPositiveBias + 1 && n->digits[0] == 0;
}

// The digit bytes a number compares by: those within its length, held to
// 0..16; the bytes beyond compare as 0.
int digitsOf(const NumberValue* n)
{
    const int digits = n->length - 1;
    return digits < 0 ? 0 : (digits > kNumberDigits ? kNumberDigits : digits);
}

// The value with its sign changed, or cleared when `absolute`.
int32_t resign(const NumberValue* in, NumberValue* out, bool absolute)
{
    if (in == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    NumberParts parts;
    if (const int32_t code = kvNumberDecode(in, &parts); code != KVDBRET_OK)
        return code;
    parts.negative = absolute ? false : !parts.negative;
    return kvNumberEncode(parts, out);
}

} // namespace

int kvdbNumberCompare(const NumberValue* a, const NumberValue* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    const bool zeroA = isZeroImage(a);
    const bool zeroB = isZeroImage(b);
    // The zero image sorts among the positive numbers by its bytes, so it is
    // placed by the other number's sign bit instead.
    if (zeroA || zeroB) {
        if (zeroA && zeroB)
            return 0;
        const bool otherNegative = ((zeroA ? b : a)->signExponent & 0x80) == 0;
        const int zeroSide = otherNegative ? 1 : -1;
        return zeroA ? zeroSide : -zeroSide;
    }
    if (a->signExponent != b->signExponent)
        return a->signExponent < b->signExponent ? -1 : 1;
    const int digitsA = digitsOf(a);
    const int digitsB = digitsOf(b);
    // the sign/exponent byte, then the digit bytes, as unsigned bytes
    const int longer = digitsA > digitsB ? digitsA : digitsB;
    for (int i = 0; i < longer; ++i) {
        const uint8_t da = i < digitsA ? a->digits[i] : 0;
        const uint8_t db = i < digitsB ? b->digits[i] : 0;
        if (da != db)
            return da < db ? -1 : 1;
    }
    return 0;
}

int32_t kvdbNumberCopy(NumberValue* out, const NumberValue* in)
{
    if (out == nullptr || in == nullptr)
        return KVDBRET_NULLARG;
    std::memmove(out, in, sizeof *out);
    return KVDBRET_OK;
}

int32_t kvdbNumberAbs(const NumberValue* in, NumberValue* out)
{
    return resign(in, out, true);
}

int32_t kvdbNumberNegate(const NumberValue* in, NumberValue* out)
{
    return resign(in, out, false);
}

int32_t kvdbNumberComplement(const NumberValue* in, NumberValue* out)
{
    return resign(in, out, false);
}

int32_t kvdbNumberNormalize(NumberValue* number)
{
    if (number == nullptr)
        return KVDBRET_NULLARG;
    NumberParts parts;
    if (const int32_t code = kvNumberDecode(number, &parts); code != KVDBRET_OK)
        return code;
    return kvNumberEncode(parts, number);
}

void kvNumberToDecimal(const NumberParts& parts, NumberDecimal* decimal)
{
    decimal->negative = parts.negative;
    decimal->count = 0;
    decimal->point = parts.count == 0 ? 0 : 2 * parts.x;
    for (int i = 0; i < parts.count; ++i) {
        decimal->digit[decimal->count++] = static_cast<char>('0' + parts.digit[i] / 10);
        decimal->digit[decimal->count++] = static_cast<char>('0' + parts.digit[i] % 10);
    }
    if (decimal->count > 0 && decimal->digit[0] == '0') {
        std::memmove(decimal->digit, decimal->digit + 1, static_cast<size_t>(--decimal->count));
        --decimal->point;
    }
    if (decimal->count > 0 && decimal->digit[decimal->count - 1] == '0')
        --decimal->count;
}

int32_t kvNumberDecimalOf(const NumberValue* in, NumberDecimal* decimal)
{
    NumberParts parts;
    if (const int32_t code = kvNumberDecode(in, &parts); code != KVDBRET_OK)
        return code;
    kvNumberToDecimal(parts, decimal);
    return KVDBRET_OK;
}

int32_t kvNumberFromDecimal(bool negative, const char* digits, size_t count, int64_t point,
                            NumberValue* out)
{
    size_t first = 0;
    while (first < count && digits[first] == '0')
        ++first;
    point -= static_cast<int64_t>(first);
    NumberParts parts{negative, 0, 0, {}};
    if (first < count) {
        // Pair the digits from the point: an odd point puts the first digit
        // alone in the first byte.
        size_t at = first;
        bool alone = (point % 2) != 0;
        parts.x = (point + (alone ? 1 : 0)) / 2;
        while (parts.count < kNumberDigits && at < count) {
            int value = 0;
            if (alone) {
                value = digits[at++] - '0';
                alone = false;
            } else {
                value = 10 * (digits[at++] - '0');
                if (at < count)
                    value += digits[at++] - '0';
            }
            parts.digit[parts.count++] = static_cast<uint8_t>(value);
        }
    }
    return kvNumberEncode(parts, out);
}
