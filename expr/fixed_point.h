// Shared work of the fixed-point types (money, currency) and the 64-bit
// integer texts: results fitted into a signed range with the overflow codes,
// the scaled decimal text written and read. Wide intermediate values are
// 128-bit, so no product, quotient or sum of two operands can wrap.
#pragma once

#include <cstdint>

using KvWide = __int128;
using KvUWide = unsigned __int128;

// The magnitude of a signed value, taken unsigned (the most negative value
// included).
constexpr uint64_t kvMagnitude(int64_t value)
{
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// value within min..max: stored, 0; above: 4038; below: 4039.
int32_t kvFitSigned(KvWide value, int64_t min, int64_t max, int64_t* out);

// magnitude with the sign applied, fitted as above.
int32_t kvFitMagnitude(bool negative, KvUWide magnitude, int64_t min, int64_t max, int64_t* out);

// The magnitude's digits with a "." before the last `decimals` (none for 0)
// and at least one digit before it, behind a "-" when negative. 4007 for a
// null buffer; 4006, buffer untouched, when the text and its terminating
// zero do not fit size bytes.
int32_t kvWriteScaled(bool negative, uint64_t magnitude, int decimals, char* buffer, int32_t size);

// White space, an optional "-" and after it an optional "+", integer digits,
// then, when a "." is followed by a digit, up to `decimals` fraction digits
// (missing ones count 0, further ones are ignored); the rest is ignored and a
// text without digits gives 0. The value in units of 10^-decimals must lie in
// min..max, else 4038 (either side). 4007 for a null text or output.
int32_t kvReadScaled(const char* text, int decimals, int64_t min, int64_t max, int64_t* out);
