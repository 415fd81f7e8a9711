// The getters into bool, 32- and 64-bit integers, money, doubles, currency
// and decimal numbers.
#include <algorithm>
#include <limits>
#include <type_traits>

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

// The signed and unsigned getters share their conversions; only the top of
// the range a double, a text and a 64-bit integer may reach differs (the
// unsigned getter takes a negative value as its signed word). A decimal
// text is read as strtol reads base 10 and gives 4038 outside the range,
// whichever side.
template <typename Word>
int32_t get_word(void* handle, int32_t n, Word* out)
{
    constexpr int64_t high = std::is_signed_v<Word> ? kLongMax : kWordMax;
    auto text_word = [](const GetField&, const char* text, Word* result) {
        int64_t value = 0;
        const int32_t code = text != nullptr ? kvdbStringToBigInt(text, &value) : KVDBRET_OK;
        if (code != KVDBRET_OK)
            return code;
        if (value < kLongMin || value > high)
            return KVDBRET_OVERFLOW;
        *result = Word(uint32_t(uint64_t(value)));
        return KVDBRET_OK;
    };
    auto stored_word = [](const GetField& f, const GetStored& v, Word* result) {
        int64_t value = 0;
        int32_t narrow = 0;
        int32_t code = KVDBRET_OK;
        switch (f.source) {
        case GetSource::Signed:
        case GetSource::Money:
            value = v.sign;
            break;
        case GetSource::Floating:
        case GetSource::Timestamp:
            code = kvdbFloatCutToRange(v.real, kLongMin, high, &value);
            break;
        case GetSource::Number:
            code = kvdbNumberToLong(&v.number, &narrow);
            value = narrow;
            break;
        case GetSource::Currency:
            code = kvdbCurrencyToLong(v.big, &narrow);
            value = narrow;
            break;
        case GetSource::BigInt:
            code = v.big > high ? KVDBRET_OVERFLOW : v.big < kLongMin ? KVDBRET_UNDERFLOW : KVDBRET_OK;
            value = v.big;
            break;
        case GetSource::UBigInt:
            code = v.ubig > uint64_t(high) ? KVDBRET_OVERFLOW : KVDBRET_OK;
            value = int64_t(v.ubig & 0xFFFFFFFFu);
            break;
        default:   // bool, the unsigned group, date and times bit for bit
            value = v.word;
            break;
        }
        if (code == KVDBRET_OK)
            *result = Word(uint32_t(uint64_t(value)));
        return code;
    };
    return kvdbGetValue(handle, n, out, KVDBRET_NULLVALUE, KVDBRET_BADCONVERT, text_word, stored_word);
}

// A text through a value routine's reader; an empty text is zero.
template <typename T>
auto text_reader(int32_t (*read)(const char*, T*))
{
    return [read](const GetField&, const char* text, T* out) {
        if (text != nullptr)
            return read(text, out);
        *out = T{};
        return KVDBRET_OK;
    };
}

int32_t money_from(const GetField& f, const GetStored& v, MoneyValue* out)
{
    int32_t narrow = 0;
    int32_t code = KVDBRET_OK;
    switch (f.source) {
    case GetSource::Money:
        *out = v.sign;
        return KVDBRET_OK;
    case GetSource::Signed:
        return kvdbLongToMoney(v.sign, out);
    case GetSource::Floating:
    case GetSource::Timestamp:
        return kvdbFloatToMoney(v.real, out);
    case GetSource::Number:
        return kvdbNumberToMoney(&v.number, out);
    case GetSource::Currency:
        return kvdbCurrencyToMoney(v.big, out);
    case GetSource::BigInt:
    case GetSource::UBigInt:
        code = kvdbGetWideAsLong(f, v, &narrow);
        break;
    default:   // bool, the unsigned group, date and times as signed words
        narrow = int32_t(v.word);
        break;
    }
    return code == KVDBRET_OK ? kvdbLongToMoney(narrow, out) : code;
}

int32_t float_from(const GetField& f, const GetStored& v, double* out)
{
    switch (f.source) {
    case GetSource::Signed:
        *out = v.sign;
        return KVDBRET_OK;
    case GetSource::Money:
        *out = v.sign / 100.0;
        return KVDBRET_OK;
    case GetSource::Bool:
    case GetSource::Unsigned:
    case GetSource::Date:
    case GetSource::Time:
    case GetSource::TimeMs:
        *out = v.word;
        return KVDBRET_OK;
    default:
        return kvdbGetWideAsFloat(f, v, out);
    }
}

