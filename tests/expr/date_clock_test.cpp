// The clocks on a fixed time and the session's default formats with a fake
// session, through the host and platform seams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "expr/host.h"
#include "expr/timestamp.h"
#include "platform/seam.h"
#include "tests/expr/date_oracle.h"
#include "support/scoped_zone.h"

namespace {

using date_oracle::day_number;

// 2024-02-29 22:30:15 UTC.
constexpr int64_t kFixedSeconds = 1709245815;
constexpr int32_t kFixedNanos = 987654321;

int32_t fixed_clock(kvdbTimeValue* out)
{
    out->seconds = kFixedSeconds;
    out->nanoseconds = kFixedNanos;
    return 0;
}

TEST(Clocks, LocalTimeOfAFixedInstant)
{
    SeamGuard seam;
    ExprHostGuard host;
    ScopedZone zone("XYZ-3");   // UTC+3: the local date is already 1 March
    plat().base.now = [] { return static_cast<time_t>(kFixedSeconds); };
    exprHost().current_time = fixed_clock;

    DateValue today = 0;
    ASSERT_EQ(kvdbDateToday(&today), 0);
    EXPECT_EQ(today, day_number(2024, 3, 1));
    TimeValue now = 0;
    ASSERT_EQ(kvdbTimeNow(&now), 0);
    EXPECT_EQ(now, 1u * 3600 + 30 * 60 + 15);
    TimestampValue stamp = 0;
    ASSERT_EQ(kvdbDateTimeNow(&stamp), 0);
    EXPECT_EQ(stamp, (day_number(2024, 3, 1) - 72988) + 5415000 / 86400000.0);
    ASSERT_EQ(kvdbDateTimeNowMsec(&stamp), 0);
    EXPECT_EQ(stamp, (day_number(2024, 3, 1) - 72988) + 5415987 / 86400000.0);
    int64_t micro = 0;
    ASSERT_EQ(kvdbNowMicroseconds(&micro), 0);
    EXPECT_EQ(micro, kFixedSeconds * 1000000 + 987654);

    EXPECT_EQ(kvdbDateToday(nullptr), 4007);
    EXPECT_EQ(kvdbTimeNow(nullptr), 4007);
    EXPECT_EQ(kvdbDateTimeNow(nullptr), 4007);
    EXPECT_EQ(kvdbDateTimeNowMsec(nullptr), 4007);
    EXPECT_EQ(kvdbNowMicroseconds(nullptr), 4007);
}

TEST(Clocks, LocalTimeThatCannotBeFormed)
{
    SeamGuard seam;
    ExprHostGuard host;
    plat().base.local_time = [](time_t, struct tm*) { return false; };
    exprHost().current_time = fixed_clock;
    DateValue today = 7;
    TimeValue now = 7;
    TimestampValue stamp = 7;
    EXPECT_EQ(kvdbDateToday(&today), 4033);
    EXPECT_EQ(kvdbTimeNow(&now), 4033);
    EXPECT_EQ(kvdbDateTimeNow(&stamp), 4033);
    EXPECT_EQ(kvdbDateTimeNowMsec(&stamp), 4033);
    EXPECT_EQ(today + now, 14u);
    EXPECT_EQ(stamp, 7.0);
    // An extreme clock saturates instead of overflowing.
    exprHost().current_time = [](kvdbTimeValue* out) {
        out->seconds = INT64_MAX;
        out->nanoseconds = 999999999;
        return 0;
    };
    int64_t micro = 0;
    ASSERT_EQ(kvdbNowMicroseconds(&micro), 0);
    EXPECT_EQ(micro, INT64_MAX);
    exprHost().current_time = [](kvdbTimeValue* out) {
        out->seconds = INT64_MIN;
        out->nanoseconds = 0;
        return 0;
    };
    ASSERT_EQ(kvdbNowMicroseconds(&micro), 0);
    EXPECT_EQ(micro, INT64_MIN);
    // The local-time conversion of such an instant fails cleanly.
    plat().base.local_time = plat_defaults().base.local_time;
    EXPECT_EQ(kvdbDateTimeNowMsec(&stamp), 4033);
}

kvdbSession g_session;

TEST(SessionDefaults, ReadAndSetThroughTheSession)
{
    int handle = 0;
    // Without a session (the interim table interface has none).
    EXPECT_EQ(kvdbGetDefDateType(&handle), 0);
    EXPECT_EQ(kvdbGetDefTimeType(&handle), 0);
    EXPECT_EQ(kvdbSetDefDateType(&handle, 2), 4003);
    EXPECT_EQ(kvdbSetDefTimeType(&handle, 3), 4003);

    ExprHostGuard host;
    g_session = {KVDB_KIND_SESSION, kvdbDefaultDateFormat, kvdbDefaultTimeFormat};
    exprHost().get_session = [](void* h) { return h != nullptr ? &g_session : nullptr; };
    EXPECT_EQ(kvdbGetDefDateType(&handle), 1);
    EXPECT_EQ(kvdbGetDefTimeType(&handle), 2);
    EXPECT_EQ(kvdbSetDefDateType(&handle, 6), 0);
    EXPECT_EQ(kvdbSetDefDateType(&handle, 7), 4028);
    EXPECT_EQ(kvdbSetDefDateType(&handle, 0), 4028);
    EXPECT_EQ(kvdbGetDefDateType(&handle), 6);   // unchanged by the refusals
    EXPECT_EQ(kvdbSetDefTimeType(&handle, 11), 0);
    EXPECT_EQ(kvdbSetDefTimeType(&handle, 12), 4019);
    EXPECT_EQ(kvdbSetDefTimeType(&handle, -1), 4019);
    EXPECT_EQ(kvdbGetDefTimeType(&handle), 11);
    EXPECT_EQ(g_session.defaultDateFormat * 100 + g_session.defaultTimeFormat, 611);
    EXPECT_EQ(kvdbSetDefDateType(nullptr, 2), 4003);
    EXPECT_EQ(kvdbGetDefDateType(nullptr), 0);
}

} // namespace
