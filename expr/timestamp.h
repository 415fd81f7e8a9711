// Timestamps: days and fractions of days since 1899-12-30 00:00 in a
// double. The whole part is the day number minus 72988, the fraction the
// milliseconds since midnight over 86400000. 0.0 means "no timestamp" and
// every reader refuses it with 4041. A negative whole part is that day
// with the absolute fraction as its time (-1.25 is 1899-12-29 06:00).
// Codes as in expr/date.h.
#pragma once

#include <cstdint>

#include "expr/date.h"
#include "expr/time.h"

using TimestampValue = double;

// 4007 null out; 4029 year below 1900; then kvdbDatePack's and
// kvdbTimePackMsec's codes.
int32_t kvdbDateTimePackMsec(TimestampValue* out, int32_t year, int32_t month, int32_t day,
                             uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond);
int32_t kvdbDateTimePack(TimestampValue* out, int32_t year, int32_t month, int32_t day,
                         uint32_t hour, uint32_t minute, uint32_t second);
// The parts of a timestamp, each pointer optional: 4041 for 0.0; 4029 for
// NaN, infinities and days outside 1..42327756; 4034 when the fraction
// rounds to a whole day.
int32_t kvdbDateTimeUnpackMsec(TimestampValue value, int32_t* year, int32_t* month, int32_t* day,
                               uint32_t* hour, uint32_t* minute, uint32_t* second,
                               uint32_t* millisecond);
int32_t kvdbDateTimeUnpack(TimestampValue value, int32_t* year, int32_t* month, int32_t* day,
                           uint32_t* hour, uint32_t* minute, uint32_t* second);
int32_t kvdbDateTimeToDate(TimestampValue value, DateValue* out);
// Whole seconds of the time of day; milliseconds are dropped.
int32_t kvdbDateTimeToTime(TimestampValue value, TimeValue* out);
int32_t kvdbDateTimeToTimeMsec(TimestampValue value, TimeMsValue* out);
// Replaces the date and keeps the time of day (0.0 counts as midnight).
int32_t kvdbDateTimeSetDate(TimestampValue* value, DateValue date);
// Replace the time of day; 4041 for 0.0.
int32_t kvdbDateTimeSetTime(TimestampValue* value, TimeValue time);
int32_t kvdbDateTimeSetTimeMsec(TimestampValue* value, TimeMsValue time);
// The date text and the time text joined by one blank.
int32_t kvdbDateTimeToString(TimestampValue value, DateFormatCode date_code,
                             TimeFormatCode time_code, char* buffer, int32_t size);
// Reads a date followed by a time, else a date alone, else a time alone.
int32_t kvdbStringToDateTime(const char* text, TimestampValue* out, DateFormatCode date_code,
                             TimeFormatCode time_code);
int32_t kvdbMaskToDateTime(const char* text, const char* mask, TimestampValue* out, int32_t base);
int32_t kvdbDateTimeToMask(TimestampValue value, const char* mask, char* out, int32_t base);
// 1 when the mask's letters form one of the orders Y M D H N S T, J, or
// Y E H N S T (each at most one run, either case; empty accepted), else 0.
int32_t kvdbIsValidMask(const char* mask);
// The local date and time in whole seconds; 4007; 4033.
int32_t kvdbDateTimeNow(TimestampValue* out);
// The local date and time with milliseconds from the precise clock.
int32_t kvdbDateTimeNowMsec(TimestampValue* out);
// Microseconds since 1970-01-01 00:00 UTC.
int32_t kvdbNowMicroseconds(int64_t* out);
// 0 for 1..6, else 4019.
int32_t kvdbDateTypeCheck(DateFormatCode code);
// 0 for 1..11, else 4019.
int32_t kvdbTimeTypeCheck(TimeFormatCode code);
int32_t kvdbDateTimeIsAm(const char* meridiem);
// With am set 12 becomes 0; without it hours below 12 get 12 added.
int32_t kvdbDateTimeHour12To24(int32_t* hour, int32_t am);
