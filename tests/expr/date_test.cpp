// Day numbers, date checks, getters and the date text writer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "expr/date.h"
#include "tests/expr/date_oracle.h"

namespace {

using date_oracle::day_number;

TEST(DateNumbers, PackAndUnpackMatchTheCivilCountOverTheWholeRange)
{
    // Every valid date from 1700-03-01 to 117588-12-31 packs to its
    // consecutive day count, and every count converts back to its date.
    int64_t expected = 1;
    int64_t failures = 0;
    for (int32_t y = 1700; y <= kvvalue::kLastPackYear; ++y) {
        for (int32_t m = (y == 1700 ? 3 : 1); m <= 12; ++m) {
            const int32_t days = date_oracle::month_days(y, m);
            for (int32_t d = 1; d <= days; ++d, ++expected) {
                ASSERT_EQ(day_number(y, m, d), expected);
                DateValue packed = 0;
                int32_t uy = 0, um = 0, ud = 0;
                if (kvdbDatePack(&packed, y, m, d) != 0 || packed != expected ||
                    kvdbDateUnpack(static_cast<DateValue>(expected), &uy, &um, &ud) != 0 ||
                    uy != y || um != m || ud != d) {
                    if (++failures < 5)
                        ADD_FAILURE() << y << '-' << m << '-' << d << " packed " << packed
                                      << " unpacked " << uy << '-' << um << '-' << ud;
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(expected - 1, 42327529);
    // Past the last packable year the conversion back keeps counting.
    for (int64_t n = expected; n <= kvvalue::kLastDay; ++n) {
        int32_t y = 0, m = 0, d = 0;
        ASSERT_EQ(kvdbDateUnpack(static_cast<DateValue>(n), &y, &m, &d), 0);
        ASSERT_EQ(day_number(y, m, d), n);
    }
}

TEST(DateNumbers, AnchorsAndLimits)
{
    struct Case {
        int32_t y, m, d;
        int32_t rc;
        DateValue number;
    };
    const Case cases[] = {
        {1700, 3, 1, 0, 1},          {1700, 2, 28, 4029, 0},     {1699, 12, 31, 4029, 0},
        {1899, 12, 30, 0, 72988},    {1900, 1, 1, 0, 72990},     {1970, 1, 1, 0, 98557},
        {2000, 1, 1, 0, 109514},     {9999, 12, 31, 0, 3031453}, {117588, 12, 31, 0, 42327529},
        {117589, 1, 1, 4029, 0},     {2900, 2, 28, 0, 438291},
        // 29 February of a common year goes where the count formula puts it.
        {2025, 2, 29, 0, 0},         {1900, 2, 29, 0, 73048},    {2200, 2, 29, 0, 0},
        // Months 13 and 14 are January and February of the next year; day
        // 0 is the day before the first.
        {2024, 13, 1, 0, 0},         {2024, 14, 1, 0, 0},        {2024, 3, 0, 0, 0},
        // Far outside: the 64-bit count leaves the range and is refused.
        {2000, INT32_MAX, 1, 4029, 0}, {2000, INT32_MIN, 1, 4029, 0},
        {2000, 1, INT32_MAX, 4029, 0}, {2000, 1, INT32_MIN, 4029, 0},
        {117588, 12, 1000, 4029, 0}, {1701, 1, -400, 4029, 0},
    };
    const auto expected_number = [](const Case& c) -> DateValue {
        if (c.number != 0 || c.rc != 0)
            return c.number;
        if (c.y == 2025)
            return static_cast<DateValue>(day_number(2025, 3, 1));
        if (c.y == 2200)
            return static_cast<DateValue>(day_number(2200, 2, 28));
        if (c.m == 13)
            return static_cast<DateValue>(day_number(c.y + 1, 1, c.d));
        if (c.m == 14)
            return static_cast<DateValue>(day_number(c.y + 1, 2, c.d));
        return static_cast<DateValue>(day_number(c.y, 2, 29));   // 2024-03-00
    };
    for (const Case& c : cases) {
        DateValue out = 77;
        EXPECT_EQ(kvdbDatePack(&out, c.y, c.m, c.d), c.rc) << c.y << '-' << c.m << '-' << c.d;
        EXPECT_EQ(out, c.rc == 0 ? expected_number(c) : 77) << c.y << '-' << c.m << '-' << c.d;
    }
    EXPECT_EQ(day_number(1900, 2, 28), 73048);
    EXPECT_EQ(kvdbDatePack(nullptr, 2000, 1, 1), 4007);

    int32_t y = 5, m = 6, d = 7;
    EXPECT_EQ(kvdbDateUnpack(0, &y, &m, &d), 4029);
    EXPECT_EQ(kvdbDateUnpack(42327757, &y, &m, &d), 4029);
    EXPECT_EQ(kvdbDateUnpack(UINT32_MAX, &y, &m, &d), 4029);
    EXPECT_EQ(kvdbDateUnpack(1, nullptr, &m, &d), 4007);
    EXPECT_EQ(kvdbDateUnpack(1, &y, &m, nullptr), 4007);
    EXPECT_EQ(y * 10000 + m * 100 + d, 50607);   // nothing written on failure
    ASSERT_EQ(kvdbDateUnpack(42327756, &y, &m, &d), 0);
    EXPECT_EQ(y * 10000 + m * 100 + d, 1175890815);
    ASSERT_EQ(kvdbDateUnpack(438290, &y, &m, &d), 0);
    EXPECT_EQ(y * 10000 + m * 100 + d, 29000227);
}

TEST(DateNumbers, CheckTestsYearMonthDayInThatOrder)
{
    struct Case {
        int32_t y, m, d, rc;
    };
    const Case cases[] = {
        {2000, 2, 29, 0},     {1900, 2, 29, 4030}, {2024, 2, 29, 0},    {2023, 2, 29, 4030},
        {2024, 13, 1, 4031},  {0, 13, 40, 4032},   {117589, 1, 1, 4032}, {1, 1, 1, 0},
        {117588, 12, 31, 0},  {2024, 0, 1, 4031},  {2024, 4, 31, 4030}, {2024, 4, 0, 4030},
        {INT32_MIN, 1, 1, 4032}, {2024, 1, INT32_MAX, 4030},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvdbDateCheck(c.y, c.m, c.d), c.rc) << c.y << '-' << c.m << '-' << c.d;
}

TEST(DateNumbers, GettersAndWeekday)
{
    const DateValue leap_day = static_cast<DateValue>(day_number(2024, 2, 29));
    EXPECT_EQ(kvdbGetDay(leap_day), 29);
    EXPECT_EQ(kvdbGetMonth(leap_day), 2);
    EXPECT_EQ(kvdbGetYear(leap_day), 2024);
    EXPECT_EQ(kvdbIsLeapYear(leap_day), 1);
    EXPECT_EQ(kvdbIsLeapYear(static_cast<DateValue>(day_number(1900, 6, 1))), 0);
    EXPECT_EQ(kvdbIsLeapYear(static_cast<DateValue>(day_number(2000, 6, 1))), 1);
    for (DateValue bad : {DateValue{0}, DateValue{42327757}}) {
        EXPECT_EQ(kvdbGetDay(bad), 0);
        EXPECT_EQ(kvdbGetMonth(bad), 0);
        EXPECT_EQ(kvdbGetYear(bad), 0);
        EXPECT_EQ(kvdbIsLeapYear(bad), 0);
        EXPECT_EQ(kvdbDayOfWeek(bad), -1);
    }
    // Day 1 is a Monday; compare a stretch of days with the C library.
    EXPECT_EQ(kvdbDayOfWeek(1), 1);
    for (int32_t y = 1970; y <= 2037; y += 3) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = 4;
        tm.tm_mday = 17;
        tm.tm_hour = 12;
        ASSERT_NE(timegm(&tm), -1);
        EXPECT_EQ(kvdbDayOfWeek(static_cast<DateValue>(day_number(y, 5, 17))), tm.tm_wday) << y;
    }
    EXPECT_EQ(kvdbIsLeapDay(2024, 2, 29), 1);
    EXPECT_EQ(kvdbIsLeapDay(1900, 2, 29), 0);
    EXPECT_EQ(kvdbIsLeapDay(2024, 2, 28), 0);
    EXPECT_EQ(kvdbIsLeapDay(2024, 3, 29), 0);
}

TEST(DateText, EveryCodeMatchesStrftime)
{
    // Each code's text is the C library's text of the same date, the two-digit
    // year included; days run over 1900 to 2100 and then across the range.
    const char* const formats[7] = {nullptr, "%m/%d/%Y", "%m/%d/%y", "%d/%m/%Y",
                                    "%d/%m/%y", "%Y%m%d", "%y%m%d"};
    const auto check = [&](int64_t number) {
        int32_t y = 0, m = 0, d = 0;
        ASSERT_EQ(kvdbDateUnpack(static_cast<DateValue>(number), &y, &m, &d), 0);
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        for (int code = 1; code <= 6; ++code) {
            char want[64];
            std::strftime(want, sizeof want, formats[code], &tm);
            char got[64];
            ASSERT_EQ(kvdbDateToString(static_cast<DateValue>(number), code, got, sizeof got), 0);
            ASSERT_STREQ(got, want) << "code " << code << " day " << number;
        }
    };
    for (int64_t n = day_number(1900, 1, 1); n <= day_number(2100, 12, 31); ++n)
        check(n);
    for (int64_t n = 1; n <= day_number(9999, 12, 31); n += 997)
        check(n);
}

TEST(DateText, CodesLimitsAndBuffer)
{
    const DateValue d = static_cast<DateValue>(day_number(2039, 6, 1));
    char text[32];
    EXPECT_EQ(kvdbDateToString(d, 2, text, sizeof text), 0);
    EXPECT_STREQ(text, "06/01/39");
    ASSERT_EQ(kvdbDateToString(42327756, 1, text, sizeof text), 0);
    EXPECT_STREQ(text, "08/15/117589");
    ASSERT_EQ(kvdbDateToString(1, 5, text, sizeof text), 0);
    EXPECT_STREQ(text, "17000301");

    std::strcpy(text, "untouched");
    EXPECT_EQ(kvdbDateToString(d, 1, text, 10), 4006);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(kvdbDateToString(d, 1, text, 0), 4006);
    EXPECT_EQ(kvdbDateToString(d, 1, text, -5), 4006);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(kvdbDateToString(d, 1, text, 11), 0);
    EXPECT_STREQ(text, "06/01/2039");
    // Order: null buffer, day number, code.
    EXPECT_EQ(kvdbDateToString(0, 9, nullptr, 32), 4007);
    EXPECT_EQ(kvdbDateToString(0, 9, text, 32), 4029);
    EXPECT_EQ(kvdbDateToString(d, 0, text, 32), 4019);
    EXPECT_EQ(kvdbDateToString(d, 7, text, 32), 4019);
}

} // namespace
