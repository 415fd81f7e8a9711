#include "expr/time.h"

#include <climits>
#include <cstdio>

#include "base/ascii_case.h"
#include "expr/date.h"
#include "expr/date_parts.h"

int32_t kvTimeRange(int64_t hour, int64_t minute, int64_t second)
{
    if (hour > 23)
        return KVDBRET_BADHOUR;
    if (minute > 59)
        return KVDBRET_BADMINUTE;
    if (second > 59)
        return KVDBRET_BADSECOND;
    return 0;
}

int32_t kvdbTimeCheck(uint32_t hour, uint32_t minute, uint32_t second)
{
    return kvTimeRange(hour, minute, second);
}

int32_t kvdbTimeCheckMsec(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond)
{
    if (const int32_t rc = kvdbTimeCheck(hour, minute, second); rc != 0)
        return rc;
    return millisecond > 999 ? KVDBRET_BADMSEC : 0;
}

int32_t kvdbTimePack(TimeValue* out, uint32_t hour, uint32_t minute, uint32_t second)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    if (const int32_t rc = kvdbTimeCheck(hour, minute, second); rc != 0)
        return rc;
    *out = (hour * 60 + minute) * 60 + second;
    return 0;
}

int32_t kvdbTimePackMsec(TimeMsValue* out, uint32_t hour, uint32_t minute, uint32_t second,
                         uint32_t millisecond)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    if (const int32_t rc = kvdbTimeCheckMsec(hour, minute, second, millisecond); rc != 0)
        return rc;
    *out = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
    return 0;
}

namespace {

void store(uint32_t* out, uint32_t value)
{
    if (out != nullptr)
        *out = value;
}

} // namespace

int32_t kvdbTimeUnpack(TimeValue time, uint32_t* hour, uint32_t* minute, uint32_t* second)
{
    if (time / 3600 > 23)
        return KVDBRET_BADHOUR;
    store(hour, time / 3600);
    store(minute, time / 60 % 60);
    store(second, time % 60);
    return 0;
}

int32_t kvdbTimeUnpackMsec(TimeMsValue time, uint32_t* hour, uint32_t* minute, uint32_t* second,
                           uint32_t* millisecond)
{
    if (time / 3600000 > 23)
        return KVDBRET_BADHOUR;
    store(hour, time / 3600000);
    store(minute, time / 60000 % 60);
    store(second, time / 1000 % 60);
    store(millisecond, time % 1000);
    return 0;
}

int32_t kvdbGetHour(TimeValue time)
{
    return time / 3600 > 23 ? -1 : static_cast<int32_t>(time / 3600);
}

int32_t kvdbGetMinute(TimeValue time)
{
    return time / 3600 > 23 ? -1 : static_cast<int32_t>(time / 60 % 60);
}

int32_t kvdbGetSecond(TimeValue time)
{
    return time / 3600 > 23 ? -1 : static_cast<int32_t>(time % 60);
}

int32_t kvdbTimeToStringEx(uint32_t time, TimeFormatCode code, char* buffer, int32_t size,
                           int32_t milliseconds)
{
    if (buffer == nullptr)
        return KVDBRET_NULLARG;
    uint32_t h = 0, m = 0, s = 0, ms = 0;
    const int32_t rc = milliseconds != 0 ? kvdbTimeUnpackMsec(time, &h, &m, &s, &ms)
                                         : kvdbTimeUnpack(time, &h, &m, &s);
    if (rc != 0)
        return rc;
    if (code < 1 || code > 11)
        return KVDBRET_BADFORMAT;
    const int hour = static_cast<int>(h), minute = static_cast<int>(m), second = static_cast<int>(s);
    // The 12-hour clock: 0 is 12 AM, 12 is 12 PM, 13..23 are 1..11 PM.
    const char* meridiem = hour < 12 ? "AM" : "PM";
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    char text[40];
    switch (code) {
    case 1: std::snprintf(text, sizeof text, "%2d:%02d:%02d %s", hour12, minute, second, meridiem); break;
    case 2: std::snprintf(text, sizeof text, "%2d:%02d %s", hour12, minute, meridiem); break;
    case 3: std::snprintf(text, sizeof text, "%2d:%02d:%02d", hour, minute, second); break;
    case 4: std::snprintf(text, sizeof text, "%2d:%02d", hour, minute); break;
    case 5: std::snprintf(text, sizeof text, "%02d%02d", hour, minute); break;
    case 6: std::snprintf(text, sizeof text, "%02d:%02d:%02d %s", hour12, minute, second, meridiem); break;
    case 7: std::snprintf(text, sizeof text, "%02d:%02d %s", hour12, minute, meridiem); break;
    case 8: std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second); break;
    case 9: std::snprintf(text, sizeof text, "%02d:%02d", hour, minute); break;
    case 10: std::snprintf(text, sizeof text, "%2d:%02d:%02d.%03d", hour, minute, second, static_cast<int>(ms)); break;
    default: std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hour, minute, second, static_cast<int>(ms)); break;
    }
    return kvCopyOut(text, buffer, size);
}

int32_t kvdbTimeToString(TimeValue time, TimeFormatCode code, char* buffer, int32_t size)
{
    return kvdbTimeToStringEx(time, code, buffer, size, 0);
}

int32_t kvdbTimeToStringMsec(TimeMsValue time, TimeFormatCode code, char* buffer, int32_t size)
{
    return kvdbTimeToStringEx(time, code, buffer, size, 1);
}

int32_t kvdbHour12To24(int32_t* hour, int32_t am)
{
    if (hour == nullptr)
        return KVDBRET_NULLARG;
    if (am != 0) {
        if (*hour == 12)
            *hour = 0;
    } else if (*hour != 12) {
        *hour = *hour > INT32_MAX - 12 ? INT32_MAX : *hour + 12;
    }
    return 0;
}

int32_t kvdbHour24To12(int32_t* hour, int32_t* am)
{
    if (hour == nullptr || am == nullptr)
        return KVDBRET_NULLARG;
    *am = *hour < 12 ? 1 : 0;
    if (*hour == 0)
        *hour = 12;
    else if (*hour > 12)
        *hour -= 12;
    return 0;
}

int32_t kvdbTimeIsAm(const char* meridiem)
{
    return meridiem != nullptr && kvAsciiCaseCmp(meridiem, "PM") == 0 ? 0 : 1;
}
