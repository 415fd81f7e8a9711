// Time-of-day values: seconds or milliseconds since midnight, their checks,
// text forms, picture masks, the session's default time format and the
// 12-hour clock helpers. Codes as in expr/date.h.
#pragma once

#include <cstdint>

// Seconds since midnight, 0..86399.
using TimeValue = uint32_t;
// Milliseconds since midnight, 0..86399999.
using TimeMsValue = uint32_t;
// 1 "%2d:%02d:%02d AM", 2 "%2d:%02d AM", 3 "%2d:%02d:%02d", 4 "%2d:%02d",
// 5 "%02d%02d", 6 to 9 as 1 to 4 zero-filled, 10 "%2d:%02d:%02d.%03d",
// 11 "%02d:%02d:%02d.%03d".
using TimeFormatCode = int32_t;

// 4034 hour above 23, 4035 minute above 59, 4036 second above 59, in order.
int32_t kvdbTimeCheck(uint32_t hour, uint32_t minute, uint32_t second);
// ... then 4145 millisecond above 999.
int32_t kvdbTimeCheckMsec(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond);
int32_t kvdbTimePack(TimeValue* out, uint32_t hour, uint32_t minute, uint32_t second);
int32_t kvdbTimePackMsec(TimeMsValue* out, uint32_t hour, uint32_t minute, uint32_t second,
                         uint32_t millisecond);
// 4034 when the hour would pass 23; else the parts whose pointers are given.
int32_t kvdbTimeUnpack(TimeValue time, uint32_t* hour, uint32_t* minute, uint32_t* second);
int32_t kvdbTimeUnpackMsec(TimeMsValue time, uint32_t* hour, uint32_t* minute, uint32_t* second,
                           uint32_t* millisecond);
// The part; -1 when the hour would pass 23.
int32_t kvdbGetHour(TimeValue time);
int32_t kvdbGetMinute(TimeValue time);
int32_t kvdbGetSecond(TimeValue time);

// 4007 null buffer; 4034 hour above 23; 4028 code outside 1..11; 4006 when
// the text does not fit in size bytes (buffer unchanged).
int32_t kvdbTimeToString(TimeValue time, TimeFormatCode code, char* buffer, int32_t size);
int32_t kvdbTimeToStringMsec(TimeMsValue time, TimeFormatCode code, char* buffer, int32_t size);
int32_t kvdbTimeToStringEx(uint32_t time, TimeFormatCode code, char* buffer, int32_t size,
                           int32_t milliseconds);
// Reads the leftmost time of the code's form: 4007, 4001 no matcher, 4028
// for codes 6 to 9 and outside 1..11, 4033 no time, then the range codes.
int32_t kvdbStringToTime(const char* text, TimeFormatCode code, TimeValue* out);
int32_t kvdbStringToTimeMsec(const char* text, TimeFormatCode code, TimeMsValue* out);
int32_t kvdbStringToTimeEx(const char* text, TimeFormatCode code, uint32_t* out,
                           int32_t milliseconds);

// The session's default time format code; 0 without a session.
int32_t kvdbGetDefTimeType(void* handle);
// 4003 no session; 4019 code outside 1..11; else stores it.
int32_t kvdbSetDefTimeType(void* handle, TimeFormatCode code);

// The local time of day. 4007 null; 4033 when it cannot be formed.
int32_t kvdbTimeNow(TimeValue* out);

// With am set 12 becomes 0; without it every hour but 12 gets 12 added.
// 4007 for a null hour.
int32_t kvdbHour12To24(int32_t* hour, int32_t am);
// 0 becomes 12 (AM), 1..11 stay (AM), 12 stays (PM), 13..23 lose 12 (PM).
int32_t kvdbHour24To12(int32_t* hour, int32_t* am);
// 0 when the text is "PM" in any letter case, else 1 (also for no text).
int32_t kvdbTimeIsAm(const char* meridiem);

// Picture masks with the letters H, N (minute), S and T (hundredths).
int32_t kvdbMaskToTime(const char* text, const char* mask, TimeValue* out);
int32_t kvdbMaskToTimeMsec(const char* text, const char* mask, TimeMsValue* out);
int32_t kvdbTimeToMask(TimeValue time, const char* mask, char* out);
int32_t kvdbTimeMsecToMask(TimeMsValue time, const char* mask, char* out);
