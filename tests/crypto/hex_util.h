// Hex helpers for the crypto tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline std::vector<uint8_t> unhex(const std::string& s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string hex(const std::vector<uint8_t>& v) { return hex(v.data(), v.size()); }

inline std::vector<uint8_t> bytes_of(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// One 8-byte block (hex) through a 64-bit block function that takes the
// block as two words, each read most significant byte first (the published
// vectors' convention), and the result back as hex.
inline std::string block64_hex(const std::string& block,
                               const std::function<void(const uint32_t*, uint32_t*)>& fn)
{
    auto b = unhex(block);
    uint32_t in[2] = {uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3],
                      uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7]};
    uint32_t out[2];
    fn(in, out);
    uint8_t o[8];
    for (int i = 0; i < 4; ++i) {
        o[i] = uint8_t(out[0] >> (24 - 8 * i));
        o[4 + i] = uint8_t(out[1] >> (24 - 8 * i));
    }
    return hex(o, 8);
}
