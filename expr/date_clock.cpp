// Today's date, the time of day and the current timestamp from the table
// interface's clocks (through the host seam, so tests can fix the time).
#include <climits>

#include "expr/date_parts.h"
#include "expr/host.h"
#include "expr/timestamp.h"

int32_t kvdbDateToday(DateValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    int32_t y = 0, m = 0, d = 0;
    if (exprHost().local_time_parts(&y, &m, &d, nullptr, nullptr, nullptr) != 0)
        return KVDBRET_BADTIME;
    return kvdbDatePack(out, y, m, d);
}

int32_t kvdbTimeNow(TimeValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    int32_t h = 0, m = 0, s = 0;
    if (exprHost().local_time_parts(nullptr, nullptr, nullptr, &h, &m, &s) != 0)
        return KVDBRET_BADTIME;
    return kvdbTimePack(out, static_cast<uint32_t>(h), static_cast<uint32_t>(m),
                        static_cast<uint32_t>(s));
}

int32_t kvdbDateTimeNow(TimestampValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (exprHost().local_time_parts(&y, &mo, &d, &h, &mi, &s) != 0)
        return KVDBRET_BADTIME;
    return kvdbDateTimePack(out, y, mo, d, static_cast<uint32_t>(h), static_cast<uint32_t>(mi),
                            static_cast<uint32_t>(s));
}

int32_t kvdbDateTimeNowMsec(TimestampValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    kvdbTimeValue now{};
    exprHost().current_time(&now);
    int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (exprHost().time_parts(now.seconds, &y, &mo, &d, &h, &mi, &s) != 0)
        return KVDBRET_BADTIME;
    return kvdbDateTimePackMsec(out, y, mo, d, static_cast<uint32_t>(h),
                                static_cast<uint32_t>(mi), static_cast<uint32_t>(s),
                                static_cast<uint32_t>(now.nanoseconds / 1000000));
}

int32_t kvdbNowMicroseconds(int64_t* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    kvdbTimeValue now{};
    exprHost().current_time(&now);
    int64_t micro = 0;
    if (__builtin_mul_overflow(now.seconds, int64_t{1000000}, &micro) ||
        __builtin_add_overflow(micro, int64_t{now.nanoseconds / 1000}, &micro))
        micro = now.seconds < 0 ? INT64_MIN : INT64_MAX;
    *out = micro;
    return 0;
}
