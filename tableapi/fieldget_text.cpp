// The getters into text, JSON text and byte images.
#include <cstdio>
#include <cstring>

#include "expr/intconv.h"
#include "expr/timestamp.h"
#include "isam/isam.h"
#include "tableapi/codes.h"
#include "tableapi/fieldconv.h"
#include "tableapi/fieldget_internal.h"
#include "tableapi/session.h"
#include "tableapi/slots.h"

namespace {

// Texts made from values are built here and copied out when they fit.
constexpr int32_t kWorkArea = 144;
// The decimal, currency and 64-bit texts take at most 128 characters.
constexpr int32_t kWideText = 129;

// What a complete read of a text value delivers: a counted value's counted
// bytes, else its current length from its data.
struct ValueBytes {
    const uint8_t* bytes;
    int32_t length;
};
ValueBytes value_bytes(const RecordFieldSlot* slot)
{
    const int32_t current = slot->currentLength;
    if (slot->data == nullptr)
        return {nullptr, 0};
    if (kvdbSlotIsCounted(slot) && current >= 4) {
        uint32_t count = 0;
        std::memcpy(&count, slot->data, sizeof count);
        if (count <= uint32_t(current - 4))
            return {slot->data + 4, int32_t(count)};
    }
    return {slot->data, current};
}

// A text or JSON field into the caller's buffer.
int32_t text_into(RecordFieldSlot* slot, char* buffer, int32_t size)
{
    int32_t delivered = size;
    const int32_t code = kvdbSlotGetString(slot, reinterpret_cast<uint8_t*>(buffer), &delivered, true);
    if (code != KVDBRET_OK)
        return code;
    // a read hook may deliver less than the value holds
    const int32_t length = slot->data != nullptr ? value_bytes(slot).length : slot->currentLength;
    return length > delivered ? KVDBRET_TRUNCATED : KVDBRET_OK;
}

// The text of a value that is not text, in the work area: 0 or a code.
int32_t value_text(const GetField& f, const GetStored& v, char* area)
{
    int written = 0;
    switch (f.source) {
    case GetSource::Bool:
        written = std::snprintf(area, kWorkArea, "%s", v.word != 0 ? "True" : "False");
        break;
    case GetSource::Signed:
        written = std::snprintf(area, kWorkArea, "%d", v.sign);
        break;
    case GetSource::Unsigned:
        written = std::snprintf(area, kWorkArea, f.type == KV_CHARU ? "%d" : "%u", v.word);
        break;
    case GetSource::Money:
        return kvdbMoneyToString(v.sign, area, kWorkArea);
    case GetSource::Floating:
        return kvdbFloatFormatText(kvdbSessionGetFloatFormat(f.record), v.real, area, kWorkArea);
    case GetSource::Number:
        return kvdbNumberToString(&v.number, area, kWideText);
    case GetSource::Currency:
        return kvdbCurrencyToString(v.big, area, kWideText);
    case GetSource::BigInt:
        return kvdbBigIntToString(v.big, area, kWideText);
    case GetSource::UBigInt:
        return kvdbUBigIntToString(v.ubig, area, kWideText);
    default:
        return KVDBRET_BADCONVERT;
    }
    return written >= 0 && written < kWorkArea ? KVDBRET_OK : KVDBRET_SMALLBUF;
}

// The string getter once the field is known.
int32_t get_string(const GetField& f, char* buffer, int32_t size)
{
    if (size < 1)
        return KVDBRET_SMALLBUF;
    if (f.source == GetSource::Text || f.source == GetSource::Json)
        return text_into(f.slot, buffer, size);
    if (f.source == GetSource::TimeMs)
        return KVDBRET_NOTALLOWED;
    GetStored v{};
    if (int32_t code = kvdbGetStoredValue(f, &v); code != KVDBRET_OK)
        return code;
    // dates, times and timestamps are written straight into the buffer
    if (f.source == GetSource::Date)
        return kvdbDateToString(v.word, kvdbGetDefDateType(f.record), buffer, size);
    if (f.source == GetSource::Time)
        return kvdbTimeToString(v.word, kvdbGetDefTimeType(f.record), buffer, size);
    if (f.source == GetSource::Timestamp)
        return kvdbDateTimeToString(v.real, kvdbGetDefDateType(f.record), kvdbGetDefTimeType(f.record),
                                    buffer, size);
    char area[kWorkArea] = {};
    if (int32_t code = value_text(f, v, area); code != KVDBRET_OK)
        return code;
    const size_t length = std::strlen(area);
    if (length >= size_t(size))
        return KVDBRET_SMALLBUF;
    std::memcpy(buffer, area, length + 1);
    return KVDBRET_OK;
}

// The little-endian image of the low width bytes of a value.
int32_t put_image(ByteBuffer* buffer, uint64_t value, int32_t width)
{
    uint8_t image[8];
    for (int32_t i = 0; i < width; ++i)
        image[i] = uint8_t(value >> (8 * i));
    return ByteBufferSet(buffer, image, width);
}

// The width of the image of an integer type.
int32_t integer_width(uint32_t type)
{
    switch (type) {
    case KV_BOOL:
    case KV_CHAR:
    case KV_CHARU:
        return 1;
    case KV_INT2:
    case KV_INT2U:
        return 2;
    default:
        return 4;
    }
}

// A text value's stored bytes (a counted value its counted bytes), straight
// from the slot.
int32_t text_image(const RecordFieldSlot* slot, ByteBuffer* buffer)
{
    const ValueBytes value = value_bytes(slot);
    return value.length < 1 ? ByteBufferClear(buffer) : ByteBufferSet(buffer, value.bytes, value.length);
}

} // namespace

