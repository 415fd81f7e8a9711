// The DES variant of cipher id 2, single or triple (EDE). Its structure is
// DES's (same permutations, key schedule and Feistel rounds), but the round
// function keeps only the output of S-boxes 2, 4, 6 and 8; files encrypted
// under the DES codes depend on exactly that.
#pragma once

#include <cstdint>

struct DesKeySchedule {
    // Encryption schedules at 0, 2, 4 and decryption schedules at 1, 3, 5
    // (positions 1 to 6 counted from one): one word per round holding the
    // subkey groups of S-boxes 2, 4, 6 and 8 at bits 24, 16, 8 and 0.
    uint32_t keys[6][16];
    uint32_t option;   // 0 single DES, 1 two-key triple DES, 2 three-key
};

// 1 after building the schedule for an 8-, 16- or 24-byte key (parity bits
// ignored); 0 for a null pointer or another length.
int kvDesSetKey(DesKeySchedule* schedule, const uint8_t* key, int key_length);
// Word 0 is bytes 0 to 3 of the block most significant first, word 1 bytes
// 4 to 7. Encryption is EK3(DK2(EK1(x))); both return 0.
int kvDesEncryptBlock(const DesKeySchedule* schedule, const uint32_t* in, uint32_t* out);
int kvDesDecryptBlock(const DesKeySchedule* schedule, const uint32_t* in, uint32_t* out);
