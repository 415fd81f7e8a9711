// The date and time functions' rules on the value stack: the edge cases,
// dates that cannot be split, the time_t conversions under pinned time
// zones and the clock functions on a fixed platform clock.
#include "fn_rule_support.h"

#include <cstdlib>
#include <ctime>

#include "expr/date.h"
#include "expr/fn_datetime.h"
#include "expr/timestamp.h"
#include "platform/seam.h"

namespace {

using fntest::RuleCase;
using DateRules = fntest::RuleTest;

std::string date(int y, int m, int d)
{
    DateValue v = 0;
    EXPECT_EQ(kvdbDatePack(&v, y, m, d), 0) << y << "-" << m << "-" << d;
    return "d:" + std::to_string(v);
}

std::string result(const std::string& v)
{
    return "0 " + v;
}

std::string stamp(int y, int m, int d, int h, int n, int s)
{
    TimestampValue v = 0;
    EXPECT_EQ(kvdbDateTimePack(&v, y, m, d, h, n, s), 0);
    char out[64];
    std::snprintf(out, sizeof out, "0 s:%.6f", v);
    return out;
}

// Sets TZ for the object's lifetime.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST_F(DateRules, MonthArithmetic)
{
    const struct {
        int y, m, d, n, wy, wm, wd;
    } cases[] = {
        {2024, 1, 31, 1, 2024, 3, 2},    {2023, 1, 31, 1, 2023, 3, 3},
        {2024, 5, 15, -17, 2022, 12, 15}, {2023, 1, 31, 13, 2024, 3, 3},
        {2023, 12, 15, 1, 2024, 1, 15},   {2023, 3, 31, -1, 2023, 3, 3},
        {2024, 3, 31, -1, 2024, 3, 2},    {2023, 10, 31, 1, 2023, 12, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(ExprFn_ADD_MONTHS, {date(c.y, c.m, c.d), "i:" + std::to_string(c.n)}),
                  result(date(c.wy, c.wm, c.wd)))
            << c.y << "-" << c.m << "-" << c.d << " + " << c.n;
    EXPECT_EQ(call(ExprFn_ADD_DAYS, {date(2024, 2, 28), "i:2"}), result(date(2024, 3, 1)));
    // Below the first day: a day number that is no date.
    EXPECT_EQ(call(ExprFn_ADD_DAYS, {"d:1", "i:-1"}), "0 d:0");
    EXPECT_EQ(call(ExprFn_ADD_MONTHS, {"d:0", "i:1"}), "0 d:0");
    EXPECT_EQ(call(ExprFn_ADD_MONTHS, {"d:100", "i:9223372036854775807"}), "0 d:100");
}

TEST_F(DateRules, EdgeTable)
{
    const RuleCase cases[] = {
        {"LAST_DAY Feb 2024", ExprFn_LAST_DAY, {date(2024, 2, 10)}, "0 i:29"},
        {"LAST_DAY Apr 2023", ExprFn_LAST_DAY, {date(2023, 4, 1)}, "0 i:30"},
        {"DAYOFWEEK Sunday", ExprFn_DAYOFWEEK, {date(2024, 6, 2)}, "0 i:0"},
        {"DAYNAME Sunday", ExprFn_DAYNAME, {date(2024, 6, 2)}, "0 x:SUNDAY"},
        {"DAYNAME Monday", ExprFn_DAYNAME, {date(2024, 6, 3)}, "0 x:MONDAY"},
        {"DAYOFYEAR Dec 31", ExprFn_DAYOFYEAR, {date(2024, 12, 31)}, "0 i:366"},
        {"WEEK Jan 7", ExprFn_WEEK, {date(2023, 1, 7)}, "0 i:1"},
        {"WEEK Jan 8", ExprFn_WEEK, {date(2023, 1, 8)}, "0 i:2"},
        {"WEEK Dec 31 leap", ExprFn_WEEK, {date(2024, 12, 31)}, "0 i:53"},
        {"QUARTER Nov", ExprFn_QUARTER, {date(2023, 11, 20)}, "0 i:4"},
        {"MONTHNAME no date", ExprFn_MONTHNAME, {"x:no date"}, "0 x:"},
        {"MONTHNAME", ExprFn_MONTHNAME, {date(2023, 9, 1)}, "0 x:SEPTEMBER"},
        {"YEAR", ExprFn_YEAR, {date(2020, 5, 6)}, "0 i:2020"},
        {"MONTH", ExprFn_MONTH, {date(2020, 5, 6)}, "0 i:5"},
        {"DAYOFMONTH", ExprFn_DAYOFMONTH, {date(2020, 5, 6)}, "0 i:6"},
        {"HOUR", ExprFn_HOUR, {"x:13:45:30"}, "0 i:13"},
        {"MINUTE", ExprFn_MINUTE, {"x:13:45:30"}, "0 i:45"},
        {"SECOND", ExprFn_SECOND, {"x:13:45:30"}, "0 i:30"},
        {"HOUR 25h", ExprFn_HOUR, {"i:90000"}, "0 i:0"},
        // 1700 starts on March 1: its January 1 counts as day -58.
        {"DAYOFYEAR 1700-03-01", ExprFn_DAYOFYEAR, {date(1700, 3, 1)}, "0 i:60"},
        {"WEEK 1700-03-01", ExprFn_WEEK, {date(1700, 3, 1)}, "0 i:9"},
        // Dates that cannot be split.
        {"DAYNAME 0", ExprFn_DAYNAME, {"d:0"}, "0 x:"},
        {"LAST_DAY 0", ExprFn_LAST_DAY, {"d:0"}, "0 i:0"},
        {"DAYOFYEAR 0", ExprFn_DAYOFYEAR, {"d:0"}, "0 i:0"},
        {"WEEK 0", ExprFn_WEEK, {"d:0"}, "0 i:0"},
        {"DAYOFWEEK 0", ExprFn_DAYOFWEEK, {"d:0"}, "0 i:-1"},
        {"YEAR 0", ExprFn_YEAR, {"d:0"}, "0 i:0"},
        {"QUARTER 0", ExprFn_QUARTER, {"d:0"}, "0 i:0"},
        {"DAYNAME far", ExprFn_DAYNAME, {"d:4000000000"}, "0 x:"},
    };
    for (const RuleCase& c : cases) EXPECT_EQ(call(c.rule, c.args), c.result) << c.name;
}

TEST_F(DateRules, TimeTConversionsUnderPinnedZones)
{
    {
        ZoneScope utc("UTC");
        EXPECT_EQ(call(ExprFn_TIMET2KVDATE, {"i:0"}), result(date(1970, 1, 1)));
        EXPECT_EQ(call(ExprFn_TIMET2KVTIME, {"i:3600"}), "0 t:3600");
        EXPECT_EQ(call(ExprFn_TIMET2KVTIMES, {"i:86400"}), stamp(1970, 1, 2, 0, 0, 0));
        // Two arguments: both go, one result stays.
        EXPECT_EQ(call(ExprFn_TIMET2KVDATE, {"i:77", "i:0"}), result(date(1970, 1, 1)));
        EXPECT_EQ(call(ExprFn_TIMET2KVTIME, {"x:junk", "i:3600"}), "0 t:3600");
        // Before 1700 the date cannot be packed; before 1900 the timestamp.
        EXPECT_EQ(call(ExprFn_TIMET2KVDATE, {"i:-9000000000"}), "4029 i:0");
        EXPECT_EQ(call(ExprFn_TIMET2KVTIMES, {"i:-2500000000"}), "4029 i:0");
        // A count the local-time conversion rejects.
        EXPECT_EQ(call(ExprFn_TIMET2KVDATE, {"i:9223372036854775807"}), "4033 i:0");
    }
    ZoneScope east("EST5EDT");
    EXPECT_EQ(call(ExprFn_TIMET2KVDATE, {"i:0"}), result(date(1969, 12, 31)));
    EXPECT_EQ(call(ExprFn_TIMET2KVTIME, {"i:0"}), "0 t:68400");
}

TEST_F(DateRules, ClockFunctionsReadTheFixedPlatformClock)
{
    SeamGuard seam;
    plat().base.local_time = [](time_t, struct tm* out) {
        *out = {};
        out->tm_year = 124;
        out->tm_mon = 5;
        out->tm_mday = 2;
        out->tm_hour = 13;
        out->tm_min = 45;
        out->tm_sec = 30;
        return true;
    };
    EXPECT_EQ(call(ExprFn_CURDATE, {}), result(date(2024, 6, 2)));
    EXPECT_EQ(call(ExprFn_SYSDATE, {}), result(date(2024, 6, 2)));
    EXPECT_EQ(call(ExprFn_CURTIME, {}), "0 t:49530");
    EXPECT_EQ(call(ExprFn_NOW, {}), stamp(2024, 6, 2, 13, 45, 30));
    plat().base.local_time = [](time_t, struct tm*) { return false; };
    for (ExprFunctionRule rule : {ExprFn_CURDATE, ExprFn_CURTIME, ExprFn_NOW}) {
        std::string out = call(rule, {});
        EXPECT_NE(out.rfind("0 ", 0), 0u) << out;
        EXPECT_EQ(out.substr(out.find(' ')), " i:0");
    }
}

}  // namespace
