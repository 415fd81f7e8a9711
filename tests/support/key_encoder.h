// An independent encoder of index key segments, built from the segment
// mode tables rather than from the engine's code: each function takes a
// value (or the bytes a mode works on) and gives the key bytes that the
// segment mode must produce.
//   base modes: 0 bytes as they are; 1, 3, 257 an unsigned little-endian
//   value most significant byte first; 2 ASCII upper case; 6 packed
//   decimal with the sign in the first nibble; 8 a signed integer, top bit
//   flipped; 9 a float, sign-magnitude made sortable; 10 the 10-byte
//   decimal; 11 a 2-byte-prefixed value (a number's zero keyed 80 00);
//   12 to 15 the base of the field's type; 256 'D' and zeros.
//   modifiers, in this order: 0x40 right to left, 0x20 a collating table,
//   0x10 descending.
//   the position suffix of a duplicates index: 4 or 8 bytes, most
//   significant first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keyenc {

using Bytes = std::vector<uint8_t>;

// ---- values to the bytes a record holds (little-endian) ---------------------
Bytes le(uint64_t v, int width);
Bytes le_float(float v);
Bytes le_double(double v);

// ---- base modes from values --------------------------------------------------
Bytes unsigned_key(uint64_t v, int width);         // 1, 3, 257
Bytes signed_key(int64_t v, int width);            // 8
Bytes float_key(float v);                          // 9, 4 bytes
Bytes double_key(double v);                        // 9, 8 bytes
Bytes upper_key(const Bytes& text);                // 2 (13 and 15 for text)
Bytes packed_first_sign_key(const Bytes& bytes);   // 6
Bytes deleted_key(size_t length);                  // 256

// A decimal of the 10-byte form: a sign, a signed exponent and 16 BCD
// digits (digit 0 the lowest); its stored bytes and its key.
struct Decimal {
    bool negative = false;
    int8_t exponent = 0;
    uint8_t digits[16] = {};
};
Bytes decimal_image(const Decimal& d);
Bytes decimal_key(const Decimal& d);

// A number of the base-100 stored form: a sign, the base-100 exponent x
// (digits before the point) and its digits d1..dn (first and last not 0),
// or zero. Its 20-byte stored image (2-byte length, sign/exponent, digits)
// and its key in a segment of `length` bytes (mode 11).
struct Number {
    bool zero = true;
    bool negative = false;
    int exponent = 0;
    std::vector<uint8_t> digits;
};
Bytes number_image(const Number& n);
Bytes number_key(const Number& n, size_t length);
// -1, 0, 1 as a is below, equal to or above b in value.
int number_compare(const Number& a, const Number& b);

// ---- modifiers -----------------------------------------------------------------
Bytes right_to_left(const Bytes& key, uint8_t pad);
Bytes collated(const Bytes& key, const uint16_t table[256]);
Bytes descending(const Bytes& key);

// ---- field types ---------------------------------------------------------------
// The base mode that modes 12 to 15 take for a field type (0x80 for
// 16-bit characters; 13 and 15 turn 0 into upper case).
int type_base(uint16_t type, int mode);

// ---- the position suffix --------------------------------------------------------
Bytes position_suffix(uint64_t position, int width);

}  // namespace keyenc
