// CRC-32 of the reflected polynomial 0xEDB88320 (ISO 3309, zlib), and
// register helpers without the usual inversions.
#pragma once

#include <cstddef>
#include <cstdint>

// The standard CRC-32 of the bytes, continued from a previous result (0 to
// start). A length of 0 returns previous.
uint32_t kvCrc32(const void* data, size_t length, uint32_t previous);
// One register step over a byte; no inversion.
uint32_t kvCrc32Byte(uint8_t byte, uint32_t reg);
// Four steps over the bytes of value, least significant first; no inversion.
uint32_t kvCrc32Word(uint32_t value, uint32_t reg);
// kvCrc32Word over each word in turn; no inversion.
uint32_t kvCrc32Words(const uint32_t* words, size_t count, uint32_t reg);
// From the register 0xFFFFFFFF, for each output word step over the value's
// four bytes and store the inverted register (word k is the CRC-32 of k+1
// copies of the value's little-endian bytes).
void kvCrc32Chain(uint32_t value, uint32_t* out, size_t count);

// The register update over a buffer without inversions; allow_clmul false
// keeps to the table path (the tests hold the two paths against each other).
uint32_t kvCrc32Register(const uint8_t* data, size_t length, uint32_t reg, bool allow_clmul);
