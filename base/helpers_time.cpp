#include "base/helpers_time.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/seam.h"

namespace {

struct tm g_local_result;
char g_time_text[kAscTimeBytes];

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta1601 = 116444736000000000ULL;

// The precise clock state word: 0 not chosen, 1 being chosen, 2 chosen.
std::atomic<int> g_clock_state{0};
bool g_clock_precise = false;

bool coarse_time(uint64_t* out)
{
    *out = kEpochDelta1601 + static_cast<uint64_t>(plat().base.now()) * 10000000ULL;
    return true;
}

} // namespace

time_t kvCurrentTime()
{
    return plat().base.now();
}

int kvSleep(uint32_t ms)
{
    plat().base.sleep_ms(ms);
    return 0;
}

struct tm* kvLocalTime(const time_t* t, struct tm* out)
{
    if (t == nullptr || !plat().base.local_time(*t, &g_local_result))
        return nullptr;
    if (out != nullptr)
        *out = g_local_result;
    return &g_local_result;
}

struct tm* kvLocalTimeR(const int64_t* t, struct tm* out)
{
    if (t == nullptr || out == nullptr)
        return nullptr;
    // A count that time_t cannot hold is rejected like one the conversion refuses.
    auto seconds = static_cast<time_t>(*t);
    if (static_cast<int64_t>(seconds) != *t || !plat().base.local_time(seconds, out))
        return nullptr;
    return out;
}

struct tm* kvUtcTimeR(const time_t* t, struct tm* out)
{
    if (t == nullptr || out == nullptr)
        return nullptr;
    return gmtime_r(t, out);
}

const char* kvAscTimeCopy(const struct tm* tm, char* buffer)
{
    // The C library's asctime layout; fields out of range print as '?' so a
    // damaged time never overruns the 26 bytes.
    bool sane = tm != nullptr && tm->tm_wday >= 0 && tm->tm_wday <= 6 && tm->tm_mon >= 0 &&
                tm->tm_mon <= 11 && tm->tm_mday >= 0 && tm->tm_mday <= 99 && tm->tm_hour >= 0 &&
                tm->tm_hour <= 99 && tm->tm_min >= 0 && tm->tm_min <= 99 && tm->tm_sec >= 0 &&
                tm->tm_sec <= 99 && tm->tm_year >= -1900 && tm->tm_year <= 9999 - 1900;
    char text[64] = {};
    if (sane) {
        std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                      kDays[tm->tm_wday], kMonths[tm->tm_mon], tm->tm_mday, tm->tm_hour,
                      tm->tm_min, tm->tm_sec, 1900 + tm->tm_year);
    } else {
        std::snprintf(text, sizeof text, "??? ??? ?? ??:??:?? ????\n");
    }
    std::memcpy(g_time_text, text, sizeof g_time_text - 1);   // 25 characters at most
    g_time_text[sizeof g_time_text - 1] = '\0';
    if (buffer != nullptr)
        std::memcpy(buffer, g_time_text, sizeof g_time_text);
    return g_time_text;
}

const char* kvTimeText(time_t t, char* buffer)
{
    if (t == 0)
        t = plat().base.now();
    struct tm tm;
    if (!plat().base.local_time(t, &tm))
        return kvAscTimeCopy(nullptr, buffer);
    return kvAscTimeCopy(&tm, buffer);
}

char* kvTimeStampText(time_t t, char* buffer, char separator)
{
    if (t == 0)
        t = plat().base.now();
    struct tm tm;
    if (!plat().base.local_time(t, &tm))
        std::memset(&tm, 0, sizeof tm);
    auto field = [](int v, unsigned limit) { return v < 0 ? 0u : static_cast<unsigned>(v) % limit; };
    char text[48];
    std::snprintf(text, sizeof text, "%04u%02u%02u%c%02u%02u%02u",
                  field(1900 + tm.tm_year, 10000), field(tm.tm_mon + 1, 100),
                  field(tm.tm_mday, 100), separator, field(tm.tm_hour, 100),
                  field(tm.tm_min, 100), field(tm.tm_sec, 100));
    std::memcpy(buffer, text, 16);   // 15 characters and the terminator
    return buffer;
}

void kvPreciseSystemTime(KvFileTime* ft)
{
    int state = g_clock_state.load(std::memory_order_acquire);
    if (state != 2) {
        int expected = 0;
        if (g_clock_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            // Choose the precise clock when it answers, else the seconds clock.
            uint64_t probe;
            g_clock_precise = plat().base.precise_time(&probe);
            g_clock_state.store(2, std::memory_order_release);
        } else {
            while (g_clock_state.load(std::memory_order_acquire) != 2) {
            }
        }
    }
    uint64_t value = 0;
    if (!g_clock_precise || !plat().base.precise_time(&value))
        coarse_time(&value);
    if (ft != nullptr) {
        ft->low = static_cast<uint32_t>(value);
        ft->high = static_cast<uint32_t>(value >> 32);
    }
}
