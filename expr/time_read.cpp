// Times of day read from text.
#include "expr/date.h"
#include "expr/date_parts.h"
#include "expr/time.h"

namespace {

// The reading pattern of each code; codes 6 to 9 are not read.
constexpr const char kSecondsMeridiem[] =
    " *([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]*) *([AaPp][Mm])";
constexpr const char kMinutesMeridiem[] = " *([0-9]+) *[:.] *([0-9]+) *([AaPp][Mm])";
constexpr const char kSeconds[] = " *([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]*) *";
constexpr const char kMinutes[] = " *([0-9]+) *[:.] *([0-9]+) *";
constexpr const char kFourDigits[] = " *([0-9]+) *";
constexpr const char kMilliseconds[] =
    " *([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]+) *([:.]*) *([0-9]*) *";

const char* pattern_of(TimeFormatCode code)
{
    switch (code) {
    case 1: return kSecondsMeridiem;
    case 2: return kMinutesMeridiem;
    case 3: return kSeconds;
    case 4: return kMinutes;
    case 5: return kFourDigits;
    case 10:
    case 11: return kMilliseconds;
    default: return nullptr;
    }
}

} // namespace

int32_t kvTimeGroups(const ValueReader& reader, int first, TimeFormatCode code, bool timestamp,
                     int64_t* hour, int64_t* minute, int64_t* second, int64_t* millisecond)
{
    const auto value = [&](int n) -> int64_t { return kvFieldValue(reader.group(first + n)); };
    *hour = *minute = *second = *millisecond = 0;
    std::string_view meridiem;
    switch (code) {
    case 1: case 6:
        *hour = value(0), *minute = value(1), *second = value(2);
        meridiem = reader.group(first + 3);
        break;
    case 2: case 7:
        *hour = value(0), *minute = value(1);
        meridiem = reader.group(first + 2);
        break;
    case 3: case 8:
        *hour = value(0), *minute = value(1), *second = value(2);
        break;
    case 4: case 9:
        *hour = value(0), *minute = value(1);
        break;
    case 5: {
        const std::string_view digits = reader.group(first);
        if (digits.size() != 4)
            return KVDBRET_BADTIME;
        *hour = kvFieldValue(digits.substr(0, 2));
        *minute = kvFieldValue(digits.substr(2, 2));
        break;
    }
    default:
        *hour = value(0), *minute = value(1), *second = value(2), *millisecond = value(4);
        break;
    }
    if (code == 1 || code == 2 || code == 6 || code == 7) {
        // The group is two letters; "PM" in either case is the afternoon.
        const bool pm = meridiem.size() == 2 && (meridiem[0] == 'P' || meridiem[0] == 'p') &&
                        (meridiem[1] == 'M' || meridiem[1] == 'm');
        if (!pm) {
            if (*hour == 12)
                *hour = 0;
        } else if (timestamp ? *hour < 12 : *hour != 12) {
            *hour += 12;
        }
    }
    return 0;
}

int32_t kvdbStringToTimeEx(const char* text, TimeFormatCode code, uint32_t* out,
                           int32_t milliseconds)
{
    if (text == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    ValueReader reader;
    if (!reader.open())
        return KVDBRET_NOMEMORY;
    const char* pattern = pattern_of(code);
    if (pattern == nullptr)
        return KVDBRET_BADFORMAT;
    if (const int32_t rc = reader.search(pattern, text); rc != 0)
        return rc == kReaderNoMatch ? KVDBRET_BADTIME : rc;
    int64_t h = 0, m = 0, s = 0, ms = 0;
    if (const int32_t rc = kvTimeGroups(reader, 1, code, false, &h, &m, &s, &ms); rc != 0)
        return rc;
    if (const int32_t rc = kvTimeRange(h, m, s); rc != 0)
        return rc;
    if (milliseconds == 0) {
        *out = static_cast<uint32_t>((h * 60 + m) * 60 + s);
        return 0;
    }
    if (ms > 999)
        return KVDBRET_BADMSEC;
    *out = static_cast<uint32_t>(((h * 60 + m) * 60 + s) * 1000 + ms);
    return 0;
}

int32_t kvdbStringToTime(const char* text, TimeFormatCode code, TimeValue* out)
{
    return kvdbStringToTimeEx(text, code, out, 0);
}

int32_t kvdbStringToTimeMsec(const char* text, TimeFormatCode code, TimeMsValue* out)
{
    return kvdbStringToTimeEx(text, code, out, 1);
}
