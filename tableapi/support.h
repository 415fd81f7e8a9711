// The table interface's support routines that the typed values, the matcher
// and the tokenizers use: the zeroing allocator, two text helpers and the
// clocks. Every block of the layer comes from kvdbAllocZero and goes back
// through kvdbFree.
#pragma once

#include <cstdint>

// A precise instant: whole seconds since 1970-01-01 00:00 UTC and the
// nanoseconds within that second (0..999999999).
struct kvdbTimeValue {
    int64_t seconds;
    int32_t nanoseconds;
};

// A zero-filled block of count x size bytes; null when count or size is
// below 1, when count x size exceeds 2,147,483,647, or when memory is short.
void* kvdbAllocZero(int32_t count, int32_t size);
// Frees a block of kvdbAllocZero when it is not null; always returns null so
// that the caller can store the result in the pointer it freed.
void* kvdbFree(void* block);
// A copy of the text with its terminator in a new zero-filled block; null for
// a null text or short memory.
char* kvdbStrDup(const char* text);
// Reverses the text in place and returns it; null stays null.
char* kvdbStrReverse(char* text);

// The current local date and time in whole seconds: year (1900 added),
// month 1..12, day, hour, minute, second; a null out is skipped. 0, or 4033
// when the system cannot form the local time (nothing is written then).
int32_t kvdbLocalTimeParts(int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                           int32_t* minute, int32_t* second);
// The same for the instant t, in seconds since 1970-01-01 00:00 UTC.
int32_t kvdbTimeParts(int64_t t, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                      int32_t* minute, int32_t* second);
// The current time from the system's precise clock: seconds = file time /
// 10,000,000 - 11,644,473,600, nanoseconds = (file time mod 10,000,000) x 100.
// Always 0 (4007 for a null out).
int32_t kvdbCurrentTime(kvdbTimeValue* out);
