// The number texts and double cuts the typed getters and setters share:
// which float formats reach printf, how a formatted text is bounded, and
// where a double cut toward zero leaves its target's range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <sys/resource.h>

#include "support/in_child.h"
#include "tableapi/codes.h"
#include "tableapi/fieldconv.h"

namespace {

TEST(FieldConv, FloatFormatsAreOneFloatingConversion)
{
    struct Row {
        const char* format;
        int32_t code;
    };
    const Row rows[] = {
        {"%g", 0},          {"%.2f", 0},       {"%-+ #012.3E", 0}, {"%F", 0},
        {"x=%e%%", 0},      {"%%%G%%", 0},     {"%s", 4004},       {"%n", 4004},
        {"%d%f", 4004},     {"%f%f", 4004},    {"%*f", 4004},      {"%.*f", 4004},
        {"%lf", 4004},      {"%Lf", 4004},     {"%a", 4004},       {"plain", 4004},
        {"%", 4004},        {"%%", 4004},      {"", 4004},         {"%5", 4004},
    };
    for (const Row& row : rows)
        EXPECT_EQ(kvdbFloatFormatCheck(row.format), row.code) << row.format;
    EXPECT_EQ(kvdbFloatFormatCheck(nullptr), KVDBRET_BADARG);
}

TEST(FieldConv, FormattedTextIsBoundedByItsArea)
{
    char area[144];
    EXPECT_EQ(kvdbFloatFormatText("%.3f", 2.5, area, sizeof area), 0);
    EXPECT_STREQ(area, "2.500");
    EXPECT_EQ(kvdbFloatFormatText("[%g]%%", 1e300, area, sizeof area), 0);
    EXPECT_STREQ(area, "[1e+300]%");
    // 200 characters do not fit 144 bytes; 143 do, 144 do not
    EXPECT_EQ(kvdbFloatFormatText("%200f", 1.0, area, sizeof area), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbFloatFormatText("%143f", 1.0, area, sizeof area), 0);
    EXPECT_EQ(std::string(area).size(), 143u);
    EXPECT_EQ(kvdbFloatFormatText("%144f", 1.0, area, sizeof area), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbFloatFormatText("%s", 1.0, area, sizeof area), KVDBRET_BADARG);
    // a width printf cannot count is a text that does not fit
    EXPECT_EQ(kvdbFloatFormatText("%99999999999f", 1.0, area, sizeof area), KVDBRET_SMALLBUF);
}

// Widths and precisions far beyond the area: a "%g" that still prints a
// short text gives it, the others 4006, each without the printer's work for
// the full count (run in a child held to 1 GiB of address space and a few
// seconds of processor time, which that work would pass many times over).
TEST(FieldConv, HugeWidthsAndPrecisionsStayInsideTheArea)
{
    struct Row {
        const char* format;
        int32_t code;
        const char* text;
    };
    static const Row rows[] = {
        {"%.2000000000g", 0, "1.5"},       {"%.2000000000G%%", 0, "1.5%"},
        {"%.2000000000f", 4006, ""},       {"%.2000000000e", 4006, ""},
        {"%#.2000000000g", 4006, ""},      {"%2000000000g", 4006, ""},
        {"%-2000000000.1f", 4006, ""},
        {"%.800g", 0, "1.5"},              {"%143.1f", 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        const int status = in_child([&] {
            rlimit cpu{4, 4};
            setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
            rlimit space{rlim_t(1) << 30, rlim_t(1) << 30};
            setrlimit(RLIMIT_AS, &space);
#endif
            char area[144];
            const int32_t code = kvdbFloatFormatText(row.format, 1.5, area, sizeof area);
            if (code != row.code)
                return 1;
            if (row.text != nullptr && std::string(area) != row.text)
                return 2;
            return 0;
        });
        EXPECT_EQ(status, 0);
    }
    // the exact expansion of a double needs no more than the bounded precision
    char whole[1200];
    char bounded[1200];
    ASSERT_EQ(std::snprintf(whole, sizeof whole, "%.1100g", 5e-324) < int(sizeof whole), true);
    ASSERT_EQ(kvdbFloatFormatText("%.99999g", 5e-324, bounded, sizeof bounded), 0);
    EXPECT_STREQ(bounded, whole);
}

TEST(FieldConv, ShortestTextAndTextReading)
{
    char area[32];
    EXPECT_EQ(kvdbFloatShortestText(0.29, area, sizeof area), 0);
    EXPECT_STREQ(area, "0.29");
    EXPECT_EQ(kvdbFloatShortestText(2.999, area, sizeof area), 0);
    EXPECT_STREQ(area, "2.999");
    EXPECT_EQ(kvdbFloatShortestText(0.1 + 0.2, area, 4), KVDBRET_SMALLBUF);
    double d = 7;
    EXPECT_EQ(kvdbFloatFromText("  -1.5e2xyz", &d), 0);
    EXPECT_EQ(d, -150.0);
    EXPECT_EQ(kvdbFloatFromText("abc", &d), 0);
    EXPECT_EQ(d, 0.0);
    d = 7;
    EXPECT_EQ(kvdbFloatFromText("1e400", &d), KVDBRET_OVERFLOW);
    EXPECT_EQ(kvdbFloatFromText("-1e400", &d), KVDBRET_OVERFLOW);
    EXPECT_EQ(d, 7.0);
    EXPECT_EQ(kvdbFloatFromText(nullptr, &d), KVDBRET_NULLARG);
}

TEST(FieldConv, CutsTowardZeroInsideTheRangeOnly)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double value;
        int32_t longCode;
        int32_t longValue;
        int32_t wordCode;
        uint32_t wordValue;
    };
    const Row rows[] = {
        {2.9, 0, 2, 0, 2},
        {-2.9, 0, -2, 0, 0xFFFFFFFEu},
        {2147483647.9, 0, 2147483647, 0, 2147483647u},
        {2147483648.0, 4038, 0, 0, 2147483648u},
        {-2147483648.9, 0, -2147483647 - 1, 0, 0x80000000u},
        {-2147483649.0, 4039, 0, 4039, 0},
        {4294967295.5, 4038, 0, 0, 4294967295u},
        {4294967296.0, 4038, 0, 4038, 0},
        {1e300, 4038, 0, 4038, 0},
        {-1e300, 4039, 0, 4039, 0},
        {inf, 4038, 0, 4038, 0},
        {-inf, 4039, 0, 4039, 0},
        {nan, 4042, 0, 4042, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        int32_t l = 11;
        uint32_t w = 11;
        EXPECT_EQ(kvdbFloatCutToLong(row.value, &l), row.longCode);
        EXPECT_EQ(l, row.longCode == 0 ? row.longValue : 11);
        EXPECT_EQ(kvdbFloatCutToWord(row.value, &w), row.wordCode);
        EXPECT_EQ(w, row.wordCode == 0 ? row.wordValue : 11u);
    }
    int64_t b = 0;
    EXPECT_EQ(kvdbFloatCutToRange(9223372036854775808.0, INT64_MIN, INT64_MAX, &b), KVDBRET_OVERFLOW);
    EXPECT_EQ(kvdbFloatCutToRange(-9223372036854775808.0, INT64_MIN, INT64_MAX, &b), 0);
    EXPECT_EQ(b, INT64_MIN);
}

} // namespace
