// Case-blind comparison of names in ASCII only, whatever the process
// locale: under some locales the C library folds letters differently (in
// Turkish "I" is not the capital of "i"), which would make the same name
// match or not depending on the caller's setlocale.
#pragma once

#include <cstddef>

inline int kvAsciiFold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// <0, 0 or >0 as strcasecmp in the C locale.
inline int kvAsciiCaseCmp(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const int x = kvAsciiFold(static_cast<unsigned char>(*a));
        const int y = kvAsciiFold(static_cast<unsigned char>(*b));
        if (x != y || x == 0)
            return x - y;
    }
}

// The same over at most n characters, as strncasecmp in the C locale.
inline int kvAsciiNCaseCmp(const char* a, const char* b, size_t n)
{
    for (; n > 0; --n, ++a, ++b) {
        const int x = kvAsciiFold(static_cast<unsigned char>(*a));
        const int y = kvAsciiFold(static_cast<unsigned char>(*b));
        if (x != y || x == 0)
            return x - y;
    }
    return 0;
}
