// Independent references for the date tests: the consecutive day count
// from the published days-from-civil algorithm (days since 1970-01-01 of
// the proleptic Gregorian calendar), shifted so that 1700-03-01 is day 1.
#pragma once

#include <cstdint>

namespace date_oracle {

constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr int64_t day_number(int64_t y, int64_t m, int64_t d)
{
    return days_from_civil(y, m, d) - days_from_civil(1700, 3, 1) + 1;
}

constexpr int32_t month_days(int64_t y, int64_t m)
{
    constexpr int32_t days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m];
}

static_assert(day_number(1970, 1, 1) == 98557);
static_assert(day_number(1899, 12, 30) == 72988);

} // namespace date_oracle
