// The getters into bool, 32- and 64-bit integers, money, doubles, currency
// and decimal numbers.
#include <algorithm>
#include <limits>

#include "expr/intconv.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fieldconv.h"
#include "tableapi/fieldget_internal.h"
#include "tableapi/fields.h"
#include "tableapi/slots.h"

namespace {

constexpr int64_t kLongMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kLongMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kWordMax = std::numeric_limits<uint32_t>::max();

// A text field read whole and handed to convert (text) -> code; an empty
// one converts nothing and leaves the output's zero.
template <typename Convert>
int32_t from_text(RecordFieldSlot* slot, Convert convert)
{
    char* text = nullptr;
    int32_t code = kvdbGetTextBlock(slot, &text);
    if (code == KVDBRET_OK && text != nullptr)
        code = convert(static_cast<const char*>(text));
    kvdbFree(text);
    return code;
}

// A decimal text as strtol reads base 10, which must lie in low..high (4038
// outside, whichever side).
int32_t text_to_range(const char* text, int64_t low, int64_t high, int64_t* out)
{
    int64_t value = 0;
    const int32_t code = kvdbStringToBigInt(text, &value);
    if (code != KVDBRET_OK)
        return code;
    if (value < low || value > high)
        return KVDBRET_OVERFLOW;
    *out = value;
    return KVDBRET_OK;
}

// A 64-bit value in low..high: 4038 above, 4039 below.
int32_t in_range(int64_t value, int64_t low, int64_t high)
{
    return value > high ? KVDBRET_OVERFLOW : value < low ? KVDBRET_UNDERFLOW : KVDBRET_OK;
}

// The value of a virtual text field for the bool getter: the first byte its
// read hook delivers (4142 without a hook).
int32_t virtual_text_first_byte(RecordFieldSlot* slot, uint32_t* out)
{
    const int32_t room = std::max({slot->definedLength, slot->currentLength, 1});
    char* block = kvdbAllocString(room);
    if (block == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t size = room + 1;
    int32_t code = kvdbSlotGetString(slot, reinterpret_cast<uint8_t*>(block), &size, true);
    // a cut value still shows its first byte
    if (code == KVDBRET_TRUNCATED)
        code = KVDBRET_OK;
    if (code == KVDBRET_OK)
        *out = size > 0 && block[0] != 0 ? 1 : 0;
    kvdbFree(block);
    return code;
}

// The signed and unsigned getters share their conversions; only the range a
// double, a text and a 64-bit integer may reach differs (the unsigned one
// takes a negative value as its signed word).
int32_t get_word(void* handle, int32_t n, void* out, bool asUnsigned)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, out, KVDBRET_NULLVALUE, &f); code != KVDBRET_OK)
        return code;
    const int64_t high = asUnsigned ? kWordMax : kLongMax;
    int64_t result = 0;
    int32_t code = KVDBRET_OK;
    GetStored v{};
    if (f.source == GetSource::Text) {
        code = from_text(f.slot, [&](const char* text) { return text_to_range(text, kLongMin, high, &result); });
    } else if (f.source == GetSource::Json || f.source == GetSource::Other) {
        code = KVDBRET_BADCONVERT;
    } else if ((code = kvdbGetStoredValue(f, &v)) == KVDBRET_OK) {
        int32_t narrow = 0;
        switch (f.source) {
        case GetSource::Bool:
        case GetSource::Unsigned:
        case GetSource::Date:
        case GetSource::Time:
        case GetSource::TimeMs:
            result = v.word;
            break;
        case GetSource::Signed:
        case GetSource::Money:
            result = v.sign;
            break;
        case GetSource::Floating:
        case GetSource::Timestamp:
            code = kvdbFloatCutToRange(v.real, kLongMin, high, &result);
            break;
        case GetSource::Number:
            code = kvdbNumberToLong(&v.number, &narrow);
            result = narrow;
            break;
        case GetSource::Currency:
            code = kvdbCurrencyToLong(v.big, &narrow);
            result = narrow;
            break;
        case GetSource::BigInt:
            code = in_range(v.big, kLongMin, high);
            result = v.big;
            break;
        default:   // 239
            code = v.ubig > uint64_t(high) ? KVDBRET_OVERFLOW : KVDBRET_OK;
            result = int64_t(v.ubig & 0xFFFFFFFFu);
            break;
        }
    }
    if (code == KVDBRET_OK) {
        if (asUnsigned)
            *static_cast<uint32_t*>(out) = uint32_t(uint64_t(result));
        else
            *static_cast<int32_t*>(out) = int32_t(uint32_t(uint64_t(result)));
    }
    return kvdbGetEnd(f, code);
}

} // namespace

