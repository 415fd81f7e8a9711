// SHA-256 and SHA-512 (FIPS 180-4) behind one context; the digest size
// chosen at init selects the variant for every later call.
#pragma once

#include <cstdint>

struct ShaContext {
    uint64_t state512[8];
    uint64_t count512_low;    // message length in bits, low 64 bits
    uint64_t count512_high;
    uint32_t state256[8];
    uint32_t count256_low;
    uint32_t count256_high;
    uint8_t buffer[128];      // SHA-256 uses the first 64 bytes
    uint32_t digest_size;     // 32 or 64
};

// 0 after setting up SHA-256 (size 32) or SHA-512 (size 64); 1 for any other
// size, with the context untouched.
int kvShaInit(ShaContext* context, uint32_t digest_size);
void kvShaUpdate(ShaContext* context, const void* data, uint32_t length);
// Writes the 32- or 64-byte digest, then zeroes the buffer, the working
// state and the bit count (the digest size stays).
void kvShaFinal(uint8_t* digest, ShaContext* context);

// Which compression runs. SHA-256 uses the processor's SHA instructions
// where it has them (checked against a known answer once); otherwise, and
// for SHA-512, the portable rounds run, with the message schedule on the
// vector registers and BMI2's rotations where the processor has those:
// two blocks' schedules at once on AVX-512VL or AVX2, else (SHA-256) four
// words at a time on SSSE3. Each vector path is checked once against the
// plain rounds before its first use.
// For tests and benchmarks: kvShaForcePortable(true) keeps SHA-256 off the
// SHA instructions, kvShaForceNoAvx512(true) keeps both off AVX-512VL,
// kvShaForceNoAvx2(true) off AVX2 and AVX-512VL, kvShaForcePlain(true)
// runs the plain C++ rounds alone (no instruction set chosen at run time);
// false returns to the default.
bool kvShaUsesHardware();
// True when SHA-256 (size 32) or SHA-512 (size 64) runs now on the
// two-block schedule: its instructions are present, it gave the plain
// rounds' answer at its start check, and no switch keeps it off.
bool kvShaUsesTwoBlockSchedule(uint32_t size);
void kvShaForcePortable(bool force);
void kvShaForceNoAvx512(bool force);
void kvShaForceNoAvx2(bool force);
void kvShaForcePlain(bool force);
