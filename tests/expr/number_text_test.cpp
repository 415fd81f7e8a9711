#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "expr/number.h"
#include "tableapi/codes.h"
#include "number_support.h"

namespace {

int32_t readCode(const std::string& text)
{
    NumberValue n{};
    return kvdbStringToNumber(text.c_str(), &n);
}

std::string printed(const std::string& text, int32_t size)
{
    const NumberValue n = numberOf(text);
    std::string buffer(256, '#');
    EXPECT_EQ(kvdbNumberToString(&n, buffer.data(), size), 0) << text;
    return size > 0 ? std::string(buffer.c_str()) : buffer.substr(0, 4);
}

} // namespace

TEST(NumberText, ReadingAndItsRefusals)
{
    struct Case {
        std::string text;
        std::string value; // printed back; empty when refused
        int32_t code;
    };
    const Case cases[] = {
        {"12345678901234567890123456789012345", "1234567890123456789012345678901" + std::string(4, '0'), 0},
        {"  +1.5", "1.5", 0},
        {"-0.05", "-0.05", 0},
        {"-0", "0", 0},
        {"0.000", "0", 0},
        {".5", "0.5", 0},
        {"7.", "7", 0},
        {"", "0", 0},
        {"1.5e3", "1500", 0},              // the exponent after the letter is applied
        {"2E-3", "0.002", 0},
        {"1.5e", "1.5", 0},
        {"12a", "", KVDBRET_BADNUMBER},
        {"1.5 ", "", KVDBRET_BADNUMBER},
        {"1.2.3", "", KVDBRET_BADNUMBER},  // more than one point
        {"--1", "", KVDBRET_BADNUMBER},
        {std::string(128, '1'), "", KVDBRET_BADNUMBER},
        {std::string(127, '1'), "", KVDBRET_OVERFLOW},
        {std::string(124, '1'), std::string(32, '1') + std::string(92, '0'), 0},
        // Leading zeros take no precision: 31 significant digits behind them.
        {"0." + std::string(40, '0') + "1234567890123456789012345678901234",
         "0." + std::string(40, '0') + "12345678901234567890123456789012", 0},
        {std::string(60, '0') + "1.5", "1.5", 0},
        {"1E123", "1" + std::string(123, '0'), 0},
        {"1E125", "<refused>", 0},  // x = 63: read, but its text is refused
        {"1E126", "", KVDBRET_OVERFLOW},
        {"1E-130", "0." + std::string(129, '0') + "1", 0},
        {"1E-131", "", KVDBRET_UNDERFLOW},
        {"0E99999999999999999999", "0", 0},  // exponents saturate
        {"1E99999999999999999999", "", KVDBRET_OVERFLOW},
        {"1E-99999999999999999999", "", KVDBRET_UNDERFLOW},
    };
    for (const Case& c : cases) {
        NumberValue n{};
        const int32_t code = kvdbStringToNumber(c.text.c_str(), &n);
        EXPECT_EQ(code, c.code) << c.text;
        if (code == 0 && c.code == 0) {
            EXPECT_EQ(textOf(n), c.value) << c.text;
        }
    }
    // 1 MiB texts: refused after 128 characters, or read with a huge exponent.
    EXPECT_EQ(readCode(std::string(1 << 20, '5')), KVDBRET_BADNUMBER);
    EXPECT_EQ(readCode("1e" + std::string(1 << 20, '9')), KVDBRET_OVERFLOW);
    EXPECT_EQ(readCode("1e-" + std::string(1 << 20, '9')), KVDBRET_UNDERFLOW);
    NumberValue n{};
    EXPECT_EQ(kvdbStringToNumber(nullptr, &n), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbStringToNumber("1", nullptr), KVDBRET_NULLARG);
}

TEST(NumberText, FromDigitsCountsAndExponentSuffix)
{
    NumberValue n{};
    // The suffix belongs to the fraction count; an odd exponent moves the
    // point one digit right.
    ASSERT_EQ(kvdbNumberFromDigits("1.25E+01", 0, 1, 6, 0, &n), 0);
    EXPECT_EQ(textOf(n), "12.5");
    ASSERT_EQ(kvdbNumberFromDigits("1.25E+01", 1, 1, 6, 0, &n), 0);
    EXPECT_EQ(textOf(n), "-12.5");
    // A text without a point: the counts split it; the base is added.
    ASSERT_EQ(kvdbNumberFromDigits("12345", 0, 3, 2, 0, &n), 0);
    EXPECT_EQ(textOf(n), "123.45");
    ASSERT_EQ(kvdbNumberFromDigits("15", 0, 2, 0, -3, &n), 0);
    EXPECT_EQ(textOf(n), "0.015");
    ASSERT_EQ(kvdbNumberFromDigits("000", 1, 3, 0, 0, &n), 0);
    EXPECT_TRUE(sameImage(n, numberOf("0"))) << "no negative zero";
    // Counts larger than the text stop at its end.
    ASSERT_EQ(kvdbNumberFromDigits("42", 0, 1000000, 1000000, 0, &n), 0);
    EXPECT_EQ(textOf(n), "42");
    EXPECT_EQ(kvdbNumberFromDigits("1E2147483647", 0, 1, 11, 2147483647, &n), KVDBRET_OVERFLOW);
    EXPECT_EQ(kvdbNumberFromDigits("1E-2147483647", 0, 1, 12, -2147483647 - 1, &n), KVDBRET_UNDERFLOW);
    EXPECT_EQ(kvdbNumberFromDigits(nullptr, 0, 1, 0, 0, &n), KVDBRET_NULLARG);
}

