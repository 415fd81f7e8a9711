// Byte searches of LOCATE, MATCH and MATCHI, and the upper-case mapping
// MATCHI folds with.
//
// ExprTextFind tries each place of a short text in turn; in a longer one
// it looks for the first byte of the segment with memchr and compares the
// rest in place, and after a few candidates that fail it hands the rest of
// the text to memmem, whose time stays linear on texts that defeat the
// candidate scan ("aaaa...ab" in a run of "a"). The text the field load
// gives is read where it lies; nothing is copied.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>

// The C library's single-byte upper-case mapping of the current locale,
// read from its table where the library keeps one (the same answers as
// std::toupper, without a call per byte).
class ExprUpperMap {
public:
    ExprUpperMap()
    {
#if defined(__GLIBC__)
        table_ = *__ctype_toupper_loc();
#endif
    }
    uint8_t operator()(uint8_t c) const
    {
#if defined(__GLIBC__)
        return static_cast<uint8_t>(table_[c]);
#else
        return static_cast<uint8_t>(std::toupper(c));
#endif
    }

private:
#if defined(__GLIBC__)
    const int32_t* table_ = nullptr;
#endif
};

// The first place of the segment s (k >= 1 bytes) in the text t (n bytes),
// or -1.
inline int64_t ExprTextFind(const uint8_t* t, int64_t n, const uint8_t* s, int64_t k)
{
    if (k < 1 || k > n) return -1;
    const uint8_t first = s[0], final = s[k - 1];
    const uint8_t* const last = t + (n - k);  // the last place the segment fits
    // A candidate needs its first and last byte before the compare of the
    // bytes between.
    auto here = [&](const uint8_t* at) {
        return at[k - 1] == final && (k <= 2 || std::memcmp(at + 1, s + 1, static_cast<size_t>(k - 2)) == 0);
    };
    if (n - k < 32) {  // a short text: every place in turn, no library call
        for (const uint8_t* at = t; at <= last; ++at)
            if (*at == first && here(at)) return at - t;
        return -1;
    }
    constexpr int kCandidates = 8;
    const uint8_t* at = t;
    for (int tries = 0; tries < kCandidates; ++tries) {
        at = static_cast<const uint8_t*>(std::memchr(at, first, static_cast<size_t>(last - at + 1)));
        if (at == nullptr) return -1;
        if (here(at)) return at - t;
        if (at == last) return -1;
        ++at;
    }
    const void* hit = memmem(at, static_cast<size_t>(t + n - at), s, static_cast<size_t>(k));
    return hit == nullptr ? -1 : static_cast<const uint8_t*>(hit) - t;
}

// The same with both sides folded by up (MATCHI).
inline int64_t ExprTextFindFolded(const uint8_t* t, int64_t n, const uint8_t* s, int64_t k,
                                  const ExprUpperMap& up)
{
    if (k < 1 || k > n) return -1;
    const uint8_t first = up(s[0]);
    for (int64_t at = 0; at + k <= n; ++at) {
        if (up(t[at]) != first) continue;
        int64_t j = 1;
        while (j < k && up(t[at + j]) == up(s[j])) ++j;
        if (j == k) return at;
    }
    return -1;
}
