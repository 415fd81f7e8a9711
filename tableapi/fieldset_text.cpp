// The string, JSON, buffer and binary setters.
#include <algorithm>
#include <cstring>

#include "base/ascii_case.h"
#include "expr/currency.h"
#include "expr/date.h"
#include "expr/intconv.h"
#include "expr/money.h"
#include "expr/number.h"
#include "expr/time.h"
#include "expr/timestamp.h"
#include "tableapi/codes.h"
#include "tableapi/fieldconv.h"
#include "tableapi/fieldset.h"
#include "tableapi/fieldset_internal.h"
#include "tableapi/slots.h"

namespace {

// The bool words: "TRUE" or "YES" in any case or exactly "1" are true,
// "FALSE" or "NO" in any case or exactly "0" false; others 4042.
int32_t bool_word(const char* s, int32_t* out)
{
    if (kvAsciiCaseCmp(s, "TRUE") == 0 || kvAsciiCaseCmp(s, "YES") == 0 || std::strcmp(s, "1") == 0)
        *out = 1;
    else if (kvAsciiCaseCmp(s, "FALSE") == 0 || kvAsciiCaseCmp(s, "NO") == 0 || std::strcmp(s, "0") == 0)
        *out = 0;
    else
        return KVDBRET_INVALIDVALUE;
    return KVDBRET_OK;
}

// A decimal integer read as strtol and strtoul read base 10 in the C
// locale: leading blanks, a sign, the digits up to the first other
// character (none: 0). Signed: 4038 outside the signed 32-bit range.
// Unsigned: 4038 above 4294967295, 4039 for a '-' before digits.
int32_t decimal_text(const char* s, bool isSigned, uint32_t* out)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    const uint64_t limit = isSigned ? (negative ? 2147483648u : 2147483647u) : 4294967295u;
    uint64_t value = 0;
    bool any = false;
    for (; *s >= '0' && *s <= '9'; ++s) {
        any = true;
        value = value * 10 + uint64_t(*s - '0');
        if (value > limit)
            return KVDBRET_OVERFLOW;
    }
    if (negative && any && !isSigned)
        return KVDBRET_UNDERFLOW;
    *out = negative ? uint32_t(0u - uint32_t(value)) : uint32_t(value);
    return KVDBRET_OK;
}

// A KV_JSON field takes the text; every other type the record layer knows
// refuses it with 4059 (nothing written, nothing marked), others 4025.
int32_t put_json(const FieldSetTarget& t, const char* s)
{
    if (t.kind == GetSource::Json)
        return kvdbSlotPutVarString(t.record, t.slot, reinterpret_cast<const uint8_t*>(s),
                                    int32_t(std::strlen(s)));
    return t.kind == GetSource::Other ? KVDBRET_BADMODE : KVDBRET_NOTALLOWED;
}

int32_t put_string(const FieldSetTarget& t, const char* s)
{
    int32_t code = KVDBRET_OK;
    uint32_t word = 0;
    switch (t.kind) {
    case GetSource::Bool: {
        int32_t v = 0;
        return (code = bool_word(s, &v)) != KVDBRET_OK ? code : kvdbSlotPutBool(t.slot, v);
    }
    case GetSource::Signed: case GetSource::Unsigned:
        code = decimal_text(s, t.kind == GetSource::Signed, &word);
        break;
    case GetSource::Money: {
        MoneyValue money = 0;
        code = kvdbStringToMoney(s, &money);
        word = uint32_t(money);
        break;
    }
    case GetSource::Date:
        code = kvdbStringToDate(s, kvdbGetDefDateType(t.record), &word);
        break;
    case GetSource::Time:
        code = kvdbStringToTime(s, kvdbGetDefTimeType(t.record), &word);
        break;
    case GetSource::TimeMs:
        code = kvdbStringToTimeMsec(s, kvdbGetDefTimeType(t.record), &word);
        break;
    case GetSource::Floating: case GetSource::Timestamp: {
        double d = 0;
        code = t.kind == GetSource::Floating
                   ? kvdbFloatFromText(s, &d)
                   : kvdbStringToDateTime(s, &d, kvdbGetDefDateType(t.record),
                                          kvdbGetDefTimeType(t.record));
        return code != KVDBRET_OK ? code : kvdbSlotPutFloat(t.slot, d);
    }
    case GetSource::Number: {
        NumberValue number;
        return (code = kvdbStringToNumber(s, &number)) != KVDBRET_OK
                   ? code : kvdbSlotPutNumber(t.slot, &number);
    }
    case GetSource::Currency: {
        CurrencyValue c = 0;
        return (code = kvdbStringToCurrency(s, &c)) != KVDBRET_OK ? code
                                                                  : kvdbSlotPutCurrency(t.slot, c);
    }
    case GetSource::BigInt: {
        int64_t v = 0;
        return (code = kvdbStringToBigInt(s, &v)) != KVDBRET_OK ? code
                                                                : kvdbSlotPutBigInt(t.slot, v);
    }
    case GetSource::UBigInt: {
        uint64_t v = 0;
        return (code = kvdbStringToUBigInt(s, &v)) != KVDBRET_OK ? code
                                                                 : kvdbSlotPutUBigInt(t.slot, v);
    }
    case GetSource::Text:
        // cut to a fixed field; a variable one takes it whole or refuses it
        return kvdbFieldPutText(t, s, int32_t(std::strlen(s)), true);
    case GetSource::Json:
        return put_json(t, s);
    default:
        return KVDBRET_BADMODE;
    }
    return code != KVDBRET_OK ? code : kvdbFieldPut32(t, word);
}

