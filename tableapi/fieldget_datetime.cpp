// The getters into dates, times of day in seconds and milliseconds, and
// timestamps.
#include "expr/intconv.h"
#include "expr/timestamp.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fieldconv.h"
#include "tableapi/fieldget_internal.h"

namespace {

enum class DayPart { Date, Time, TimeMs };

// The stored value as a 32-bit word for the date, time and milliseconds
// getters, the sources they share: bool and the 8- and 16-bit integers are
// no date or time (4042), 32-bit integers and money give their word, a
// double its cut, the wide types their 32-bit value.
int32_t shared_word(const GetField& f, const GetStored& v, uint32_t* out)
{
    int32_t narrow = 0;
    int32_t code = KVDBRET_OK;
    switch (f.source) {
    case GetSource::Bool:
        return KVDBRET_INVALIDVALUE;
    case GetSource::Signed:
    case GetSource::Money:
        if (f.type != KV_INT4 && f.type != KV_MONEY)
            return KVDBRET_INVALIDVALUE;
        *out = uint32_t(v.sign);
        return KVDBRET_OK;
    case GetSource::Unsigned:
        if (f.type != KV_INT4U)
            return KVDBRET_INVALIDVALUE;
        *out = v.word;
        return KVDBRET_OK;
    case GetSource::Floating:
        return kvdbFloatCutToWord(v.real, out);
    default:
        code = kvdbGetWideAsLong(f, v, &narrow);
        break;
    }
    if (code == KVDBRET_OK)
        *out = uint32_t(narrow);
    return code;
}

// The date, time and milliseconds getters: the shared sources above, and
// per part the date and time types, timestamps and texts.
template <DayPart part>
int32_t get_day_part(void* handle, int32_t n, uint32_t* out)
{
    auto from_text = [](const GetField& f, const char* text, uint32_t* result) {
        if (text == nullptr) {
            *result = 0;
            return KVDBRET_OK;
        }
        if constexpr (part == DayPart::Date)
            return kvdbStringToDate(text, kvdbGetDefDateType(f.record), result);
        else if constexpr (part == DayPart::Time)
            return kvdbStringToTime(text, kvdbGetDefTimeType(f.record), result);
        else
            return kvdbStringToTimeMsec(text, kvdbGetDefTimeType(f.record), result);
    };
    auto from_stored = [](const GetField& f, const GetStored& v, uint32_t* result) {
        switch (f.source) {
        case GetSource::Date:
            *result = v.word;
            return KVDBRET_OK;
        case GetSource::Time:
            *result = part == DayPart::TimeMs ? v.word * 1000u : v.word;
            return KVDBRET_OK;
        case GetSource::TimeMs:
            *result = part == DayPart::Time ? v.word / 1000u : v.word;
            return KVDBRET_OK;
        case GetSource::Timestamp:
            if constexpr (part == DayPart::Date)
                return kvdbDateTimeToDate(v.real, result);
            else if constexpr (part == DayPart::Time)
                return kvdbDateTimeToTime(v.real, result);
            else
                return kvdbDateTimeToTimeMsec(v.real, result);
        default:
            return shared_word(f, v, result);
        }
    };
    return kvdbGetValue(handle, n, out, KVDBRET_NULLARG, KVDBRET_BADCONVERT, from_text, from_stored);
}

// Into the caller's timestamp: a date replaces its date, a time its time
// of day; the wide types give their double.
int32_t stamp_from(const GetField& f, const GetStored& v, double* out)
{
    switch (f.source) {
    case GetSource::Bool:
    case GetSource::Signed:
    case GetSource::Unsigned:
    case GetSource::Money:
        return KVDBRET_INVALIDVALUE;
    case GetSource::Date:
        return kvdbDateTimeSetDate(out, v.word);
    case GetSource::Time:
        return kvdbDateTimeSetTime(out, v.word);
    case GetSource::TimeMs:
        return kvdbDateTimeSetTimeMsec(out, v.word);
    default:
        return kvdbGetWideAsFloat(f, v, out);
    }
}

int32_t stamp_from_text(const GetField& f, const char* text, double* out)
{
    if (text == nullptr) {
        *out = 0.0;
        return KVDBRET_OK;
    }
    return kvdbStringToDateTime(text, out, kvdbGetDefDateType(f.record), kvdbGetDefTimeType(f.record));
}

} // namespace

int32_t kvdbRecordGetFieldAsDate(void* handle, int32_t n, DateValue* out)
{
    return get_day_part<DayPart::Date>(handle, n, out);
}

int32_t kvdbRecordGetFieldAsTime(void* handle, int32_t n, TimeValue* out)
{
    return get_day_part<DayPart::Time>(handle, n, out);
}

int32_t kvdbRecordGetFieldAsTimeMs(void* handle, int32_t n, TimeMsValue* out)
{
    return get_day_part<DayPart::TimeMs>(handle, n, out);
}

int32_t kvdbRecordGetFieldAsDateTime(void* handle, int32_t n, double* out)
{
    return kvdbGetValue(handle, n, out, KVDBRET_NULLVALUE, KVDBRET_BADCONVERT, stamp_from_text, stamp_from);
}
