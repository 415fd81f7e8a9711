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
    case GetSource::Number:
        code = kvdbNumberToLong(&v.number, &narrow);
        break;
    case GetSource::Currency:
        code = kvdbCurrencyToLong(v.big, &narrow);
        break;
    case GetSource::BigInt:
        code = kvdbBigIntToLong(v.big, &narrow);
        break;
    case GetSource::UBigInt:
        code = kvdbUBigIntToLong(v.ubig, &narrow);
        break;
    default:
        return KVDBRET_BADCONVERT;
    }
    if (code == KVDBRET_OK)
        *out = uint32_t(narrow);
    return code;
}

// The date, time and milliseconds getters: the shared sources above, and
// per part the date and time types, timestamps and texts.
int32_t get_day_part(void* handle, int32_t n, uint32_t* out, DayPart part)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, out, KVDBRET_NULLARG, &f); code != KVDBRET_OK)
        return code;
    *out = 0;
    int32_t code = KVDBRET_OK;
    if (f.source == GetSource::Text) {
        char* text = nullptr;
        code = kvdbGetTextBlock(f.slot, &text);
        if (code == KVDBRET_OK && text != nullptr) {
            if (part == DayPart::Date)
                code = kvdbStringToDate(text, kvdbGetDefDateType(f.record), out);
            else if (part == DayPart::Time)
                code = kvdbStringToTime(text, kvdbGetDefTimeType(f.record), out);
            else
                code = kvdbStringToTimeMsec(text, kvdbGetDefTimeType(f.record), out);
        }
        kvdbFree(text);
        return kvdbGetEnd(f, code);
    }
    GetStored v{};
    if ((code = kvdbGetStoredValue(f, &v)) != KVDBRET_OK)
        return kvdbGetEnd(f, code);
    switch (f.source) {
    case GetSource::Date:
        *out = v.word;
        break;
    case GetSource::Time:
        *out = part == DayPart::TimeMs ? v.word * 1000u : v.word;
        break;
    case GetSource::TimeMs:
        *out = part == DayPart::Time ? v.word / 1000u : v.word;
        break;
    case GetSource::Timestamp:
        if (part == DayPart::Date)
            code = kvdbDateTimeToDate(v.real, out);
        else if (part == DayPart::Time)
            code = kvdbDateTimeToTime(v.real, out);
        else
            code = kvdbDateTimeToTimeMsec(v.real, out);
        break;
    default:
        code = shared_word(f, v, out);
        break;
    }
    return kvdbGetEnd(f, code);
}

} // namespace

int32_t kvdbRecordGetFieldAsDate(void* handle, int32_t n, DateValue* out)
{
    return get_day_part(handle, n, out, DayPart::Date);
}

int32_t kvdbRecordGetFieldAsTime(void* handle, int32_t n, TimeValue* out)
{
    return get_day_part(handle, n, out, DayPart::Time);
}

int32_t kvdbRecordGetFieldAsTimeMs(void* handle, int32_t n, TimeMsValue* out)
{
    return get_day_part(handle, n, out, DayPart::TimeMs);
}

int32_t kvdbRecordGetFieldAsDateTime(void* handle, int32_t n, double* out)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, out, KVDBRET_NULLVALUE, &f); code != KVDBRET_OK)
        return code;
    int32_t code = KVDBRET_OK;
    if (f.source == GetSource::Text) {
        char* text = nullptr;
        code = kvdbGetTextBlock(f.slot, &text);
        if (code == KVDBRET_OK && text == nullptr)
            *out = 0.0;
        else if (code == KVDBRET_OK)
            code = kvdbStringToDateTime(text, out, kvdbGetDefDateType(f.record),
                                        kvdbGetDefTimeType(f.record));
        kvdbFree(text);
        return kvdbGetEnd(f, code);
    }
    if (f.source == GetSource::Bool || f.source == GetSource::Signed ||
        f.source == GetSource::Unsigned || f.source == GetSource::Money)
        return kvdbGetEnd(f, KVDBRET_INVALIDVALUE);
    GetStored v{};
    if ((code = kvdbGetStoredValue(f, &v)) != KVDBRET_OK)
        return kvdbGetEnd(f, code);
    switch (f.source) {
    case GetSource::Date:
        code = kvdbDateTimeSetDate(out, v.word);
        break;
    case GetSource::Time:
        code = kvdbDateTimeSetTime(out, v.word);
        break;
    case GetSource::TimeMs:
        code = kvdbDateTimeSetTimeMsec(out, v.word);
        break;
    case GetSource::Floating:
    case GetSource::Timestamp:
        *out = v.real;
        break;
    case GetSource::Number:
        code = kvdbNumberToFloat(&v.number, out);
        break;
    case GetSource::Currency:
        code = kvdbCurrencyToFloat(v.big, out);
        break;
    case GetSource::BigInt:
        code = kvdbBigIntToFloat(v.big, out);
        break;
    default:   // 239
        code = kvdbUBigIntToFloat(v.ubig, out);
        break;
    }
    return kvdbGetEnd(f, code);
}
