// The typed readers. A value is read from the slot's data, little-endian
// and unaligned, never more bytes than the field holds: a field shorter
// than its type's width reads its bytes and zeros above them.
#include <algorithm>
#include <cstring>

#include "isam/isam.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/slots.h"

namespace {

// The steps every reader but the text reader takes before its type: true
// with *code set when they decide the answer (zero value, hook, 4142).
template <typename T>
bool before_type(RecordFieldSlot* slot, T* out, int32_t selector, int32_t* code)
{
    const bool isVirtual = kvdbSlotIsVirtual(slot);
    if (slot->data == nullptr && !isVirtual) {
        if constexpr (std::is_same_v<T, NumberValue>)
            kvdbNumberZero(out);
        else
            *out = T{};
        *code = KVDBRET_OK;
        return true;
    }
    if (kvdbFieldHook hook = kvdbSlotHook(slot, FieldHookRead); hook != nullptr) {
        int32_t size = sizeof(T);
        *code = hook(slot, out, reinterpret_cast<intptr_t>(&size), selector);
        return true;
    }
    if (isVirtual) {
        *code = KVDBRET_NOREADHOOK;
        return true;
    }
    return false;
}

// The first width bytes of the value as an unsigned number.
uint64_t load(const RecordFieldSlot* slot, int32_t width)
{
    uint64_t value = 0;
    if (slot->currentLength >= width) {
        // the whole width, a copy of a known size
        switch (width) {
        case 1: std::memcpy(&value, slot->data, 1); return value;
        case 2: std::memcpy(&value, slot->data, 2); return value;
        case 4: std::memcpy(&value, slot->data, 4); return value;
        case 8: std::memcpy(&value, slot->data, 8); return value;
        default: break;
        }
    }
    const int32_t n = std::clamp(slot->currentLength, 0, width);
    std::memcpy(&value, slot->data, size_t(n));
    return value;
}

} // namespace

int32_t kvdbSlotGetBool(RecordFieldSlot* slot, uint32_t* out)
{
    int32_t code = 0;
    if (before_type(slot, out, kvdbHookBool, &code))
        return code;
    *out = slot->currentLength > 0 && slot->data[0] != 0 ? 1 : 0;
    return KVDBRET_OK;
}

int32_t kvdbSlotGetSigned(RecordFieldSlot* slot, int32_t* out)
{
    int32_t code = 0;
    if (before_type(slot, out, kvdbHookSigned, &code))
        return code;
    switch (slot->type) {
    case KV_CHAR: *out = int8_t(load(slot, 1)); return KVDBRET_OK;
    case KV_INT2: *out = int16_t(load(slot, 2)); return KVDBRET_OK;
    case KV_INT4: case KV_MONEY: *out = int32_t(uint32_t(load(slot, 4))); return KVDBRET_OK;
    default: return KVDBRET_BADCONVERT;
    }
}

int32_t kvdbSlotGetUnsigned(RecordFieldSlot* slot, uint32_t* out)
{
    int32_t code = 0;
    if (before_type(slot, out, kvdbHookUnsigned, &code))
        return code;
    switch (slot->type) {
    case KV_CHARU: *out = uint32_t(load(slot, 1)); return KVDBRET_OK;
    case KV_INT2U: *out = uint32_t(load(slot, 2)); return KVDBRET_OK;
    case KV_INT4U: case KV_DATE: case KV_TIME: case KV_TIME_MS:
        *out = uint32_t(load(slot, 4));
        return KVDBRET_OK;
    default: return KVDBRET_BADCONVERT;
    }
}

