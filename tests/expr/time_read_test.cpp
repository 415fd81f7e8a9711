// Times of day read from text.
#include <gtest/gtest.h>

#include <string>

#include "expr/time.h"
#include "tests/expr/value_alloc.h"

namespace {

constexpr uint32_t hms(uint32_t h, uint32_t m, uint32_t s)
{
    return (h * 60 + m) * 60 + s;
}

TEST(TimeRead, TextsAndCodes)
{
    const std::string mib_digits(1 << 20, '1');
    const std::string mib_then_time = std::string(1 << 20, 'x') + " 9:05 pm";
    struct Case {
        const char* text;
        int32_t code;
        int32_t rc;       // of kvdbStringToTime
        uint32_t time;
        int32_t rc_ms;    // of kvdbStringToTimeMsec
        uint32_t time_ms;
    };
    const Case cases[] = {
        {" 9:05 pm", 2, 0, hms(21, 5, 0), 0, hms(21, 5, 0) * 1000},
        {"12:00 AM", 2, 0, 0, 0, 0},
        {"12:30 PM", 2, 0, hms(12, 30, 0), 0, hms(12, 30, 0) * 1000},
        {"13:00 PM", 2, 4034, 0, 4034, 0},
        {"10:30 PM", 4, 0, hms(10, 30, 0), 0, hms(10, 30, 0) * 1000},
        {"10.30", 4, 0, hms(10, 30, 0), 0, hms(10, 30, 0) * 1000},
        {"1030", 5, 0, hms(10, 30, 0), 0, hms(10, 30, 0) * 1000},
        {"930", 5, 4033, 0, 4033, 0},
        {"09:05:00 AM", 6, 4028, 0, 4028, 0},
        {"09:05:00 AM", 7, 4028, 0, 4028, 0},
        {"09:05:00", 8, 4028, 0, 4028, 0},
        {"09:05", 9, 4028, 0, 4028, 0},
        {"09:05", 0, 4028, 0, 4028, 0},
        {"09:05", 12, 4028, 0, 4028, 0},
        {"09:05:00 AM", 1, 0, hms(9, 5, 0), 0, hms(9, 5, 0) * 1000},
        {"11:59: pm", 1, 0, hms(23, 59, 0), 0, hms(23, 59, 0) * 1000},
        {"12:30:45.1234", 10, 0, hms(12, 30, 45), 4145, 0},
        {"12:30:45.5", 10, 0, hms(12, 30, 45), 0, hms(12, 30, 45) * 1000 + 5},
        {"12:30:45.500", 11, 0, hms(12, 30, 45), 0, hms(12, 30, 45) * 1000 + 500},
        {"12:30:45", 10, 0, hms(12, 30, 45), 0, hms(12, 30, 45) * 1000},
        {"12:30:", 3, 0, hms(12, 30, 0), 0, hms(12, 30, 0) * 1000},
        {"at 7 : 08 : 09 sharp", 3, 0, hms(7, 8, 9), 0, hms(7, 8, 9) * 1000},
        {"24:00", 4, 4034, 0, 4034, 0},
        {"23:60", 4, 4035, 0, 4035, 0},
        {"23:59:60", 3, 4036, 0, 4036, 0},
        {"99999999999999999999:00", 4, 4034, 0, 4034, 0},
        {"00:99999999999999999999", 4, 4035, 0, 4035, 0},
        {"11:00:00.99999999999999999999", 10, 0, hms(11, 0, 0), 4145, 0},
        {"noon", 4, 4033, 0, 4033, 0},
        {"", 3, 4033, 0, 4033, 0},
        {mib_digits.c_str(), 4, 4033, 0, 4033, 0},
        {mib_digits.c_str(), 5, 4033, 0, 4033, 0},
        {mib_then_time.c_str(), 2, 0, hms(21, 5, 0), 0, hms(21, 5, 0) * 1000},
    };
    for (const Case& c : cases) {
        const std::string shown = std::string(c.text).substr(0, 40);
        TimeValue t = 7;
        EXPECT_EQ(kvdbStringToTime(c.text, c.code, &t), c.rc) << shown << " code " << c.code;
        EXPECT_EQ(t, c.rc == 0 ? c.time : 7) << shown << " code " << c.code;
        TimeMsValue ms = 7;
        EXPECT_EQ(kvdbStringToTimeMsec(c.text, c.code, &ms), c.rc_ms) << shown << " code " << c.code;
        EXPECT_EQ(ms, c.rc_ms == 0 ? c.time_ms : 7) << shown << " code " << c.code;
    }
}

TEST(TimeRead, WrittenTextsReadBack)
{
    // Each readable code reads its own text; the zero-filled codes 6 and 7
    // read as 1 and 2.
    struct Form {
        int write, read;
        uint32_t unit;   // the code keeps whole minutes (60) or seconds (1)
    };
    const Form forms[] = {{1, 1, 1}, {2, 2, 60}, {3, 3, 1}, {4, 4, 60}, {5, 5, 60},
                          {6, 1, 1}, {7, 2, 60}, {8, 3, 1}, {9, 4, 60}, {10, 10, 1},
                          {11, 11, 1}};
    for (uint32_t t = 0; t < 86400; t += 7) {
        const uint32_t ms = t * 1000 + t % 1000;
        for (const Form& f : forms) {
            char text[32];
            ASSERT_EQ(kvdbTimeToStringMsec(ms, f.write, text, sizeof text), 0);
            TimeMsValue back = 0;
            ASSERT_EQ(kvdbStringToTimeMsec(text, f.read, &back), 0) << text;
            const uint32_t want = t / f.unit * f.unit * 1000 + (f.write >= 10 ? t % 1000 : 0);
            ASSERT_EQ(back, want) << text << " code " << f.write;
        }
    }
}

TEST(TimeRead, ErrorOrder)
{
    TimeValue t = 0;
    ExprHostGuard host;
    value_alloc::fail_after(0);
    // Null arguments come before the matcher, the matcher before the code.
    EXPECT_EQ(kvdbStringToTime(nullptr, 1, &t), 4007);
    EXPECT_EQ(kvdbStringToTime("12:00", 4, nullptr), 4007);
    EXPECT_EQ(kvdbStringToTime("12:00", 6, &t), 4001);
    EXPECT_EQ(kvdbStringToTimeMsec("12:00", 4, &t), 4001);
}

} // namespace
