// Timestamps: packing, the split rules, the date and time setters, the text
// writer and picture masks.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "expr/timestamp.h"
#include "tests/expr/date_oracle.h"

namespace {

using date_oracle::day_number;

struct Parts {
    int32_t y = -1, mo = -1, d = -1;
    uint32_t h = 99, mi = 99, s = 99, ms = 9999;
};

int32_t unpack(TimestampValue v, Parts* p)
{
    return kvdbDateTimeUnpackMsec(v, &p->y, &p->mo, &p->d, &p->h, &p->mi, &p->s, &p->ms);
}

TEST(Timestamp, PackGivesDaysSince18991230)
{
    TimestampValue v = 0;
    ASSERT_EQ(kvdbDateTimePack(&v, 1900, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(v, 2.0);
    ASSERT_EQ(kvdbDateTimePack(&v, 2000, 1, 1, 12, 0, 0), 0);
    EXPECT_EQ(v, 36526.5);
    ASSERT_EQ(kvdbDateTimePackMsec(&v, 2000, 1, 1, 12, 0, 0, 250), 0);
    EXPECT_EQ(v, 36526.0 + 43200250 / 86400000.0);
    // Month and day are not range-tested: they pass through the count.
    ASSERT_EQ(kvdbDateTimePack(&v, 2021, 2, 30, 10, 0, 0), 0);
    EXPECT_EQ(v, (day_number(2021, 3, 2) - 72988) + 10 / 24.0);
    v = 5;
    EXPECT_EQ(kvdbDateTimePack(&v, 1899, 12, 31, 0, 0, 0), 4029);
    EXPECT_EQ(kvdbDateTimePack(&v, 117589, 1, 1, 0, 0, 0), 4029);
    EXPECT_EQ(kvdbDateTimePack(&v, 2000, INT32_MAX, 1, 0, 0, 0), 4029);
    EXPECT_EQ(kvdbDateTimePack(&v, 2000, 1, 1, 24, 0, 0), 4034);
    EXPECT_EQ(kvdbDateTimePackMsec(&v, 2000, 1, 1, 0, 0, 0, 1000), 4145);
    EXPECT_EQ(kvdbDateTimePackMsec(&v, 1899, 1, 1, 99, 0, 0, 1000), 4029);   // date first
    EXPECT_EQ(v, 5.0);
    EXPECT_EQ(kvdbDateTimePack(nullptr, 1800, 1, 1, 0, 0, 0), 4007);
}

TEST(Timestamp, SplitRules)
{
    struct Case {
        double value;
        int32_t rc;
        int32_t y, mo, d;
        uint32_t h, mi, s, ms;
    };
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {2.0, 0, 1900, 1, 1, 0, 0, 0, 0},
        {36526.5, 0, 2000, 1, 1, 12, 0, 0, 0},
        {-1.25, 0, 1899, 12, 29, 6, 0, 0, 0},            // absolute fraction
        {0.9999999999, 4034, 0, 0, 0, 0, 0, 0, 0},        // rounds to a whole day
        {1.0 + 0.5 / 86400000.0, 0, 1899, 12, 31, 0, 0, 0, 1},   // half up
        {1.0 + 0.4 / 86400000.0, 0, 1899, 12, 31, 0, 0, 0, 0},
        {36526.0 + 86399999 / 86400000.0, 0, 2000, 1, 1, 23, 59, 59, 999},
        {0.0, 4041, 0, 0, 0, 0, 0, 0, 0},
        {-0.0, 4041, 0, 0, 0, 0, 0, 0, 0},
        {-72987.0, 0, 1700, 3, 1, 0, 0, 0, 0},           // day number 1
        {-72988.0, 4029, 0, 0, 0, 0, 0, 0, 0},           // day number 0
        {42327756.0 - 72988, 0, 117589, 8, 15, 0, 0, 0, 0},
        {42327757.0 - 72988, 4029, 0, 0, 0, 0, 0, 0, 0},
        {kNaN, 4029, 0, 0, 0, 0, 0, 0, 0},
        {kInf, 4029, 0, 0, 0, 0, 0, 0, 0},
        {-kInf, 4029, 0, 0, 0, 0, 0, 0, 0},
        {DBL_MAX, 4029, 0, 0, 0, 0, 0, 0, 0},
        {-DBL_MAX, 4029, 0, 0, 0, 0, 0, 0, 0},
        {static_cast<double>(INT64_MIN), 4029, 0, 0, 0, 0, 0, 0, 0},
        {1e300, 4029, 0, 0, 0, 0, 0, 0, 0},
        {DBL_MIN, 0, 1899, 12, 30, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Parts p;
        ASSERT_EQ(unpack(c.value, &p), c.rc) << c.value;
        if (c.rc != 0) {
            EXPECT_EQ(p.y, -1);   // nothing written on failure
            continue;
        }
        EXPECT_EQ(p.y * 10000 + p.mo * 100 + p.d, c.y * 10000 + c.mo * 100 + c.d) << c.value;
        EXPECT_EQ(p.h * 10000000 + p.mi * 100000 + p.s * 1000 + p.ms,
                  c.h * 10000000 + c.mi * 100000 + c.s * 1000 + c.ms) << c.value;
    }
    // Every part pointer is optional.
    EXPECT_EQ(kvdbDateTimeUnpack(36526.5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(Timestamp, PackAndSplitRoundTrip)
{
    // Milliseconds across days of several centuries come back exactly.
    uint32_t ms = 12345;
    for (int64_t n = day_number(1900, 1, 1); n <= day_number(9999, 12, 31); n += 1009) {
        ms = (ms * 1103515245u + 12345u) % 86400000u;
        int32_t y = 0, mo = 0, d = 0;
        ASSERT_EQ(kvdbDateUnpack(static_cast<DateValue>(n), &y, &mo, &d), 0);
        TimestampValue v = 0;
        ASSERT_EQ(kvdbDateTimePackMsec(&v, y, mo, d, ms / 3600000, ms / 60000 % 60,
                                       ms / 1000 % 60, ms % 1000), 0);
        DateValue date = 0;
        TimeMsValue time = 0;
        ASSERT_EQ(kvdbDateTimeToDate(v, &date), 0);
        ASSERT_EQ(kvdbDateTimeToTimeMsec(v, &time), 0);
        ASSERT_EQ(date, n);
        ASSERT_EQ(time, ms) << n;
        TimeValue seconds = 0;
        ASSERT_EQ(kvdbDateTimeToTime(v, &seconds), 0);
        ASSERT_EQ(seconds, ms / 1000);   // milliseconds dropped, not rounded
    }
}

TEST(Timestamp, ReadersCheckTheValueFirst)
{
    DateValue d = 0;
    TimeValue t = 0;
    TimeMsValue ms = 0;
    EXPECT_EQ(kvdbDateTimeToDate(0.0, nullptr), 4041);
    EXPECT_EQ(kvdbDateTimeToDate(2.0, nullptr), 4007);
    EXPECT_EQ(kvdbDateTimeToTime(0.0, &t), 4041);
    EXPECT_EQ(kvdbDateTimeToTime(2.0, nullptr), 4007);
    EXPECT_EQ(kvdbDateTimeToTimeMsec(0.0, &ms), 4041);
    EXPECT_EQ(kvdbDateTimeToTimeMsec(std::nan(""), &ms), 4029);
    EXPECT_EQ(kvdbDateTimeToDate(0.9999999999, &d), 4034);
}

TEST(Timestamp, SettersKeepTheOtherPart)
{
    TimestampValue v = 0.0;
    ASSERT_EQ(kvdbDateTimeSetDate(&v, static_cast<DateValue>(day_number(2000, 1, 1))), 0);
    EXPECT_EQ(v, 36526.0);   // 0.0 counts as midnight
    ASSERT_EQ(kvdbDateTimePackMsec(&v, 2010, 5, 6, 7, 8, 9, 321), 0);
    ASSERT_EQ(kvdbDateTimeSetDate(&v, static_cast<DateValue>(day_number(2024, 2, 29))), 0);
    Parts p;
    ASSERT_EQ(unpack(v, &p), 0);
    EXPECT_EQ(p.y * 10000 + p.mo * 100 + p.d, 20240229);
    EXPECT_EQ(p.h * 10000000 + p.mi * 100000 + p.s * 1000 + p.ms, 70809321u);
    EXPECT_EQ(kvdbDateTimeSetDate(&v, 0), 4029);
    EXPECT_EQ(kvdbDateTimeSetDate(&v, 1), 4029);    // before 1900
    EXPECT_EQ(kvdbDateTimeSetDate(nullptr, 1), 4007);

    ASSERT_EQ(kvdbDateTimeSetTime(&v, 13 * 3600 + 14 * 60 + 15), 0);
    ASSERT_EQ(unpack(v, &p), 0);
    EXPECT_EQ(p.y * 10000 + p.mo * 100 + p.d, 20240229);
    EXPECT_EQ(p.h * 10000000 + p.mi * 100000 + p.s * 1000 + p.ms, 131415000u);
    ASSERT_EQ(kvdbDateTimeSetTimeMsec(&v, 86399999), 0);
    ASSERT_EQ(unpack(v, &p), 0);
    EXPECT_EQ(p.h * 10000000 + p.mi * 100000 + p.s * 1000 + p.ms, 235959999u);
    EXPECT_EQ(kvdbDateTimeSetTime(&v, 86400), 4034);
    EXPECT_EQ(kvdbDateTimeSetTimeMsec(&v, 86400000), 4034);
    TimestampValue zero = 0.0;
    EXPECT_EQ(kvdbDateTimeSetTime(&zero, 0), 4041);
    EXPECT_EQ(kvdbDateTimeSetTime(nullptr, 0), 4007);
    TimestampValue bad = std::numeric_limits<double>::infinity();
    EXPECT_EQ(kvdbDateTimeSetDate(&bad, 100000), 4029);
}

TEST(Timestamp, TextJoinsDateAndTime)
{
    char text[64];
    ASSERT_EQ(kvdbDateTimeToString(36526.5, 1, 11, text, sizeof text), 0);
    EXPECT_STREQ(text, "01/01/2000 12:00:00.000");
    ASSERT_EQ(kvdbDateTimeToString(36526.5, 1, 2, text, sizeof text), 0);
    EXPECT_STREQ(text, "01/01/2000 12:00 PM");
    ASSERT_EQ(kvdbDateTimeToString(36526.0 + 250 / 86400000.0, 5, 10, text, sizeof text), 0);
    EXPECT_STREQ(text, "20000101  0:00:00.250");
    std::strcpy(text, "untouched");
    EXPECT_EQ(kvdbDateTimeToString(36526.5, 1, 2, text, 19), 4006);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(kvdbDateTimeToString(36526.5, 1, 2, text, 20), 0);
    EXPECT_EQ(kvdbDateTimeToString(0.0, 1, 2, nullptr, 20), 4041);
    EXPECT_EQ(kvdbDateTimeToString(2.0, 1, 2, nullptr, 20), 4007);
    EXPECT_EQ(kvdbDateTimeToString(2.0, 7, 2, text, 64), 4019);
    EXPECT_EQ(kvdbDateTimeToString(2.0, 1, 12, text, 64), 4028);
    EXPECT_EQ(kvdbDateTimeToString(0.9999999999, 1, 2, text, 64), 4034);
    EXPECT_EQ(kvdbDateTimeToString(-DBL_MAX, 1, 2, text, 64), 4029);
}

TEST(Timestamp, TypeChecksAndMeridiem)
{
    for (int32_t code : {INT32_MIN, 0, 1, 6, 7, 11, 12, INT32_MAX}) {
        EXPECT_EQ(kvdbDateTypeCheck(code), code >= 1 && code <= 6 ? 0 : 4019);
        EXPECT_EQ(kvdbTimeTypeCheck(code), code >= 1 && code <= 11 ? 0 : 4019);
    }
    EXPECT_EQ(kvdbDateTimeIsAm("pm"), 0);
    EXPECT_EQ(kvdbDateTimeIsAm("am"), 1);
    struct Case {
        int32_t in, am, out;
    };
    // Unlike the time helper, 13 with PM stays 13.
    for (const Case& c : {Case{12, 1, 0}, Case{11, 1, 11}, Case{1, 0, 13}, Case{12, 0, 12},
                          Case{13, 0, 13}, Case{INT32_MAX, 0, INT32_MAX}}) {
        int32_t h = c.in;
        ASSERT_EQ(kvdbDateTimeHour12To24(&h, c.am), 0);
        EXPECT_EQ(h, c.out) << c.in << ' ' << c.am;
    }
}

TEST(TimestampMask, ReadAndWrite)
{
    TimestampValue v = 0;
    ASSERT_EQ(kvdbMaskToDateTime("2000010112000025", "YYYYMMDDHHNNSSTT", &v, 0), 0);
    EXPECT_EQ(v, 36526.0 + 43200250 / 86400000.0);
    ASSERT_EQ(kvdbMaskToDateTime("2000001", "YYYYEEE", &v, 0), 0);
    EXPECT_EQ(v, 36526.0);
    ASSERT_EQ(kvdbMaskToDateTime("109514", "JJJJJJ", &v, 0), 0);
    EXPECT_EQ(v, 36526.0);
    EXPECT_EQ(kvdbMaskToDateTime("1", "J", &v, -1), 1);
    EXPECT_EQ(kvdbMaskToDateTime("18991231", "YYYYMMDD", &v, 0), 4029);   // before 1900
    EXPECT_EQ(kvdbMaskToDateTime("1700001", "YYYYEEE", &v, 0), 4029);
    EXPECT_EQ(kvdbMaskToDateTime("20000230", "YYYYMMDD", &v, 0), 4030);
    EXPECT_EQ(kvdbMaskToDateTime("2000010124", "YYYYMMDDHH", &v, 0), 4034);
    EXPECT_EQ(kvdbMaskToDateTime("20000101000000999", "YYYYMMDDHHNNSSTTT", &v, 0), 4145);
    EXPECT_EQ(kvdbMaskToDateTime("2000", nullptr, &v, 0), 4028);
    EXPECT_EQ(kvdbMaskToDateTime("20000101", "YYYYMMDD", nullptr, 0), 4007);

    char text[17] = "################";
    ASSERT_EQ(kvdbDateTimeToMask(36526.0 + 43200250 / 86400000.0, "YYYYMMDDHHNNSSTT", text, 0), 0);
    EXPECT_STREQ(text, "2000010112000025");
    std::strcpy(text, "################");
    ASSERT_EQ(kvdbDateTimeToMask(36526.5, "JJJJJJHH", text, 0), 0);   // J fits: time follows
    EXPECT_STREQ(text, "10951412########");
    EXPECT_EQ(kvdbDateTimeToMask(36526.5, "YYYY", text, 0), 4028);
    EXPECT_EQ(kvdbDateTimeToMask(36526.5, "YYMMDDH", text, 0), 4038);
    EXPECT_EQ(kvdbDateTimeToMask(0.0, "YYYY", text, 0), 4041);
    EXPECT_EQ(kvdbDateTimeToMask(std::nan(""), "YYYY", text, 0), 4029);
    EXPECT_EQ(kvdbDateTimeToMask(36526.5, nullptr, text, 0), 4028);
}

} // namespace
