// The typed writers. A fixed value is stored at the slot's data over at
// most the field's defined length; a variable text is stored in place when
// it does not grow, else in a block of the slot's own that the next repack
// folds into the image.
#include <algorithm>
#include <cstring>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/session.h"
#include "tableapi/slots.h"

namespace {

// The hook and virtual steps of every writer but the text writers: true
// with *code set when they decide.
template <typename T>
bool before_type(RecordFieldSlot* slot, T* value, int32_t selector, int32_t* code)
{
    if (kvdbFieldHook hook = kvdbSlotHook(slot, FieldHookWrite); hook != nullptr) {
        int32_t size = sizeof(T);
        *code = hook(slot, value, reinterpret_cast<intptr_t>(&size), selector);
        return true;
    }
    if (kvdbSlotIsVirtual(slot)) {
        *code = KVDBRET_NOWRITEHOOK;
        return true;
    }
    if (slot->data == nullptr) {
        *code = KVDBRET_RECORDSHORT;
        return true;
    }
    return false;
}

// The low width bytes of value, never beyond the field.
void store(RecordFieldSlot* slot, uint64_t value, int32_t width)
{
    const int32_t n = std::clamp(slot->definedLength, 0, width);
    std::memcpy(slot->data, &value, size_t(n));
}

} // namespace

int32_t kvdbSlotPutBool(RecordFieldSlot* slot, int32_t value)
{
    int32_t code = 0;
    if (before_type(slot, &value, kvdbHookBool, &code))
        return code;
    if (slot->type != KV_BOOL)
        return KVDBRET_BADCONVERT;
    store(slot, value != 0 ? 1 : 0, 1);
    return KVDBRET_OK;
}

int32_t kvdbSlotPutSigned(RecordFieldSlot* slot, int32_t value)
{
    int32_t code = 0;
    if (before_type(slot, &value, kvdbHookSigned, &code))
        return code;
    const auto bits = uint64_t(uint32_t(value));
    switch (slot->type) {
    case KV_CHAR: store(slot, bits, 1); return KVDBRET_OK;
    case KV_INT2: store(slot, bits, 2); return KVDBRET_OK;
    case KV_INT4: case KV_MONEY: store(slot, bits, 4); return KVDBRET_OK;
    default: return KVDBRET_BADCONVERT;
    }
}

int32_t kvdbSlotPutUnsigned(RecordFieldSlot* slot, uint32_t value)
{
    int32_t code = 0;
    if (before_type(slot, &value, kvdbHookUnsigned, &code))
        return code;
    switch (slot->type) {
    case KV_CHARU: store(slot, value, 1); return KVDBRET_OK;
    case KV_INT2U: store(slot, value, 2); return KVDBRET_OK;
    case KV_INT4U: case KV_DATE: case KV_TIME: case KV_TIME_MS:
        store(slot, value, 4);
        return KVDBRET_OK;
    default: return KVDBRET_BADCONVERT;
    }
}

int32_t kvdbSlotPutFloat(RecordFieldSlot* slot, double value)
{
    int32_t code = 0;
    if (before_type(slot, &value, kvdbHookFloat, &code))
        return code;
    if (slot->type == KV_SFLOAT) {
        const auto f = float(value);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        store(slot, bits, 4);
        return KVDBRET_OK;
    }
    if (slot->type == KV_DFLOAT || slot->type == KV_TIMES || slot->type == KV_TIMES_MS) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        store(slot, bits, 8);
        return KVDBRET_OK;
    }
    return KVDBRET_BADCONVERT;
}

