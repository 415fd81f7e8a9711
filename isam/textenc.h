// Text encodings of key segments: converters between UTF-8, UTF-16 and
// UTF-32, the measuring of 16-bit strings and the code page markers.
//
// 16-bit and 32-bit units are in machine byte order and may lie at any
// address (an odd one included): they are read and written a byte at a
// time. None of these routines allocates or touches the instance's error
// words; each returns its answer.
#pragma once

#include <cstdint>

// Results of the converters.
constexpr int32_t kUtfDone = 0;       // the whole source was converted
constexpr int32_t kUtfCut = 1;        // the source ends inside a sequence: converted up to it
constexpr int32_t kUtfFull = 2;       // the target is full: converted up to the last unit that fits

// Copies the 8-byte marker of code 0 to 4 (0 eight zero bytes, 1
// "&&ASCII&", 2 "&&UTF08&", 3 "&&UTF16&", 4 "&&UTF32&") to destination: 0,
// 446 for a code above 4 (nothing written), 540 for a null destination.
int32_t kvcodepagemark(void* destination, uint32_t code);

// The length of a 0-terminated 16-bit string without its terminator, in
// bytes (kvwcsbytes) or units (kvwcslen); 0 for null.
uint32_t kvwcsbytes(const uint16_t* text);
uint32_t kvwcslen(const uint16_t* text);

// Converters: read from *source up to source_end, write from *target up to
// target_end, leave both positions after the last unit converted, and
// return kUtfDone, kUtfCut or kUtfFull. Lenient: a UTF-16 (and, towards
// UTF-8, a UTF-32) high surrogate followed by a low one combines, any other
// surrogate passes as its own value; a UTF-8 lead byte alone says how many
// continuation bytes follow (0xC0.. one up to 0xFC.. five) and these are
// taken as they come. A source that ends after a UTF-8 lead byte or a high
// surrogate before its partner gives kUtfCut. Output: UTF-16 writes values
// above 0x10FFFF as U+FFFD; UTF-8 writes one to six bytes (values from
// 0x80000000 on as U+FFFD); UTF-32 from UTF-8 writes values above 0xFFFF as
// a surrogate pair in two 32-bit units (above 0x7FFFFFFF U+FFFD), from
// UTF-16 the code point in one unit.
int32_t kvutf32to16(const uint32_t** source, const uint32_t* source_end, uint16_t** target,
                    uint16_t* target_end);
int32_t kvutf16to32(const uint16_t** source, const uint16_t* source_end, uint32_t** target,
                    uint32_t* target_end);
int32_t kvutf16to8(const uint16_t** source, const uint16_t* source_end, uint8_t** target,
                   uint8_t* target_end);
int32_t kvutf8to16(const uint8_t** source, const uint8_t* source_end, uint16_t** target,
                   uint16_t* target_end);
int32_t kvutf32to8(const uint32_t** source, const uint32_t* source_end, uint8_t** target,
                   uint8_t* target_end);
int32_t kvutf8to32(const uint8_t** source, const uint8_t* source_end, uint32_t** target,
                   uint32_t* target_end);

// Converts a 0-terminated UTF-8 string with its terminator into a 16-bit
// target of target_bytes bytes: 0, 153 the target is full (what fits is
// kept), 446 the string ends inside a sequence.
int32_t kvutf8towcs(const char* text, uint16_t* target, uint32_t target_bytes);
// Converts a 0-terminated 16-bit string with its terminator into UTF-8: 0,
// 153, 446 as kvutf8towcs.
int32_t kvwcstoutf8(const uint16_t* text, char* target, uint32_t target_bytes);
// Converts length bytes of UTF-8 (-1: a 0-terminated text with its
// terminator) and makes the result end with a 0 unit: nothing more when the
// output is empty or already ends with one, else a 0 unit is appended when
// two units of room or more are left, else 446. 0, 153, 446 as kvutf8towcs.
int32_t kvutf8nwcs(const char* text, int32_t length, uint16_t* target, uint32_t target_bytes);

// Fills length bytes of target with the repeated 2-byte pattern (its bytes
// as they lie in memory), an odd last byte with the pattern's first byte;
// returns the number of single bytes written at the end (0 or 1).
int32_t kvfill16(void* target, uint16_t pattern, int32_t length);
