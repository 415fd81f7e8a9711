// The field reader and writer of picture masks, and the saturating reading
// of decimal fields that the text readers share.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "expr/date.h"
#include "expr/date_parts.h"

int32_t kvFieldValue(std::string_view field)
{
    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    // Accumulate the magnitude with a cap just past the 32-bit range, so
    // a run of any length cannot overflow.
    constexpr int64_t kCap = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (field[i] - '0');
        if (magnitude > kCap)
            magnitude = kCap;
    }
    if (negative)
        return static_cast<int32_t>(-magnitude);   // INT32_MIN at the cap
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

bool kvMaskRun(const char* text, const char* mask, char letter, size_t* start, size_t* length)
{
    if (mask == nullptr)
        return false;
    size_t i = 0;
    for (;; ++i) {
        if (mask[i] == '\0')
            return false;
        if (mask[i] == letter)
            break;
        if (text != nullptr && text[i] == '\0')
            return false;
    }
    size_t n = 1;
    while (mask[i + n] == letter)
        ++n;
    *start = i;
    *length = n;
    return true;
}

bool kvMaskValue(const char* text, const char* mask, char letter, int32_t* value)
{
    size_t start = 0, n = 0;
    if (text == nullptr || !kvMaskRun(text, mask, letter, &start, &n))
        return false;
    // At most n characters from the run's place, fewer where the text ends.
    const size_t avail = strnlen(text + start, n);
    *value = kvFieldValue(std::string_view(text + start, avail));
    return true;
}

int32_t kvdbMaskField(const char* text, const char* mask, char letter)
{
    int32_t value = 0;
    return kvMaskValue(text, mask, letter, &value) ? value : -1;
}

int32_t kvMaskPut(int64_t value, char* out, const char* mask, char letter)
{
    size_t start = 0, n = 0;
    if (out == nullptr || !kvMaskRun(nullptr, mask, letter, &start, &n))
        return -1;
    // Zero-filled to at least 15 places and to the run's width, so the
    // last n characters always lie inside the printed text.
    const size_t width = n > 15 ? n : 15;
    std::string text(width + 24, '\0');
    const int length = std::snprintf(text.data(), text.size(), "%0*lld", static_cast<int>(width),
                                     static_cast<long long>(value));
    std::memcpy(out + start, text.data() + (length - n), n);
    char plain[24];
    const int digits = std::snprintf(plain, sizeof plain, "%lld", static_cast<long long>(value));
    return digits > static_cast<int>(n) ? digits - static_cast<int>(n) : 0;
}

int32_t kvdbMaskFieldPut(int32_t value, char* out, const char* mask, char letter)
{
    return kvMaskPut(value, out, mask, letter);
}
