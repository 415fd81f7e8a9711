// The working forms of a NumberValue inside the decimal routines: its sign,
// exponent and magnitude digits (base 100), and its significant decimal
// digits. Images are decoded into parts, worked on, and encoded back; the
// encoder makes the normal form and checks the exponent range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "expr/number.h"

constexpr int kNumberDigits = 16;
constexpr int kNumberMinExponent = -64;
constexpr int kNumberMaxExponent = 63;

// value = (negative ? -1 : 1) x sum digit[i] x 100^(x - 1 - i). Canonical
// parts have no leading or trailing zero digit; count 0 is zero.
struct NumberParts {
    bool negative;
    int64_t x;
    int count;
    uint8_t digit[kNumberDigits];
};

// value = (negative ? -1 : 1) x 0.d1 d2 ... dn x 10^point, no leading or
// trailing zero; count 0 is zero.
struct NumberDecimal {
    bool negative;
    int count;
    int64_t point;
    char digit[2 * kNumberDigits];
};

// 4060 for a length outside 1..17 or a digit byte out of range; the parts
// come out canonical (the exponent may then lie below -64).
int32_t kvNumberDecode(const NumberValue* in, NumberParts* parts);
// Makes the parts canonical and writes the normal image: 4038 above
// exponent 63, 4039 below -64; zero always succeeds.
int32_t kvNumberEncode(NumberParts parts, NumberValue* out);
void kvNumberCanonical(NumberParts* parts);

void kvNumberToDecimal(const NumberParts& parts, NumberDecimal* decimal);
// An image straight to its decimal digits; 4060 as kvNumberDecode.
int32_t kvNumberDecimalOf(const NumberValue* in, NumberDecimal* decimal);
// The digits ('0'..'9', leading zeros allowed) times 10^point as 0.digits,
// cut toward zero to the 16 base-100 digits below its first non-zero one.
int32_t kvNumberFromDecimal(bool negative, const char* digits, size_t count, int64_t point,
                            NumberValue* out);

// The plain text of any decodable number ('-0.05'), never refused; the
// buffer holds kNumberPlainMax bytes. Returns the length.
constexpr size_t kNumberPlainMax = 2 * 64 + 2 * kNumberDigits + 8;
size_t kvNumberPlainText(const NumberDecimal& decimal, char* buffer);