int32_t kvdbRecordGetFieldAsBool(void* handle, int32_t n, uint32_t* out)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, out, KVDBRET_NULLVALUE, &f); code != KVDBRET_OK)
        return code;
    RecordFieldSlot* slot = f.slot;
    if (f.source == GetSource::Text) {
        if (kvdbSlotIsVirtual(slot))
            return kvdbGetEnd(f, virtual_text_first_byte(slot, out));
        // the stored bytes are looked at directly
        *out = slot->currentLength > 0 && slot->data != nullptr && slot->data[0] != 0 ? 1 : 0;
        return KVDBRET_OK;
    }
    GetStored v{};
    int32_t code = kvdbGetStoredValue(f, &v);
    if (code != KVDBRET_OK)
        return kvdbGetEnd(f, code);
    switch (f.source) {
    case GetSource::Signed:
    case GetSource::Money:
        *out = v.sign != 0;
        break;
    case GetSource::Floating:
    case GetSource::Timestamp:
        *out = v.real != 0.0;
        break;
    case GetSource::Number:
        *out = !kvdbNumberIsZero(&v.number);
        break;
    case GetSource::Currency:
    case GetSource::BigInt:
        *out = v.big != 0;
        break;
    case GetSource::UBigInt:
        *out = v.ubig != 0;
        break;
    default:   // bool, the unsigned group, date and times
        *out = v.word != 0;
        break;
    }
    return KVDBRET_OK;
}

int32_t kvdbRecordGetFieldAsSigned(void* handle, int32_t n, int32_t* out)
{
    return get_word(handle, n, out, false);
}

int32_t kvdbRecordGetFieldAsUnsigned(void* handle, int32_t n, uint32_t* out)
{
    return get_word(handle, n, out, true);
}

int32_t kvdbRecordGetFieldAsMoney(void* handle, int32_t n, MoneyValue* out)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, out, KVDBRET_NULLVALUE, &f); code != KVDBRET_OK)
        return code;
    *out = 0;
    if (f.source == GetSource::Text)
        return kvdbGetEnd(f, from_text(f.slot, [&](const char* text) { return kvdbStringToMoney(text, out); }));
    GetStored v{};
    int32_t code = kvdbGetStoredValue(f, &v);
    if (code != KVDBRET_OK)
        return kvdbGetEnd(f, code);
    int32_t narrow = 0;
    switch (f.source) {
    case GetSource::Money:
        *out = v.sign;
        break;
    case GetSource::Signed:
        code = kvdbLongToMoney(v.sign, out);
        break;
    case GetSource::Floating:
    case GetSource::Timestamp:
        code = kvdbFloatToMoney(v.real, out);
        break;
    case GetSource::Number:
        code = kvdbNumberToMoney(&v.number, out);
        break;
    case GetSource::Currency:
        code = kvdbCurrencyToMoney(v.big, out);
        break;
    case GetSource::BigInt:
        if ((code = kvdbBigIntToLong(v.big, &narrow)) == KVDBRET_OK)
            code = kvdbLongToMoney(narrow, out);
        break;
    case GetSource::UBigInt:
        if ((code = kvdbUBigIntToLong(v.ubig, &narrow)) == KVDBRET_OK)
            code = kvdbLongToMoney(narrow, out);
        break;
    default:   // bool, the unsigned group, date and times as signed words
        code = kvdbLongToMoney(int32_t(v.word), out);
        break;
    }
    return kvdbGetEnd(f, code);
}

int32_t kvdbRecordGetFieldAsFloat(void* handle, int32_t n, double* out)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, out, KVDBRET_NULLVALUE, &f); code != KVDBRET_OK)
        return code;
    *out = 0.0;
    if (f.source == GetSource::Text)
        return kvdbGetEnd(f, from_text(f.slot, [&](const char* text) { return kvdbFloatFromText(text, out); }));
    GetStored v{};
    int32_t code = kvdbGetStoredValue(f, &v);
    if (code != KVDBRET_OK)
        return kvdbGetEnd(f, code);
    switch (f.source) {
    case GetSource::Signed:
        *out = v.sign;
        break;
    case GetSource::Money:
        *out = v.sign / 100.0;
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
    case GetSource::UBigInt:
        code = kvdbUBigIntToFloat(v.ubig, out);
        break;
    default:   // bool, the unsigned group, date and times
        *out = v.word;
        break;
    }
    return kvdbGetEnd(f, code);
}

