#include <cctype>
#include <cstdio>
#include <cstring>

#include "expr/number_parts.h"
#include "tableapi/codes.h"

// Decimal numbers and their texts: the plain and scientific forms written,
// digit texts with an exponent read.

namespace {

// The longest digit run kvdbStringToNumber takes.
constexpr size_t kRunMax = 127;
// Decimal exponents are held to this magnitude while read: anything beyond
// lies far outside the range either way.
constexpr int64_t kExponentCap = 1000000;
// Digits kept past the first significant one: more than the 16 base-100
// digits can hold, the rest being dropped anyway.
constexpr size_t kKeptDigits = 2 * kNumberDigits + 2;

// Significant digits gathered from a digit text: leading zeros move the
// point instead of taking up precision; digits past the kept ones are
// dropped.
struct DigitCollector {
    char digit[kKeptDigits];
    size_t count = 0;
    int64_t point = 0;

    void add(char c, bool integerPart)
    {
        if (integerPart)
            ++point;
        if (count == 0 && c == '0') {
            --point;
            return;
        }
        if (count < kKeptDigits)
            digit[count++] = c;
    }
};

// A decimal exponent as the runtime library's integer reading takes it:
// white space, a sign, digits; held to +-kExponentCap.
int64_t readExponent(const unsigned char* p, const unsigned char* end)
{
    while (p < end && std::isspace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    int64_t value = 0;
    for (; p < end && std::isdigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > kExponentCap)
            value = kExponentCap;
    }
    return negative ? -value : value;
}

size_t boundedLength(const char* text, size_t limit)
{
    size_t n = 0;
    while (n < limit && text[n] != '\0')
        ++n;
    return n;
}

char* appendDigits(char* p, const char* digits, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        *p++ = digits[i];
    return p;
}

char* appendZeros(char* p, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        *p++ = '0';
    return p;
}

// The scientific form within size bytes (size of 9 or more): sign, first
// digit, ".", the further digits that fit, and "E+dd" unless the decimal
// exponent is 0. Digits that do not fit are dropped.
void writeScientific(const NumberDecimal& d, char* buffer, int32_t size)
{
    const int64_t exponent = d.point - 1;
    char tail[16] = "";
    if (exponent != 0)
        std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+',
                      static_cast<int>(exponent < 0 ? -exponent : exponent));
    const int64_t tailLength = static_cast<int64_t>(std::strlen(tail));
    char* p = buffer;
    if (d.negative)
        *p++ = '-';
    *p++ = d.digit[0];
    *p++ = '.';
    int64_t room = size - 1 - (p - buffer) - tailLength;
    int64_t further = d.count - 1;
    if (further > room)
        further = room;
    p = appendDigits(p, d.digit + 1, further > 0 ? further : 0);
    std::memcpy(p, tail, static_cast<size_t>(tailLength) + 1);
}

} // namespace

size_t kvNumberPlainText(const NumberDecimal& d, char* buffer)
{
    char* p = buffer;
    if (d.count == 0) {
        *p++ = '0';
    } else {
        if (d.negative)
            *p++ = '-';
        if (d.point <= 0) {
            *p++ = '0';
            *p++ = '.';
            p = appendZeros(p, -d.point);
            p = appendDigits(p, d.digit, d.count);
        } else if (d.point >= d.count) {
            p = appendDigits(p, d.digit, d.count);
            p = appendZeros(p, d.point - d.count);
        } else {
            p = appendDigits(p, d.digit, d.point);
            *p++ = '.';
            p = appendDigits(p, d.digit + d.point, d.count - d.point);
        }
    }
    *p = '\0';
    return static_cast<size_t>(p - buffer);
}

int32_t kvdbNumberToString(const NumberValue* number, char* buffer, int32_t size)
{
    if (number == nullptr || buffer == nullptr)
        return KVDBRET_NULLARG;
    NumberDecimal decimal;
    if ((number->signExponent & 0x7F) > 126 || kvNumberDecimalOf(number, &decimal) != KVDBRET_OK)
        return KVDBRET_OVERFLOW;
    char plain[kNumberPlainMax];
    const size_t length = kvNumberPlainText(decimal, plain);
    // The plain form needs one byte to spare beyond its terminating zero:
    // 12345.678 in 10 bytes is written '1.234E+04'.
    if (size > 1 && length + 1 < static_cast<size_t>(size)) {
        std::memcpy(buffer, plain, length + 1);
    } else if (size < 9) {
        if (size > 0) {
            std::memset(buffer, '*', static_cast<size_t>(size - 1));
            buffer[size - 1] = '\0';
        }
    } else {
        writeScientific(decimal, buffer, size);
    }
    return KVDBRET_OK;
}

int32_t kvdbNumberFromDigits(const char* digits, int negative, int32_t integerDigits,
                             int32_t fractionDigits, int32_t exponentBase, NumberValue* out)
{
    if (digits == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    const size_t limit = static_cast<size_t>(integerDigits > 0 ? integerDigits : 0) +
                         static_cast<size_t>(fractionDigits > 0 ? fractionDigits : 0) + 1;
    const size_t length = boundedLength(digits, limit);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(digits);
    const unsigned char* end = text + length;
    const void* mark = std::memchr(text, 'E', length);
    if (mark == nullptr)
        mark = std::memchr(text, 'e', length);
    int64_t exponent = exponentBase;
    if (mark != nullptr) {
        const unsigned char* e = static_cast<const unsigned char*>(mark);
        exponent += readExponent(e + 1, end);
        end = e;
    }
    DigitCollector collector;
    const unsigned char* p = text;
    for (int32_t i = 0; i < integerDigits && p < end && std::isdigit(*p); ++i)
        collector.add(static_cast<char>(*p++), true);
    if (p < end && *p == '.')
        ++p;
    for (; p < end && std::isdigit(*p); ++p)
        collector.add(static_cast<char>(*p), false);
    return kvNumberFromDecimal(negative != 0, collector.digit, collector.count,
                               collector.point + exponent, out);
}

int32_t kvdbStringToNumber(const char* text, NumberValue* out)
{
    if (text == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    const unsigned char* run = p;
    size_t points = 0;
    while ((std::isdigit(*p) || *p == '.') && static_cast<size_t>(p - run) <= kRunMax)
        points += *p++ == '.';
    if (static_cast<size_t>(p - run) > kRunMax || points > 1)
        return KVDBRET_BADNUMBER;
    if (*p != '\0' && *p != 'e' && *p != 'E')
        return KVDBRET_BADNUMBER;
    int64_t exponent = 0;
    if (*p != '\0')
        exponent = readExponent(p + 1, p + 1 + std::strlen(reinterpret_cast<const char*>(p + 1)));
    DigitCollector collector;
    bool integerPart = true;
    for (const unsigned char* q = run; q < p; ++q) {
        if (*q == '.')
            integerPart = false;
        else
            collector.add(static_cast<char>(*q), integerPart);
    }
    return kvNumberFromDecimal(negative, collector.digit, collector.count, collector.point + exponent,
                               out);
}

int32_t kvdbNumberDigitCounts(const NumberValue* number, int32_t* integerDigits,
                              int32_t* fractionDigits)
{
    if (number == nullptr || integerDigits == nullptr || fractionDigits == nullptr)
        return KVDBRET_NULLARG;
    NumberDecimal d;
    if (const int32_t code = kvNumberDecimalOf(number, &d); code != KVDBRET_OK)
        return code;
    *integerDigits = static_cast<int32_t>(d.point > 0 ? d.point : 0);
    *fractionDigits = static_cast<int32_t>(d.count > d.point ? d.count - d.point : 0);
    return KVDBRET_OK;
}
