// The rules of the date and time functions. A date that cannot be split
// (0, a failed conversion, a day number outside the range) gives 0 from the
// part readers, the empty text from DAYNAME and MONTHNAME, and leaves
// ADD_MONTHS' date unchanged; no table is indexed without a range test.
#include <cstring>
#include <ctime>

#include "base/helpers_time.h"
#include "expr/date.h"
#include "expr/fn_datetime.h"
#include "expr/rules.h"
#include "expr/time.h"
#include "expr/timestamp.h"
#include "expr/rule_result.h"
#include "expr/value_stack.h"

namespace {

using exprrule::arg;
using exprrule::fail;
using exprrule::push_int;

constexpr int32_t kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int32_t kQuarter[13] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
constexpr const char* kDayNames[7] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                      "THURSDAY", "FRIDAY", "SATURDAY"};
constexpr const char* kMonthNames[13] = {"",         "JANUARY", "FEBRUARY", "MARCH",  "APRIL",
                                         "MAY",      "JUNE",    "JULY",     "AUGUST", "SEPTEMBER",
                                         "OCTOBER",  "NOVEMBER", "DECEMBER"};
constexpr uint16_t kNoLocalTime = 4033;
constexpr uint16_t kNoDate = 4029;




uint16_t push_date(int32_t n, uint32_t v)
{
    ExprStackPop(n);
    return static_cast<uint16_t>(ExprStackPushDate(v));
}

// An owned copy of a name; the empty text for "".
uint16_t push_name(int32_t n, const char* name)
{
    ExprStackPop(n);
    auto length = static_cast<int32_t>(std::strlen(name));
    return static_cast<uint16_t>(ExprStackPushText(
        length == 0 ? nullptr : reinterpret_cast<const uint8_t*>(name), length, 0, 0));
}

// The first argument as a date, or the status of its conversion.
int32_t date_arg(int32_t n, uint32_t* d)
{
    return ExprValueToDate(arg(n, 0), d);
}

// The day number of January 1 of the year of d (split into y). 1700 has
// none, as the day count starts at 1700-03-01: its January 1 lies 59 days
// before that.
bool first_of_year(uint32_t d, int64_t* jan1)
{
    int32_t y = 0, m = 0, day = 0;
    if (kvdbDateUnpack(d, &y, &m, &day) != 0) return false;
    DateValue v = 0;
    if (kvdbDatePack(&v, y, 1, 1) == 0) {
        *jan1 = v;
        return true;
    }
    if (kvdbDatePack(&v, y, 3, 1) != 0) return false;
    *jan1 = int64_t{v} - 59;  // 1700 is no leap year
    return true;
}

int32_t month_length(int32_t month, bool leap)
{
    return kDaysPerMonth[month] + (month == 2 && leap ? 1 : 0);
}

template <int32_t (*Part)(DateValue)>
uint16_t date_part(int32_t n)
{
    uint32_t d = 0;
    if (int32_t rc = date_arg(n, &d)) return fail(n, rc);
    return push_int(n, Part(d));
}

template <int32_t (*Part)(TimeValue)>
uint16_t time_part(int32_t n)
{
    uint32_t t = 0;
    if (int32_t rc = ExprValueToTime(arg(n, 0), &t)) return fail(n, rc);
    return push_int(n, Part(t));
}

enum class TimeT { date, time, stamp };

