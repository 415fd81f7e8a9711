// Number texts and double cuts the typed field getters and setters share.
//
// Numbers become text and text becomes numbers in the C locale whatever the
// process locale is, so a stored "1.5" reads back as 1.5 under any locale.
// A session's float format reaches the formatter only when it is one
// floating conversion: '%', flags from "-+ #0", a decimal width, a '.' and
// decimal precision, one of e E f F g G; "%%" may stand anywhere else. No
// '*', no length modifier, no second conversion.
//
// Codes (tableapi/codes.h): 0; 4004 a refused float format; 4006 a text
// that does not fit its area with its terminating zero; 4038 above and 4039
// below a target's range; 4042 not a number. Results are written only on
// success.
#pragma once

#include <cstdint>

// 0 when the format is one floating conversion as above, else 4004 (also
// for null).
int32_t kvdbFloatFormatCheck(const char* format);
// The value through the checked format in the C locale into buffer: 0;
// 4004; 4006 when the text and its terminator need more than size bytes
// (the buffer then holds a cut text, or nothing). A width, or a precision
// that forces its digits, of size or more is refused before printing, and
// a "%g" precision beyond what a double's digits can fill is printed as
// the shorter one that gives the same text: the printer's time and memory
// grow with them.
int32_t kvdbFloatFormatText(const char* format, double value, char* buffer, int32_t size);
// The shortest decimal text that reads back as the same double ("0.29",
// "1e+300", "-inf", "nan"): 0; 4006 when it does not fit size bytes.
int32_t kvdbFloatShortestText(double value, char* buffer, int32_t size);
// The text read as the C library's strtod reads it in the C locale (leading
// blanks, a sign, the longest number, no digits 0.0): 0; 4007 null; 4038 a
// magnitude beyond the double's range. A value too small for a double
// gives what strtod gives (zero or a subnormal).
int32_t kvdbFloatFromText(const char* text, double* out);

// The double cut toward zero, which must lie in low..high: 0; 4042 NaN,
// 4038 above, 4039 below (infinities included).
int32_t kvdbFloatCutToRange(double value, int64_t low, int64_t high, int64_t* out);
// Cut toward zero into a signed 32-bit integer.
int32_t kvdbFloatCutToLong(double value, int32_t* out);
// Cut toward zero into a 32-bit word: -2147483648..4294967295, a negative
// value bit for bit as its signed word.
int32_t kvdbFloatCutToWord(double value, uint32_t* out);
