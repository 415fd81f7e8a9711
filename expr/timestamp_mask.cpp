// Timestamps read from and written to picture masks.
#include "expr/date_parts.h"
#include "expr/timestamp.h"

int32_t kvdbMaskToDateTime(const char* text, const char* mask, TimestampValue* out, int32_t base)
{
    if (mask == nullptr)
        return KVDBRET_BADFORMAT;
    int32_t y = 0, m = 0, d = 0;
    if (const int32_t rc = kvMaskDateParts(text, mask, base, &y, &m, &d); rc != 0)
        return rc;
    uint32_t h = 0, n = 0, s = 0, ms = 0;
    if (const int32_t rc = kvMaskTimeParts(text, mask, true, &h, &n, &s, &ms); rc != 0)
        return rc;
    return kvdbDateTimePackMsec(out, y, m, d, h, n, s, ms);
}

int32_t kvdbDateTimeToMask(TimestampValue value, const char* mask, char* out, int32_t base)
{
    if (mask == nullptr)
        return KVDBRET_BADFORMAT;
    TimestampParts parts{};
    if (const int32_t rc = kvTimestampSplit(value, &parts); rc != 0)
        return rc;
    if (const int32_t rc = kvMaskPutDate(parts.date, out, mask, base); rc != 0)
        return rc;
    return kvMaskPutTime(parts.hour, parts.minute, parts.second, parts.millisecond / 10, true, mask,
                         out);
}
