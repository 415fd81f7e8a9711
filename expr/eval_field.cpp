// The field load: the value at a bound slot's address read by the slot's
// field type. Every read works with the field's offset in the record and
// the bytes that remain after it, never with a pointer past the record's
// end: a value that would run past the end gives 12.
#include <cstring>

#include "expr/eval.h"
#include "expr/value_stack.h"
#include "files/nodepool.h"

namespace {

template <typename T>
T read_le(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint16_t fail(uint16_t status)
{
    ExprStackPushInteger(0);
    return status;
}

uint16_t pushed(int32_t code)
{
    return code == 0 ? 0 : fail(static_cast<uint16_t>(code));
}

uint16_t push_number(int32_t conversion, NumberValue* n)
{
    if (conversion != 0) kvdbNumberZero(n);
    return pushed(ExprStackPushNumber(n));
}

uint16_t push_text(const uint8_t* p, uint32_t length, int fixed)
{
    return pushed(ExprStackPushText(p, static_cast<int32_t>(length), 1, fixed));
}

}  // namespace

uint16_t ExprEvalField(ExprNode* node, ExprRecordInfo* info)
{
    if (ExprStackReady() != 0 || ExprStackCount() >= kExprStackEntries) return 6;
    int64_t number = node->payload.constant.value.integer;
    if (info == nullptr || number < 0 || number >= info->slotCount) return fail(10);
    auto field = static_cast<int32_t>(number);
    const ExprFieldSlot& slot = info->slots[field];
    if (ExprFieldIsNull(info, field) || slot.address == nullptr)
        return pushed(ExprStackPushNull());

    // the bytes from the field's start to the record's end
    auto start = reinterpret_cast<uintptr_t>(info->record);
    auto at = reinterpret_cast<uintptr_t>(slot.address);
    if (info->record == nullptr || at < start || at - start > info->recordLength)
        return fail(12);
    uint32_t remaining = info->recordLength - static_cast<uint32_t>(at - start);
    const uint8_t* p = slot.address;
    auto need = [&](uint32_t n) { return n <= remaining; };
    NumberValue n;

    switch (slot.fieldType) {
    case KV_BOOL: case KV_CHAR: case KV_CHARU:
        if (!need(1)) return fail(12);
        if (slot.fieldType == KV_BOOL) return pushed(ExprStackPushInteger(p[0] != 0 ? 1 : 0));
        if (slot.fieldType == KV_CHAR) return pushed(ExprStackPushInteger(static_cast<int8_t>(p[0])));
        return pushed(ExprStackPushInteger(p[0]));
    case KV_INT2:
        if (!need(2)) return fail(12);
        return pushed(ExprStackPushInteger(read_le<int16_t>(p)));
    case KV_INT2U:
        if (!need(2)) return fail(12);
        return pushed(ExprStackPushInteger(read_le<uint16_t>(p)));
    case KV_INT4: case KV_INT4U: case KV_MONEY: case KV_DATE: case KV_TIME: case KV_SFLOAT:
    case KV_TIME_MS: {
        if (!need(4)) return fail(12);
        switch (slot.fieldType) {
        case KV_INT4: return pushed(ExprStackPushInteger(read_le<int32_t>(p)));
        case KV_INT4U: return pushed(ExprStackPushInteger(read_le<uint32_t>(p)));
        case KV_MONEY: return push_number(kvdbMoneyToNumber(read_le<int32_t>(p), &n), &n);
        case KV_DATE: return pushed(ExprStackPushDate(read_le<uint32_t>(p)));
        case KV_TIME: return pushed(ExprStackPushTime(read_le<uint32_t>(p)));
        case KV_TIME_MS: return pushed(ExprStackPushTimeMs(read_le<uint32_t>(p)));
        default: return push_number(kvdbFloatToNumber(read_le<float>(p), &n), &n);
        }
    }
    case KV_DFLOAT: case KV_TIMES: case KV_TIMES_MS: case KV_CURRENCY: case KV_INT8:
    case KV_INT8U:
        if (!need(8)) return fail(12);
        switch (slot.fieldType) {
        case KV_DFLOAT: return push_number(kvdbFloatToNumber(read_le<double>(p), &n), &n);
        case KV_CURRENCY: return push_number(kvdbCurrencyToNumber(read_le<int64_t>(p), &n), &n);
        case KV_INT8: return pushed(ExprStackPushInteger(read_le<int64_t>(p)));
        case KV_INT8U: return push_number(kvdbUBigIntToNumber(read_le<uint64_t>(p), &n), &n);
        default: return pushed(ExprStackPushTimestamp(read_le<double>(p)));
        }
    case KV_NUMBER: {
        // 19 bytes of the image; the 20th is always 0
        if (!need(19)) return fail(12);
        std::memset(&n, 0, sizeof n);
        std::memcpy(&n, p, 19);
        if (n.length < 1 || n.length > 17) return fail(10);
        return pushed(ExprStackPushNumber(&n));
    }
    case KV_ARRAY:
        if (!need(slot.length)) return fail(12);
        return push_text(p, slot.length, 1);
    case KV_FSTRING: case KV_STRING: {
        uint8_t delimiter = info->layout != nullptr ? info->layout->delimiter : 0;
        uint32_t window = remaining;
        if (slot.fieldType == KV_FSTRING && slot.length < window) window = slot.length;
        int32_t found = kvbytepos(p, delimiter, static_cast<int32_t>(window));
        if (found > 0) return push_text(p, static_cast<uint32_t>(found - 1), 0);
        if (slot.fieldType == KV_STRING || !need(slot.length)) return fail(12);
        return push_text(p, slot.length, 0);
    }
    case KV_FPSTRING: case KV_PSTRING: {
        if (!need(1) || !need(1u + p[0])) return fail(12);
        return push_text(p + 1, p[0], 0);
    }
    case KV_F2STRING: case KV_2STRING: {
        if (!need(2)) return fail(12);
        uint32_t length = read_le<uint16_t>(p);
        if (length > remaining - 2) return fail(12);
        return push_text(p + 2, length, 0);
    }
    case KV_F4STRING: case KV_4STRING: {
        if (!need(4)) return fail(12);
        int32_t length = read_le<int32_t>(p);
        if (length < 0 || static_cast<uint32_t>(length) > remaining - 4) return fail(12);
        return push_text(p + 4, static_cast<uint32_t>(length), 0);
    }
    default:
        return fail(10);
    }
}
