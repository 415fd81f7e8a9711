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

// A converted number; a conversion that fails gives a zero.
void set_number(int32_t conversion, NumberValue* n, ExprValue* out)
{
    if (conversion != 0) kvdbNumberZero(n);
    out->valueType = PT_NUMBER;
    out->value.number = *n;
}

void set_text(const uint8_t* p, uint32_t length, int fixed, ExprValue* out)
{
    out->valueType = PT_TEXT;
    out->value.text = p;
    out->textLength = length;
    out->fixedText = fixed ? 1 : 0;
}

void set_integer(int64_t v, ExprValue* out)
{
    out->valueType = PT_INTEGER;
    out->value.integer = v;
}

void set_u32(uint32_t v, uint32_t type, ExprValue* out)
{
    out->valueType = type;
    out->value.u32 = v;
}

}  // namespace

uint16_t ExprEvalField(ExprNode* node, ExprRecordInfo* info)
{
    if (ExprStackReady() != 0 || ExprStackCount() >= kExprStackEntries) return 6;
    ExprValue v;
    if (uint16_t s = ExprLoadField(info, node->payload.constant.value.integer, &v)) {
        ExprStackPushInteger(0);
        return s;
    }
    const int32_t code = ExprStackPushValue(&v);
    if (code == 0) return 0;
    ExprStackPushInteger(0);
    return static_cast<uint16_t>(code);
}

uint16_t ExprLoadField(const ExprRecordInfo* info, int64_t number, ExprValue* out)
{
    // a field's text is the record's own (borrowed); other values use none
    out->textLength = 0;
    out->borrowed = 1;
    out->fixedText = 0;
    if (info == nullptr || number < 0 || number >= info->slotCount) return 10;
    auto field = static_cast<int32_t>(number);
    const ExprFieldSlot& slot = info->slots[field];
    if (ExprFieldIsNull(info, field) || slot.address == nullptr) {
        out->valueType = PT_NULL;
        return 0;
    }

    // the bytes from the field's start to the record's end
    auto start = reinterpret_cast<uintptr_t>(info->record);
    auto at = reinterpret_cast<uintptr_t>(slot.address);
    if (info->record == nullptr || at < start || at - start > info->recordLength) return 12;
    uint32_t remaining = info->recordLength - static_cast<uint32_t>(at - start);
    const uint8_t* p = slot.address;
    auto need = [&](uint32_t n) { return n <= remaining; };
    NumberValue n;

    switch (slot.fieldType) {
    case KV_BOOL: case KV_CHAR: case KV_CHARU:
        if (!need(1)) return 12;
        if (slot.fieldType == KV_BOOL) set_integer(p[0] != 0 ? 1 : 0, out);
        else if (slot.fieldType == KV_CHAR) set_integer(static_cast<int8_t>(p[0]), out);
        else set_integer(p[0], out);
        return 0;
    case KV_INT2:
        if (!need(2)) return 12;
        set_integer(read_le<int16_t>(p), out);
        return 0;
    case KV_INT2U:
        if (!need(2)) return 12;
        set_integer(read_le<uint16_t>(p), out);
        return 0;
    case KV_INT4: case KV_INT4U: case KV_MONEY: case KV_DATE: case KV_TIME: case KV_SFLOAT:
    case KV_TIME_MS: {
        if (!need(4)) return 12;
        switch (slot.fieldType) {
        case KV_INT4: set_integer(read_le<int32_t>(p), out); break;
        case KV_INT4U: set_integer(read_le<uint32_t>(p), out); break;
        case KV_MONEY: set_number(kvdbMoneyToNumber(read_le<int32_t>(p), &n), &n, out); break;
        case KV_DATE: set_u32(read_le<uint32_t>(p), PT_DATE, out); break;
        case KV_TIME: set_u32(read_le<uint32_t>(p), PT_TIME, out); break;
        case KV_TIME_MS: set_u32(read_le<uint32_t>(p), PT_TIMEMS, out); break;
        default: set_number(kvdbFloatToNumber(read_le<float>(p), &n), &n, out); break;
        }
        return 0;
    }
    case KV_DFLOAT: case KV_TIMES: case KV_TIMES_MS: case KV_CURRENCY: case KV_INT8:
    case KV_INT8U:
        if (!need(8)) return 12;
        switch (slot.fieldType) {
        case KV_DFLOAT: set_number(kvdbFloatToNumber(read_le<double>(p), &n), &n, out); break;
        case KV_CURRENCY: set_number(kvdbCurrencyToNumber(read_le<int64_t>(p), &n), &n, out); break;
        case KV_INT8: set_integer(read_le<int64_t>(p), out); break;
        case KV_INT8U: set_number(kvdbUBigIntToNumber(read_le<uint64_t>(p), &n), &n, out); break;
        default:
            out->valueType = PT_STAMP;
            out->value.stamp = read_le<double>(p);
            break;
        }
        return 0;
    case KV_NUMBER: {
        // 19 bytes of the image; the 20th is always 0
        if (!need(19)) return 12;
        std::memset(&n, 0, sizeof n);
        std::memcpy(&n, p, 19);
        if (n.length < 1 || n.length > 17) return 10;
        out->valueType = PT_NUMBER;
        out->value.number = n;
        return 0;
    }
    case KV_ARRAY:
        if (!need(slot.length)) return 12;
        set_text(p, slot.length, 1, out);
        return 0;
    case KV_FSTRING: case KV_STRING: {
        uint8_t delimiter = info->layout != nullptr ? info->layout->delimiter : 0;
        uint32_t window = remaining;
        if (slot.fieldType == KV_FSTRING && slot.length < window) window = slot.length;
        int32_t found = kvbytepos(p, delimiter, static_cast<int32_t>(window));
        if (found > 0) {
            set_text(p, static_cast<uint32_t>(found - 1), 0, out);
            return 0;
        }
        if (slot.fieldType == KV_STRING || !need(slot.length)) return 12;
        set_text(p, slot.length, 0, out);
        return 0;
    }
    case KV_FPSTRING: case KV_PSTRING: {
        if (!need(1) || !need(1u + p[0])) return 12;
        set_text(p + 1, p[0], 0, out);
        return 0;
    }
    case KV_F2STRING: case KV_2STRING: {
        if (!need(2)) return 12;
        uint32_t length = read_le<uint16_t>(p);
        if (length > remaining - 2) return 12;
        set_text(p + 2, length, 0, out);
        return 0;
    }
    case KV_F4STRING: case KV_4STRING: {
        if (!need(4)) return 12;
        int32_t length = read_le<int32_t>(p);
        if (length < 0 || static_cast<uint32_t>(length) > remaining - 4) return 12;
        set_text(p + 4, static_cast<uint32_t>(length), 0, out);
        return 0;
    }
    default:
        return 10;
    }
}
