// Time helpers: seconds since 1970, local and UTC broken-down time, the
// asctime text, time stamps and the precise system time.
#pragma once

#include <cstdint>
#include <ctime>

// A 64-bit count of 100-ns units since 1601-01-01 UTC, as two words.
struct KvFileTime {
    uint32_t low;
    uint32_t high;
};

// Bytes of an asctime text with its line feed and terminator.
constexpr int kAscTimeBytes = 26;

time_t kvCurrentTime();
// Sleeps ms milliseconds; returns 0.
int kvSleep(uint32_t ms);
// The local time of *t in a process-wide result, also copied to out when
// given; null when it cannot be formed.
struct tm* kvLocalTime(const time_t* t, struct tm* out);
// out filled with the local time of the signed 64-bit count *t (seconds since
// 1970 UTC); null when t or out is null or the conversion rejects the count.
struct tm* kvLocalTimeR(const int64_t* t, struct tm* out);
// out filled with the UTC time of *t; null on failure.
struct tm* kvUtcTimeR(const time_t* t, struct tm* out);
// The asctime text ("Mon Dec 14 09:05:02 2026\n") of the local time of t
// (0: now), in a process-wide buffer and copied to buffer (26 bytes) when
// given.
const char* kvTimeText(time_t t, char* buffer);
// The asctime text of a broken-down time, copied to buffer when given.
const char* kvAscTimeCopy(const struct tm* tm, char* buffer);
// Writes "YYYYMMDD<sep>hhmmss" of the local time of t (0: now) into buffer
// (at least 16 bytes); returns buffer.
char* kvTimeStampText(time_t t, char* buffer, char separator);
// The current UTC time in 100-ns units since 1601. The one-time choice of
// the clock is safe against concurrent first callers.
void kvPreciseSystemTime(KvFileTime* ft);
