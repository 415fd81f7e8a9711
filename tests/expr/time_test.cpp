// Time-of-day values: packing, parts, texts against the C library, the
// 12-hour helpers and picture masks.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "expr/time.h"

namespace {

TEST(TimeValues, PackUnpackAndChecks)
{
    struct Case {
        uint32_t h, m, s, ms;
        int32_t rc;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},        {23, 59, 59, 999, 0},  {24, 0, 0, 0, 4034},
        {23, 60, 0, 0, 4035},   {23, 59, 60, 0, 4036}, {23, 59, 59, 1000, 4145},
        {24, 60, 60, 1000, 4034}, {0, 60, 60, 1000, 4035}, {0, 0, 60, 1000, 4036},
        {UINT32_MAX, 0, 0, 0, 4034},
    };
    for (const Case& c : cases) {
        TimeMsValue ms = 7;
        EXPECT_EQ(kvdbTimePackMsec(&ms, c.h, c.m, c.s, c.ms), c.rc);
        EXPECT_EQ(kvdbTimeCheckMsec(c.h, c.m, c.s, c.ms), c.rc);
        const int32_t seconds_rc = c.rc == 4145 ? 0 : c.rc;
        EXPECT_EQ(kvdbTimeCheck(c.h, c.m, c.s), seconds_rc);
        TimeValue t = 7;
        EXPECT_EQ(kvdbTimePack(&t, c.h, c.m, c.s), seconds_rc);
        if (c.rc == 0) {
            EXPECT_EQ(ms, ((c.h * 60 + c.m) * 60 + c.s) * 1000 + c.ms);
            EXPECT_EQ(t, (c.h * 60 + c.m) * 60 + c.s);
        } else {
            EXPECT_EQ(ms, 7u);
        }
    }
    EXPECT_EQ(kvdbTimePack(nullptr, 24, 0, 0), 4007);
    EXPECT_EQ(kvdbTimePackMsec(nullptr, 24, 0, 0, 0), 4007);

