// NumberValue: the exact decimal type, a signed decimal of up to 32
// significant digits in a fixed 20-byte image.
//
// Image: a signed 16-bit length (the meaningful bytes that follow: the
// sign/exponent byte and the digit bytes, 1..17, 2 for zero), the
// sign/exponent byte (192 + x for positive numbers and zero, 63 - x for
// negatives, x the base-100 exponent in -64..63: the count of base-100 digits
// before the point), 16 base-100 digit bytes, most significant first, and a
// spare byte that stays 0. Negatives hold 99 - d in every digit byte but the
// last meaningful one, which holds 100 - d. Bytes beyond the length are 0.
// Zero is length 2, 0xC1, digit 0.
//
// Normal form, which every producing routine leaves: no leading or trailing
// zero digit, zero only as the image above (no negative zero), at most 16
// digits, nothing after the last digit. Compared as unsigned bytes from the
// sign/exponent byte on over 17 bytes, normalized images order by value,
// with one exception the fixed zero image brings: zero (0xC1) sorts after
// the positive numbers below 1, whose byte is 0xC0 or less.
// kvdbNumberCompare orders every pair by value.
//
// Precision: 16 base-100 digits (31 or 32 decimal digits); digits beyond are
// dropped, never rounded, except where a routine says otherwise.
//
// Routines return 0 or a code (tableapi/codes.h). An image from outside whose
// length lies outside 1..17 or whose digit bytes are out of range is refused
// with 4060 (4038 by kvdbNumberToString); no routine reads past the 20
// bytes. Outputs may be one of the inputs.
#pragma once

#include <cstdint>

#include "expr/currency.h"
#include "expr/money.h"

struct NumberValue {
    int16_t length;
    uint8_t signExponent;
    uint8_t digits[16];
    uint8_t spare;
};
static_assert(sizeof(NumberValue) == 20);

int32_t kvdbNumberZero(NumberValue* out);
bool kvdbNumberIsZero(const NumberValue* number);
// -1, 0 or 1 by value; 0 when either is null.
int kvdbNumberCompare(const NumberValue* a, const NumberValue* b);
int32_t kvdbNumberCopy(NumberValue* out, const NumberValue* in);
int32_t kvdbNumberAbs(const NumberValue* in, NumberValue* out);
int32_t kvdbNumberNegate(const NumberValue* in, NumberValue* out);
int32_t kvdbNumberComplement(const NumberValue* in, NumberValue* out);
// 4039 when removing leading zero digits pushes x below -64.
int32_t kvdbNumberNormalize(NumberValue* number);

// a + b: the operand with the smaller exponent is cut to the 16-digit window
// of the other toward minus infinity (ignored when it lies 16 or more
// exponents below), and a result of 17 digits loses its last one, again
// toward minus infinity. 4038 when the result's exponent would exceed 63.
int32_t kvdbNumberAdd(const NumberValue* a, const NumberValue* b, NumberValue* out);
int32_t kvdbNumberSub(const NumberValue* a, const NumberValue* b, NumberValue* out);
// 16 significant product digits, truncated; 4038 when xa + xb exceeds 63,
// 4039 when the result's exponent falls below -64.
int32_t kvdbNumberMul(const NumberValue* a, const NumberValue* b, NumberValue* out);
// 16 quotient digits from the exponent xa - xb + 1 down, truncated (15
// significant when the first is 0); 4040 for a zero divisor; 4038 when the
// result's exponent would exceed 63, 4039 when xa - xb is below -64.
int32_t kvdbNumberDiv(const NumberValue* a, const NumberValue* b, NumberValue* out);
// Half away from zero to `places` decimals; 4062 for negative places.
int32_t kvdbNumberRound(NumberValue* number, int32_t places);
// The decimal digits of the integer part (without leading zeros, so 0 below
// 1) and of the fraction (without trailing zeros).
int32_t kvdbNumberDigitCounts(const NumberValue* number, int32_t* integerDigits,
                              int32_t* fractionDigits);

// Plain text ('-0.05', '100') when it fits size bytes with its terminating
// zero and one byte to spare; otherwise size - 1 asterisks below 9 bytes,
// else the scientific form '1.234E+04' with the digits that fit. 0 in all three forms; 4038 for a
// bad image or a sign/exponent byte whose low 7 bits exceed 126.
int32_t kvdbNumberToString(const NumberValue* number, char* buffer, int32_t size);
// White space, one "-" or "+", a run of digits with at most one point (at
// most 127 characters) that ends the text or is followed by "e" or "E" and an
// exponent, which is applied. 4060 for any other text; 4038, 4039 for
// numbers beyond the exponent range.
int32_t kvdbStringToNumber(const char* text, NumberValue* out);
// Decimal digits with at most one point, an optional "E" (else "e") exponent
// suffix counted in the fraction count; leading zeros do not take up
// precision. 4038 too large, 4039 too small.
int32_t kvdbNumberFromDigits(const char* digits, int negative, int32_t integerDigits,
                             int32_t fractionDigits, int32_t exponentBase, NumberValue* out);

int32_t kvdbLongToNumber(int32_t value, NumberValue* out);
// 4008 for a null output; the double's "%33.32E" text, so 31 or 32
// significant digits; 4038 for NaN and the infinities.
int32_t kvdbFloatToNumber(double value, NumberValue* out);
int32_t kvdbBigIntToNumber(int64_t value, NumberValue* out);
int32_t kvdbUBigIntToNumber(uint64_t value, NumberValue* out);
int32_t kvdbMoneyToNumber(MoneyValue value, NumberValue* out);
int32_t kvdbCurrencyToNumber(CurrencyValue value, NumberValue* out);

// Through the number's full plain text: the fraction dropped; the 32-bit
// result held at its range ends, the others refused as their text readers
// refuse.
int32_t kvdbNumberToLong(const NumberValue* number, int32_t* out);
int32_t kvdbNumberToBigInt(const NumberValue* number, int64_t* out);
int32_t kvdbNumberToUBigInt(const NumberValue* number, uint64_t* out);
int32_t kvdbNumberToMoney(const NumberValue* number, MoneyValue* out);
int32_t kvdbNumberToCurrency(const NumberValue* number, CurrencyValue* out);
int32_t kvdbNumberToFloat(const NumberValue* number, double* out);