// The last argument is t; a first argument of the two-argument form is
// popped with it, so one result replaces the operands.
uint16_t from_time_t(int32_t n, TimeT kind)
{
    int64_t t = 0;
    if (int32_t rc = ExprValueToInteger(arg(n, n - 1), &t)) return fail(n, rc);
    struct tm tm {};
    if (kvLocalTimeR(&t, &tm) == nullptr) return fail(n, kNoLocalTime);
    int32_t year = tm.tm_year + 1900, month = tm.tm_mon + 1;
    auto hour = static_cast<uint32_t>(tm.tm_hour), minute = static_cast<uint32_t>(tm.tm_min),
         second = static_cast<uint32_t>(tm.tm_sec);
    if (kind == TimeT::date) {
        DateValue d = 0;
        if (kvdbDatePack(&d, year, month, tm.tm_mday) != 0) return fail(n, kNoDate);
        return push_date(n, d);
    }
    if (kind == TimeT::time) {
        TimeValue v = 0;
        if (kvdbTimePack(&v, hour, minute, second) != 0) return fail(n, kNoDate);
        ExprStackPop(n);
        return static_cast<uint16_t>(ExprStackPushTime(v));
    }
    TimestampValue s = 0;
    if (kvdbDateTimePack(&s, year, month, tm.tm_mday, hour, minute, second) != 0)
        return fail(n, kNoDate);
    ExprStackPop(n);
    return static_cast<uint16_t>(ExprStackPushTimestamp(s));
}

uint16_t today(int32_t n)
{
    DateValue d = 0;
    if (int32_t rc = kvdbDateToday(&d)) return fail(n, rc);
    return push_date(n, d);
}

uint16_t time_now(int32_t n)
{
    TimeValue t = 0;
    if (int32_t rc = kvdbTimeNow(&t)) return fail(n, rc);
    ExprStackPop(n);
    return static_cast<uint16_t>(ExprStackPushTime(t));
}

uint16_t stamp_now(int32_t n)
{
    TimestampValue s = 0;
    if (int32_t rc = kvdbDateTimeNow(&s)) return fail(n, rc);
    ExprStackPop(n);
    return static_cast<uint16_t>(ExprStackPushTimestamp(s));
}

}  // namespace

uint32_t ExprDateAddMonths(uint32_t d, int64_t n)
{
    int32_t y = 0, m = 0, day = 0;
    if (kvdbDateUnpack(d, &y, &m, &day) != 0) return d;
    // Far beyond the range of dates: packing would refuse the year anyway.
    if (n > 12 * 200000 || n < -12 * 200000) return d;
    int64_t months = int64_t{m} - 1 + n;
    int64_t years = months >= 0 ? months / 12 : -((-months + 11) / 12);
    int64_t year = y + years;
    auto month = static_cast<int32_t>(months - years * 12 + 1);
    // The leap test looks at the year of the date given.
    int32_t length = month_length(month, kvdbIsLeapYear(d) != 0);
    if (day > length) {
        ++month;  // month 13 packs as January of the next year
        day -= length;
    }
    DateValue out = 0;
    if (kvdbDatePack(&out, static_cast<int32_t>(year), month, day) != 0) return d;
    return out;
}

uint16_t ExprFn_ADD_DAYS(ExprRecordInfo*, int32_t n)
{
    uint32_t d = 0;
    int64_t days = 0;
    int32_t rc = date_arg(n, &d);
    if (rc == 0) rc = ExprValueToInteger(arg(n, 1), &days);
    if (rc != 0) return fail(n, rc);
    return push_date(n, d + static_cast<uint32_t>(static_cast<uint64_t>(days)));
}

uint16_t ExprFn_ADD_MONTHS(ExprRecordInfo*, int32_t n)
{
    uint32_t d = 0;
    int64_t months = 0;
    int32_t rc = date_arg(n, &d);
    if (rc == 0) rc = ExprValueToInteger(arg(n, 1), &months);
    if (rc != 0) return fail(n, rc);
    return push_date(n, ExprDateAddMonths(d, months));
}

uint16_t ExprFn_CURDATE(ExprRecordInfo*, int32_t n) { return today(n); }
uint16_t ExprFn_SYSDATE(ExprRecordInfo*, int32_t n) { return today(n); }
uint16_t ExprFn_CURTIME(ExprRecordInfo*, int32_t n) { return time_now(n); }
uint16_t ExprFn_SYSTIME(ExprRecordInfo*, int32_t n) { return time_now(n); }
uint16_t ExprFn_NOW(ExprRecordInfo*, int32_t n) { return stamp_now(n); }
uint16_t ExprFn_SYSTIMESTAMP(ExprRecordInfo*, int32_t n) { return stamp_now(n); }

