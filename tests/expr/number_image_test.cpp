#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "expr/number.h"
#include "tableapi/codes.h"

namespace {

NumberValue num(const char* text)
{
    NumberValue n{};
    EXPECT_EQ(kvdbStringToNumber(text, &n), 0) << text;
    return n;
}

std::string bytesOf(const NumberValue& n)
{
    std::string s;
    const auto* p = reinterpret_cast<const unsigned char*>(&n);
    for (size_t i = 0; i < sizeof n; ++i)
        s += std::to_string(p[i]) + (i + 1 < sizeof n ? " " : "");
    return s;
}

} // namespace

TEST(NumberImage, ExampleImagesByteForByte)
{
    struct Case {
        const char* text;
        const char* bytes; // length (little-endian), sign/exponent, 16 digits, spare
    };
    const Case cases[] = {
        {"0", "2 0 193 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"1.5", "3 0 193 1 50 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"100", "2 0 194 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"-1.5", "3 0 62 98 50 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"-100", "2 0 61 99 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"0.05", "2 0 192 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"-0", "2 0 193 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"0.000", "2 0 193 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"-0.01", "2 0 63 99 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytesOf(num(c.text)), c.bytes) << c.text;
    NumberValue zero;
    std::memset(&zero, 0xEE, sizeof zero);
    ASSERT_EQ(kvdbNumberZero(&zero), 0);
    EXPECT_EQ(bytesOf(zero), bytesOf(num("0")));
    EXPECT_TRUE(kvdbNumberIsZero(&zero));
    EXPECT_FALSE(kvdbNumberIsZero(nullptr));
}

TEST(NumberImage, OrderOfTheExamples)
{
    const char* ascending[] = {"-100", "-1.5", "-1", "0", "0.05", "1.5", "100"};
    for (size_t i = 0; i < std::size(ascending); ++i)
        for (size_t j = 0; j < std::size(ascending); ++j) {
            const NumberValue a = num(ascending[i]);
            const NumberValue b = num(ascending[j]);
            const int want = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(kvdbNumberCompare(&a, &b), want) << ascending[i] << " vs " << ascending[j];
        }
    // The bytes agree everywhere but between zero (0xC1) and positive
    // numbers below 1 (0xC0 and below): the fixed zero image sorts after them.
    const NumberValue zero = num("0");
    const NumberValue small = num("0.05");
    EXPECT_GT(std::memcmp(&zero.signExponent, &small.signExponent, 17), 0);
    const NumberValue minus = num("-1.5");
    const NumberValue plus = num("1.5");
    EXPECT_LT(std::memcmp(&minus.signExponent, &zero.signExponent, 17), 0);
    EXPECT_LT(std::memcmp(&zero.signExponent, &plus.signExponent, 17), 0);
    EXPECT_EQ(kvdbNumberCompare(nullptr, &zero), 0);
}

TEST(NumberImage, SignRoutinesNormalizeAndNeverMakeNegativeZero)
{
    NumberValue out{};
    const NumberValue zero = num("0");
    ASSERT_EQ(kvdbNumberNegate(&zero, &out), 0);
    EXPECT_EQ(bytesOf(out), bytesOf(zero));
    ASSERT_EQ(kvdbNumberComplement(&zero, &out), 0);
    EXPECT_EQ(bytesOf(out), bytesOf(zero));
    const NumberValue a = num("-123.456");
    ASSERT_EQ(kvdbNumberAbs(&a, &out), 0);
    EXPECT_EQ(bytesOf(out), bytesOf(num("123.456")));
    NumberValue same = a; // output over the input
    ASSERT_EQ(kvdbNumberNegate(&same, &same), 0);
    EXPECT_EQ(bytesOf(same), bytesOf(num("123.456")));
    ASSERT_EQ(kvdbNumberComplement(&same, &same), 0);
    EXPECT_EQ(bytesOf(same), bytesOf(a));
    ASSERT_EQ(kvdbNumberCopy(&out, &a), 0);
    EXPECT_EQ(bytesOf(out), bytesOf(a));
    EXPECT_EQ(kvdbNumberCopy(nullptr, &a), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbNumberAbs(&a, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbNumberZero(nullptr), KVDBRET_NULLARG);
}

TEST(NumberImage, NormalizeRemovesLeadingAndTrailingZeroDigits)
{
    // 0 01 50 00 at x = 2 is 1.5; as a negative, 99 98 49 100 is -1.5.
    NumberValue n{};
    n.length = 5;
    n.signExponent = 192 + 2;
    n.digits[0] = 0;
    n.digits[1] = 1;
    n.digits[2] = 50;
    n.digits[3] = 0;
    ASSERT_EQ(kvdbNumberNormalize(&n), 0);
    EXPECT_EQ(bytesOf(n), bytesOf(num("1.5")));
    NumberValue m{};
    m.length = 5;
    m.signExponent = 63 - 2;
    m.digits[0] = 99;
    m.digits[1] = 98;
    m.digits[2] = 49;
    m.digits[3] = 100;
    ASSERT_EQ(kvdbNumberNormalize(&m), 0);
    EXPECT_EQ(bytesOf(m), bytesOf(num("-1.5")));
    // All digits zero, either sign: the zero image.
    NumberValue z{};
    z.length = 4;
    z.signExponent = 63 - 5;
    z.digits[0] = 99;
    z.digits[1] = 99;
    z.digits[2] = 100;
    ASSERT_EQ(kvdbNumberNormalize(&z), 0);
    EXPECT_EQ(bytesOf(z), bytesOf(num("0")));
    // A leading zero digit at x = -64 would take x below the range.
    NumberValue low{};
    low.length = 3;
    low.signExponent = 192 - 64;
    low.digits[1] = 7;
    EXPECT_EQ(kvdbNumberNormalize(&low), KVDBRET_UNDERFLOW);
    EXPECT_EQ(kvdbNumberNormalize(nullptr), KVDBRET_NULLARG);
}

TEST(NumberImage, ImagesFromOutsideAreCheckedNotTrusted)
{
    // Lengths outside 1..17 and digit bytes out of range, in every routine
    // that reads an image; the garbage after the 16 digits is never read.
    NumberValue bad[5];
    for (NumberValue& b : bad) {
        std::memset(&b, 0x7F, sizeof b);
        b.signExponent = 193;
    }
    bad[0].length = 0;
    bad[1].length = 18;
    bad[2].length = -5;
    bad[3].length = 32767;
    bad[4].length = 3; // digits 127 127: out of range
    const NumberValue one = num("1");
    char text[64];
    int32_t i = 0;
    int32_t f = 0;
    for (NumberValue& b : bad) {
        NumberValue out{};
        int64_t big = 0;
        EXPECT_EQ(kvdbNumberToString(&b, text, sizeof text), KVDBRET_OVERFLOW) << b.length;
        EXPECT_EQ(kvdbNumberDigitCounts(&b, &i, &f), KVDBRET_BADNUMBER);
        NumberValue r = b;
        EXPECT_EQ(kvdbNumberRound(&r, 2), KVDBRET_BADNUMBER);
        EXPECT_EQ(kvdbNumberAdd(&b, &one, &out), KVDBRET_BADNUMBER);
        EXPECT_EQ(kvdbNumberAdd(&one, &b, &out), KVDBRET_BADNUMBER);
        EXPECT_EQ(kvdbNumberMul(&one, &b, &out), KVDBRET_BADNUMBER);
        EXPECT_EQ(kvdbNumberDiv(&b, &one, &out), KVDBRET_BADNUMBER);
        EXPECT_EQ(kvdbNumberNegate(&b, &out), KVDBRET_BADNUMBER);
        EXPECT_EQ(kvdbNumberToBigInt(&b, &big), KVDBRET_BADNUMBER);
        r = b;
        EXPECT_EQ(kvdbNumberNormalize(&r), KVDBRET_BADNUMBER);
        EXPECT_NE(kvdbNumberCompare(&b, &one), 2); // reads only the 17 bytes
    }
}
