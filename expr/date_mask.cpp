// Dates read from and written to picture masks.
#include "expr/date.h"
#include "expr/date_parts.h"

using namespace kvvalue;

namespace {

// With the base -1 a J count starts 36218 days before day 1.
constexpr int64_t kJulianShift = 36218;

bool first_of_year(int32_t year, DateValue* jan1)
{
    return year >= 1701 && year <= kLastPackYear && kvdbDatePack(jan1, year, 1, 1) == 0;
}

} // namespace

int32_t kvMaskDateParts(const char* text, const char* mask, int32_t base, int32_t* year, int32_t* month, int32_t* day)
{
    int32_t j = 0;
    if (kvMaskValue(text, mask, 'J', &j) && j >= 0) {
        const int64_t number = base == -1 ? j - kJulianShift : int64_t{j} + base;
        if (number < 1 || number > kLastDay)
            return 1;
        if (kvdbDateUnpack(static_cast<DateValue>(number), year, month, day) != 0 ||
            kvdbDateCheck(*year, *month, *day) != 0)
            return 1;
        return 0;
    }
    int32_t y = 0;
    if (!kvMaskValue(text, mask, 'Y', &y))
        return KVDBRET_BADFORMAT;
    int32_t e = 0;
    const bool by_day_of_year = kvMaskValue(text, mask, 'E', &e) && e > 0;
    int32_t m = 0, d = 0;
    if (!by_day_of_year) {
        if (!kvMaskValue(text, mask, 'M', &m) || m < 1 || !kvMaskValue(text, mask, 'D', &d) || d < 1)
            return KVDBRET_BADFORMAT;
    }
    y = kvTwoDigitYear(y);
    if (by_day_of_year) {
        if (y < 1701 || y > kLastPackYear)
            return KVDBRET_BADDATE;
        DateValue jan1 = 0;
        if (const int32_t rc = kvdbDatePack(&jan1, y, 1, 1); rc != 0)
            return rc;
        const int64_t number = int64_t{jan1} + e - 1;
        if (number > kLastDay)
            return KVDBRET_BADDATE;
        if (const int32_t rc = kvdbDateUnpack(static_cast<DateValue>(number), &y, &m, &d); rc != 0)
            return rc;
    }
    *year = y;
    *month = m;
    *day = d;
    return kvdbDateCheck(y, m, d);
}

int32_t kvdbMaskToDate(const char* text, const char* mask, DateValue* out, int32_t base)
{
    if (mask == nullptr)
        return KVDBRET_BADFORMAT;
    int32_t y = 0, m = 0, d = 0;
    if (const int32_t rc = kvMaskDateParts(text, mask, base, &y, &m, &d); rc != 0)
        return rc;
    return kvdbDatePack(out, y, m, d);
}

int32_t kvMaskPutDate(DateValue date, char* out, const char* mask, int32_t base)
{
    int32_t y = 0, m = 0, d = 0;
    if (const int32_t rc = kvdbDateUnpack(date, &y, &m, &d); rc != 0)
        return rc;
    DateValue jan1 = 0;
    const int64_t day_of_year = first_of_year(y, &jan1) ? int64_t{date} - jan1 + 1 : 0;

    const int32_t by_j = kvMaskPut(int64_t{date} - base, out, mask, 'J');
    if (by_j == 0)
        return 0;
    const int32_t by_y = kvMaskPut(y, out, mask, 'Y');
    int32_t by_e = -1, by_m = -1, by_d = -1;
    if (by_y != -1) {
        by_e = kvMaskPut(day_of_year, out, mask, 'E');
        if (by_e == 0)
            return 0;
        by_m = kvMaskPut(m, out, mask, 'M');
        if (by_m == 0) {
            by_d = kvMaskPut(d, out, mask, 'D');
            if (by_d == 0)
                return 0;
        }
    }
    const bool lost = by_j > 0 || by_y > 0 || by_e > 0 || by_m > 0 || by_d > 0;
    if (!lost)
        return KVDBRET_BADFORMAT;
    // A four-digit year in a two-letter run is the usual short form.
    return by_y == 2 ? 0 : KVDBRET_OVERFLOW;
}

int32_t kvdbDateToMask(DateValue date, const char* mask, char* out, int32_t base)
{
    if (mask == nullptr)
        return KVDBRET_BADFORMAT;
    return kvMaskPutDate(date, out, mask, base);
}
