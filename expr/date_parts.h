// Helpers shared by the date, time and timestamp routines: the leap-year
// rule, the copy of a text into a caller's buffer, the saturating reading
// of digit fields, the reading of a text through a fixed pattern, the mask
// fields of dates and times, and the split of a timestamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "expr/date.h"
#include "expr/time.h"

// Divisible by 4 and not by 100, or by 400.
constexpr bool kvLeapYear(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Copies text with its terminator into buffer when it fits in size bytes;
// 4006 (buffer unchanged) otherwise.
int32_t kvCopyOut(const char* text, char* buffer, int32_t size);

// The decimal value of a field: leading blanks, an optional sign, digits;
// anything else ends it and an empty field is 0. A value beyond 32 bits
// saturates to INT32_MAX or INT32_MIN, so range checks refuse it.
int32_t kvFieldValue(std::string_view field);

// 4034 hour above 23, 4035 minute above 59, 4036 second above 59, in order.
int32_t kvTimeRange(int64_t hour, int64_t minute, int64_t second);

// Years below 40 become 20xx, 40 to 99 become 19xx; others stay.
constexpr int32_t kvTwoDigitYear(int32_t year)
{
    if (year < 40)
        return year + 2000;
    if (year < 100)
        return year + 1900;
    return year;
}

// One reading of a text with a fixed pattern. The patterns are compiled
// once per process and kept; each reader still makes its own matcher, so a
// failed allocation shows as 4001. Group spans point into the text read.
class ValueReader {
public:
    ValueReader() = default;
    ValueReader(const ValueReader&) = delete;
    ValueReader& operator=(const ValueReader&) = delete;
    ~ValueReader();

    // Makes the matcher; false when memory is short.
    bool open();
    // Searches text for the leftmost match of pattern (a string constant:
    // its address keys the compiled program). 0 on a match, 17 when there
    // is none, 4028 when the pattern does not compile.
    int32_t search(const char* pattern, const char* text);
    // Group n (0..9) of the last match; empty when it took no part.
    std::string_view group(int n) const;

private:
    void* matcher_ = nullptr;
    std::string_view groups_[10];
};

constexpr int32_t kReaderNoMatch = 17;

// Releases the kept programs; the next readings compile them again (tests
// use it to reach a failing compile).
void kvValueReaderForget();

// The first run of letter in mask, found by walking mask and text together:
// false when the mask ends first, or the text (when given) ends before the
// run. start and length give the run's place in the mask.
bool kvMaskRun(const char* text, const char* mask, char letter, size_t* start, size_t* length);
// The value under the letter's first run (see kvdbMaskField); false when
// the run is absent.
bool kvMaskValue(const char* text, const char* mask, char letter, int32_t* value);
// kvdbMaskFieldPut for a 64-bit value.
int32_t kvMaskPut(int64_t value, char* out, const char* mask, char letter);

// The date fields of a mask: the J count from the base (a failed
// conversion or check gives 1), else Y with E, or Y with M and D (4028
// when missing), the two-digit year rule, and kvdbDateCheck's code.
int32_t kvMaskDateParts(const char* text, const char* mask, int32_t base, int32_t* year,
                        int32_t* month, int32_t* day);
// Writes the date fields of a mask: J alone when it fits, else Y and E, or
// Y, M and D. 0 when written (a four-digit year losing two digits counts),
// 4028 when the fields fell short without losing digits, 4038 when one
// lost digits.
int32_t kvMaskPutDate(DateValue date, char* out, const char* mask, int32_t base);

// The time fields H, N, S (and with_hundredths T times 10) of a mask, a
// missing run or negative value counting 0, with the range codes 4034,
// 4035, 4036 and 4145.
int32_t kvMaskTimeParts(const char* text, const char* mask, bool with_hundredths,
                        uint32_t* hour, uint32_t* minute, uint32_t* second, uint32_t* millisecond);
// Writes H, N, S and T into a mask: 4038 at the first of H, N, S that loses
// digits, and for T only when report_hundredths.
int32_t kvMaskPutTime(uint32_t hour, uint32_t minute, uint32_t second, int64_t hundredths,
                      bool report_hundredths, const char* mask, char* out);

// A timestamp split into its date and time of day.
struct TimestampParts {
    int32_t year, month, day;
    uint32_t hour, minute, second, millisecond;
    DateValue date;
};
// Every timestamp reader's split: 4041 for 0.0; 4029 for NaN, infinities
// and whole parts outside the day numbers; the fraction rounded half up to
// milliseconds and checked (a whole day gives 4034); then the date.
int32_t kvTimestampSplit(double value, TimestampParts* out);

// The date of a match whose date groups start at group first: codes 1 to 4
// take three numbers (month and day swapped for 3 and 4, the two-digit
// rule for 2 and 4), codes 5 and 6 one run of exactly 8 or 6 digits (4029
// otherwise). Empty groups count 0.
int32_t kvDateGroups(const ValueReader& reader, int first, DateFormatCode code, int32_t* year,
                     int32_t* month, int32_t* day);

// The time of a match whose time groups start at group first, by time
// code: hour, minute, second, millisecond (codes 10 and 11, the fifth
// group), the four digits of code 5 (4033 for another length), and the
// meridiem of codes 1, 2, 6 and 7: AM turns 12 into 0; PM adds 12 to every
// hour but 12, or in a timestamp to hours below 12. Values saturate, so an
// oversized number fails the caller's range checks.
int32_t kvTimeGroups(const ValueReader& reader, int first, TimeFormatCode code, bool timestamp,
                     int64_t* hour, int64_t* minute, int64_t* second, int64_t* millisecond);