TEST(NumberText, PlainAsterisksAndScientificForms)
{
    struct Case {
        std::string text;
        int32_t size;
        std::string want;
    };
    const Case cases[] = {
        // The plain form takes one byte beyond its terminating zero.
        {"0", 3, "0"},
        {"0", 2, "*"},
        {"1.5", 5, "1.5"},
        {"-0.05", 7, "-0.05"},
        {"-0.05", 6, "*****"},
        {"100", 5, "100"},
        {"123456789012345678901234567890.12", 40, "123456789012345678901234567890.12"},
        {"12345.678", 10, "1.234E+04"},
        {"12345.678", 8, "*******"},
        {"12345.678", 1, ""},
        {"0.0000000123", 10, "1.23E-08"},
        {"-1234567890.5", 10, "-1.23E+09"},
        {"1.23456789012345", 10, "1.2345678"},
        {"123456789012345678901234567890" + std::string(90, '0'), 20, "1.234567890123E+119"},
        {"1" + std::string(120, '0'), 9, "1.E+120"},
        {"-1E-128", 9, "-1.E-128"},
        {"-0.000000000123", 9, "-1.2E-10"},
        {"9999999", 9, "9999999"},
        {"99999999", 9, "9.99E+07"},
        {"123456789", 11, "123456789"},
        {"123456789", 10, "1.234E+08"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printed(c.text, c.size), c.want) << c.text << " in " << c.size;
    EXPECT_EQ(printed("5", 0), "####") << "size 0 writes nothing";
    EXPECT_EQ(printed("5", -7), "####");
    // The scientific text reads back as the number it shortens.
    const NumberValue big = numberOf("-123456789012345678901234567890" + std::string(60, '0'));
    char text[24];
    ASSERT_EQ(kvdbNumberToString(&big, text, sizeof text), 0);
    EXPECT_STREQ(text, "-1.2345678901234567E+89");
    EXPECT_EQ(textOf(numberOf(text)), "-12345678901234567" + std::string(73, '0'));
}

TEST(NumberText, ExponentBytesTheTextRefuses)
{
    // Low 7 bits of the sign/exponent byte above 126: x = 63 positive and
    // x = -64 negative.
    const NumberValue top = numberOf("1E125");
    ASSERT_EQ(top.signExponent, 255);
    char text[200];
    EXPECT_EQ(kvdbNumberToString(&top, text, sizeof text), KVDBRET_OVERFLOW);
    const NumberValue bottom = numberOf("-1E-129");
    ASSERT_EQ(bottom.signExponent, 127);
    EXPECT_EQ(kvdbNumberToString(&bottom, text, sizeof text), KVDBRET_OVERFLOW);
    EXPECT_EQ(kvdbNumberToString(nullptr, text, sizeof text), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbNumberToString(&top, nullptr, 10), KVDBRET_NULLARG);
}

TEST(NumberText, DigitCounts)
{
    struct Case {
        const char* text;
        int32_t integer, fraction;
    };
    const Case cases[] = {{"0", 0, 0},      {"0.05", 0, 2},     {"100", 3, 0},    {"-123.45", 3, 2},
                          {"1.5", 1, 1},    {"1E-130", 0, 130}, {"1E125", 126, 0}, {"12.3456", 2, 4}};
    for (const Case& c : cases) {
        const NumberValue n = numberOf(c.text);
        int32_t i = -1;
        int32_t f = -1;
        ASSERT_EQ(kvdbNumberDigitCounts(&n, &i, &f), 0) << c.text;
        EXPECT_EQ(i, c.integer) << c.text;
        EXPECT_EQ(f, c.fraction) << c.text;
    }
    int32_t i = 0;
    EXPECT_EQ(kvdbNumberDigitCounts(nullptr, &i, &i), KVDBRET_NULLARG);
}
