// The text operations of the string functions. Each takes counted bytes and
// returns a new kvAlloc block (at least 1 byte, also for an empty result)
// with its length through *out_length, or null with length 0. Result sizes
// are computed in 64 bits; one above 2^31 - 1 bytes, which kvAlloc cannot
// give, counts as an allocation failure.
#pragma once

#include <cstdint>

uint8_t* ExprTextSubstring(const uint8_t* text, int32_t length, int64_t start, int32_t count,
                           int32_t* out_length);
uint8_t* ExprTextLeft(const uint8_t* text, int32_t length, int32_t n, int32_t* out_length);
uint8_t* ExprTextRight(const uint8_t* text, int32_t length, int32_t n, int32_t* out_length);
uint8_t* ExprTextPadLeft(const uint8_t* text, int32_t length, int32_t n, uint8_t pad,
                         int32_t* out_length);
uint8_t* ExprTextPadRight(const uint8_t* text, int32_t length, int32_t n, uint8_t pad,
                          int32_t* out_length);
// set: NUL-terminated; the byte 0 always counts as a member.
uint8_t* ExprTextTrimLeft(const uint8_t* text, int32_t length, const char* set,
                          int32_t* out_length);
uint8_t* ExprTextTrimRight(const uint8_t* text, int32_t length, const char* set,
                           int32_t* out_length);
uint8_t* ExprTextRepeat(const uint8_t* text, int32_t length, int32_t n, int32_t* out_length);
// The 0-based position of the first occurrence at or after start, or -1
// (also when either text is missing or empty). A start below 0 counts as 0.
int32_t ExprTextLocate(const uint8_t* text, int32_t length, const uint8_t* search,
                       int32_t search_length, int64_t start);
// start below 0 or not below the length: the text unchanged (a copy); a
// negative count deletes nothing.
uint8_t* ExprTextDelete(const uint8_t* text, int32_t length, int64_t start, int64_t count,
                        int32_t* out_length);
// The first start bytes, the insert, then the rest; the text alone when the
// insert is missing or empty, the insert alone when the text is.
uint8_t* ExprTextInsert(const uint8_t* text, int32_t length, const uint8_t* insert,
                        int32_t insert_length, int64_t start, int32_t* out_length);
