// The random generator: ANSI X9.17 (X9.31 A.2.4) with AES-256, a date-time
// block from the clock through MD5, and a key from the system's entropy at
// set-up and again every 16 output blocks.
#pragma once

#include <cstdint>

#include "crypto/aes.h"

struct RandomContext {
    uint32_t counter;      // output blocks since set-up
    uint8_t V[16];         // the seed value
    AesKeySchedule key;    // the current AES-256 key
};

// 1 on success; 0 for a null context or when the entropy source fails.
int kvRandomInit(RandomContext* context);
// Fills length bytes; 1 on success (also for length <= 0, writing nothing);
// 0 for a null context or buffer, a context without a key (its set-up
// failed, or it was wiped), or when a reseed fails (the next call tries
// that reseed again).
int kvRandomBytes(RandomContext* context, void* buffer, int length);
// Overwrites the whole context with zeros.
void kvRandomWipe(RandomContext* context);
// Fills the buffer from the system's entropy source; 1 on success, 0 on failure.
int kvRandomEntropy(void* buffer, int length);
// One generator step: the output block R as four words (no byte reversal).
// 1 on success, 0 when a reseed fails or the context is null or has no key.
int kvRandomBlock(RandomContext* context, uint32_t* out);
// The date-time block as four words. Returns 1.
int kvRandomTimeBlock(uint32_t* out);
// The FIPS 140-1 statistical tests on the 20,000 bits of a 2,500-byte
// buffer: 1 pass, -3 monobit, -2 poker, -1 runs, 0 long run.
int kvRandomSelfTest(const uint8_t* buffer);
