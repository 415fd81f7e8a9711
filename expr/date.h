// Date values: day numbers, their checks and text forms, picture masks and
// the session's default date format.
//
// A DateValue counts days of the proleptic Gregorian calendar with
// 1700-03-01 as day 1; 0 is "no date" and every conversion refuses it.
// Day numbers 1..42327756 (117589-08-15) convert back to a date; packing
// accepts the years 1700 (from March) to 117588. Every routine returns 0 or
// one of the codes of tableapi/codes.h and writes its out parameter only on
// success.
#pragma once

#include <cstdint>

#include "tableapi/codes.h"

using DateValue = uint32_t;
// 1 MM/DD/CCYY, 2 MM/DD/YY, 3 DD/MM/CCYY, 4 DD/MM/YY, 5 CCYYMMDD, 6 YYMMDD.
using DateFormatCode = int32_t;

// The last convertible day number and the last year packing accepts.
namespace kvvalue {
constexpr DateValue kLastDay = 42327756;   // 117589-08-15
constexpr int32_t kLastPackYear = 117588;
} // namespace kvvalue

// 0 valid; 4032 year outside 1..117588, 4031 month outside 1..12, 4030 day
// outside the month (29 February only in leap years), tested in that order.
int32_t kvdbDateCheck(int32_t year, int32_t month, int32_t day);
// The day number of a date. Month and day are not range-tested: month 13 is
// January of the next year, day 0 the last day of the month before, and
// 29 February of a common year lands where the count formula puts it. 4007
// null out; 4029 for a year before 1700-03-01 or after 117588, or a count
// outside 1..42327756.
int32_t kvdbDatePack(DateValue* out, int32_t year, int32_t month, int32_t day);
// 4007 any out null; 4029 day 0 or above 42327756.
int32_t kvdbDateUnpack(DateValue date, int32_t* year, int32_t* month, int32_t* day);
// 4007 null buffer; 4029 not convertible; 4019 code outside 1..6; 4006 when
// the text and its terminator do not fit in size bytes (buffer unchanged).
int32_t kvdbDateToString(DateValue date, DateFormatCode code, char* buffer, int32_t size);
// Reads the leftmost date of the code's form anywhere in the text: 4001 no
// matcher, 4007, 4028, 4029 no date, 4019 code outside 1..6 (after a
// match), 4032/4031/4030 from the check, 4029 before 1700-03-01.
int32_t kvdbStringToDate(const char* text, DateFormatCode code, DateValue* out);

// The session's default date format code; 0 without a session.
int32_t kvdbGetDefDateType(void* handle);
// 4003 no session; 4028 code outside 1..6; else stores it.
int32_t kvdbSetDefDateType(void* handle, DateFormatCode code);

// Parts of a date; 0 when the day number cannot be converted.
int32_t kvdbGetDay(DateValue date);
int32_t kvdbGetMonth(DateValue date);
int32_t kvdbGetYear(DateValue date);
// 1 when the date's year is a leap year, else 0 (also when not convertible).
int32_t kvdbIsLeapYear(DateValue date);
// Day number modulo 7, 0 = Sunday; -1 when not convertible.
int32_t kvdbDayOfWeek(DateValue date);
// 1 for 29 February of a leap year, else 0.
int32_t kvdbIsLeapDay(int32_t year, int32_t month, int32_t day);
// Today's local date. 4007 null; 4033 when the local time cannot be formed.
int32_t kvdbDateToday(DateValue* out);

// Picture masks: runs of a letter in the mask mark the positions of one
// field of the digit text; only the letter's first run counts. Letters J
// (day count from a base), Y, E (day of year), M, D.
int32_t kvdbMaskToDate(const char* text, const char* mask, DateValue* out, int32_t base);
int32_t kvdbDateToMask(DateValue date, const char* mask, char* out, int32_t base);
// The number under the letter's first run (saturated to 32 bits); -1 when
// the mask has no such run within the text.
int32_t kvdbMaskField(const char* text, const char* mask, char letter);
// Writes the value's last n digits (zero-filled) over the letter's run of
// n; returns the digits that did not fit, 0 when all fit, -1 when absent.
int32_t kvdbMaskFieldPut(int32_t value, char* out, const char* mask, char letter);
