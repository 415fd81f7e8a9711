// Times of day read from and written to picture masks.
#include "expr/date.h"
#include "expr/date_parts.h"
#include "expr/time.h"

namespace {

// A time field of the mask; a missing run or a negative value counts 0.
int64_t time_field(const char* text, const char* mask, char letter)
{
    int32_t value = 0;
    return kvMaskValue(text, mask, letter, &value) && value > 0 ? value : 0;
}

} // namespace

int32_t kvMaskTimeParts(const char* text, const char* mask, bool with_hundredths,
                        uint32_t* hour, uint32_t* minute, uint32_t* second, uint32_t* millisecond)
{
    const int64_t h = time_field(text, mask, 'H');
    const int64_t n = time_field(text, mask, 'N');
    const int64_t s = time_field(text, mask, 'S');
    if (const int32_t rc = kvTimeRange(h, n, s); rc != 0)
        return rc;
    const int64_t ms = with_hundredths ? time_field(text, mask, 'T') * 10 : 0;
    if (ms >= 1000)
        return KVDBRET_BADMSEC;
    *hour = static_cast<uint32_t>(h);
    *minute = static_cast<uint32_t>(n);
    *second = static_cast<uint32_t>(s);
    *millisecond = static_cast<uint32_t>(ms);
    return 0;
}

namespace {

int32_t mask_to_time(const char* text, const char* mask, uint32_t* out, bool milliseconds)
{
    if (mask == nullptr)
        return KVDBRET_BADFORMAT;
    uint32_t h = 0, n = 0, s = 0, ms = 0;
    if (const int32_t rc = kvMaskTimeParts(text, mask, milliseconds, &h, &n, &s, &ms); rc != 0)
        return rc;
    if (out == nullptr)
        return KVDBRET_NULLARG;
    const uint32_t seconds = (h * 60 + n) * 60 + s;
    *out = milliseconds ? seconds * 1000 + ms : seconds;
    return 0;
}

} // namespace

int32_t kvdbMaskToTime(const char* text, const char* mask, TimeValue* out)
{
    return mask_to_time(text, mask, out, false);
}

int32_t kvdbMaskToTimeMsec(const char* text, const char* mask, TimeMsValue* out)
{
    return mask_to_time(text, mask, out, true);
}

int32_t kvMaskPutTime(uint32_t hour, uint32_t minute, uint32_t second, int64_t hundredths,
                      bool report_hundredths, const char* mask, char* out)
{
    if (kvMaskPut(hour, out, mask, 'H') > 0 || kvMaskPut(minute, out, mask, 'N') > 0 ||
        kvMaskPut(second, out, mask, 'S') > 0)
        return KVDBRET_OVERFLOW;
    const int32_t lost = kvMaskPut(hundredths, out, mask, 'T');
    return report_hundredths && lost > 0 ? KVDBRET_OVERFLOW : 0;
}

int32_t kvdbTimeToMask(TimeValue time, const char* mask, char* out)
{
    if (mask == nullptr)
        return KVDBRET_BADFORMAT;
    uint32_t h = 0, m = 0, s = 0;
    if (const int32_t rc = kvdbTimeUnpack(time, &h, &m, &s); rc != 0)
        return rc;
    return kvMaskPutTime(h, m, s, 0, false, mask, out);
}

int32_t kvdbTimeMsecToMask(TimeMsValue time, const char* mask, char* out)
{
    if (mask == nullptr)
        return KVDBRET_BADFORMAT;
    uint32_t h = 0, m = 0, s = 0, ms = 0;
    if (const int32_t rc = kvdbTimeUnpackMsec(time, &h, &m, &s, &ms); rc != 0)
        return rc;
    return kvMaskPutTime(h, m, s, ms / 10, true, mask, out);
}
