// Reading a file image byte by byte as the tree decoders do: little-endian
// words at an offset, and positions shown in hex in their fault lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace filebytes {

// The width-byte little-endian value at `at`.
inline uint64_t le(const std::string& f, uint64_t at, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(f[at + i]);
    return v;
}

inline std::string hex(uint64_t v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

// The offset of the first byte where two images differ (a shorter image
// differs at its end), or -1 when they are the same.
inline int64_t first_difference(const std::string& a, const std::string& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

}  // namespace filebytes
