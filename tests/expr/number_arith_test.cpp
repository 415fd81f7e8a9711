#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "expr/number.h"
#include "tableapi/codes.h"
#include "number_support.h"

namespace {

using Op = int32_t (*)(const NumberValue*, const NumberValue*, NumberValue*);

struct Case {
    Op op;
    std::string a, b;
    int32_t code;
    std::string want; // a text of the result when the code is 0
};

void runCases(const Case* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        const NumberValue a = numberOf(c.a);
        const NumberValue b = numberOf(c.b);
        NumberValue out{};
        EXPECT_EQ(c.op(&a, &b, &out), c.code) << c.a << " , " << c.b;
        // Byte for byte, so also in normal form.
        if (c.code == 0) {
            EXPECT_TRUE(sameImage(out, numberOf(c.want))) << c.a << " , " << c.b << " = " << textOf(out);
        }
    }
}

const std::string kLong = "123456789012345678901234567890.12"; // 16 digit bytes

} // namespace

TEST(NumberArithmetic, AdditionAndItsWindow)
{
    const Case cases[] = {
        {kvdbNumberAdd, "99", "1", 0, "100"},
        {kvdbNumberAdd, "-99", "-1", 0, "-100"},
        {kvdbNumberAdd, "1", "-1", 0, "0"},
        {kvdbNumberAdd, "-0.056", "1", 0, "0.944"},
        {kvdbNumberAdd, "-0.056", kLong, 0, "123456789012345678901234567890.06"},
        {kvdbNumberAdd, "0.056", kLong, 0, "123456789012345678901234567890.17"},
        {kvdbNumberAdd, kLong, "0.056", 0, "123456789012345678901234567890.17"},
        // 16 or more exponents below: ignored, also when negative.
        {kvdbNumberAdd, "1", "-1E-40", 0, "1"},
        {kvdbNumberAdd, "1", "-1E-30", 0, "0.999999999999999999999999999999"},
        // A 17th digit from the carry drops toward minus infinity.
        {kvdbNumberAdd, "99999999999999999999999999999999", "1", 0, "1E32"},
        {kvdbNumberAdd, "99999999999999999999999999999999", "3", 0, "1E32"},
        {kvdbNumberAdd, "-99999999999999999999999999999999", "-3", 0, "-100000000000000000000000000000100"},
        {kvdbNumberAdd, "-99999999999999999999999999999999", "-1", 0, "-100000000000000000000000000000000"},
        {kvdbNumberAdd, "0", "-2.5", 0, "-2.5"},
        {kvdbNumberAdd, "-2.5", "0", 0, "-2.5"},
        {kvdbNumberSub, "1", "1", 0, "0"},
        {kvdbNumberSub, "0", "5", 0, "-5"},
        {kvdbNumberSub, "1", "0.056", 0, "0.944"},
        {kvdbNumberSub, kLong, "0.056", 0, "123456789012345678901234567890.06"},
        // Exponent beyond 63: the carry to exactly 100, a carry from
        // exponents 63 and 62, complemented negatives, subtraction.
        {kvdbNumberAdd, "99E124", "1E124", KVDBRET_OVERFLOW, ""},
        {kvdbNumberAdd, "9999E122", "1E122", KVDBRET_OVERFLOW, ""},
        {kvdbNumberAdd, "-99E124", "-1E124", KVDBRET_OVERFLOW, ""},
        {kvdbNumberAdd, "-9999E122", "-1E122", KVDBRET_OVERFLOW, ""},
        {kvdbNumberSub, "99E124", "-1E124", KVDBRET_OVERFLOW, ""},
        {kvdbNumberAdd, "98E124", "1E124", 0, "99E124"},  // x = 63 still fits
        {kvdbNumberAdd, "99E124", "-1E124", 0, "98E124"},
        // Cancelling below exponent -64.
        {kvdbNumberAdd, "1.5E-130", "-1E-130", KVDBRET_UNDERFLOW, ""},
    };
    runCases(cases, std::size(cases));
}