int32_t kvdbRecordGetFieldAsBigInt(void* handle, int32_t n, int64_t* out)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, out, KVDBRET_NULLVALUE, &f); code != KVDBRET_OK)
        return code;
    *out = 0;
    if (f.source == GetSource::Text)
        return kvdbGetEnd(f, from_text(f.slot, [&](const char* text) { return kvdbStringToBigInt(text, out); }));
    if (f.source == GetSource::Json)
        return kvdbGetEnd(f, KVDBRET_NOTALLOWED);
    GetStored v{};
    int32_t code = kvdbGetStoredValue(f, &v);
    if (code != KVDBRET_OK)
        return kvdbGetEnd(f, code);
    switch (f.source) {
    case GetSource::Signed:
        code = kvdbLongToBigInt(v.sign, out);
        break;
    case GetSource::Money:
        *out = v.sign / 100;
        break;
    case GetSource::Floating:
    case GetSource::Timestamp:
        code = kvdbFloatToBigInt(v.real, out);
        break;
    case GetSource::Number:
        code = kvdbNumberToBigInt(&v.number, out);
        break;
    case GetSource::Currency:
        code = kvdbCurrencyToBigInt(v.big, out);
        break;
    case GetSource::BigInt:
        *out = v.big;
        break;
    case GetSource::UBigInt:
        *out = int64_t(v.ubig);
        break;
    default:   // bool, the unsigned group, date and times
        code = kvdbULongToBigInt(v.word, out);
        break;
    }
    return kvdbGetEnd(f, code);
}

int32_t kvdbRecordGetFieldAsCurrency(void* handle, int32_t n, CurrencyValue* out)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, out, KVDBRET_NULLVALUE, &f); code != KVDBRET_OK)
        return code;
    *out = 0;
    if (f.source == GetSource::Text)
        return kvdbGetEnd(f, from_text(f.slot, [&](const char* text) { return kvdbStringToCurrency(text, out); }));
    GetStored v{};
    int32_t code = kvdbGetStoredValue(f, &v);
    if (code != KVDBRET_OK)
        return kvdbGetEnd(f, code);
    switch (f.source) {
    case GetSource::Signed:
        code = kvdbLongToCurrency(v.sign, out);
        break;
    case GetSource::Money:
        code = kvdbMoneyToCurrency(v.sign, out);
        break;
    case GetSource::Floating:
    case GetSource::Timestamp:
        code = kvdbFloatToCurrency(v.real, out);
        break;
    case GetSource::Number:
        code = kvdbNumberToCurrency(&v.number, out);
        break;
    case GetSource::Currency:
        *out = v.big;
        break;
    case GetSource::BigInt:
        code = kvdbBigIntToCurrency(v.big, out);
        break;
    case GetSource::UBigInt:
        code = kvdbUBigIntToCurrency(v.ubig, out);
        break;
    default:   // bool, the unsigned group, date and times as signed words
        code = kvdbLongToCurrency(int32_t(v.word), out);
        break;
    }
    return kvdbGetEnd(f, code);
}

int32_t kvdbRecordGetFieldAsNumber(void* handle, int32_t n, NumberValue* out)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, out, KVDBRET_NULLVALUE, &f); code != KVDBRET_OK)
        return code;
    int32_t code = kvdbLongToNumber(0, out);
    GetStored v{};
    if (f.source == GetSource::Text) {
        code = from_text(f.slot, [&](const char* text) { return kvdbStringToNumber(text, out); });
    } else if ((code = kvdbGetStoredValue(f, &v)) == KVDBRET_OK) {
        switch (f.source) {
        case GetSource::Signed:
            code = kvdbLongToNumber(v.sign, out);
            break;
        case GetSource::Money:
            code = kvdbMoneyToNumber(v.sign, out);
            break;
        case GetSource::Floating:
        case GetSource::Timestamp:
            code = kvdbFloatToNumber(v.real, out);
            break;
        case GetSource::Number:
            *out = v.number;
            break;
        case GetSource::Currency:
            code = kvdbCurrencyToNumber(v.big, out);
            break;
        case GetSource::BigInt:
            code = kvdbBigIntToNumber(v.big, out);
            break;
        case GetSource::UBigInt:
            code = kvdbUBigIntToNumber(v.ubig, out);
            break;
        default:   // bool, the unsigned group, date and times as signed words
            code = kvdbLongToNumber(int32_t(v.word), out);
            break;
        }
    }
    // whatever the conversion gave, a result longer than 17 is refused
    if (out->length > 17)
        code = KVDBRET_NUMBERSIZE;
    return kvdbGetEnd(f, code);
}
