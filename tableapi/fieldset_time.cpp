// The date, time, time-in-milliseconds and timestamp setters. Their texts
// follow the session's date and time format codes.
#include <cstring>

#include "expr/date.h"
#include "expr/time.h"
#include "expr/timestamp.h"
#include "tableapi/codes.h"
#include "tableapi/fieldconv.h"
#include "tableapi/fieldset.h"
#include "tableapi/fieldset_internal.h"
#include "tableapi/slots.h"

namespace {

constexpr int32_t kDateArea = 33;
constexpr int32_t kTimeArea = 15;
constexpr int32_t kStampArea = 65;

// A time of day into a timestamp: split (4034 past 23 hours), then packed
// on the year 0, which the packer refuses: a timestamp field takes no time
// of day alone.
int32_t put_time_stamp(const FieldSetTarget& t, uint32_t seconds)
{
    uint32_t hour = 0, minute = 0, second = 0;
    TimestampValue stamp = 0;
    int32_t code = kvdbTimeUnpack(seconds, &hour, &minute, &second);
    if (code == KVDBRET_OK)
        code = kvdbDateTimePack(&stamp, 0, 0, 0, hour, minute, second);
    return code != KVDBRET_OK ? code : kvdbSlotPutFloat(t.slot, stamp);
}

// Text made in a work area; a KV_FSTRING takes the terminating zero byte
// too when asked.
int32_t put_area(const FieldSetTarget& t, int32_t code, const char* area, bool withZero)
{
    if (code != KVDBRET_OK)
        return code;
    const int32_t length = int32_t(std::strlen(area));
    return kvdbFieldPutText(t, area, length + (withZero && t.type == KV_FSTRING ? 1 : 0), false);
}

int32_t put_date(const FieldSetTarget& t, DateValue date)
{
    if (t.kind == GetSource::Bool || kvdbSetIsNarrow(t.type) || t.kind == GetSource::Time ||
        t.kind == GetSource::TimeMs)
        return KVDBRET_INVALIDVALUE;
    if (t.kind == GetSource::Timestamp) {
        int32_t year = 0, month = 0, day = 0;
        TimestampValue stamp = 0;
        int32_t code = kvdbDateUnpack(date, &year, &month, &day);
        if (code == KVDBRET_OK)
            code = kvdbDateTimePack(&stamp, year, month, day, 0, 0, 0);
        return code != KVDBRET_OK ? code : kvdbSlotPutFloat(t.slot, stamp);
    }
    if (t.kind == GetSource::Text) {
        char area[kDateArea];
        const int32_t code = kvdbDateToString(date, kvdbGetDefDateType(t.record), area, kDateArea);
        return put_area(t, code, area, true);
    }
    return kvdbFieldPutInteger(t, date, false);
}

// Seconds (milliseconds when ms) since midnight.
int32_t put_time(const FieldSetTarget& t, uint32_t value, bool ms)
{
    if (t.kind == GetSource::Bool || kvdbSetIsNarrow(t.type) || t.kind == GetSource::Date)
        return KVDBRET_INVALIDVALUE;
    if (t.kind == GetSource::Time && ms)
        return KVDBRET_TIMEPRECISION;
    if (t.kind == GetSource::TimeMs && !ms)
        return kvdbSlotPutUnsigned(t.slot, value * 1000u);
    if (t.kind == GetSource::Timestamp)
        return put_time_stamp(t, ms ? value / 1000u : value);
    if (t.kind == GetSource::Text) {
        char area[kTimeArea];
        const int32_t format = kvdbGetDefTimeType(t.record);
        const int32_t code = ms ? kvdbTimeToStringMsec(value, format, area, kTimeArea)
                                : kvdbTimeToString(value, format, area, kTimeArea);
        return put_area(t, code, area, false);
    }
    return kvdbFieldPutInteger(t, value, false);
}

int32_t put_stamp(const FieldSetTarget& t, TimestampValue stamp)
{
    int32_t code = KVDBRET_OK;
    switch (t.kind) {
    case GetSource::Signed: case GetSource::Money: {
        int32_t v = 0;
        if (t.type != KV_INT4 && t.kind != GetSource::Money)
            return KVDBRET_INVALIDVALUE;
        return (code = kvdbFloatCutToLong(stamp, &v)) != KVDBRET_OK ? code
                                                                   : kvdbSlotPutSigned(t.slot, v);
    }
    case GetSource::Date: case GetSource::Time: case GetSource::TimeMs: {
        uint32_t v = 0;
        code = t.kind == GetSource::Date   ? kvdbDateTimeToDate(stamp, &v)
               : t.kind == GetSource::Time ? kvdbDateTimeToTime(stamp, &v)
                                         : kvdbDateTimeToTimeMsec(stamp, &v);
        return code != KVDBRET_OK ? code : kvdbSlotPutUnsigned(t.slot, v);
    }
    case GetSource::Bool: case GetSource::Unsigned: case GetSource::UBigInt:
        return KVDBRET_INVALIDVALUE;
    case GetSource::Text: {
        char area[kStampArea];
        code = kvdbDateTimeToString(stamp, kvdbGetDefDateType(t.record),
                                    kvdbGetDefTimeType(t.record), area, kStampArea);
        return put_area(t, code, area, false);
    }
    case GetSource::Json:
        return KVDBRET_BADCONVERT;
    default:
        return kvdbFieldPutDouble(t, stamp);
    }
}

} // namespace

int32_t kvdbRecordSetFieldAsDate(void* handle, int32_t n, uint32_t value)
{
    return kvdbFieldSet(handle, n, &value, 0,
                        [&](const FieldSetTarget& t) { return put_date(t, value); });
}

int32_t kvdbRecordSetFieldAsTime(void* handle, int32_t n, uint32_t value)
{
    return kvdbFieldSet(handle, n, &value, 0,
                        [&](const FieldSetTarget& t) { return put_time(t, value, false); });
}

int32_t kvdbRecordSetFieldAsTimeMs(void* handle, int32_t n, uint32_t value)
{
    return kvdbFieldSet(handle, n, &value, 0,
                        [&](const FieldSetTarget& t) { return put_time(t, value, true); });
}

int32_t kvdbRecordSetFieldAsDateTime(void* handle, int32_t n, double value)
{
    return kvdbFieldSet(handle, n, &value, 0,
                        [&](const FieldSetTarget& t) { return put_stamp(t, value); });
}