TEST(NumberArithmetic, MultiplicationAndDivision)
{
    const Case cases[] = {
        {kvdbNumberMul, "-1.5", "2", 0, "-3"},
        {kvdbNumberMul, "-1.5", "-1.5", 0, "2.25"},
        {kvdbNumberMul, "0", "-7", 0, "0"},
        {kvdbNumberMul, "-7", "0", 0, "0"},
        // 16 significant product digits, truncated.
        {kvdbNumberMul, "1234567890123456789012345678901.2", "3", 0, "3703703670370370367037037036703"},
        {kvdbNumberMul, "99999999999999999999999999999999", "99999999999999999999999999999999", 0,
         "99999999999999999999999999999998E32"},
        {kvdbNumberMul, "1E62", "1E62", KVDBRET_OVERFLOW, ""},  // xa + xb = 64, tested before the top digit
        {kvdbNumberMul, "1E61", "1E62", 0, "1E123"},
        {kvdbNumberMul, "1E-66", "1E-66", KVDBRET_UNDERFLOW, ""},
        {kvdbNumberMul, "1E-63", "1E-64", 0, "1E-127"},
        {kvdbNumberDiv, "1", "3", 0, "0.333333333333333333333333333333"},
        {kvdbNumberDiv, "2", "3", 0, "0.666666666666666666666666666666"},
        {kvdbNumberDiv, "1", "4", 0, "0.25"},
        {kvdbNumberDiv, "-1", "4", 0, "-0.25"},
        {kvdbNumberDiv, "-10", "-4", 0, "2.5"},
        {kvdbNumberDiv, "4", "2", 0, "2"},
        {kvdbNumberDiv, "10", "3", 0, "3.333333333333333333333333333333"},
        {kvdbNumberDiv, "0", "3", 0, "0"},
        {kvdbNumberDiv, "1", "0", KVDBRET_DIVBYZERO, ""},
        {kvdbNumberDiv, "0", "0", KVDBRET_DIVBYZERO, ""},
        // The result's exponent: xa - xb of 63 fits when the first quotient
        // digit is 0; above it, and at 64, it does not.
        {kvdbNumberDiv, "1E124", "0.5", 0, "2E124"},
        {kvdbNumberDiv, "99E124", "0.5", KVDBRET_OVERFLOW, ""},
        {kvdbNumberDiv, "1E124", "0.0001", KVDBRET_OVERFLOW, ""},
        {kvdbNumberDiv, "-1E124", "0.0099", KVDBRET_OVERFLOW, ""},
        {kvdbNumberDiv, "1E-128", "100", KVDBRET_UNDERFLOW, ""},
        {kvdbNumberDiv, "1E-128", "1", 0, "1E-128"},
    };
    runCases(cases, std::size(cases));
    // The output may be an operand.
    NumberValue a = numberOf("7");
    const NumberValue b = numberOf("-2");
    ASSERT_EQ(kvdbNumberDiv(&a, &b, &a), 0);
    EXPECT_EQ(textOf(a), "-3.5");
    ASSERT_EQ(kvdbNumberMul(&a, &a, &a), 0);
    EXPECT_EQ(textOf(a), "12.25");
    ASSERT_EQ(kvdbNumberSub(&a, &a, &a), 0);
    EXPECT_TRUE(sameImage(a, numberOf("0")));
    EXPECT_EQ(kvdbNumberAdd(nullptr, &b, &a), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbNumberDiv(&b, &b, nullptr), KVDBRET_NULLARG);
}

TEST(NumberArithmetic, RoundingHalfAwayFromZero)
{
    struct RoundCase {
        std::string text;
        int32_t places;
        int32_t code;
        std::string want;
    };
    const RoundCase cases[] = {
        {"2.345", 2, 0, "2.35"},   {"-2.345", 2, 0, "-2.35"}, {"2.344", 2, 0, "2.34"},
        {"2.345", 3, 0, "2.345"},  {"2.345", 99, 0, "2.345"}, {"2.5", 0, 0, "3"},
        {"-2.5", 0, 0, "-3"},      {"0.004", 2, 0, "0"},      {"-0.004", 2, 0, "0"},
        {"0.005", 2, 0, "0.01"},   {"9.995", 2, 0, "10"},     {"-99.96", 1, 0, "-100"},
        {"0.0004", 0, 0, "0"},     {"123.456", 1, 0, "123.5"}, {"0", 3, 0, "0"},
        {"0.999999999999999999999999999999", 29, 0, "1"},
        {"1.5", -1, KVDBRET_BADPRECISION, ""},
    };
    for (const RoundCase& c : cases) {
        NumberValue n = numberOf(c.text);
        EXPECT_EQ(kvdbNumberRound(&n, c.places), c.code) << c.text << " @" << c.places;
        if (c.code == 0) {
            EXPECT_EQ(textOf(n), c.want) << c.text << " @" << c.places;
            EXPECT_TRUE(sameImage(n, numberOf(c.want))) << c.text << " @" << c.places;
        }
    }
    EXPECT_EQ(kvdbNumberRound(nullptr, 1), KVDBRET_NULLARG);
}

TEST(NumberArithmetic, ByteOrderMatchesCompareOnRandomPairs)
{
    // Random normalized numbers over the whole exponent range, zero among
    // them; the bytes order them as the compare routine does, except zero
    // against positive numbers below 1, and the compare routine agrees with
    // the sign of the difference.
    std::mt19937_64 rng(20261216);
    auto randomNumber = [&]() {
        if (rng() % 16 == 0)
            return numberOf("0");
        const int digits = 1 + static_cast<int>(rng() % 31);
        std::string text = (rng() % 2 ? "-" : "") + std::to_string(1 + rng() % 9);
        for (int i = 1; i < digits; ++i)
            text += static_cast<char>('0' + rng() % 10);
        const int x = static_cast<int>(rng() % 126) - 63;
        text += "E" + std::to_string(2 * x - digits - static_cast<int>(rng() % 2));
        return numberOf(text);
    };
    int exceptions = 0;
    for (int i = 0; i < 100000; ++i) {
        const NumberValue a = randomNumber();
        const NumberValue b = rng() % 8 == 0 ? a : randomNumber();
        const int byValue = kvdbNumberCompare(&a, &b);
        const int bytes = std::memcmp(&a.signExponent, &b.signExponent, 17);
        const int byBytes = bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
        const bool zeroAndSmall = (kvdbNumberIsZero(&a) && b.signExponent >= 128 && b.signExponent <= 192) ||
                                  (kvdbNumberIsZero(&b) && a.signExponent >= 128 && a.signExponent <= 192);
        if (zeroAndSmall && byValue != 0) {
            ++exceptions;
            EXPECT_EQ(byBytes, -byValue);
        } else {
            ASSERT_EQ(byBytes, byValue) << textOf(a) << " vs " << textOf(b);
        }
        NumberValue difference{};
        if (kvdbNumberSub(&a, &b, &difference) == 0) {
            const NumberValue zero = numberOf("0");
            ASSERT_EQ(kvdbNumberCompare(&difference, &zero), byValue) << textOf(a) << " vs " << textOf(b);
        }
    }
    EXPECT_GT(exceptions, 0);
}
