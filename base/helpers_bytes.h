// Byte order, cursor copies, bounded strings, bit tests and variable-length
// integers.
#pragma once

#include <cstddef>
#include <cstdint>

// Reverses the order of length bytes.
void kvReverseBytes(void* buffer, int32_t length);
// Swaps the two bytes of each of count 16-bit values (01 02 -> 02 01).
void kvSwap16(void* buffer, uint32_t count);
// Swaps the 16-bit halves of each of count 32-bit values (a b c d -> c d a b).
void kvSwapHalves32(void* buffer, uint32_t count);
// Reverses the four bytes of each of count 32-bit values (a b c d -> d c b a).
void kvSwap32(void* buffer, uint32_t count);
// Copies length bytes to the cursor and advances it.
void kvPutAdvance(uint8_t** cursor, const void* source, uint32_t length);
// Copies length bytes from the cursor and advances it.
void kvGetAdvance(void* destination, const uint8_t** cursor, uint32_t length);
// Copies at most size - 1 characters, fills the rest of the size bytes with
// zeros (so the last byte is always 0); a null source fills size zero bytes.
void kvStrCopy(char* destination, const char* source, uint32_t size);
// 0 when every one of length bytes equals value, else 1.
int kvAllBytesEqual(const void* buffer, int8_t value, int32_t length);
// 0 when a and b share no bit, 1 exactly one, 2 several.
int kvCountCommonBits(int32_t a, int32_t b);

// Variable-length integers: 7 bits a byte, least significant first, the
// high bit set on every byte but the last.
int kvVarintLength(const uint8_t* bytes);
int kvVarintSize(uint64_t value);
int kvVarintPut(uint8_t* buffer, uint64_t value);
// Reads at most 10 bytes; returns the bytes read.
int kvVarintGet(const uint8_t* bytes, uint64_t* value);

// Removes leading and trailing white space in place; returns the new length.
int32_t kvTrimBlanks(char* text);
// The text's length, at most limit (0 for a limit below 1).
int32_t kvStrnLen(const char* text, int32_t limit);
