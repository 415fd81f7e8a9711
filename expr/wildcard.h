// Wildcard matching of MATCH and MATCHI: "*" any run of bytes, "." any one
// byte, "~" takes the next pattern byte literally (a lone "~" at the end is
// a literal "~"). The pattern covers the whole text.
#pragma once

#include <cstdint>

// 1 when the whole text matches the whole pattern, else 0. Each text is
// given by its first and last byte; a last pointer before the first is an
// empty text. exact 0 also accepts bytes equal after the C library's
// single-byte upper-case mapping.
int ExprMatchPattern(const uint8_t* text, const uint8_t* text_last, const uint8_t* pattern,
                     const uint8_t* pattern_last, int exact);

// The same on counted texts.
int ExprMatchCounted(const uint8_t* text, int64_t text_length, const uint8_t* pattern,
                     int64_t pattern_length, int exact);
