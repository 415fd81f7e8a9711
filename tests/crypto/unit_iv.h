// The IV of an encrypted file's 2048-byte unit, computed from the rule with
// zlib's CRC-32 (not the engine's): for the unit at offset u, word j is the
// CRC-32 register, started at 0xFFFFFFFF and never inverted, after j + 1
// copies of u's four bytes (least significant first); each word stored
// least significant byte first.
#pragma once

#include <cstdint>
#include <zlib.h>

inline void unit_iv(uint32_t u, uint8_t iv[16])
{
    uint8_t copies[16];
    for (int i = 0; i < 16; ++i)
        copies[i] = static_cast<uint8_t>(u >> (8 * (i % 4)));
    for (int j = 0; j < 4; ++j) {
        uint32_t w = ~static_cast<uint32_t>(crc32(0, copies, static_cast<uInt>(4 * (j + 1))));
        for (int b = 0; b < 4; ++b)
            iv[4 * j + b] = static_cast<uint8_t>(w >> (8 * b));
    }
}
