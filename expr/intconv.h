// Range-tested conversions between 32-bit and 64-bit, signed and unsigned
// integers and doubles, and the decimal text of 64-bit integers.
//
// Every routine returns 0 or a code (tableapi/codes.h) and writes its result
// through the last pointer only on success. A value outside the target's
// range is refused (4038 above, 4039 below), never wrapped; a double that is
// not a number counts as above the range.
#pragma once

#include <cstdint>

int32_t kvdbBigIntToLong(int64_t value, int32_t* out);
int32_t kvdbBigIntToULong(int64_t value, uint32_t* out);
int32_t kvdbUBigIntToLong(uint64_t value, int32_t* out);
int32_t kvdbLongToBigInt(int32_t value, int64_t* out);
int32_t kvdbULongToBigInt(uint32_t value, int64_t* out);
int32_t kvdbBigIntToFloat(int64_t value, double* out);
int32_t kvdbUBigIntToFloat(uint64_t value, double* out);
// The double's "%f" text read as an integer: the whole part of the value
// rounded to six decimals (0.9999999 gives 1). 4004 for UBigInt when that
// text starts with "-" (so also for -0.0 and -infinity).
int32_t kvdbFloatToBigInt(double value, int64_t* out);
int32_t kvdbFloatToUBigInt(double value, uint64_t* out);
// 4006 when the text and its terminating zero do not fit size bytes.
int32_t kvdbBigIntToString(int64_t value, char* buffer, int32_t size);
int32_t kvdbUBigIntToString(uint64_t value, char* buffer, int32_t size);
// White space, one optional "-" or "+", digits up to the first other
// character (none: 0). 4038 for a value outside the target's range; 4004
// from the unsigned reader when the first character after the white space
// is "-".
int32_t kvdbStringToBigInt(const char* text, int64_t* out);
int32_t kvdbStringToUBigInt(const char* text, uint64_t* out);
