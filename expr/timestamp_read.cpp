// Timestamps read from text: a date followed by a time, else a date alone,
// else a time alone.
#include <string>

#include "expr/date_parts.h"
#include "expr/timestamp.h"

namespace {

// Date patterns without trailing blanks: the time part begins with them.
constexpr const char kThreeNumbers[] = " *([0-9]+)[./-] *([0-9]+)[./-] *([0-9]+)";
constexpr const char kOneNumber[] = " *([0-9]+)";

// Time patterns by time code (index 1..11); each begins with " +".
constexpr const char* kTimePatterns[12] = {
    nullptr,
    " +([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]*) *([AaPp][Mm])",
    " +([0-9]+) *[:.] *([0-9]+) *([AaPp][Mm])",
    " +([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]*) *",
    " +([0-9]+) *[:.] *([0-9]+) *",
    " +([0-9]+) *",
    " +([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]*) *([AaPp][Mm])",
    " +([0-9]+) *[:.] *([0-9]+) *([AaPp][Mm])",
    " +([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]*) *",
    " +([0-9]+) *[:.] *([0-9]+) *",
    " +([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]*) *([.:]*) *([0-9]*) *",
    " +([0-9]+) *[:.] *([0-9]+) *[:.] *([0-9]*) *([.:]*) *([0-9]*) *",
};

// The patterns that the reader builds from those above, made once per
// process so that their addresses stay put (the compiled programs are
// kept by address): date then time for both date forms, and each time
// pattern with its leading blanks made optional.
struct Patterns {
    std::string both[2][12];
    std::string time_alone[12];
    Patterns()
    {
        for (int code = 1; code <= 11; ++code) {
            both[0][code] = std::string(kThreeNumbers) + kTimePatterns[code];
            both[1][code] = std::string(kOneNumber) + kTimePatterns[code];
            time_alone[code] = kTimePatterns[code];
            time_alone[code][1] = '*';
        }
    }
};

const Patterns& patterns()
{
    static const Patterns built;
    return built;
}

} // namespace

int32_t kvdbStringToDateTime(const char* text, TimestampValue* out, DateFormatCode date_code,
                             TimeFormatCode time_code)
{
    ValueReader reader;
    if (!reader.open())
        return KVDBRET_NOMEMORY;
    if (text == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    if (kvdbDateTypeCheck(date_code) != 0 || kvdbTimeTypeCheck(time_code) != 0)
        return KVDBRET_BADCODE;
    const bool one_number = date_code == 5 || date_code == 6;
    const int date_groups = one_number ? 1 : 3;
    const Patterns& all = patterns();

    bool has_date = true;
    bool has_time = true;
    int32_t rc = reader.search(all.both[one_number ? 1 : 0][time_code].c_str(), text);
    if (rc == kReaderNoMatch) {
        has_time = false;
        rc = reader.search(one_number ? kOneNumber : kThreeNumbers, text);
    }
    if (rc == kReaderNoMatch) {
        has_date = false;
        has_time = true;
        rc = reader.search(all.time_alone[time_code].c_str(), text);
        if (rc == kReaderNoMatch)
            return KVDBRET_BADFORMAT;
    }
    if (rc != 0)
        return rc;

    int32_t y = 0, m = 0, d = 0;
    if (has_date) {
        if (const int32_t code = kvDateGroups(reader, 1, date_code, &y, &m, &d); code != 0)
            return code;
    }
    int64_t h = 0, n = 0, s = 0, ms = 0;
    if (has_time) {
        const int first = has_date ? date_groups + 1 : 1;
        if (const int32_t code = kvTimeGroups(reader, first, time_code, true, &h, &n, &s, &ms);
            code != 0)
            return code;
    }
    // Month and day are not range-tested: they go through the count formula.
    const auto part = [](int64_t v) { return static_cast<uint32_t>(v < 0 ? 0 : v > UINT32_MAX ? UINT32_MAX : v); };
    return kvdbDateTimePackMsec(out, y, m, d, part(h), part(n), part(s), part(ms));
}
