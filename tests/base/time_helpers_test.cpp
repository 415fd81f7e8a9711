#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/helpers_time.h"
#include "platform/seam.h"
#include "support/scoped_zone.h"

// Texts worked out by hand for the instants around the two summer-time
// changes, a year's end and a leap day.
TEST(TimeHelpers, LocalTextsAcrossSummerTimeAndYearEnds)
{
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        time_t t;
        const char* text;
        const char* stamp;
        int dst;
    } cases[] = {
        {1774745999, "Sun Mar 29 01:59:59 2026\n", "20260329-015959", 0},
        {1774746000, "Sun Mar 29 03:00:00 2026\n", "20260329-030000", 1},
        {1792889999, "Sun Oct 25 02:59:59 2026\n", "20261025-025959", 1},
        {1792890000, "Sun Oct 25 02:00:00 2026\n", "20261025-020000", 0},
        {1798757999, "Thu Dec 31 23:59:59 2026\n", "20261231-235959", 0},
        {1798758000, "Fri Jan  1 00:00:00 2027\n", "20270101-000000", 0},
        {1835393400, "Tue Feb 29 00:30:00 2028\n", "20280229-003000", 0},
    };
    for (const Case& c : cases) {
        char text[kAscTimeBytes];
        EXPECT_STREQ(kvTimeText(c.t, text), c.text) << c.t;
        EXPECT_STREQ(text, c.text) << c.t;
        char stamp[16];
        EXPECT_STREQ(kvTimeStampText(c.t, stamp, '-'), c.stamp) << c.t;
        struct tm mine = {};
        ASSERT_NE(kvLocalTime(&c.t, &mine), nullptr);
        EXPECT_EQ(mine.tm_isdst, c.dst) << c.t;
        EXPECT_STREQ(kvAscTimeCopy(&mine, nullptr), c.text) << c.t;
    }
}

// The 100-ns count since 1601 and its two words, from a clock injected
// through the seam: 2000-01-01 is 145731 days after 1601-01-01.
TEST(TimeHelpers, PreciseSystemTimeCountsFrom1601)
{
    SeamGuard guard;
    static const uint64_t kFixed = 0x0123456789ABCDEFULL;
    plat().base.precise_time = [](uint64_t* out) {
        *out = kFixed;
        return true;
    };
    KvFileTime ft{};
    kvPreciseSystemTime(&ft);
    EXPECT_EQ(ft.high, 0x01234567u);
    EXPECT_EQ(ft.low, 0x89ABCDEFu);

    // Without the precise clock the seconds clock is used.
    plat().base.precise_time = [](uint64_t*) { return false; };
    struct Case {
        time_t seconds;
        uint32_t high;
        uint32_t low;
    } cases[] = {
        {0, 0x019DB1DEu, 0xD53E8000u},            // 116444736000000000
        {946684800, 0x01BF53EBu, 0x256D4000u},    // 145731 * 864000000000
    };
    for (const Case& c : cases) {
        static time_t now;
        now = c.seconds;
        plat().base.now = [] { return now; };
        ft = {};
        kvPreciseSystemTime(&ft);
        EXPECT_EQ(ft.high, c.high) << c.seconds;
        EXPECT_EQ(ft.low, c.low) << c.seconds;
    }
}
