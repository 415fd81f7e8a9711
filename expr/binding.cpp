// Record binding: the address of every field inside a record image, the
// number of fields the image really holds and the place of "$ROWID$".
//
// Invariants: the walk keeps the position as a 64-bit offset from the
// record's start and forms an address only for an offset below the record
// length, so no length prefix, however large, moves a pointer past the
// image; slotCount never rises above the layout's field count.
#include <cstring>

#include "expr/expr.h"
#include "expr/tree.h"
#include "isam/isam.h"

namespace {

// The bytes that a field takes from offset pos on (pos below end).
uint64_t room(const ExprFieldSlot& slot, const uint8_t* record, uint64_t pos, uint64_t fixed,
              uint64_t end, uint8_t delimiter, bool last)
{
    switch (slot.fieldType) {
    case 8: case 16: case 24: case 33: case 41: case 51: case 59: case 67: case 75: case 83:
    case 91: case 103: case 105: case 124: case 128: case 143: case 144: case 152: case 160:
    case 168: case 231: case 239: case 257: case 258:
        return slot.length;
    case KV_STRING: {
        if (pos < fixed) return slot.length;
        // a last field found without or with a delimiter never ends past the
        // record, so its room changes nothing: skip the search
        if (last) return 0;
        const void* hit = std::memchr(record + pos, delimiter, static_cast<size_t>(end - pos));
        if (hit == nullptr) return end - pos;
        return static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - (record + pos)) + 1;
    }
    case KV_PSTRING: return 1 + uint64_t{record[pos]};
    case KV_2STRING: {
        if (end - pos < 2) return 2;
        uint16_t n;
        std::memcpy(&n, record + pos, sizeof n);
        return 2 + uint64_t{n};
    }
    case KV_4STRING: {
        if (end - pos < 4) return 4;
        uint32_t n;
        std::memcpy(&n, record + pos, sizeof n);
        return 4 + uint64_t{n};
    }
    default: return 0;
    }
}

}  // namespace

int32_t ExprBindRecord(ExprRecordInfo* info)
{
    return ExprBindRecordFields(info, 0);
}

int32_t ExprBindRecordFields(ExprRecordInfo* info, uint32_t limit)
{
    if (info == nullptr) return 16;
    info->rowIdAddress = nullptr;
    const RecordLayoutDef* layout = info->layout;
    const uint32_t all = layout == nullptr || info->slots == nullptr ? 0 : layout->field_count;
    // a tree that reads only its first fields binds only those: the slot
    // count is then the least of the limit and the full binding's count,
    // which answers every question about a field below the limit the same
    const uint32_t fields = limit != 0 && limit < all ? limit : all;
    info->slotCount = fields;
    const uint8_t* record = info->record;
    const uint64_t end = record == nullptr ? 0 : info->recordLength;
    const uint64_t fixed = info->fixedLength;
    // an alignment of 1 never pads, whatever the type
    const bool pads = layout != nullptr && layout->alignment != 1;
    uint64_t pos = 0;
    for (uint32_t i = 0; i < fields; ++i) {
        ExprFieldSlot& slot = info->slots[i];
        if (pads && pos < fixed) pos += kvfldpad(layout->alignment, slot.fieldType, static_cast<uint32_t>(pos));
        if (pos >= end) {
            // beyond the end: the previous field ran past it and does not count
            info->slotCount = pos == end ? i : (i == 0 ? 0 : i - 1);
            return 0;
        }
        slot.address = record + pos;
        // the first two bytes rule out nearly every name ("$NULFLD$" too)
        // before the full compare
        if (slot.name != nullptr && slot.name[0] == '$' && slot.name[1] == 'R' &&
            std::strcmp(slot.name, "$ROWID$") == 0)
            info->rowIdAddress = slot.address;
        pos += room(slot, record, pos, fixed, end, layout->delimiter, i + 1 == all);
    }
    if (fields < all) {
        // the full binding's next step: the pad bytes before the first
        // unbound field may reach or pass the end, which drops the last
        // bound field just as its own overrun would
        if (pads && pos < fixed)
            pos += kvfldpad(layout->alignment, info->slots[fields].fieldType, static_cast<uint32_t>(pos));
        if (pos > end) --info->slotCount;
        return 0;
    }
    if (pos > end && info->slotCount > 0) --info->slotCount;
    return 0;
}