int32_t kvdbSlotGetFloat(RecordFieldSlot* slot, double* out)
{
    int32_t code = 0;
    if (before_type(slot, out, kvdbHookFloat, &code))
        return code;
    if (slot->type == KV_SFLOAT) {
        const auto bits = uint32_t(load(slot, 4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        *out = f;
        return KVDBRET_OK;
    }
    if (slot->type == KV_DFLOAT || slot->type == KV_TIMES || slot->type == KV_TIMES_MS) {
        const uint64_t bits = load(slot, 8);
        std::memcpy(out, &bits, sizeof *out);
        return KVDBRET_OK;
    }
    return KVDBRET_BADCONVERT;
}

namespace {

template <typename T>
int32_t get_64(RecordFieldSlot* slot, T* out, int32_t selector, uint32_t type)
{
    int32_t code = 0;
    if (before_type(slot, out, selector, &code))
        return code;
    if (slot->type != type)
        return KVDBRET_BADCONVERT;
    *out = T(load(slot, 8));
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbSlotGetBigInt(RecordFieldSlot* slot, int64_t* out)
{
    return get_64(slot, out, kvdbHookBigInt, KV_INT8);
}

int32_t kvdbSlotGetUBigInt(RecordFieldSlot* slot, uint64_t* out)
{
    return get_64(slot, out, kvdbHookUBigInt, KV_INT8U);
}

int32_t kvdbSlotGetCurrency(RecordFieldSlot* slot, int64_t* out)
{
    return get_64(slot, out, kvdbHookCurrency, KV_CURRENCY);
}

int32_t kvdbSlotGetNumber(RecordFieldSlot* slot, NumberValue* out)
{
    int32_t code = 0;
    if (before_type(slot, out, kvdbHookNumber, &code))
        return code;
    if (slot->type != KV_NUMBER)
        return KVDBRET_BADCONVERT;
    kvdbNumberZero(out);
    const int32_t n = std::clamp(slot->currentLength, 0, int32_t(sizeof *out));
    std::memcpy(out, slot->data, size_t(n));
    return KVDBRET_OK;
}

namespace {

bool is_text_type(uint32_t type)
{
    switch (type) {
    case KV_ARRAY: case KV_FSTRING: case KV_STRING: case KV_FPSTRING: case KV_PSTRING:
    case KV_F2STRING: case KV_2STRING: case KV_F4STRING: case KV_4STRING: case KV_JSON:
        return true;
    default:
        return false;
    }
}

// Copies n bytes of src; with terminate a zero byte after them. The caller
// has checked that n is below the working size, which is inside the buffer.
void deliver(uint8_t* buffer, const uint8_t* src, int32_t n, bool terminate)
{
    if (n > 0)
        std::memcpy(buffer, src, size_t(n));
    if (terminate)
        buffer[n] = 0;
}

// A value of n bytes at src into a buffer of working size w.
int32_t read_bytes(const uint8_t* src, int32_t n, uint8_t* buffer, int32_t w, int32_t* size,
                   bool terminate, bool isString)
{
    if (w > n) {
        deliver(buffer, src, n, terminate);
        if (size != nullptr)
            *size = n;
        if (isString && n > 0)
            buffer[n - 1] = 0;
        return KVDBRET_OK;
    }
    if (w < 1)
        return KVDBRET_OK;
    std::memcpy(buffer, src, size_t(w));
    if (terminate)
        buffer[w - 1] = 0;
    return KVDBRET_TRUNCATED;
}

} // namespace

int32_t kvdbSlotGetString(RecordFieldSlot* slot, uint8_t* buffer, int32_t* size, bool terminate)
{
    const int32_t given = size != nullptr ? std::max(*size, 0) : slot->currentLength + 1;
    int32_t w = given;
    const bool isVirtual = kvdbSlotIsVirtual(slot);
    if (slot->data == nullptr && !isVirtual) {
        if (given > 0)
            buffer[0] = 0;
        if (size != nullptr)
            *size = slot->currentLength;
        return KVDBRET_OK;
    }
    if (kvdbFieldHook hook = kvdbSlotHook(slot, FieldHookRead); hook != nullptr) {
        int32_t code = hook(slot, buffer, reinterpret_cast<intptr_t>(&w), kvdbHookGetString);
        // The terminator stays inside the caller's buffer: a hook that
        // filled it (or answered a size beyond it) has its value cut.
        w = std::max(w, 0);
        if (w >= given) {
            w = given - 1;
            if (code == KVDBRET_OK)
                code = KVDBRET_TRUNCATED;
        }
        if (size != nullptr)
            *size = std::max(w, 0);
        if (terminate && w >= 0)
            buffer[w] = 0;
        return code;
    }
    if (kvdbSlotIsVirtual(slot))
        return KVDBRET_NOREADHOOK;
    if (!is_text_type(slot->type))
        return KVDBRET_BADCONVERT;
    const int32_t cur = std::max(slot->currentLength, 0);
    if (kvdbSlotIsCounted(slot) && cur >= 4) {
        uint32_t n = 0;
        std::memcpy(&n, slot->data, sizeof n);
        if (n <= uint32_t(cur - 4))
            return read_bytes(slot->data + 4, int32_t(n), buffer, w, size, terminate, false);
    }
    return read_bytes(slot->data, cur, buffer, w, size, terminate, slot->type == KV_STRING);
}