namespace {

template <typename T>
int32_t put_64(RecordFieldSlot* slot, T value, int32_t selector, uint32_t type)
{
    int32_t code = 0;
    if (before_type(slot, &value, selector, &code))
        return code;
    if (slot->type != type)
        return KVDBRET_BADCONVERT;
    store(slot, uint64_t(value), 8);
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbSlotPutBigInt(RecordFieldSlot* slot, int64_t value)
{
    return put_64(slot, value, kvdbHookBigInt, KV_INT8);
}

int32_t kvdbSlotPutUBigInt(RecordFieldSlot* slot, uint64_t value)
{
    return put_64(slot, value, kvdbHookUBigInt, KV_INT8U);
}

int32_t kvdbSlotPutCurrency(RecordFieldSlot* slot, int64_t value)
{
    return put_64(slot, value, kvdbHookCurrency, KV_CURRENCY);
}

int32_t kvdbSlotPutNumber(RecordFieldSlot* slot, const NumberValue* value)
{
    int32_t code = 0;
    auto* given = const_cast<NumberValue*>(value);
    if (before_type(slot, given, kvdbHookNumber, &code))
        return code;
    if (slot->type != KV_NUMBER)
        return KVDBRET_BADCONVERT;
    std::memcpy(slot->data, value, size_t(std::clamp(slot->definedLength, 0, 20)));
    return KVDBRET_OK;
}

int32_t kvdbSlotPutString(RecordFieldSlot* slot, const uint8_t* bytes, int32_t length,
                          uint8_t padByte, uint8_t endByte, bool truncate)
{
    if (kvdbFieldHook hook = kvdbSlotHook(slot, FieldHookWrite); hook != nullptr) {
        PutStringRequest request{bytes, length, padByte, endByte, uint8_t(truncate ? 1 : 0)};
        return hook(slot, &request, 0, kvdbHookPutString);
    }
    if (kvdbSlotIsVirtual(slot))
        return KVDBRET_NOWRITEHOOK;
    if (length < 0)
        return KVDBRET_NAMELONG;
    const int32_t defined = slot->definedLength;
    int32_t n = length;
    switch (slot->type) {
    case KV_FPSTRING: case KV_F2STRING: case KV_F4STRING: {
        const int32_t width = kvdbSlotPrefixWidth(slot->type);
        const int32_t room = defined - width;
        if (room < 0)
            return KVDBRET_NAMELONG;   // a field shorter than its prefix holds no value
        if (n > room) {
            if (!truncate)
                return KVDBRET_NAMELONG;
            n = room;
        }
        if (slot->place == nullptr)
            return KVDBRET_RECORDSHORT;
        const auto prefix = uint32_t(n);
        std::memcpy(slot->place, &prefix, size_t(width));
        if (n > 0)
            std::memcpy(slot->place + width, bytes, size_t(n));
        slot->data = slot->place + width;
        slot->currentLength = n;
        return KVDBRET_OK;
    }
    case KV_ARRAY:
    case KV_FSTRING: {
        const bool counted = kvdbSlotIsCounted(slot);
        const int32_t room = counted ? defined - 4 : defined;
        if (room < 0)
            return KVDBRET_NAMELONG;   // shorter than its count
        if (n > room) {
            if (!truncate)
                return KVDBRET_NAMELONG;
            n = room;
        }
        if (slot->data == nullptr)
            return KVDBRET_RECORDSHORT;
        uint8_t* out = slot->data;
        if (counted) {
            const auto count = uint32_t(n);
            std::memcpy(out, &count, sizeof count);
            out += 4;
        }
        if (n > 0)
            std::memcpy(out, bytes, size_t(n));
        if (n < room) {
            const bool array = slot->type == KV_ARRAY;
            std::memset(out + n, array ? 0 : padByte, size_t(room - n));
            if (!counted)
                slot->data[defined - 1] = array ? 0 : endByte;
        }
        return KVDBRET_OK;
    }
    default:
        return KVDBRET_BADCONVERT;
    }
}

namespace {

int32_t var_fail(kvdbRecord* record, int32_t code)
{
    if (record != nullptr)
        kvdbSetError(record, code);
    return code;
}

// The value of m bytes (head, then the caller's bytes) into the slot: in
// place when it does not grow, else in a new block taken before the old
// one is let go.
int32_t put_value(kvdbRecord* record, RecordFieldSlot* slot, const uint8_t* head,
                  int32_t headLength, const uint8_t* bytes, int32_t n, const uint8_t* tail)
{
    const int32_t m = headLength + n + (tail != nullptr ? 1 : 0);
    uint8_t* target = slot->data;
    const bool grows = m > slot->currentLength || (target == nullptr && m > 0);
    if (grows) {
        target = static_cast<uint8_t*>(kvdbAllocZero(1, m));
        if (target == nullptr)
            return var_fail(record, KVDBRET_NOMEMORY);
    }
    if (headLength > 0)
        std::memcpy(target, head, size_t(headLength));
    if (n > 0)
        std::memmove(target + headLength, bytes, size_t(n));
    if (tail != nullptr)
        target[headLength + n] = *tail;
    if (grows) {
        if (slot->ownsData != 0)
            kvdbFree(slot->data);
        slot->data = target;
        slot->ownsData = 1;
    }
    if (m != slot->currentLength) {
        slot->currentLength = m;
        if (record != nullptr)
            record->repackNeeded = 1;
    }
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbSlotPutVarString(kvdbRecord* record, RecordFieldSlot* slot, const uint8_t* bytes,
                             int32_t length)
{
    if (kvdbFieldHook hook = kvdbSlotHook(slot, FieldHookWrite); hook != nullptr) {
        PutVarStringRequest request{bytes, length, record};
        const int32_t code = hook(slot, &request, 0, kvdbHookPutVarString);
        return code != 0 ? var_fail(record, code) : 0;
    }
    if (kvdbSlotIsVirtual(slot))
        return var_fail(record, KVDBRET_NOWRITEHOOK);
    if (length < 0 || (length > 0 && bytes == nullptr))
        return var_fail(record, KVDBRET_NAMELONG);
    switch (slot->type) {
    case KV_STRING: {
        const uint8_t terminator = record != nullptr ? kvdbRecordTerminator(record) : 0;
        if (length > INT32_MAX - 1)
            return var_fail(record, KVDBRET_NAMELONG);   // no room for the terminator
        // A value holding its terminator would end early at the next
        // refresh and shift every later variable field.
        if (length > 0 && std::memchr(bytes, terminator, size_t(length)) != nullptr)
            return var_fail(record, KVDBRET_INVALIDVALUE);
        return put_value(record, slot, nullptr, 0, bytes, length, &terminator);
    }
    case KV_PSTRING:
        if (length > 255)
            return var_fail(record, KVDBRET_NAMELONG);
        return put_value(record, slot, nullptr, 0, bytes, length, nullptr);
    case KV_2STRING:
        if (kvdbSlotIsCounted(slot)) {
            if (length > 65535 - 4)
                return var_fail(record, KVDBRET_NAMELONG);
            const auto count = uint32_t(length);
            uint8_t head[4];
            std::memcpy(head, &count, sizeof head);
            return put_value(record, slot, head, 4, bytes, length, nullptr);
        }
        if (length > 65535)
            return var_fail(record, KVDBRET_NAMELONG);
        return put_value(record, slot, nullptr, 0, bytes, length, nullptr);
    case KV_4STRING:
    case KV_JSON:
        return put_value(record, slot, nullptr, 0, bytes, length, nullptr);
    default:
        return var_fail(record, KVDBRET_BADCONVERT);
    }
}
