#include "expr/date.h"

#include <cstring>

#include "expr/date_parts.h"

using namespace kvvalue;

namespace {

// Days of the months; February's 29th comes from the leap-year rule.
constexpr int32_t kMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Day number of 1970-01-01; the conversion back counts days from there.
constexpr int64_t kEpochDay = 98557;

} // namespace

int32_t kvdbDateCheck(int32_t year, int32_t month, int32_t day)
{
    if (year < 1 || year > kLastPackYear)
        return KVDBRET_BADYEAR;
    if (month < 1 || month > 12)
        return KVDBRET_BADMONTH;
    int32_t last = kMonthDays[month];
    if (month == 2 && kvLeapYear(year))
        last = 29;
    if (day < 1 || day > last)
        return KVDBRET_BADDAY;
    return 0;
}

int32_t kvdbDatePack(DateValue* out, int32_t year, int32_t month, int32_t day)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    if (year < 1700 || (year == 1700 && month < 3) || year > kLastPackYear)
        return KVDBRET_BADDATE;
    // The count formula, in 64 bits: its products pass 31 bits above the
    // year 58794, and a month or day far outside its range moves the count
    // anywhere, which the final range test refuses.
    int64_t y = year;
    int64_t m = month;
    if (m < 3) {
        y -= 1;
        m += 13;
    } else {
        m += 1;
    }
    const int64_t a = m * 306 / 10;
    const int64_t b = (y == 1700 ? 1701 : y) * 36525 / 100;
    int64_t n = a + b + day - 621049;
    if (n < 73048) {
        n = n + 1 + (73048 - n) / 36525;
    } else if (n > 146098) {
        const int64_t q = (n - 146098) / 36525 + 1;
        n = n - q + q / 4;
    }
    if (y == 1700)
        n -= 365;
    if (n < 1 || n > kLastDay)
        return KVDBRET_BADDATE;
    *out = static_cast<DateValue>(n);
    return 0;
}

int32_t kvdbDateUnpack(DateValue date, int32_t* year, int32_t* month, int32_t* day)
{
    if (year == nullptr || month == nullptr || day == nullptr)
        return KVDBRET_NULLARG;
    if (date == 0 || date > kLastDay)
        return KVDBRET_BADDATE;
    // Civil date from days since 1970-01-01, in 400-year eras that begin
    // on 1 March (so the leap day ends an era's year).
    const int64_t z = static_cast<int64_t>(date) - kEpochDay + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int32_t>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *month = static_cast<int32_t>(m);
    *day = static_cast<int32_t>(d);
    return 0;
}

int32_t kvCopyOut(const char* text, char* buffer, int32_t size)
{
    const size_t length = std::strlen(text);
    if (size < 1 || length >= static_cast<size_t>(size))
        return KVDBRET_SMALLBUF;
    std::memcpy(buffer, text, length + 1);
    return 0;
}

namespace {

// Appends value zero-filled to at least width digits, as "%0<width>d" does
// for a value that is not negative.
char* put_digits(char* p, int32_t value, int width)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (; width > n; --width)
        *p++ = '0';
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

} // namespace

int32_t kvdbDateToString(DateValue date, DateFormatCode code, char* buffer, int32_t size)
{
    if (buffer == nullptr)
        return KVDBRET_NULLARG;
    int32_t y = 0, m = 0, d = 0;
    if (kvdbDateUnpack(date, &y, &m, &d) != 0)
        return KVDBRET_BADDATE;
    if (code < 1 || code > 6)
        return KVDBRET_BADCODE;
    // Codes 1 to 4 "%02d/%02d/%04d" or "%02d/%02d/%02d" (month and day
    // swapped for 3 and 4, the year modulo 100 for 2 and 4); code 5
    // "%04d%02d%02d"; code 6 "%02d%02d%02d" with the year modulo 100.
    char text[24];
    char* p = text;
    const bool short_year = code == 2 || code == 4 || code == 6;
    const int32_t year = short_year ? y % 100 : y;
    const int year_width = short_year ? 2 : 4;
    if (code <= 4) {
        p = put_digits(p, code <= 2 ? m : d, 2);
        *p++ = '/';
        p = put_digits(p, code <= 2 ? d : m, 2);
        *p++ = '/';
        p = put_digits(p, year, year_width);
    } else {
        p = put_digits(p, year, year_width);
        p = put_digits(p, m, 2);
        p = put_digits(p, d, 2);
    }
    *p = '\0';
    const int32_t length = static_cast<int32_t>(p - text);
    if (size < 1 || length >= size)
        return KVDBRET_SMALLBUF;
    std::memcpy(buffer, text, static_cast<size_t>(length) + 1);
    return 0;
}

namespace {

// The date of a day number, or false when it has none.
bool parts_of(DateValue date, int32_t* y, int32_t* m, int32_t* d)
{
    return kvdbDateUnpack(date, y, m, d) == 0;
}

} // namespace

int32_t kvdbGetDay(DateValue date)
{
    int32_t y, m, d;
    return parts_of(date, &y, &m, &d) ? d : 0;
}

int32_t kvdbGetMonth(DateValue date)
{
    int32_t y, m, d;
    return parts_of(date, &y, &m, &d) ? m : 0;
}

// The year alone, without the month and day: the count of days from
// 0000-03-01 (the calendar whose years begin on 1 March, so the leap day
// ends a year) split into centuries of 36524 or 36525 days by one division,
// and the day of the century into a year by one 32-bit scaled product whose
// high word is the year of the century and whose low word places the day
// in that year; a day from 306 on (January and February) belongs to the
// next civil year. Exact for every day number the split converts (checked
// day by day against kvdbDateUnpack by the tests).
int32_t kvdbGetYear(DateValue date)
{
    if (date == 0 || date > kLastDay)
        return 0;
    const uint64_t z = uint64_t{date} + (719468 - kEpochDay);
    const uint64_t n1 = 4 * z + 3;
    const uint64_t century = n1 / 146097;
    const uint64_t p = uint64_t{2939745} * ((n1 % 146097) | 3);
    const uint64_t year_of_century = p >> 32;
    // 306 * 4 * 2939745: the low word of the first day of January
    const uint64_t january = static_cast<uint32_t>(p) >= 3598247880u ? 1 : 0;
    return static_cast<int32_t>(100 * century + year_of_century + january);
}

int32_t kvdbIsLeapYear(DateValue date)
{
    int32_t y, m, d;
    return parts_of(date, &y, &m, &d) && kvLeapYear(y) ? 1 : 0;
}

int32_t kvdbDayOfWeek(DateValue date)
{
    if (date == 0 || date > kLastDay)
        return -1;
    return static_cast<int32_t>(date % 7);
}

int32_t kvdbIsLeapDay(int32_t year, int32_t month, int32_t day)
{
    return month == 2 && day == 29 && kvLeapYear(year) ? 1 : 0;
}
