#include "expr/timestamp.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "expr/date_parts.h"

using namespace kvvalue;

namespace {

// Day number of 1899-12-30, the timestamps' day 0.
constexpr int64_t kOriginDay = 72988;
constexpr double kMsPerDay = 86400000.0;

template <typename T>
void store(T* out, T value)
{
    if (out != nullptr)
        *out = value;
}

} // namespace

// Only finite values whose whole part names a day are converted to
// integers.
int32_t kvTimestampSplit(double value, TimestampParts* out)
{
    if (value == 0.0)
        return KVDBRET_NOTIMESTAMP;
    if (!std::isfinite(value))
        return KVDBRET_BADDATE;
    const double whole = std::trunc(value);
    const double number = whole + static_cast<double>(kOriginDay);
    if (number < 1.0 || number > static_cast<double>(kLastDay))
        return KVDBRET_BADDATE;
    const double exact = std::fabs(value - whole) * kMsPerDay;
    // Half up: a fraction of a millisecond of at least one half goes up.
    const double floor_ms = std::floor(exact);
    const int64_t ms = static_cast<int64_t>(floor_ms) + (exact - floor_ms >= 0.5 ? 1 : 0);
    const uint32_t hour = static_cast<uint32_t>(ms / 3600000);
    const uint32_t minute = static_cast<uint32_t>(ms % 3600000 / 60000);
    const uint32_t second = static_cast<uint32_t>(ms % 60000 / 1000);
    const uint32_t millisecond = static_cast<uint32_t>(ms % 1000);
    if (const int32_t rc = kvdbTimeCheckMsec(hour, minute, second, millisecond); rc != 0)
        return rc;
    out->date = static_cast<DateValue>(number);
    if (const int32_t rc = kvdbDateUnpack(out->date, &out->year, &out->month, &out->day); rc != 0)
        return rc;
    out->hour = hour;
    out->minute = minute;
    out->second = second;
    out->millisecond = millisecond;
    return 0;
}

int32_t kvdbDateTimePackMsec(TimestampValue* out, int32_t year, int32_t month, int32_t day,
                             uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    if (year < 1900)
        return KVDBRET_BADDATE;
    DateValue date = 0;
    if (const int32_t rc = kvdbDatePack(&date, year, month, day); rc != 0)
        return rc;
    TimeMsValue ms = 0;
    if (const int32_t rc = kvdbTimePackMsec(&ms, hour, minute, second, millisecond); rc != 0)
        return rc;
    *out = static_cast<double>(static_cast<int64_t>(date) - kOriginDay) + ms / kMsPerDay;
    return 0;
}

int32_t kvdbDateTimePack(TimestampValue* out, int32_t year, int32_t month, int32_t day,
                         uint32_t hour, uint32_t minute, uint32_t second)
{
    return kvdbDateTimePackMsec(out, year, month, day, hour, minute, second, 0);
}

int32_t kvdbDateTimeUnpackMsec(TimestampValue value, int32_t* year, int32_t* month, int32_t* day,
                               uint32_t* hour, uint32_t* minute, uint32_t* second,
                               uint32_t* millisecond)
{
    TimestampParts parts{};
    if (const int32_t rc = kvTimestampSplit(value, &parts); rc != 0)
        return rc;
    store(year, parts.year);
    store(month, parts.month);
    store(day, parts.day);
    store(hour, parts.hour);
    store(minute, parts.minute);
    store(second, parts.second);
    store(millisecond, parts.millisecond);
    return 0;
}

int32_t kvdbDateTimeUnpack(TimestampValue value, int32_t* year, int32_t* month, int32_t* day,
                           uint32_t* hour, uint32_t* minute, uint32_t* second)
{
    return kvdbDateTimeUnpackMsec(value, year, month, day, hour, minute, second, nullptr);
}

namespace {

// One part of a timestamp: 4041 for 0.0, then 4007 for a null out, then
// the split; take turns the parts into the value stored.
template <typename T, typename Take>
int32_t part_of(TimestampValue value, T* out, Take take)
{
    if (value == 0.0)
        return KVDBRET_NOTIMESTAMP;
    if (out == nullptr)
        return KVDBRET_NULLARG;
    TimestampParts parts{};
    if (const int32_t rc = kvTimestampSplit(value, &parts); rc != 0)
        return rc;
    *out = take(parts);
    return 0;
}

} // namespace

