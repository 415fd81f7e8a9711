// Offset pairs: 64-bit file positions, sizes and counts held as a high and
// a low 32-bit word, passed high word first. Add, subtract, increment and
// decrement wrap modulo 2^64; multiply keeps the low 64 bits; division by a
// 32-bit divisor is exact (rounded down).
//
// The high-word cell: a routine whose result is 64 bits wide returns the low
// word and leaves the high word in the current instance's cell; the caller
// takes it (and so clears it) right after the call.
#pragma once

#include <cstdint>

struct OffsetPair {
    uint32_t high;
    uint32_t low;
};

constexpr uint64_t kvJoinOffset(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

// -1, 0 or 1: a compared with b, unsigned.
int kvOffsetCompare(uint32_t high_a, uint32_t low_a, uint32_t high_b, uint32_t low_b);
void kvOffsetAdd(uint32_t* high, uint32_t* low, uint32_t add_high, uint32_t add_low);
void kvOffsetSubtract(uint32_t* high, uint32_t* low, uint32_t sub_high, uint32_t sub_low);
void kvOffsetIncrement(uint32_t* high, uint32_t* low);
void kvOffsetDecrement(uint32_t* high, uint32_t* low);
void kvOffsetMultiply(uint32_t* high, uint32_t* low, uint32_t factor);
// The pair becomes the quotient. A divisor of 0 is a caller error: it stops
// the process with internal error 8970 instead of trapping.
void kvOffsetDivide(uint32_t* high, uint32_t* low, uint32_t divisor);
// The remainder of the pair by divisor. A divisor above 0x7FFFFFFF stops the
// process with internal error 8971 (so does 0); a failed consistency check
// with 8970.
uint32_t kvOffsetRemainder(uint32_t high, uint32_t low, uint32_t divisor);

// Stores the cell; returns 0.
int kvSetHighWord(uint32_t value);
int kvPutHighWord(uint32_t value);
// Returns the cell and clears it.
uint32_t kvTakeHighWord();
uint32_t kvTakeHighWord2();
// Returns the cell and leaves it.
uint32_t kvPeekHighWord();
