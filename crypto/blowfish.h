// Blowfish (16 rounds, tables from the hexadecimal digits of pi).
#pragma once

#include <cstdint>

struct BlowfishKeySchedule {
    uint32_t P[18];
    uint32_t S[4][256];
};

// 1 after building the schedule; 0 for a null pointer or a length outside
// 1 to 56.
int kvBlowfishSetKey(BlowfishKeySchedule* schedule, const uint8_t* key, int key_length);
// Word 0 is the left half (bytes 0 to 3 most significant first), word 1 the
// right half. Return 1.
int kvBlowfishEncryptBlock(const BlowfishKeySchedule* schedule, const uint32_t* in, uint32_t* out);
int kvBlowfishDecryptBlock(const BlowfishKeySchedule* schedule, const uint32_t* in, uint32_t* out);
