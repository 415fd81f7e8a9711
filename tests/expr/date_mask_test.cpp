// Picture masks: the field reader and writer and the date forms.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "expr/date.h"
#include "tests/expr/date_oracle.h"

namespace {

using date_oracle::day_number;

TEST(MaskField, ReadsTheFirstRunOfItsLetter)
{
    struct Case {
        const char* text;
        const char* mask;
        char letter;
        int32_t value;
    };
    const Case cases[] = {
        {"20240229", "YYYYMMDD", 'Y', 2024},
        {"20240229", "YYYYMMDD", 'D', 29},
        {"2024", "YYYYMMDD", 'M', 0},           // the run starts where the text ends
        {"202", "YYYYMMDD", 'M', -1},           // the text ends before the run
        {"202402", "YYYYMMDD", 'M', 2},
        {"2024023", "YYYYMMDD", 'D', 3},        // fewer characters where the text ends
        {"20240229", "YYYY", 'M', -1},          // the mask ends first
        {"12 34", "MM DD", 'D', 34},
        {" -7xx", "DDDD", 'D', -7},             // blanks, sign, digits, then stop
        {"ab12", "MMMM", 'M', 0},               // not numeric
        {"1234", "MMYY", 'Y', 34},
        {"11223344", "MMDDMMDD", 'M', 11},      // only the first run counts
        {"99999999999999999999", "YYYYYYYYYYYYYYYYYYYY", 'Y', INT32_MAX},
        {"-99999999999999999999", "YYYYYYYYYYYYYYYYYYYYY", 'Y', INT32_MIN},
        {"2147483648", "YYYYYYYYYY", 'Y', INT32_MAX},
        {"-2147483648", "YYYYYYYYYYY", 'Y', INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvdbMaskField(c.text, c.mask, c.letter), c.value) << c.text << ' ' << c.mask;
    EXPECT_EQ(kvdbMaskField(nullptr, "YY", 'Y'), -1);
    EXPECT_EQ(kvdbMaskField("12", nullptr, 'Y'), -1);
    // A digit run of 1 MiB saturates instead of overflowing.
    const std::string digits(1 << 20, '9');
    const std::string mask(1 << 20, 'Y');
    EXPECT_EQ(kvdbMaskField(digits.c_str(), mask.c_str(), 'Y'), INT32_MAX);
}

TEST(MaskField, PutWritesTheLastDigitsOverTheRun)
{
    struct Case {
        int32_t value;
        const char* mask;
        char letter;
        int32_t lost;
        const char* text;   // the text after writing into "##########"
    };
    const Case cases[] = {
        {2024, "YYYYMMDD", 'Y', 0, "2024######"},
        {2024, "YYMMDD", 'Y', 2, "24########"},
        {7, "YYMMDD", 'M', 0, "##07######"},
        {2024, "Y", 'Y', 3, "4#########"},
        {-5, "DDD", 'D', 0, "005#######"},        // the sign falls outside the run
        {-123, "DDD", 'D', 1, "123#######"},
        {5, "YYYY", 'M', -1, "##########"},
        {INT32_MIN, "JJJJJJJJJJ", 'J', 1, "2147483648"},
    };
    for (const Case& c : cases) {
        char text[11] = "##########";
        EXPECT_EQ(kvdbMaskFieldPut(c.value, text, c.mask, c.letter), c.lost) << c.value << ' ' << c.mask;
        EXPECT_STREQ(text, c.text) << c.value << ' ' << c.mask;
    }
    char text[4] = "###";
    EXPECT_EQ(kvdbMaskFieldPut(1, nullptr, "J", 'J'), -1);
    EXPECT_EQ(kvdbMaskFieldPut(1, text, nullptr, 'J'), -1);
    // A run longer than 15 places is zero-filled over its whole width, within
    // the text's own bytes (an ASan build catches any read before the text).
    const std::string mask(40, 'J');
    std::string wide(40, '#');
    EXPECT_EQ(kvdbMaskFieldPut(123, wide.data(), mask.c_str(), 'J'), 0);
    EXPECT_EQ(wide, std::string(37, '0') + "123");
    EXPECT_EQ(kvdbMaskFieldPut(-42, wide.data(), mask.c_str(), 'J'), 0);
    EXPECT_EQ(wide, "-" + std::string(37, '0') + "42");
    const std::string huge_mask(1 << 20, 'J');
    std::string huge(1 << 20, '#');
    EXPECT_EQ(kvdbMaskFieldPut(INT32_MAX, huge.data(), huge_mask.c_str(), 'J'), 0);
    EXPECT_EQ(huge.substr(huge.size() - 11), "02147483647");
    EXPECT_EQ(huge.find_first_not_of('0'), huge.size() - 10);
}

TEST(DateMask, ReadsDayCountsYearDaysAndCalendarDates)
{
    struct Case {
        const char* text;
        const char* mask;
        int32_t base;
        int32_t rc;
        int64_t number;
    };
    const Case cases[] = {
        {"36219", "JJJJJ", -1, 0, 1},                       // 1700-03-01 with base -1
        {"1", "J", -1, 1, 0},                               // before day 1: reported as 1
        {"36218", "JJJJJ", -1, 1, 0},
        {"100", "JJJ", 1000, 0, 1100},
        {"0", "J", 0, 1, 0},                                // day number 0
        {"42327757", "JJJJJJJJ", 0, 1, 0},                  // beyond the last day
        {"42327756", "JJJJJJJJ", 0, 1, 0},                  // converts back, fails the check
        {"2147483647", "JJJJJJJJJJ", INT32_MAX, 1, 0},      // no overflow in j + base
        {"20240229", "YYYYMMDD", 0, 0, day_number(2024, 2, 29)},
        {"240229", "YYMMDD", 0, 0, day_number(2024, 2, 29)},
        {"390601", "YYMMDD", 0, 0, day_number(2039, 6, 1)},
        {"400601", "YYMMDD", 0, 0, day_number(1940, 6, 1)},
        {"19000229", "YYYYMMDD", 0, 4030, 0},
        {"20241301", "YYYYMMDD", 0, 4031, 0},
        {"20240001", "YYYYMMDD", 0, 4028, 0},               // M and D must be at least 1
        {"0229", "MMDD", 0, 4028, 0},                       // Y required
        {"2024060", "YYYYEEE", 0, 0, day_number(2024, 2, 29)},
        {"2023366", "YYYYEEE", 0, 0, day_number(2024, 1, 1)},  // runs into the next year
        {"1700001", "YYYYEEE", 0, 4029, 0},
        {"2024000", "YYYYEEE", 0, 4028, 0},                 // E of 0: M and D wanted
        {"999999999999", "YYYYYYYYYYYY", 0, 4028, 0},
        {"99999999990101", "YYYYYYYYYYMMDD", 0, 4032, 0},   // saturated year
        {"2024999999999999", "YYYYEEEEEEEEEEEE", 0, 4029, 0},
        {"17000228", "YYYYMMDD", 0, 4029, 0},               // valid, before day 1
    };
    for (const Case& c : cases) {
        DateValue out = 9;
        EXPECT_EQ(kvdbMaskToDate(c.text, c.mask, &out, c.base), c.rc) << c.text << ' ' << c.mask;
        EXPECT_EQ(out, c.rc == 0 ? c.number : 9) << c.text << ' ' << c.mask;
    }
    DateValue out = 0;
    EXPECT_EQ(kvdbMaskToDate("2024", nullptr, &out, 0), 4028);
    EXPECT_EQ(kvdbMaskToDate("20240101", "YYYYMMDD", nullptr, 0), 4007);
    EXPECT_EQ(kvdbMaskToDate(nullptr, "YYYYMMDD", &out, 0), 4028);
}

TEST(DateMask, WritesTheFieldsThatFit)
{
    const DateValue d = static_cast<DateValue>(day_number(2024, 3, 5));
    ASSERT_EQ(d, 118344u);
    struct Case {
        const char* mask;
        int32_t base;
        int32_t rc;
        const char* text;
    };
    const Case cases[] = {
        {"YYMMDD", 0, 0, "240305##"},
        {"YYYYMMDD", 0, 0, "20240305"},
        {"YY", 0, 0, "24######"},
        {"YYYY", 0, 4028, "2024####"},
        {"Y", 0, 4038, "4#######"},
        {"YYYYEEE", 0, 0, "2024065#"},
        {"JJJJJJJJ", 0, 0, "00118344"},
        {"JJJJJJJJ", 118344, 0, "00000000"},
        {"JJYYYYMM", 0, 4038, "44202403"},    // J lost digits, then no D run
        {"JJ", 0, 4038, "44######"},
        {"MMDD", 0, 4028, "########"},
        {"", 0, 4028, "########"},
    };
    for (const Case& c : cases) {
        char text[9] = "########";
        EXPECT_EQ(kvdbDateToMask(d, c.mask, text, c.base), c.rc) << c.mask;
        EXPECT_STREQ(text, c.text) << c.mask;
    }
    char text[9] = "########";
    EXPECT_EQ(kvdbDateToMask(d, nullptr, text, 0), 4028);
    EXPECT_EQ(kvdbDateToMask(0, "YYYY", text, 0), 4029);
    // The J count is taken in 64 bits: no overflow with an extreme base.
    std::string wide(24, '#');
    const std::string mask(24, 'J');
    EXPECT_EQ(kvdbDateToMask(1, mask.c_str(), wide.data(), INT32_MIN), 0);
    EXPECT_EQ(wide, std::string(14, '0') + "2147483649");
    // Written masks read back to the same day.
    for (int64_t n = 1; n <= day_number(9999, 12, 31); n += 7919) {
        char out[9] = "";
        ASSERT_EQ(kvdbDateToMask(static_cast<DateValue>(n), "YYYYMMDD", out, 0), 0);
        DateValue back = 0;
        ASSERT_EQ(kvdbMaskToDate(out, "YYYYMMDD", &back, 0), 0) << out;
        EXPECT_EQ(back, n);
    }
}

} // namespace
