// A field's default in the field's binary form, as alter stores it in
// every record. The default is first a text: the literal (its stored
// length counts a terminating byte), the session's user name, or the
// current local time in the field's default date and time formats; then
// it is converted by the field's type. Every type answers a buffer that
// is too small with the size it needs and 4006, so a caller can ask the
// size first with a size of 0.

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ascii_case.h"
#include "expr/currency.h"
#include "expr/date.h"
#include "expr/host.h"
#include "expr/intconv.h"
#include "expr/money.h"
#include "expr/number.h"
#include "expr/time.h"
#include "expr/timestamp.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/table.h"

namespace {

int32_t default_text(kvdbField* field, std::string* text)
{
    switch (field->defaultKind) {
    case KVDB_DEFAULT_LITERAL:
        text->assign(reinterpret_cast<const char*>(field->defaultValue),
                     field->defaultLength > 0 ? field->defaultLength - 1 : 0);
        text->resize(std::strlen(text->c_str()));
        return KVDBRET_OK;
    case KVDB_DEFAULT_USER: {
        const char* user = kvdbSessionGetUserName(field);
        text->assign(user == nullptr ? "" : user);
        return KVDBRET_OK;
    }
    case 4: case 5: case 6: {
        int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        int32_t code = exprHost().local_time_parts(&y, &mo, &d, &h, &mi, &s);
        TimestampValue now = 0;
        if (code == KVDBRET_OK)
            code = kvdbDateTimePack(&now, y, mo, d, uint32_t(h), uint32_t(mi), uint32_t(s));
        char buffer[64] = {};
        if (code == KVDBRET_OK)
            code = kvdbDateTimeToString(now, DateFormatCode(field->defaultDateType),
                                        TimeFormatCode(field->defaultTimeType), buffer, sizeof buffer);
        text->assign(buffer);
        return code;
    }
    default:
        return KVDBRET_NOTSUPPORTED;
    }
}

// The byte size of a fixed-size type's value; 0 for the others.
uint32_t fixed_need(uint32_t type)
{
    switch (type) {
    case KV_BOOL: case KV_CHAR: case KV_CHARU: return 1;
    case KV_INT2: case KV_INT2U: return 2;
    case KV_INT4: case KV_INT4U: case KV_MONEY: case KV_DATE: case KV_TIME: case KV_TIME_MS:
    case KV_SFLOAT: return 4;
    case KV_INT8: case KV_INT8U: case KV_DFLOAT: case KV_TIMES: case KV_TIMES_MS:
    case KV_CURRENCY: return 8;
    case KV_NUMBER: return 20;
    default: return 0;
    }
}

int32_t to_bool(const char* text, uint8_t* out)
{
    if (kvAsciiCaseCmp(text, "TRUE") == 0 || kvAsciiCaseCmp(text, "YES") == 0 || std::strcmp(text, "1") == 0)
        *out = 1;
    else if (kvAsciiCaseCmp(text, "FALSE") == 0 || kvAsciiCaseCmp(text, "NO") == 0 || std::strcmp(text, "0") == 0)
        *out = 0;
    else
        return KVDBRET_INVALIDVALUE;
    return KVDBRET_OK;
}

// A signed or unsigned integer of width bytes, range-tested.
int32_t to_integer(const char* text, uint32_t width, bool isSigned, uint8_t* out)
{
    if (width == 8 && !isSigned) {
        uint64_t value = 0;
        const int32_t code = kvdbStringToUBigInt(text, &value);
        if (code == KVDBRET_OK)
            std::memcpy(out, &value, 8);
        return code;
    }
    int64_t value = 0;
    const int32_t code = kvdbStringToBigInt(text, &value);
    if (code != KVDBRET_OK)
        return code;
    if (width < 8) {
        const int64_t bits = int64_t(width) * 8;
        const int64_t high = isSigned ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
        const int64_t low = isSigned ? -(int64_t(1) << (bits - 1)) : 0;
        if (value > high)
            return KVDBRET_OVERFLOW;
        if (value < low)
            return KVDBRET_UNDERFLOW;
    }
    std::memcpy(out, &value, width);   // little-endian: the low bytes
    return KVDBRET_OK;
}

int32_t to_float(const char* text, uint32_t width, uint8_t* out)
{
    errno = 0;
    const double value = std::strtod(text, nullptr);
    if (errno == ERANGE && std::fabs(value) > 1.0)
        return KVDBRET_OVERFLOW;
    if (width == 4) {
        if (std::fabs(value) > FLT_MAX)
            return KVDBRET_OVERFLOW;
        const float f = float(value);
        std::memcpy(out, &f, 4);
    } else {
        std::memcpy(out, &value, 8);
    }
    return KVDBRET_OK;
}

// A value of a parser of the typed values, copied out on success.
template <typename T, typename Parse>
int32_t parsed(uint8_t* out, Parse parse)
{
    T value{};
    const int32_t code = parse(&value);
    if (code == KVDBRET_OK)
        std::memcpy(out, &value, sizeof value);
    return code;
}

int32_t to_fixed(const kvdbField* field, const char* text, uint8_t* out)
{
    const auto dateType = DateFormatCode(field->defaultDateType);
    const auto timeType = TimeFormatCode(field->defaultTimeType);
    switch (field->type) {
    case KV_BOOL: return to_bool(text, out);
    case KV_CHAR: return to_integer(text, 1, true, out);
    case KV_INT2: return to_integer(text, 2, true, out);
    case KV_INT4: return to_integer(text, 4, true, out);
    case KV_INT8: return to_integer(text, 8, true, out);
    case KV_CHARU: return to_integer(text, 1, false, out);
    case KV_INT2U: return to_integer(text, 2, false, out);
    case KV_INT4U: return to_integer(text, 4, false, out);
    case KV_INT8U: return to_integer(text, 8, false, out);
    case KV_SFLOAT: return to_float(text, 4, out);
    case KV_DFLOAT: return to_float(text, 8, out);
    case KV_MONEY: return parsed<MoneyValue>(out, [&](auto* v) { return kvdbStringToMoney(text, v); });
    case KV_DATE: return parsed<DateValue>(out, [&](auto* v) { return kvdbStringToDate(text, dateType, v); });
    case KV_TIME: return parsed<TimeValue>(out, [&](auto* v) { return kvdbStringToTime(text, timeType, v); });
    case KV_TIME_MS:
        return parsed<TimeMsValue>(out, [&](auto* v) { return kvdbStringToTimeMsec(text, timeType, v); });
    case KV_TIMES: case KV_TIMES_MS:
        return parsed<TimestampValue>(out, [&](auto* v) {
            return kvdbStringToDateTime(text, v, dateType, timeType);
        });
    case KV_CURRENCY:
        return parsed<CurrencyValue>(out, [&](auto* v) { return kvdbStringToCurrency(text, v); });
    case KV_NUMBER: return parsed<NumberValue>(out, [&](auto* v) { return kvdbStringToNumber(text, v); });
    default:
        return KVDBRET_NOTSUPPORTED;
    }
}

// The string types: prefix width (0 none) and whether a terminator
// follows; false for a type that is no string type.
bool string_form(uint32_t type, uint32_t* prefix, bool* terminated)
{
    *terminated = false;
    switch (type) {
    case KV_ARRAY: case KV_STRING: *prefix = 0; *terminated = true; return true;
    case KV_FSTRING: *prefix = 0; return true;
    case KV_FPSTRING: case KV_PSTRING: *prefix = 1; return true;
    case KV_F2STRING: case KV_2STRING: *prefix = 2; return true;
    case KV_F4STRING: case KV_4STRING: case KV_JSON: *prefix = 4; return true;
    default: return false;
    }
}

int32_t convert(const kvdbField* field, const std::string& text, uint8_t* buffer, uint32_t* size)
{
    uint32_t prefix = 0;
    bool terminated = false;
    if (string_form(field->type, &prefix, &terminated)) {
        const uint64_t length = text.size();
        if ((prefix == 1 && length >= 256) || (prefix == 2 && length >= 65536))
            return KVDBRET_OVERFLOW;
        const uint64_t need = prefix + length + (terminated ? 1 : 0);
        if (need > *size) {
            *size = uint32_t(need);
            return KVDBRET_SMALLBUF;
        }
        // an empty fixed string needs no byte: the size query's buffer may be null
        if (need == 0) {
            *size = 0;
            return KVDBRET_OK;
        }
        std::memcpy(buffer, &length, prefix);   // little-endian prefix
        std::memcpy(buffer + prefix, text.data(), length);
        if (terminated)
            buffer[prefix + length] = 0;
        *size = uint32_t(need);
        return KVDBRET_OK;
    }
    const uint32_t need = fixed_need(field->type);
    if (need == 0)
        return KVDBRET_NOTSUPPORTED;
    if (need > *size) {
        *size = need;
        return KVDBRET_SMALLBUF;
    }
    uint8_t value[20] = {};
    const int32_t code = to_fixed(field, text.c_str(), value);
    if (code != KVDBRET_OK)
        return code;
    std::memcpy(buffer, value, need);
    *size = need;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbFieldDefaultToBinary(void* handle, uint8_t* buffer, uint32_t* size)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
    if (size == nullptr || (buffer == nullptr && *size != 0))
        return kvdbFieldStored(handle, KVDBRET_NULLVALUE);
    if (field->defaultKind == KVDB_DEFAULT_EMPTY) {
        *size = 0;
        return KVDBRET_OK;
    }
    std::string text;
    int32_t code = default_text(field, &text);
    if (code == KVDBRET_OK)
        code = convert(field, text, buffer, size);
    return code == KVDBRET_OK ? code : kvdbFieldStored(handle, code);
}
