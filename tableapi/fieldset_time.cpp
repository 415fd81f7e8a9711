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

bool is_text(const FieldSetTarget& t)
{
    return t.kind == SetKind::FixedText || t.kind == SetKind::VarText;
}

int32_t put_date(const FieldSetTarget& t, DateValue date)
{
    if (t.kind == SetKind::Bool || kvdbSetIsNarrow(t.type) || t.kind == SetKind::Time ||
        t.kind == SetKind::TimeMs)
        return KVDBRET_INVALIDVALUE;
    if (t.kind == SetKind::Stamp) {
        int32_t year = 0, month = 0, day = 0;
        TimestampValue stamp = 0;
        int32_t code = kvdbDateUnpack(date, &year, &month, &day);
        if (code == KVDBRET_OK)
            code = kvdbDateTimePack(&stamp, year, month, day, 0, 0, 0);
        return code != KVDBRET_OK ? code : kvdbSlotPutFloat(t.slot, stamp);
    }
    if (is_text(t)) {
        char area[kDateArea];
        const int32_t code = kvdbDateToString(date, kvdbGetDefDateType(t.record), area, kDateArea);
        return put_area(t, code, area, true);
    }
    return kvdbFieldPutInteger(t, date, false);
}

// Seconds (milliseconds when ms) since midnight.
int32_t put_time(const FieldSetTarget& t, uint32_t value, bool ms)
{
    if (t.kind == SetKind::Bool || kvdbSetIsNarrow(t.type) || t.kind == SetKind::Date)
        return KVDBRET_INVALIDVALUE;
    if (t.kind == SetKind::Time && ms)
        return KVDBRET_TIMEPRECISION;
    if (t.kind == SetKind::TimeMs && !ms)
        return kvdbSlotPutUnsigned(t.slot, value * 1000u);
    if (t.kind == SetKind::Stamp)
        return put_time_stamp(t, ms ? value / 1000u : value);
    if (is_text(t)) {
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
    case SetKind::Signed: case SetKind::Money: {
        int32_t v = 0;
        if (t.type != KV_INT4 && t.kind != SetKind::Money)
            return KVDBRET_INVALIDVALUE;
        return (code = kvdbFloatCutToLong(stamp, &v)) != KVDBRET_OK ? code
                                                                   : kvdbSlotPutSigned(t.slot, v);
    }
    case SetKind::Date: case SetKind::Time: case SetKind::TimeMs: {
        uint32_t v = 0;
        code = t.kind == SetKind::Date   ? kvdbDateTimeToDate(stamp, &v)
               : t.kind == SetKind::Time ? kvdbDateTimeToTime(stamp, &v)
                                         : kvdbDateTimeToTimeMsec(stamp, &v);
        return code != KVDBRET_OK ? code : kvdbSlotPutUnsigned(t.slot, v);
    }
    case SetKind::Bool: case SetKind::Unsigned: case SetKind::UBigInt:
        return KVDBRET_INVALIDVALUE;
    case SetKind::FixedText: case SetKind::VarText: {
        char area[kStampArea];
        code = kvdbDateTimeToString(stamp, kvdbGetDefDateType(t.record),
                                    kvdbGetDefTimeType(t.record), area, kStampArea);
        return put_area(t, code, area, false);
    }
    case SetKind::Json:
        return KVDBRET_BADCONVERT;
    default:
        return kvdbFieldPutDouble(t, stamp);
    }
}

} // namespace

int32_t kvdbRecordSetFieldAsDate(void* handle, int32_t n, uint32_t value)
{
    FieldSetTarget t{};
    if (int32_t code = kvdbFieldSetBegin(handle, n, &value, 0, &t); code != 0)
        return code;
    return kvdbFieldSetEnd(t, put_date(t, value));
}

int32_t kvdbRecordSetFieldAsTime(void* handle, int32_t n, uint32_t value)
{
    FieldSetTarget t{};
    if (int32_t code = kvdbFieldSetBegin(handle, n, &value, 0, &t); code != 0)
        return code;
    return kvdbFieldSetEnd(t, put_time(t, value, false));
}

int32_t kvdbRecordSetFieldAsTimeMs(void* handle, int32_t n, uint32_t value)
{
    FieldSetTarget t{};
    if (int32_t code = kvdbFieldSetBegin(handle, n, &value, 0, &t); code != 0)
        return code;
    return kvdbFieldSetEnd(t, put_time(t, value, true));
}

int32_t kvdbRecordSetFieldAsDateTime(void* handle, int32_t n, double value)
{
    FieldSetTarget t{};
    if (int32_t code = kvdbFieldSetBegin(handle, n, &value, 0, &t); code != 0)
        return code;
    return kvdbFieldSetEnd(t, put_stamp(t, value));
}