int32_t kvdbDateTimeToDate(TimestampValue value, DateValue* out)
{
    return part_of(value, out, [](const TimestampParts& p) { return p.date; });
}

int32_t kvdbDateTimeToTime(TimestampValue value, TimeValue* out)
{
    return part_of(value, out, [](const TimestampParts& p) {
        return (p.hour * 60 + p.minute) * 60 + p.second;
    });
}

int32_t kvdbDateTimeToTimeMsec(TimestampValue value, TimeMsValue* out)
{
    return part_of(value, out, [](const TimestampParts& p) {
        return ((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
    });
}

int32_t kvdbDateTimeSetDate(TimestampValue* value, DateValue date)
{
    if (value == nullptr)
        return KVDBRET_NULLARG;
    TimestampParts old{};
    if (*value != 0.0) {
        if (const int32_t rc = kvTimestampSplit(*value, &old); rc != 0)
            return rc;
    }
    int32_t y = 0, m = 0, d = 0;
    if (const int32_t rc = kvdbDateUnpack(date, &y, &m, &d); rc != 0)
        return rc;
    return kvdbDateTimePackMsec(value, y, m, d, old.hour, old.minute, old.second, old.millisecond);
}

int32_t kvdbDateTimeSetTimeMsec(TimestampValue* value, TimeMsValue time)
{
    if (value == nullptr)
        return KVDBRET_NULLARG;
    TimestampParts old{};
    if (const int32_t rc = kvTimestampSplit(*value, &old); rc != 0)
        return rc;
    uint32_t h = 0, m = 0, s = 0, ms = 0;
    if (const int32_t rc = kvdbTimeUnpackMsec(time, &h, &m, &s, &ms); rc != 0)
        return rc;
    return kvdbDateTimePackMsec(value, old.year, old.month, old.day, h, m, s, ms);
}

int32_t kvdbDateTimeSetTime(TimestampValue* value, TimeValue time)
{
    // A time past the day stays past it in milliseconds (and gives 4034).
    return kvdbDateTimeSetTimeMsec(value, time / 3600 > 23 ? UINT32_MAX : time * 1000);
}

int32_t kvdbDateTimeToString(TimestampValue value, DateFormatCode date_code,
                             TimeFormatCode time_code, char* buffer, int32_t size)
{
    if (value == 0.0)
        return KVDBRET_NOTIMESTAMP;
    if (buffer == nullptr)
        return KVDBRET_NULLARG;
    DateValue date = 0;
    if (const int32_t rc = kvdbDateTimeToDate(value, &date); rc != 0)
        return rc;
    TimeMsValue time = 0;
    if (const int32_t rc = kvdbDateTimeToTimeMsec(value, &time); rc != 0)
        return rc;
    char date_text[33];
    char time_text[33];
    if (const int32_t rc = kvdbDateToString(date, date_code, date_text, sizeof date_text); rc != 0)
        return rc;
    if (const int32_t rc = kvdbTimeToStringMsec(time, time_code, time_text, sizeof time_text); rc != 0)
        return rc;
    char text[72];
    std::snprintf(text, sizeof text, "%s %s", date_text, time_text);
    return kvCopyOut(text, buffer, size);
}

int32_t kvdbDateTypeCheck(DateFormatCode code)
{
    return code >= 1 && code <= 6 ? 0 : KVDBRET_BADCODE;
}

int32_t kvdbTimeTypeCheck(TimeFormatCode code)
{
    return code >= 1 && code <= 11 ? 0 : KVDBRET_BADCODE;
}

int32_t kvdbDateTimeIsAm(const char* meridiem)
{
    return kvdbTimeIsAm(meridiem);
}

int32_t kvdbDateTimeHour12To24(int32_t* hour, int32_t am)
{
    if (hour == nullptr)
        return KVDBRET_NULLARG;
    if (am != 0) {
        if (*hour == 12)
            *hour = 0;
    } else if (*hour < 12) {
        *hour += 12;
    }
    return 0;
}
