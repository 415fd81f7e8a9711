// The layer's clock helpers: local date and time parts and the precise
// current time.
#include <ctime>

#include "base/helpers_time.h"
#include "platform/seam.h"
#include "tableapi/codes.h"
#include "tableapi/support.h"

namespace {

// 100-ns units from 1601-01-01 to 1970-01-01, in seconds.
constexpr int64_t kSeconds1601To1970 = 11644473600LL;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ULL;

void put(int32_t* out, int value)
{
    if (out != nullptr)
        *out = value;
}

int32_t parts_of(time_t t, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                 int32_t* minute, int32_t* second)
{
    struct tm tm;
    if (!plat().base.local_time(t, &tm))
        return KVDBRET_TIMECONV;
    put(year, tm.tm_year + 1900);
    put(month, tm.tm_mon + 1);
    put(day, tm.tm_mday);
    put(hour, tm.tm_hour);
    put(minute, tm.tm_min);
    put(second, tm.tm_sec);
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbLocalTimeParts(int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                           int32_t* minute, int32_t* second)
{
    return parts_of(kvCurrentTime(), year, month, day, hour, minute, second);
}

int32_t kvdbTimeParts(int64_t t, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                      int32_t* minute, int32_t* second)
{
    return parts_of(static_cast<time_t>(t), year, month, day, hour, minute, second);
}

void kvdbFileTimeToValue(uint64_t fileTime, kvdbTimeValue* out)
{
    out->seconds = static_cast<int64_t>(fileTime / kFileTimeUnitsPerSecond) - kSeconds1601To1970;
    out->nanoseconds = static_cast<int32_t>(fileTime % kFileTimeUnitsPerSecond) * 100;
}

int32_t kvdbCurrentTime(kvdbTimeValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    KvFileTime ft;
    kvPreciseSystemTime(&ft);
    kvdbFileTimeToValue((static_cast<uint64_t>(ft.high) << 32) | ft.low, out);
    return KVDBRET_OK;
}
