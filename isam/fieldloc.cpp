// Field location in record images: where field n of an image lies
// (kvfldloc) and how many bytes one field occupies (kvfldextent).
//
// Invariants:
// - Neither routine writes the image, and neither reads a byte outside it.
//   The end marks that stop a search (the field delimiter in the image's
//   last byte, zeros in its last two or three bytes) are not written: the
//   search reads them in place of the image's own bytes at those places,
//   which gives the answers of a search stopped by real marks while the
//   image stays as it is, read-only images included.
// - A 16-bit terminator search reads whole units that end inside the
//   image; when none of them is a 0 unit the field does not lie in the
//   record.
// - Positions are counted from the image start in 64 bits, so a length
//   prefix can only move the position forward and never wraps it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/instance.h"
#include "isam/isam.h"
#include "isam/layout_of.h"

namespace {

constexpr uint16_t kNeedsImage = 33;          // a measured field must be crossed without an image
constexpr uint16_t kNoSuchField = 433;        // the field number is not in the layout
constexpr uint16_t kNotInRecord = 445;        // the field does not lie inside the record

constexpr uint16_t kUnits185 = 185;           // 16-bit units up to a 0 unit
constexpr uint16_t kPrefixed201 = 201;        // as KV_2STRING

uint8_t* fail(uint16_t code)
{
    if (EngineInstanceState* inst = kvGetCurrentInstance()) inst->uerr_cod = code;
    return nullptr;
}

uint64_t prefix16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t prefix32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// 1-based position of the first d among the n bytes at p, 0 when absent.
uint64_t find_delimiter(const uint8_t* p, uint64_t n, uint8_t d)
{
    if (n == 0) return 0;
    const void* hit = std::memchr(p, d, n);
    return hit == nullptr ? 0 : static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p) + 1;
}

// The bytes of a 16-bit terminated value at p with `available` bytes of the
// image from p on: its units up to and including the first 0 unit. The
// bytes from zero_from to zero_to (counted from p, inclusive) read as 0:
// the end mark. 0 when no 0 unit ends inside the available bytes.
uint64_t units_to_zero(const uint8_t* p, uint64_t available, int64_t zero_from, int64_t zero_to)
{
    auto byte = [&](uint64_t at) {
        const auto i = static_cast<int64_t>(at);
        return i >= zero_from && i <= zero_to ? uint8_t{0} : p[at];
    };
    for (uint64_t at = 0; at + 1 < available; at += 2)
        if (byte(at) == 0 && byte(at + 1) == 0) return at + 2;
    return 0;
}

}  // namespace

uint8_t* kvfldloc(uint8_t* image, const RecordLayoutDef* layout, uint32_t* length,
                  uint32_t* variable, int32_t record_length, int32_t fixed_length,
                  int32_t field_number)
{
    // The target's entry must lie inside the layout image; then so do the
    // entries of every field before it.
    if (field_number < 0 || kvlayoutfield(layout, static_cast<uint32_t>(field_number)) == nullptr)
        return fail(kNoSuchField);

    uint32_t entry_number = 0;
    const RecordLayoutEntry* e = kvlayoutentry(layout, 0);
    uint32_t repeats_left = e->repeats;
    if (length != nullptr) *length = e->length;
    if (variable != nullptr) *variable = 0;

    const int64_t end = std::max<int32_t>(record_length, 0);
    const int64_t fixed = fixed_length;
    // The end marks of a search: the delimiter in the last byte, zeros in
    // the last two bytes and also the third-last of an odd record of 3
    // bytes or more; only bytes of the image carry them.
    const int64_t zeros_from = std::max<int64_t>(0, end - ((end & 1) != 0 && end >= 3 ? 3 : 2));

    int64_t pos = 0;
    for (int32_t field = 0; field < field_number; ++field) {
        if (pos >= end) return fail(kNotInRecord);
        const int64_t left = end - pos;
        int64_t size = 0;
        if (kvvarsizetype(e->type)) {
            if (image == nullptr) return fail(kNeedsImage);
            const uint8_t* p = image + pos;
            switch (e->type) {
            case KV_STRING: {
                // the last byte reads as the delimiter
                const uint64_t at = find_delimiter(p, static_cast<uint64_t>(left - 1), layout->delimiter);
                size = at != 0 ? static_cast<int64_t>(at) : left;
                break;
            }
            case KV_PSTRING: size = int64_t{p[0]} + 1; break;
            case KV_2STRING:
            case kPrefixed201:
                if (left < 2) return fail(kNotInRecord);
                size = static_cast<int64_t>(prefix16(p)) + 2;
                break;
            case KV_4STRING:
                if (left < 4) return fail(kNotInRecord);
                size = static_cast<int64_t>(prefix32(p)) + 4;
                break;
            default:   // 16-bit units up to a 0 unit
                size = static_cast<int64_t>(
                    units_to_zero(p, static_cast<uint64_t>(left), zeros_from - pos, end - 1 - pos));
                if (size == 0) return fail(kNotInRecord);
                break;
            }
            if (variable != nullptr) *variable = 1;
        } else {
            // padding only inside the fixed part; past it fields are packed
            if (pos < fixed) size = kvfldpad(layout->alignment, e->type, static_cast<uint32_t>(pos));
            size += e->length;
        }
        pos += size;
        if (repeats_left > 0) {
            --repeats_left;
        } else {
            e = kvlayoutentry(layout, ++entry_number);
            repeats_left = e->repeats;
            if (length != nullptr) *length = e->length;
        }
    }
    if (pos < fixed) pos += kvfldpad(layout->alignment, e->type, static_cast<uint32_t>(pos));
    if (pos >= end) return fail(kNotInRecord);
    if (image == nullptr) return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(pos));
    return image + pos;
}

int32_t kvfldextent(const RecordLayoutEntry* entry, const uint8_t* field, const uint8_t* last,
                    uint8_t delimiter, int32_t remaining)
{
    const uint32_t type = entry != nullptr ? entry->type : KV_STRING;
    // The image's bytes from field to last.
    int64_t available = 0;
    if (field != nullptr && last != nullptr) {
        const auto from = reinterpret_cast<uintptr_t>(field);
        const auto to = reinterpret_cast<uintptr_t>(last);
        if (from <= to) available = static_cast<int64_t>(std::min<uintptr_t>(to - from, INT32_MAX)) + 1;
    }
    int64_t size = 0;
    switch (type) {
    case KV_STRING:
        if (remaining <= 0) return 0;
        size = static_cast<int64_t>(find_delimiter(
            field, static_cast<uint64_t>(std::min<int64_t>(remaining, available)), delimiter));
        break;
    case KV_PSTRING:
        if (available < 1) return 0;
        size = std::min<int64_t>(int64_t{field[0]} + 1, available);
        break;
    case KV_2STRING:
    case kPrefixed201:
        if (available < 2) return 0;
        size = std::min<int64_t>(static_cast<int64_t>(prefix16(field)) + 2, available);
        break;
    case KV_4STRING:
        if (available < 4) return 0;
        size = std::min<int64_t>(static_cast<int64_t>(prefix32(field)) + 4, available);
        break;
    case kUnits185: {
        // The end mark: the two bytes ending at last, or at the byte before
        // it when an odd remaining length of 3 or more leaves it over.
        const int64_t zeros_to = available - ((remaining & 1) != 0 && remaining >= 3 ? 2 : 1);
        size = static_cast<int64_t>(
            units_to_zero(field, static_cast<uint64_t>(available), zeros_to - 1, zeros_to));
        break;
    }
    default: size = entry->length; break;
    }
    return size < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}
