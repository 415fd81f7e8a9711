// Dates read from text.
#include <gtest/gtest.h>

#include <string>

#include "expr/date.h"
#include "expr/date_parts.h"
#include "tests/expr/date_oracle.h"
#include "tests/expr/value_alloc.h"

namespace {

using date_oracle::day_number;

TEST(DateRead, WrittenTextsReadBack)
{
    char text[32];
    const auto round_trip = [&](int64_t n, int code) {
        ASSERT_EQ(kvdbDateToString(static_cast<DateValue>(n), code, text, sizeof text), 0);
        DateValue back = 0;
        ASSERT_EQ(kvdbStringToDate(text, code, &back), 0) << text << " code " << code;
        ASSERT_EQ(back, n) << text << " code " << code;
    };
    // Two-digit years cover 1940 to 2039; code 5 every day to 9999.
    for (int64_t n = day_number(1940, 1, 1); n <= day_number(2039, 12, 31); ++n) {
        for (int code : {2, 4, 6})
            round_trip(n, code);
    }
    for (int64_t n = 1; n <= day_number(9999, 12, 31); ++n)
        round_trip(n, 5);
    for (int64_t n = 1; n <= kvvalue::kLastDay; n += 101) {
        int32_t y = 0, m = 0, d = 0;
        ASSERT_EQ(kvdbDateUnpack(static_cast<DateValue>(n), &y, &m, &d), 0);
        if (y > kvvalue::kLastPackYear)
            break;
        round_trip(n, 1);
        round_trip(n, 3);
    }
    // A date of 1939 written with two digits reads back as 2039.
    ASSERT_EQ(kvdbDateToString(static_cast<DateValue>(day_number(1939, 6, 1)), 2, text, 32), 0);
    DateValue back = 0;
    ASSERT_EQ(kvdbStringToDate(text, 2, &back), 0);
    EXPECT_EQ(back, day_number(2039, 6, 1));
}

TEST(DateRead, TextsAndCodes)
{
    const std::string mib_digits(1 << 20, '7');
    const std::string mib_blanks = std::string(1 << 20, ' ') + "12/31/2020";
    const std::string mib_noise = std::string(1 << 20, 'x') + "02/29/2024 ";
    struct Case {
        const char* text;
        int32_t code;
        int32_t rc;
        int64_t number;
    };
    const Case cases[] = {
        {"due 12/31/2020 noon", 1, 0, day_number(2020, 12, 31)},
        {"12-31-2020", 1, 0, day_number(2020, 12, 31)},
        {" 1. 2.2020", 1, 0, day_number(2020, 1, 2)},
        {"31/12/2020", 3, 0, day_number(2020, 12, 31)},
        {"01/02/1999", 2, 0, day_number(1999, 1, 2)},     // 100 and more stays
        {"01/02/99", 2, 0, day_number(1999, 1, 2)},
        {"01/02/39", 4, 0, day_number(2039, 2, 1)},
        {"01/02/99", 1, 4029, 0},                         // the year 99: before day 1
        {"20240229", 5, 0, day_number(2024, 2, 29)},
        {"240229", 6, 0, day_number(2024, 2, 29)},
        {"2024229", 5, 4029, 0},
        {"2024/02/29", 5, 4029, 0},                       // only "2024" matches
        {"02/29/2000", 1, 0, day_number(2000, 2, 29)},
        {"02/29/1900", 1, 4030, 0},
        {"19000229", 5, 4030, 0},
        {"13/01/2020", 1, 4031, 0},
        {"00/01/2020", 1, 4031, 0},
        {"01/00/2020", 1, 4030, 0},
        {"01/01/0", 1, 4032, 0},
        {"13/40/0", 1, 4032, 0},                          // year, month, day in order
        {"01/01/117589", 1, 4032, 0},
        {"02/28/1700", 1, 4029, 0},
        {"99999999999999999999/01/2020", 1, 4031, 0},     // saturated, not wrapped
        {"01/01/99999999999999999999", 1, 4032, 0},
        {"4294967297/01/2020", 1, 4031, 0},
        {"no date", 1, 4029, 0},
        {"12/31", 1, 4029, 0},
        {"", 5, 4029, 0},
        {"12/31/2020", 0, 4019, 0},                       // a code is checked after a match
        {"12/31/2020", 7, 4019, 0},
        {"no date", 7, 4029, 0},
        {mib_digits.c_str(), 1, 4029, 0},
        {mib_digits.c_str(), 5, 4029, 0},
        {mib_blanks.c_str(), 1, 0, day_number(2020, 12, 31)},
        {mib_noise.c_str(), 1, 0, day_number(2024, 2, 29)},
    };
    for (const Case& c : cases) {
        DateValue out = 5;
        EXPECT_EQ(kvdbStringToDate(c.text, c.code, &out), c.rc)
            << std::string(c.text).substr(0, 40) << " code " << c.code;
        EXPECT_EQ(out, c.rc == 0 ? c.number : 5) << std::string(c.text).substr(0, 40);
    }
}

TEST(DateRead, ErrorOrderWithFailingMemory)
{
    DateValue out = 0;
    EXPECT_EQ(kvdbStringToDate(nullptr, 1, &out), 4007);
    EXPECT_EQ(kvdbStringToDate("12/31/2020", 1, nullptr), 4007);
    {
        // No matcher: 4001 before any other test, a null text included.
        ExprHostGuard host;
        value_alloc::fail_after(0);
        EXPECT_EQ(kvdbStringToDate(nullptr, 1, &out), 4001);
        EXPECT_EQ(kvdbStringToDate("12/31/2020", 1, &out), 4001);
    }
    {
        // The matcher is made but the pattern cannot be compiled: 4028.
        kvValueReaderForget();
        ExprHostGuard host;
        value_alloc::fail_after(1);
        EXPECT_EQ(kvdbStringToDate("12/31/2020", 1, &out), 4028);
    }
    kvValueReaderForget();
    EXPECT_EQ(kvdbStringToDate("12/31/2020", 1, &out), 0);
    EXPECT_EQ(out, day_number(2020, 12, 31));
}

} // namespace
