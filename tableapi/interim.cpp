// Least bodies of table-interface routines whose own modules come later.
// The support helpers are whole here (they need nothing of the interface
// itself); kvdbGetSession answers null because no interface object exists
// yet.
#include <cstring>
#include <utility>
#include <ctime>

#include "base/helpers_time.h"
#include "platform/seam.h"
#include "tableapi/codes.h"
#include "tableapi/session.h"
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
        return KVDBRET_BADTIME;
    put(year, tm.tm_year + 1900);
    put(month, tm.tm_mon + 1);
    put(day, tm.tm_mday);
    put(hour, tm.tm_hour);
    put(minute, tm.tm_min);
    put(second, tm.tm_sec);
    return KVDBRET_OK;
}

} // namespace

void* kvdbAllocZero(int32_t count, int32_t size)
{
    if (count < 1 || size < 1 || static_cast<int64_t>(count) * size > INT32_MAX)
        return nullptr;
    return plat().base.mem_calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

void* kvdbFree(void* block)
{
    if (block != nullptr)
        plat().base.mem_free(block);
    return nullptr;
}

char* kvdbStrDup(const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(INT32_MAX))
        return nullptr;
    char* copy = static_cast<char*>(kvdbAllocZero(1, static_cast<int32_t>(length + 1)));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

char* kvdbStrReverse(char* text)
{
    if (text != nullptr) {
        size_t length = std::strlen(text);
        for (size_t i = 0, j = length; i + 1 < j; ++i, --j)
            std::swap(text[i], text[j - 1]);
    }
    return text;
}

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

int32_t kvdbCurrentTime(kvdbTimeValue* out)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    KvFileTime ft;
    kvPreciseSystemTime(&ft);
    uint64_t units = (static_cast<uint64_t>(ft.high) << 32) | ft.low;
    out->seconds = static_cast<int64_t>(units / kFileTimeUnitsPerSecond) - kSeconds1601To1970;
    out->nanoseconds = static_cast<int32_t>(units % kFileTimeUnitsPerSecond) * 100;
    return KVDBRET_OK;
}

kvdbSession* kvdbGetSession(void* handle)
{
    (void)handle;
    return nullptr;
}
