// Comparing file names. Up to a superfile member part, names compare as the
// engine has always compared them: letters in their upper-case forms and
// '\' equal to '/'. The member part (from the literal '!' on) is compared
// byte by byte: members are told apart exactly.
#include <cstring>

#include "base/names.h"

namespace {

inline unsigned char upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

inline bool same_char(unsigned char a, unsigned char b)
{
    return upper(a) == upper(b) || (a == '\\' && b == '/') || (a == '/' && b == '\\');
}

int32_t exact_order(const char* a, const char* b, size_t n)
{
    const int r = std::strncmp(a, b, n);  // compares as unsigned char
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// limit < 0: no limit.
int32_t compare(const char* a, const char* b, int64_t limit)
{
    for (int64_t i = 0; limit < 0 || i < limit; ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        if (!same_char(ca, cb))
            return 1;
        if (ca == '\0')
            return 0;
        if (ca == '!') {
            const size_t rest = limit < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(limit - i);
            return exact_order(a + i, b + i, rest);
        }
    }
    return 0;
}

} // namespace

int32_t kvCompareFileNames(const char* a, const char* b)
{
    return compare(a, b, -1);
}

int32_t kvCompareFileNamesN(const char* a, const char* b, int32_t n)
{
    return n <= 0 ? 0 : compare(a, b, n);
}