int32_t big_from(const GetField& f, const GetStored& v, int64_t* out)
{
    switch (f.source) {
    case GetSource::Signed:
        return kvdbLongToBigInt(v.sign, out);
    case GetSource::Money:
        *out = v.sign / 100;
        return KVDBRET_OK;
    case GetSource::Floating:
    case GetSource::Timestamp:
        return kvdbFloatToBigInt(v.real, out);
    case GetSource::Number:
        return kvdbNumberToBigInt(&v.number, out);
    case GetSource::Currency:
        return kvdbCurrencyToBigInt(v.big, out);
    case GetSource::BigInt:
        *out = v.big;
        return KVDBRET_OK;
    case GetSource::UBigInt:
        *out = int64_t(v.ubig);
        return KVDBRET_OK;
    default:   // bool, the unsigned group, date and times
        return kvdbULongToBigInt(v.word, out);
    }
}

int32_t currency_from(const GetField& f, const GetStored& v, CurrencyValue* out)
{
    switch (f.source) {
    case GetSource::Signed:
        return kvdbLongToCurrency(v.sign, out);
    case GetSource::Money:
        return kvdbMoneyToCurrency(v.sign, out);
    case GetSource::Floating:
    case GetSource::Timestamp:
        return kvdbFloatToCurrency(v.real, out);
    case GetSource::Number:
        return kvdbNumberToCurrency(&v.number, out);
    case GetSource::Currency:
        *out = v.big;
        return KVDBRET_OK;
    case GetSource::BigInt:
        return kvdbBigIntToCurrency(v.big, out);
    case GetSource::UBigInt:
        return kvdbUBigIntToCurrency(v.ubig, out);
    default:   // bool, the unsigned group, date and times as signed words
        return kvdbLongToCurrency(int32_t(v.word), out);
    }
}

// Whatever the conversion gave, a decimal longer than 17 is refused.
int32_t number_checked(int32_t code, const NumberValue* out)
{
    return out->length > 17 ? KVDBRET_NUMBERSIZE : code;
}

int32_t number_from(const GetField& f, const GetStored& v, NumberValue* out)
{
    int32_t code = KVDBRET_OK;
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
    return number_checked(code, out);
}

int32_t number_from_text(const GetField&, const char* text, NumberValue* out)
{
    return number_checked(text != nullptr ? kvdbStringToNumber(text, out) : kvdbLongToNumber(0, out), out);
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
    if (int32_t code = kvdbGetStoredValue(f, &v); code != KVDBRET_OK)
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
    return get_word(handle, n, out);
}

int32_t kvdbRecordGetFieldAsUnsigned(void* handle, int32_t n, uint32_t* out)
{
    return get_word(handle, n, out);
}

int32_t kvdbRecordGetFieldAsMoney(void* handle, int32_t n, MoneyValue* out)
{
    return kvdbGetValue(handle, n, out, KVDBRET_NULLVALUE, KVDBRET_BADCONVERT, text_reader(kvdbStringToMoney),
                        money_from);
}

int32_t kvdbRecordGetFieldAsFloat(void* handle, int32_t n, double* out)
{
    return kvdbGetValue(handle, n, out, KVDBRET_NULLVALUE, KVDBRET_BADCONVERT, text_reader(kvdbFloatFromText),
                        float_from);
}

int32_t kvdbRecordGetFieldAsBigInt(void* handle, int32_t n, int64_t* out)
{
    return kvdbGetValue(handle, n, out, KVDBRET_NULLVALUE, KVDBRET_NOTALLOWED, text_reader(kvdbStringToBigInt),
                        big_from);
}

int32_t kvdbRecordGetFieldAsCurrency(void* handle, int32_t n, CurrencyValue* out)
{
    return kvdbGetValue(handle, n, out, KVDBRET_NULLVALUE, KVDBRET_BADCONVERT,
                        text_reader(kvdbStringToCurrency), currency_from);
}

int32_t kvdbRecordGetFieldAsNumber(void* handle, int32_t n, NumberValue* out)
{
    return kvdbGetValue(handle, n, out, KVDBRET_NULLVALUE, KVDBRET_BADCONVERT, number_from_text, number_from);
}
