#include <cstring>
#include <utility>

#include "expr/fixed_point.h"
#include "expr/number_parts.h"
#include "tableapi/codes.h"

// Decimal arithmetic. The 16 digits of an operand are worked on as one
// integer mantissa M on the grid of its exponent: value = M x 100^(x - 16),
// M < 100^16 = 10^32, so a mantissa, a sum of two and a remainder times 100
// all fit 128 bits. Products take the digit-by-digit road.

namespace {

constexpr KvWide kPow100(int n)
{
    KvWide v = 1;
    for (int i = 0; i < n; ++i)
        v *= 100;
    return v;
}

constexpr KvWide kGrid = kPow100(kNumberDigits);

KvWide mantissa(const NumberParts& p)
{
    KvWide m = 0;
    for (int i = 0; i < kNumberDigits; ++i)
        m = m * 100 + (i < p.count ? p.digit[i] : 0);
    return p.negative ? -m : m;
}

// The parts of m x 100^(x - 16), |m| < 100^16.
NumberParts fromMantissa(KvWide m, int64_t x)
{
    NumberParts p{m < 0, x, kNumberDigits, {}};
    KvWide magnitude = m < 0 ? -m : m;
    for (int i = kNumberDigits - 1; i >= 0; --i) {
        p.digit[i] = static_cast<uint8_t>(magnitude % 100);
        magnitude /= 100;
    }
    return p;
}

// Division rounding toward minus infinity (d > 0).
KvWide floorDiv(KvWide n, KvWide d)
{
    KvWide q = n / d;
    if (n % d != 0 && n < 0)
        --q;
    return q;
}

int32_t decodeTwo(const NumberValue* a, const NumberValue* b, const NumberValue* out,
                  NumberParts* pa, NumberParts* pb)
{
    if (a == nullptr || b == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    if (const int32_t code = kvNumberDecode(a, pa); code != KVDBRET_OK)
        return code;
    return kvNumberDecode(b, pb);
}

} // namespace

int32_t kvdbNumberAdd(const NumberValue* a, const NumberValue* b, NumberValue* out)
{
    NumberParts pa;
    NumberParts pb;
    if (const int32_t code = decodeTwo(a, b, out, &pa, &pb); code != KVDBRET_OK)
        return code;
    if (pa.count == 0)
        return kvNumberEncode(pb, out);
    if (pb.count == 0)
        return kvNumberEncode(pa, out);
    // The window is the larger exponent's; an operand wholly below it is
    // ignored.
    if (pa.x < pb.x)
        std::swap(pa, pb);
    const int64_t shift = pa.x - pb.x;
    if (shift >= kNumberDigits)
        return kvNumberEncode(pa, out);
    // The shifted operand's digits beyond the window drop toward minus
    // infinity, as the complement form drops them; so does the last digit
    // of a sum that grew a 17th.
    KvWide sum = mantissa(pa) + floorDiv(mantissa(pb), kPow100(static_cast<int>(shift)));
    int64_t x = pa.x;
    if (sum >= kGrid || sum <= -kGrid) {
        sum = floorDiv(sum, 100);
        ++x;
    }
    return kvNumberEncode(fromMantissa(sum, x), out);
}

int32_t kvdbNumberSub(const NumberValue* a, const NumberValue* b, NumberValue* out)
{
    if (a == nullptr || b == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    NumberValue negated;
    if (const int32_t code = kvdbNumberComplement(b, &negated); code != KVDBRET_OK)
        return code;
    return kvdbNumberAdd(a, &negated, out);
}

int32_t kvdbNumberMul(const NumberValue* a, const NumberValue* b, NumberValue* out)
{
    NumberParts pa;
    NumberParts pb;
    if (const int32_t code = decodeTwo(a, b, out, &pa, &pb); code != KVDBRET_OK)
        return code;
    if (pa.count == 0 || pb.count == 0)
        return kvdbNumberZero(out);
    const int64_t x = pa.x + pb.x;
    if (x > kNumberMaxExponent)
        return KVDBRET_OVERFLOW;
    if (x < kNumberMinExponent)
        return KVDBRET_UNDERFLOW;
    // the product has count a + count b digits, the first possibly 0; the
    // encoder drops a leading zero digit as the schoolbook road below does
    const int n = pa.count + pb.count;
    if (n <= 9) {
        // below 100^9 = 10^18 the product is one 64-bit multiplication
        uint64_t ma = 0;
        uint64_t mb = 0;
        for (int i = 0; i < pa.count; ++i)
            ma = ma * 100 + pa.digit[i];
        for (int j = 0; j < pb.count; ++j)
            mb = mb * 100 + pb.digit[j];
        uint64_t p = ma * mb;
        NumberParts result{pa.negative != pb.negative, x, n, {}};
        for (int k = n - 1; k >= 0; --k) {
            result.digit[k] = static_cast<uint8_t>(p % 100);
            p /= 100;
        }
        return kvNumberEncode(result, out);
    }
    // Schoolbook in base 100: product digit k has the weight 100^(x - 1 - k).
    uint32_t product[2 * kNumberDigits];
    product[0] = 0;
    for (int k = 1; k < n; ++k)
        product[k] = 0;
    for (int i = 0; i < pa.count; ++i)
        for (int j = 0; j < pb.count; ++j)
            product[i + j + 1] += static_cast<uint32_t>(pa.digit[i]) * pb.digit[j];
    for (int k = n - 1; k > 0; --k) {
        product[k - 1] += product[k] / 100;
        product[k] %= 100;
    }
    // The 16 most significant product digits, the rest truncated.
    const int top = product[0] == 0 ? 1 : 0;
    NumberParts result{pa.negative != pb.negative, x - top, kNumberDigits, {}};
    const int kept = n - top < kNumberDigits ? n - top : kNumberDigits;
    for (int i = 0; i < kept; ++i)
        result.digit[i] = static_cast<uint8_t>(product[top + i]);
    return kvNumberEncode(result, out);
}

int32_t kvdbNumberDiv(const NumberValue* a, const NumberValue* b, NumberValue* out)
{
    NumberParts pa;
    NumberParts pb;
    if (const int32_t code = decodeTwo(a, b, out, &pa, &pb); code != KVDBRET_OK)
        return code;
    if (pb.count == 0)
        return KVDBRET_DIVBYZERO;
    if (pa.count == 0)
        return kvdbNumberZero(out);
    const int64_t difference = pa.x - pb.x;
    if (difference > kNumberMaxExponent + 1)
        return KVDBRET_OVERFLOW;
    if (difference < kNumberMinExponent)
        return KVDBRET_UNDERFLOW;
    // Both mantissas on the same grid: each quotient digit is below 100
    // because the divisor's first digit is not 0. The remainder is dropped.
    NumberParts result{pa.negative != pb.negative, difference + 1, kNumberDigits, {}};
    pa.negative = pb.negative = false;
    const KvWide divisor = mantissa(pb);
    KvWide remainder = mantissa(pa);
    for (int k = 0; k < kNumberDigits && remainder != 0; ++k) {
        result.digit[k] = static_cast<uint8_t>(remainder / divisor);
        remainder = remainder % divisor * 100;
    }
    return kvNumberEncode(result, out);
}

int32_t kvdbNumberRound(NumberValue* number, int32_t places)
{
    if (number == nullptr)
        return KVDBRET_NULLARG;
    if (places < 0)
        return KVDBRET_BADPRECISION;
    NumberDecimal d;
    if (const int32_t code = kvNumberDecimalOf(number, &d); code != KVDBRET_OK)
        return code;
    if (d.count - d.point <= places)
        return kvdbNumberNormalize(number);
    // Digits up to the places-th decimal stay; the next one decides.
    const int64_t keep = d.point + places;
    if (keep < 0)
        return kvdbNumberZero(number);
    char digits[2 * kNumberDigits + 1];
    std::memcpy(digits + 1, d.digit, static_cast<size_t>(keep));
    digits[0] = '0';
    if (d.digit[keep] >= '5') {
        int64_t i = keep;
        while (digits[i] == '9')
            digits[i--] = '0';
        ++digits[i];
    }
    return kvNumberFromDecimal(d.negative, digits, static_cast<size_t>(keep) + 1, d.point + 1, number);
}