int32_t kvdbRecordGetFieldAsString(void* handle, int32_t n, char* buffer, int32_t size)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, buffer, KVDBRET_NULLVALUE, &f); code != KVDBRET_OK)
        return code;
    return kvdbGetEnd(f, get_string(f, buffer, size));
}

int32_t kvdbRecordGetFieldAsJson(void* handle, int32_t n, char* buffer, int32_t size)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, buffer, KVDBRET_NULLVALUE, &f); code != KVDBRET_OK)
        return code;
    if (f.source == GetSource::Json)
        return kvdbGetEnd(f, get_string(f, buffer, size));
    // every other field type is no JSON; a code that names no type cannot convert
    return kvdbGetEnd(f, f.source == GetSource::Other ? KVDBRET_BADCONVERT : KVDBRET_NOTALLOWED);
}

int32_t kvdbRecordGetFieldAsBuffer(void* handle, int32_t n, ByteBuffer* buffer)
{
    GetField f{};
    if (int32_t code = kvdbGetBegin(handle, n, buffer, KVDBRET_NULLVALUE, &f); code != KVDBRET_OK)
        return code;
    if (f.source == GetSource::Text || f.source == GetSource::Json)
        return kvdbGetEnd(f, text_image(f.slot, buffer));
    GetStored v{};
    int32_t code = kvdbGetStoredValue(f, &v);
    if (code != KVDBRET_OK)
        return kvdbGetEnd(f, code);
    switch (f.source) {
    case GetSource::Signed:
    case GetSource::Money:
        code = put_image(buffer, uint32_t(v.sign), integer_width(f.type));
        break;
    case GetSource::Floating:
    case GetSource::Timestamp: {
        uint64_t bits = 0;
        std::memcpy(&bits, &v.real, sizeof bits);
        code = put_image(buffer, bits, 8);
        break;
    }
    case GetSource::Number:
        code = ByteBufferSet(buffer, reinterpret_cast<const uint8_t*>(&v.number), sizeof v.number);
        break;
    case GetSource::Currency:
    case GetSource::BigInt:
        code = put_image(buffer, uint64_t(v.big), 8);
        break;
    case GetSource::UBigInt:
        code = put_image(buffer, v.ubig, 8);
        break;
    default:   // bool, the unsigned group, date and times
        code = put_image(buffer, v.word, integer_width(f.type));
        break;
    }
    return kvdbGetEnd(f, code);
}

int32_t kvdbRecordGetFieldAsBinary(void* handle, int32_t n, uint8_t* buffer, int32_t size)
{
    if (buffer == nullptr || size < 1)
        return KVDBRET_NULLVALUE;
    ByteBuffer* image = ByteBufferCreate(0);
    if (image == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t code = kvdbRecordGetFieldAsBuffer(handle, n, image);
    if (code == KVDBRET_OK && ByteBufferLength(image) > size)
        code = KVDBRET_SMALLBUF;
    else if (code == KVDBRET_OK && ByteBufferLength(image) > 0)
        std::memcpy(buffer, ByteBufferData(image), size_t(ByteBufferLength(image)));
    ByteBufferFree(image);
    return code;
}