// The field's width as a little-endian image; 0 for text and others.
int32_t image_width(GetSource kind)
{
    switch (kind) {
    case GetSource::Bool: return 1;
    case GetSource::Money: case GetSource::Date: case GetSource::Time: case GetSource::TimeMs:
        return 4;
    case GetSource::Floating: case GetSource::Timestamp: case GetSource::Currency:
    case GetSource::BigInt:
    case GetSource::UBigInt:
        return 8;
    case GetSource::Number: return int32_t(sizeof(NumberValue));
    default: return 0;
    }
}

int32_t put_image(const FieldSetTarget& t, const uint8_t* bytes, int32_t length)
{
    int32_t width = image_width(t.kind);
    if (t.kind == GetSource::Signed || t.kind == GetSource::Unsigned)
        width = t.type == KV_CHAR || t.type == KV_CHARU   ? 1
                : t.type == KV_INT2 || t.type == KV_INT2U ? 2
                                                          : 4;
    uint8_t image[sizeof(NumberValue)] = {};
    if (length > 0)
        std::memcpy(image, bytes, size_t(std::min(length, width)));
    uint32_t word = 0;
    uint64_t wide = 0;
    std::memcpy(&word, image, 4);
    std::memcpy(&wide, image, 8);
    switch (t.kind) {
    case GetSource::Bool:
        return kvdbSlotPutBool(t.slot, image[0] != 0 ? 1 : 0);
    case GetSource::Signed:
        // the writer keeps the low bits of the field's width
        return kvdbSlotPutSigned(t.slot, int32_t(word));
    case GetSource::Floating: case GetSource::Timestamp: {
        double d = 0;
        std::memcpy(&d, image, sizeof d);
        return kvdbSlotPutFloat(t.slot, d);
    }
    case GetSource::Number: {
        NumberValue number;
        std::memcpy(&number, image, sizeof number);
        return kvdbSlotPutNumber(t.slot, &number);
    }
    case GetSource::Currency:
        return kvdbSlotPutCurrency(t.slot, int64_t(wide));
    case GetSource::BigInt:
        return kvdbSlotPutBigInt(t.slot, int64_t(wide));
    case GetSource::UBigInt:
        return kvdbSlotPutUBigInt(t.slot, wide);
    default:
        return kvdbFieldPut32(t, word);
    }
}

int32_t put_buffer(const FieldSetTarget& t, const ByteBuffer* buffer)
{
    const uint8_t* bytes = buffer->data;
    int32_t length = bytes != nullptr && buffer->length > 0 ? buffer->length : 0;
    switch (t.kind) {
    case GetSource::Text: case GetSource::Json:
        if (kvdbSetIsFixedText(t.type))
            return kvdbFieldPutText(t, reinterpret_cast<const char*>(bytes), length, true);
        if (t.slot->type == KV_STRING) {
            // the writer puts the terminator back after the value
            const uint8_t end = kvdbRecordTerminator(t.record);
            while (length > 0 && bytes[length - 1] == end)
                --length;
        }
        return kvdbSlotPutVarString(t.record, t.slot, bytes, length);
    case GetSource::Other:
        return KVDBRET_BADMODE;
    default:
        return put_image(t, bytes, length);
    }
}

} // namespace

int32_t kvdbRecordSetFieldAsString(void* handle, int32_t n, const char* text)
{
    return kvdbFieldSet(handle, n, text, KVDBRET_NULLARG,
                        [&](const FieldSetTarget& t) { return put_string(t, text); });
}

int32_t kvdbRecordSetFieldAsJson(void* handle, int32_t n, const char* text)
{
    return kvdbFieldSet(handle, n, text, KVDBRET_NULLARG,
                        [&](const FieldSetTarget& t) { return put_json(t, text); });
}

int32_t kvdbRecordSetFieldAsBuffer(void* handle, int32_t n, const ByteBuffer* buffer)
{
    return kvdbFieldSet(handle, n, buffer, KVDBRET_NULLVALUE,
                        [&](const FieldSetTarget& t) { return put_buffer(t, buffer); });
}

int32_t kvdbRecordSetFieldAsBinary(void* handle, int32_t n, const uint8_t* bytes, int32_t length)
{
    // no bytes and no length is the empty value; bytes claimed at null are
    // refused as a null buffer
    ByteBuffer wrap{length, const_cast<uint8_t*>(bytes), 0};
    return kvdbRecordSetFieldAsBuffer(handle, n, bytes != nullptr || length <= 0 ? &wrap : nullptr);
}
