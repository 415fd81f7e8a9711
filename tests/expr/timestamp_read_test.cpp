// Timestamps read from text, and the check of a mask's letter order.
#include <gtest/gtest.h>

#include <string>

#include "expr/timestamp.h"
#include "tests/expr/date_oracle.h"
#include "tests/expr/value_alloc.h"

namespace {

using date_oracle::day_number;

double stamp(int64_t y, int64_t m, int64_t d, int64_t ms)
{
    return static_cast<double>(day_number(y, m, d) - 72988) + ms / 86400000.0;
}

TEST(TimestampRead, DateAndTimeThenDateThenTime)
{
    const std::string mib = std::string(1 << 20, '5') + " 01/01/2000";
    struct Case {
        const char* text;
        int32_t date_code, time_code;
        int32_t rc;
        double value;
    };
    const Case cases[] = {
        {"01/01/2000 12:00:00.250", 1, 10, 0, stamp(2000, 1, 1, 43200250)},
        {"01/01/2000 12:00:00.5", 1, 11, 0, stamp(2000, 1, 1, 43200005)},
        {"01/01/2000", 1, 10, 0, stamp(2000, 1, 1, 0)},
        {"12:00 PM", 1, 2, 4029, 0},                        // a time alone: year 0
        {"01/01/2000 13:00 PM", 1, 2, 0, stamp(2000, 1, 1, 13 * 3600000)},
        {"01/01/2000 12:00 AM", 1, 2, 0, stamp(2000, 1, 1, 0)},
        {"01/01/2000 11:00 pm", 1, 7, 0, stamp(2000, 1, 1, 23 * 3600000)},
        {"02/30/2021 10:00", 1, 4, 0, stamp(2021, 3, 2, 10 * 3600000)},
        {"30/02/2021 10:00", 3, 9, 0, stamp(2021, 3, 2, 10 * 3600000)},
        {"01/13/2021 10:00", 3, 4, 0, stamp(2022, 1, 1, 10 * 3600000)},  // month 13: next year
        {"12/31/99 23:59:59", 2, 3, 0, stamp(1999, 12, 31, 86399000)},
        {"31/12/39 23:59:59", 4, 8, 0, stamp(2039, 12, 31, 86399000)},
        {"20240229 1230", 5, 5, 0, stamp(2024, 2, 29, 45000000)},
        {"240229  9:05:07 AM", 6, 1, 0, stamp(2024, 2, 29, 32707000)},
        {"20240229 123", 5, 5, 4033, 0},                    // code 5 wants four digits
        {"2024022 1230", 5, 5, 4029, 0},
        {"on 01/01/2000  7:08 here", 1, 4, 0, stamp(2000, 1, 1, 25680000)},
        {"01/01/2000 25:00", 1, 4, 4034, 0},
        {"01/01/2000 10:60", 1, 4, 4035, 0},
        {"01/01/2000 10:00:00.1000", 1, 10, 4145, 0},
        {"01/01/1899 10:00", 1, 4, 4029, 0},
        {"01/01/2000 99999999999999999999:00", 1, 4, 4034, 0},
        {"hello", 1, 4, 4028, 0},
        {"", 1, 4, 4028, 0},
        {"01/01/2000", 0, 4, 4019, 0},
        {"01/01/2000", 1, 12, 4019, 0},
        {mib.c_str(), 1, 4, 0, stamp(2000, 1, 1, 0)},
    };
    for (const Case& c : cases) {
        TimestampValue out = -7;
        const std::string shown = std::string(c.text).substr(0, 40);
        EXPECT_EQ(kvdbStringToDateTime(c.text, &out, c.date_code, c.time_code), c.rc)
            << shown << " codes " << c.date_code << '/' << c.time_code;
        EXPECT_EQ(out, c.rc == 0 ? c.value : -7.0) << shown;
    }
}

TEST(TimestampRead, WrittenTextsReadBack)
{
    // Whole minutes in years 1940..2039, so every date and time code keeps them.
    uint32_t seed = 99;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int64_t n = day_number(1940, 1, 1) + seed % 36524;
        const uint32_t minutes = (seed >> 8) % 1440;
        const double value = static_cast<double>(n - 72988) + minutes * 60000 / 86400000.0;
        for (int date_code = 1; date_code <= 6; ++date_code) {
            for (int time_code = 1; time_code <= 11; ++time_code) {
                char text[64];
                ASSERT_EQ(kvdbDateTimeToString(value, date_code, time_code, text, sizeof text), 0);
                TimestampValue back = 0;
                ASSERT_EQ(kvdbStringToDateTime(text, &back, date_code, time_code), 0) << text;
                ASSERT_EQ(back, value) << text << " codes " << date_code << '/' << time_code;
            }
        }
    }
}

TEST(TimestampRead, ErrorOrder)
{
    TimestampValue out = 0;
    EXPECT_EQ(kvdbStringToDateTime(nullptr, &out, 1, 1), 4007);
    EXPECT_EQ(kvdbStringToDateTime("01/01/2000", nullptr, 1, 1), 4007);
    EXPECT_EQ(kvdbStringToDateTime(nullptr, &out, 0, 0), 4007);
    ExprHostGuard host;
    value_alloc::fail_after(0);
    EXPECT_EQ(kvdbStringToDateTime(nullptr, &out, 0, 0), 4001);
}

TEST(MaskCheck, LetterOrders)
{
    struct Case {
        const char* mask;
        int32_t valid;
    };
    const Case cases[] = {
        {"YYYYMMDDHHNNSS", 1}, {"jjjj", 1},       {"", 1},          {"yyyyMMdd", 1},
        {"YYYYEEEHHNN", 1},    {"HHNNSSTT", 1},   {"J", 1},         {"YYYY-MM-DD", 0},
        {"DDMMYYYY", 0},       {"JJYY", 0},       {"YYMMEE", 0},    {"YYYYMMDDY", 0},
        {"X", 0},              {"MMDDJJ", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvdbIsValidMask(c.mask), c.valid) << '"' << c.mask << '"';
    EXPECT_EQ(kvdbIsValidMask(nullptr), 0);
    const std::string long_mask = std::string(1 << 20, 'Y') + std::string(1 << 20, 't');
    EXPECT_EQ(kvdbIsValidMask(long_mask.c_str()), 1);
    ExprHostGuard host;
    value_alloc::fail_after(0);
    EXPECT_EQ(kvdbIsValidMask("YYYY"), 0);
}

} // namespace
