// Twofish (128-bit block; 128-, 192- and 256-bit keys). Each 4-byte group of
// the key is read most significant byte first: a key K here is the key of
// the published description with the bytes of each 4-byte group reversed.
#pragma once

#include <cstdint>

struct TwofishKeySchedule {
    uint32_t k;              // key length in 64-bit units: 2, 3 or 4
    uint32_t subkeys[40];
    uint32_t sbox_keys[4];   // the last computed first
    // The key-dependent g function, one table per input byte position. Kept
    // with the key, so that every schedule stays valid on its own.
    uint32_t g[4][256];
};

// 1 after building the schedule for a 16-, 24- or 32-byte key; 0 for a null
// pointer or another length.
int kvTwofishSetKey(TwofishKeySchedule* schedule, const uint8_t* key, int key_length);
// The block is the 16 bytes of the four words in memory order. Return 1.
int kvTwofishEncryptBlock(const TwofishKeySchedule* schedule, const uint32_t* in, uint32_t* out);
int kvTwofishDecryptBlock(const TwofishKeySchedule* schedule, const uint32_t* in, uint32_t* out);