    uint32_t h = 0, m = 0, s = 0, ms = 0;
    ASSERT_EQ(kvdbTimeUnpack(86399, &h, &m, &s), 0);
    EXPECT_EQ(h * 10000 + m * 100 + s, 235959u);
    EXPECT_EQ(kvdbTimeUnpack(86400, &h, &m, &s), 4034);
    EXPECT_EQ(kvdbTimeUnpack(45296, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(kvdbTimeUnpackMsec(86399999, &h, &m, &s, &ms), 0);
    EXPECT_EQ(ms, 999u);
    EXPECT_EQ(kvdbTimeUnpackMsec(86400000, &h, &m, &s, &ms), 4034);
    EXPECT_EQ(kvdbGetHour(86399), 23);
    EXPECT_EQ(kvdbGetMinute(86399), 59);
    EXPECT_EQ(kvdbGetSecond(86399), 59);
    EXPECT_EQ(kvdbGetHour(86400), -1);
    EXPECT_EQ(kvdbGetMinute(86400), -1);
    EXPECT_EQ(kvdbGetSecond(UINT32_MAX), -1);
}

// The C library's format of each code (codes 10 and 11 add milliseconds).
const char* const kStrftime[12] = {nullptr,     "%l:%M:%S %p", "%l:%M %p", "%k:%M:%S",
                                   "%k:%M",     "%H%M",        "%I:%M:%S %p", "%I:%M %p",
                                   "%H:%M:%S",  "%H:%M",       "%k:%M:%S", "%H:%M:%S"};

TEST(TimeText, EverySecondOfTheDayMatchesStrftime)
{
    for (uint32_t t = 0; t < 86400; ++t) {
        std::tm tm{};
        tm.tm_hour = static_cast<int>(t / 3600);
        tm.tm_min = static_cast<int>(t / 60 % 60);
        tm.tm_sec = static_cast<int>(t % 60);
        const uint32_t ms_part = t % 1000;
        for (int code = 1; code <= 11; ++code) {
            char want[64];
            std::strftime(want, sizeof want, kStrftime[code], &tm);
            std::string want_ms = want;
            if (code >= 10) {
                char tail[8];
                std::snprintf(tail, sizeof tail, ".%03u", ms_part);
                want_ms += tail;
                std::strcat(want, ".000");
            }
            char got[64];
            ASSERT_EQ(kvdbTimeToString(t, code, got, sizeof got), 0);
            ASSERT_STREQ(got, want) << "code " << code << " second " << t;
            ASSERT_EQ(kvdbTimeToStringMsec(t * 1000 + ms_part, code, got, sizeof got), 0);
            ASSERT_EQ(got, want_ms) << "code " << code << " second " << t;
        }
    }
}

TEST(TimeText, ErrorsInOrderAndBuffer)
{
    char text[32];
    EXPECT_EQ(kvdbTimeToString(86400, 0, nullptr, 32), 4007);
    EXPECT_EQ(kvdbTimeToString(86400, 0, text, 32), 4034);
    EXPECT_EQ(kvdbTimeToStringMsec(86400000, 1, text, 32), 4034);
    EXPECT_EQ(kvdbTimeToString(0, 0, text, 32), 4028);
    EXPECT_EQ(kvdbTimeToString(0, 12, text, 32), 4028);
    std::strcpy(text, "untouched");
    EXPECT_EQ(kvdbTimeToString(9 * 3600 + 300, 6, text, 11), 4006);
    EXPECT_STREQ(text, "untouched");
    ASSERT_EQ(kvdbTimeToString(9 * 3600 + 300, 6, text, 12), 0);
    EXPECT_STREQ(text, "09:05:00 AM");
    ASSERT_EQ(kvdbTimeToString(9 * 3600 + 300, 3, text, 32), 0);
    EXPECT_STREQ(text, " 9:05:00");
    ASSERT_EQ(kvdbTimeToString(0, 1, text, 32), 0);
    EXPECT_STREQ(text, "12:00:00 AM");
    ASSERT_EQ(kvdbTimeToString(12 * 3600 + 300, 1, text, 32), 0);
    EXPECT_STREQ(text, "12:05:00 PM");
    ASSERT_EQ(kvdbTimeToStringEx(45296789, 11, text, 32, 1), 0);
    EXPECT_STREQ(text, "12:34:56.789");
}

TEST(TimeClock, TwelveHourHelpers)
{
    struct Case {
        int32_t in;
        int32_t am;
        int32_t out;
    };
    // 12 to 24: AM makes 12 into 0; otherwise every hour but 12 gains 12.
    for (const Case& c : {Case{12, 1, 0}, Case{9, 1, 9}, Case{12, 0, 12}, Case{1, 0, 13},
                          Case{13, 0, 25}, Case{INT32_MAX, 0, INT32_MAX}}) {
        int32_t h = c.in;
        EXPECT_EQ(kvdbHour12To24(&h, c.am), 0);
        EXPECT_EQ(h, c.out) << c.in << ' ' << c.am;
    }
    for (int32_t hour = 0; hour < 24; ++hour) {
        int32_t h = hour, am = -1;
        ASSERT_EQ(kvdbHour24To12(&h, &am), 0);
        EXPECT_EQ(h, hour % 12 == 0 ? 12 : hour % 12);
        EXPECT_EQ(am, hour < 12 ? 1 : 0);
        int32_t back = h;
        ASSERT_EQ(kvdbHour12To24(&back, am), 0);
        EXPECT_EQ(back, hour);
    }
    EXPECT_EQ(kvdbHour12To24(nullptr, 1), 4007);
    EXPECT_EQ(kvdbTimeIsAm("PM"), 0);
    EXPECT_EQ(kvdbTimeIsAm("pM"), 0);
    EXPECT_EQ(kvdbTimeIsAm("AM"), 1);
    EXPECT_EQ(kvdbTimeIsAm("PMX"), 1);
    EXPECT_EQ(kvdbTimeIsAm(nullptr), 1);
}

TEST(TimeMask, ReadAndWrite)
{
    TimeValue t = 0;
    EXPECT_EQ(kvdbMaskToTime("123456", "HHNNSS", &t), 0);
    EXPECT_EQ(t, 12u * 3600 + 34 * 60 + 56);
    EXPECT_EQ(kvdbMaskToTime("1234", "HHNN", &t), 0);   // a missing run counts 0
    EXPECT_EQ(t, 12u * 3600 + 34 * 60);
    EXPECT_EQ(kvdbMaskToTime("-5", "HH", &t), 0);       // so does a negative value
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(kvdbMaskToTime("246060", "HHNNSS", &t), 4034);
    EXPECT_EQ(kvdbMaskToTime("236060", "HHNNSS", &t), 4035);
    EXPECT_EQ(kvdbMaskToTime("235960", "HHNNSS", &t), 4036);
    EXPECT_EQ(kvdbMaskToTime("99999999999999999999", "HHHHHHHHHHHHHHHHHHHH", &t), 4034);
    EXPECT_EQ(kvdbMaskToTime("24", "HH", nullptr), 4034);   // null out after the checks
    EXPECT_EQ(kvdbMaskToTime("23", "HH", nullptr), 4007);
    EXPECT_EQ(kvdbMaskToTime("23", nullptr, &t), 4028);

    TimeMsValue ms = 0;
    EXPECT_EQ(kvdbMaskToTimeMsec("12345678", "HHNNSSTT", &ms), 0);
    EXPECT_EQ(ms, (12u * 3600 + 34 * 60 + 56) * 1000 + 780);
    EXPECT_EQ(kvdbMaskToTimeMsec("123456100", "HHNNSSTTT", &ms), 4145);
    EXPECT_EQ(kvdbMaskToTimeMsec("126056100", "HHNNSSTTT", &ms), 4035);   // seconds-side first
    EXPECT_EQ(kvdbMaskToTimeMsec("1234562147483647", "HHNNSSTTTTTTTTTT", &ms), 4145);

    char out[16];
    std::strcpy(out, "..............");
    EXPECT_EQ(kvdbTimeToMask(12 * 3600 + 34 * 60 + 56, "HH:NN:SS.TT", out), 0);
    EXPECT_EQ(std::string(out, 12), "12.34.56.00.");   // only the runs are written
    EXPECT_EQ(kvdbTimeToMask(86400, "HH", out), 4034);
    EXPECT_EQ(kvdbTimeToMask(0, nullptr, out), 4028);
    EXPECT_EQ(kvdbTimeToMask(12 * 3600, "H", out), 4038);     // hour 12 in one place
    std::strcpy(out, "..............");
    EXPECT_EQ(kvdbTimeMsecToMask(45296789, "HHNNSSTT", out), 0);
    EXPECT_EQ(std::string(out, 8), "12345678");
    EXPECT_EQ(kvdbTimeMsecToMask(45296789, "HHNNSST", out), 4038);
    EXPECT_EQ(kvdbTimeToMask(45296, "HHNNSST", out), 0);        // T lost digits of 0: none
}

} // namespace
