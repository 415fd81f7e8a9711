// Dates read from text.
#include "expr/date.h"
#include "expr/date_parts.h"

namespace {

constexpr const char kThreeNumbers[] = " *([0-9]+)[./-] *([0-9]+)[./-] *([0-9]+) *";
constexpr const char kOneNumber[] = " *([0-9]+) *";

} // namespace

int32_t kvDateGroups(const ValueReader& reader, int first, DateFormatCode code, int32_t* year,
                     int32_t* month, int32_t* day)
{
    if (code == 5 || code == 6) {
        // One run of exactly 8 (CCYYMMDD) or 6 (YYMMDD) digits, cut by place.
        const std::string_view digits = reader.group(first);
        const size_t year_digits = code == 5 ? 4 : 2;
        if (digits.size() != year_digits + 4)
            return KVDBRET_BADDATE;
        *year = kvFieldValue(digits.substr(0, year_digits));
        *month = kvFieldValue(digits.substr(year_digits, 2));
        *day = kvFieldValue(digits.substr(year_digits + 2, 2));
        if (code == 6)
            *year = kvTwoDigitYear(*year);
        return 0;
    }
    const int32_t a = kvFieldValue(reader.group(first));
    const int32_t b = kvFieldValue(reader.group(first + 1));
    *year = kvFieldValue(reader.group(first + 2));
    *month = code == 3 || code == 4 ? b : a;
    *day = code == 3 || code == 4 ? a : b;
    if (code == 2 || code == 4)
        *year = kvTwoDigitYear(*year);
    return 0;
}

int32_t kvdbStringToDate(const char* text, DateFormatCode code, DateValue* out)
{
    ValueReader reader;
    if (!reader.open())
        return KVDBRET_NOMEMORY;
    if (text == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    const char* pattern = code == 5 || code == 6 ? kOneNumber : kThreeNumbers;
    if (const int32_t rc = reader.search(pattern, text); rc != 0)
        return rc == kReaderNoMatch ? KVDBRET_BADDATE : rc;
    if (code < 1 || code > 6)
        return KVDBRET_BADCODE;
    int32_t y = 0, m = 0, d = 0;
    if (const int32_t rc = kvDateGroups(reader, 1, code, &y, &m, &d); rc != 0)
        return rc;
    if (const int32_t rc = kvdbDateCheck(y, m, d); rc != 0)
        return rc;
    return kvdbDatePack(out, y, m, d);
}
