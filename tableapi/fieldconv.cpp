// Number texts in the C locale and range-checked double cuts.
#include "tableapi/fieldconv.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

#include "tableapi/codes.h"

namespace {

// The C locale made once for the process; (locale_t)0 when it cannot be had,
// and the calls then run in the thread's locale.
locale_t c_locale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// Makes the C locale the calling thread's for its lifetime.
class InCLocale {
public:
    InCLocale() : previous_(c_locale() != nullptr ? uselocale(c_locale()) : nullptr) {}
    ~InCLocale()
    {
        if (previous_ != nullptr)
            uselocale(previous_);
    }
    InCLocale(const InCLocale&) = delete;
    InCLocale& operator=(const InCLocale&) = delete;

private:
    locale_t previous_;
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

namespace {

// The one floating conversion of a format: where its precision digits lie,
// its width and precision (saturated; -1 for none) and its letter.
struct FloatConversion {
    int64_t width = 0;
    int64_t precision = -1;
    size_t precisionAt = 0;
    size_t precisionEnd = 0;
    bool alternate = false;
    char letter = 0;
};

// Decimal digits from p, saturated far above any text size.
int64_t read_count(const char*& p)
{
    int64_t count = 0;
    for (; is_digit(*p); ++p)
        count = std::min<int64_t>(count * 10 + (*p - '0'), int64_t(1) << 40);
    return count;
}

// 0 and the conversion when the format holds exactly one, else 4004.
int32_t parse_float_format(const char* format, FloatConversion* out)
{
    if (format == nullptr)
        return KVDBRET_BADARG;
    int conversions = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        ++p;
        FloatConversion c;
        for (; *p != '\0' && std::strchr("-+ #0", *p) != nullptr; ++p)
            c.alternate = c.alternate || *p == '#';
        c.width = read_count(p);
        if (*p == '.') {
            ++p;
            c.precisionAt = size_t(p - format);
            c.precision = read_count(p);
            c.precisionEnd = size_t(p - format);
        }
        if (*p == '\0' || std::strchr("eEfFgG", *p) == nullptr)
            return KVDBRET_BADARG;
        c.letter = *p;
        *out = c;
        ++conversions;
    }
    return conversions == 1 ? KVDBRET_OK : KVDBRET_BADARG;
}

// A double's exact decimal expansion has at most 767 significant digits, so
// a "%g" precision above this prints as this one does; the printer's work
// grows with the precision asked for, whatever the text it gives.
constexpr int64_t kWholeExpansion = 800;

} // namespace

int32_t kvdbFloatFormatCheck(const char* format)
{
    FloatConversion c;
    return parse_float_format(format, &c);
}

int32_t kvdbFloatFormatText(const char* format, double value, char* buffer, int32_t size)
{
    FloatConversion c;
    if (int32_t code = parse_float_format(format, &c); code != KVDBRET_OK)
        return code;
    if (buffer == nullptr || size < 1)
        return KVDBRET_SMALLBUF;
    // A width, or the digits a precision forces ("%e", "%f", "%#g"), at
    // least as long as the buffer cannot fit: refused before printing.
    const bool trimmed = (c.letter == 'g' || c.letter == 'G') && !c.alternate;
    if (c.width >= size || (!trimmed && c.precision >= size)) {
        buffer[0] = '\0';
        return KVDBRET_SMALLBUF;
    }
    std::string bounded;
    if (trimmed && c.precision > kWholeExpansion) {
        bounded.assign(format, c.precisionAt);
        bounded += std::to_string(kWholeExpansion);
        bounded += format + c.precisionEnd;
        format = bounded.c_str();
    }
    int written = 0;
    {
        InCLocale c_locale_scope;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        written = std::snprintf(buffer, size_t(size), format, value);
#pragma GCC diagnostic pop
    }
    // a negative count is a text beyond what printf can count
    return written >= 0 && written < size ? KVDBRET_OK : KVDBRET_SMALLBUF;
}

int32_t kvdbFloatShortestText(double value, char* buffer, int32_t size)
{
    if (buffer == nullptr || size < 1)
        return KVDBRET_SMALLBUF;
    const std::to_chars_result r = std::to_chars(buffer, buffer + size - 1, value);
    if (r.ec != std::errc())
        return KVDBRET_SMALLBUF;
    *r.ptr = '\0';
    return KVDBRET_OK;
}

int32_t kvdbFloatFromText(const char* text, double* out)
{
    if (text == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    double value = 0;
    {
        InCLocale c;
        errno = 0;
        value = std::strtod(text, nullptr);
    }
    if (errno == ERANGE && std::isinf(value))
        return KVDBRET_OVERFLOW;
    *out = value;
    return KVDBRET_OK;
}

int32_t kvdbFloatCutToRange(double value, int64_t low, int64_t high, int64_t* out)
{
    if (std::isnan(value))
        return KVDBRET_INVALIDVALUE;
    const double cut = std::trunc(value);
    // 2^63 is the first double beyond every int64_t; -2^63 is the lowest
    if (cut >= 9223372036854775808.0)
        return KVDBRET_OVERFLOW;
    if (cut < -9223372036854775808.0)
        return KVDBRET_UNDERFLOW;
    const auto whole = int64_t(cut);
    if (whole > high)
        return KVDBRET_OVERFLOW;
    if (whole < low)
        return KVDBRET_UNDERFLOW;
    *out = whole;
    return KVDBRET_OK;
}

int32_t kvdbFloatCutToLong(double value, int32_t* out)
{
    int64_t whole = 0;
    const int32_t code = kvdbFloatCutToRange(value, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max(), &whole);
    if (code == KVDBRET_OK)
        *out = int32_t(whole);
    return code;
}

int32_t kvdbFloatCutToWord(double value, uint32_t* out)
{
    int64_t whole = 0;
    const int32_t code = kvdbFloatCutToRange(value, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<uint32_t>::max(), &whole);
    if (code == KVDBRET_OK)
        *out = uint32_t(whole);
    return code;
}