uint16_t ExprFn_DAYNAME(ExprRecordInfo*, int32_t n)
{
    uint32_t d = 0;
    if (int32_t rc = date_arg(n, &d)) return fail(n, rc);
    int32_t w = kvdbDayOfWeek(d);
    int32_t y = 0, m = 0, day = 0;
    bool split = kvdbDateUnpack(d, &y, &m, &day) == 0;
    return push_name(n, split && w >= 0 && w <= 6 ? kDayNames[w] : "");
}

uint16_t ExprFn_MONTHNAME(ExprRecordInfo*, int32_t n)
{
    uint32_t d = 0;
    if (int32_t rc = date_arg(n, &d)) return fail(n, rc);
    int32_t m = kvdbGetMonth(d);
    return push_name(n, m >= 0 && m <= 12 ? kMonthNames[m] : "");
}

uint16_t ExprFn_DAYOFMONTH(ExprRecordInfo*, int32_t n) { return date_part<kvdbGetDay>(n); }
uint16_t ExprFn_MONTH(ExprRecordInfo*, int32_t n) { return date_part<kvdbGetMonth>(n); }
uint16_t ExprFn_YEAR(ExprRecordInfo*, int32_t n) { return date_part<kvdbGetYear>(n); }
uint16_t ExprFn_DAYOFWEEK(ExprRecordInfo*, int32_t n) { return date_part<kvdbDayOfWeek>(n); }
uint16_t ExprFn_HOUR(ExprRecordInfo*, int32_t n) { return time_part<kvdbGetHour>(n); }
uint16_t ExprFn_MINUTE(ExprRecordInfo*, int32_t n) { return time_part<kvdbGetMinute>(n); }
uint16_t ExprFn_SECOND(ExprRecordInfo*, int32_t n) { return time_part<kvdbGetSecond>(n); }

uint16_t ExprFn_QUARTER(ExprRecordInfo*, int32_t n)
{
    uint32_t d = 0;
    if (int32_t rc = date_arg(n, &d)) return fail(n, rc);
    int32_t m = kvdbGetMonth(d);
    return push_int(n, m >= 0 && m <= 12 ? kQuarter[m] : 0);
}

uint16_t ExprFn_DAYOFYEAR(ExprRecordInfo*, int32_t n)
{
    uint32_t d = 0;
    if (int32_t rc = date_arg(n, &d)) return fail(n, rc);
    int64_t jan1 = 0;
    return push_int(n, first_of_year(d, &jan1) ? int64_t{d} - jan1 + 1 : 0);
}

uint16_t ExprFn_WEEK(ExprRecordInfo*, int32_t n)
{
    uint32_t d = 0;
    if (int32_t rc = date_arg(n, &d)) return fail(n, rc);
    int64_t jan1 = 0;
    return push_int(n, first_of_year(d, &jan1) ? (int64_t{d} - jan1) / 7 + 1 : 0);
}

uint16_t ExprFn_LAST_DAY(ExprRecordInfo*, int32_t n)
{
    uint32_t d = 0;
    if (int32_t rc = date_arg(n, &d)) return fail(n, rc);
    int32_t y = 0, m = 0, day = 0;
    if (kvdbDateUnpack(d, &y, &m, &day) != 0 || m < 1 || m > 12) return push_int(n, 0);
    return push_int(n, month_length(m, kvdbIsLeapYear(d) != 0));
}

uint16_t ExprFn_TIMET2KVDATE(ExprRecordInfo*, int32_t n) { return from_time_t(n, TimeT::date); }
uint16_t ExprFn_TIMET2KVTIME(ExprRecordInfo*, int32_t n) { return from_time_t(n, TimeT::time); }
uint16_t ExprFn_TIMET2KVTIMES(ExprRecordInfo*, int32_t n) { return from_time_t(n, TimeT::stamp); }
