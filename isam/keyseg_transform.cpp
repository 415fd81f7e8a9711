// Key segment transforms: each segment of a key rewritten in place so that
// unsigned byte order follows value order, and the way back.
//
// Invariants:
// - A transform either succeeds or leaves the bytes as they were: every
//   check that can fail runs before the first byte changes.
// - No byte outside the `length` segment bytes is read or written; a
//   0-byte segment is never touched, and the 10-byte decimal form is only
//   built in a segment of at least 10 bytes.
// - The descending complement is applied last, after right-justification
//   and the collating table; a negative float turns the complement over
//   (its bytes are complemented once more at that step).
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "isam/keyseg.h"

namespace {

constexpr uint16_t kBadMode = 446;
constexpr uint16_t kWide = 694;
constexpr uint16_t kBadLength = 528;
constexpr uint16_t kNoLayout = 199;
constexpr uint16_t kNoField = 433;

constexpr int32_t kDecimalBytes = 10;

void reverse(uint8_t* b, int32_t n) { std::reverse(b, b + n); }

void complement(uint8_t* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(~b[i]);
}

// ASCII upper case in place, without a branch per byte (text keys are
// mixed case, so a branch mispredicts often) and so open to vectorising.
void upper(uint8_t* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t c = b[i];
        b[i] = static_cast<uint8_t>(c ^ (static_cast<uint8_t>(c - 'a') < 26 ? 0x20 : 0));
    }
}

// Base mode of a field type for modes 12 to 15 (0x80: 16-bit characters).
int32_t type_base(uint32_t type)
{
    static constexpr int32_t kByGroup[32] = {0, 0, 8, 0, 8, 1, 8, 1, 8, 1, 1, 9, 9, 11, 9, 1,
                                             0, 8, 0, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0, 0, 8, 1, 0, 0};
    if (type == KV_TIMES_MS || type == KV_TIME_MS) return 1;
    if (type > KV_TIME_MS) return 0;
    if (type >= 240) type = KV_STRING;
    return kByGroup[type / 8];
}

// The base mode of a field-based segment: 0 with *base set, or 199, 433.
uint16_t field_base(int32_t mode, uint32_t field, const RecordLayoutDef* layout, int32_t* base)
{
    if (layout == nullptr) return kNoLayout;
    if (field >= layout->field_count) return kNoField;
    const RecordLayoutEntry* e = kvlayoutfield(layout, field);
    if (e == nullptr) return kNoField;
    int32_t b = type_base(e->type);
    if (b == 0 && (mode == 13 || mode == 15)) b = 2;
    *base = b;
    return 0;
}

// The 10-byte decimal normalised into key order (first 10 bytes of b):
// a sign byte (1 not negative, 0 negative), the exponent offset by 0x80,
// the digits from the most significant down. A negative value's exponent
// and digits are complemented, so that the larger magnitude sorts first;
// zero, whatever its sign and exponent, is 01 00 .. 00, below every
// positive value (whose top digit is not zero).
void decimal_key(uint8_t* b)
{
    const int32_t zeros = kvdecleadzeros(b);
    uint8_t out[kDecimalBytes] = {1};
    if (zeros < 16) {
        kvdecshift(b, zeros);
        const bool negative = b[0] != 0;
        out[0] = negative ? 0 : 1;
        out[1] = static_cast<uint8_t>(b[1] ^ 0x80);
        for (int32_t i = 0; i < 8; ++i) out[2 + i] = b[9 - i];
        if (negative)
            for (int32_t i = 1; i < kDecimalBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
    std::memcpy(b, out, kDecimalBytes);
}

// Mode 11: the value bytes after the 2-byte length prefix moved to the
// front, the rest zeros. The number zero (prefix 2, bytes C1 00) is keyed
// 80 00, between the negatives (first byte below 0x80) and the positives
// (first byte 0x80 or more, followed by a first digit of at least 1); the
// image itself is not changed.
void prefixed_key(uint8_t* b, int32_t n)
{
    const uint32_t p = static_cast<uint32_t>(b[0] | b[1] << 8);
    const bool zero = p == 2 && n >= 4 && b[2] == 0xC1 && b[3] == 0x00;
    if (static_cast<uint32_t>(n - 2) < p) {
        std::memmove(b, b + 2, static_cast<size_t>(n - 2));
        b[n - 2] = 0;
        b[n - 1] = 0;
    } else {
        std::memmove(b, b + 2, p);
        std::memset(b + p, 0, static_cast<size_t>(n) - p);
    }
    if (zero) b[0] = 0x80;
}

// Right to left: trailing pad bytes (or zeros) moved to the front, then
// the whole segment reversed.
void right_to_left(uint8_t* b, int32_t n, uint8_t pad)
{
    int32_t k = 0;
    while (k < n && (b[n - 1 - k] == pad || b[n - 1 - k] == 0)) ++k;
    if (k > 0) {
        std::memmove(b + k, b, static_cast<size_t>(n - k));
        std::memset(b, pad, static_cast<size_t>(k));
    }
    reverse(b, n);
}

void collate_bytes(uint8_t* b, int32_t n, const uint8_t* table)
{
    for (int32_t i = 0; i < n; ++i) b[i] = table[2 * b[i]];
}

}  // namespace

uint8_t kvasciiupper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c & ~0x20) : c; }

int32_t kvksegnop() { return 0; }

int32_t kvdecdigit(const uint8_t* value, int32_t i)
{
    const uint8_t byte = value[2 + i / 2];
    return (i & 1) != 0 ? byte >> 4 : byte & 0xF;
}

void kvdecsetdigit(uint8_t* value, int32_t i, int32_t digit)
{
    uint8_t& byte = value[2 + i / 2];
    byte = (i & 1) != 0 ? static_cast<uint8_t>((byte & 0x0F) | (digit & 0xF) << 4)
                        : static_cast<uint8_t>((byte & 0xF0) | (digit & 0xF));
}

int32_t kvdecleadzeros(const uint8_t* value)
{
    int32_t n = 0;
    while (n < 16 && kvdecdigit(value, 15 - n) == 0) ++n;
    return n;
}

void kvdecshift(uint8_t* value, int32_t n)
{
    for (int32_t s = 0; s < n; ++s) {
        for (int32_t i = 15; i > 0; --i) kvdecsetdigit(value, i, kvdecdigit(value, i - 1));
        kvdecsetdigit(value, 0, 0);
    }
    value[1] = static_cast<uint8_t>(value[1] - n);
}

uint16_t KeySegmentTransform(uint32_t offset, int32_t segmode, int32_t length, uint8_t* bytes,
                             const uint8_t* collate, const RecordLayoutDef* layout, int16_t keyno,
                             int32_t segno)
{
    (void)keyno;
    (void)segno;
    if (segmode & (kSegWideChars | kSegExtended)) {
        if (segmode & kSegAltCollate) return kBadMode;
        if (segmode & kSegWideChars) return kWide;
    }
    if (segmode & kSegRuleOnly) return 0;
    bool descending = (segmode & kSegDescending) != 0;
    if ((segmode & kSegExtended) == 0) {
        int32_t base = segmode & kSegBaseMask;
        if (base >= 12 && base <= 15) {
            const uint16_t rc = field_base(base, offset, layout, &base);
            if (rc != 0) return rc;
            if (base == kSegWideChars) return kBadMode;
        }
        switch (base) {
        case 0: case 4: case 7: case 1: case 3: case 2: case 5: case 6: case 8: case 9:
        case kSegDeletedMark: case kSegSerialByField:
            break;
        case 10:
            if (length < kDecimalBytes) return kBadLength;
            break;
        case 11:
            if (length < 3) return kBadLength;
            break;
        default: return kBadMode;
        }
        if (length <= 0) return 0;
        switch (base) {
        case 1: case 3: case kSegSerialByField: reverse(bytes, length); break;
        case 2: case 5: upper(bytes, length); break;
        case 6:
            if (bytes[0] < 16) {
                bytes[0] |= 0xF0;
            } else {
                for (int32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(0x99 - bytes[i]);
                bytes[0] &= 0x0F;
            }
            break;
        case 8:
            reverse(bytes, length);
            bytes[0] ^= 0x80;
            break;
        case 9:
            reverse(bytes, length);
            if (bytes[0] & 0x80)
                descending = !descending;
            else
                bytes[0] |= 0x80;
            break;
        case 10: decimal_key(bytes); break;
        case 11: prefixed_key(bytes, length); break;
        case kSegDeletedMark:
            bytes[0] = 'D';
            std::memset(bytes + 1, 0, static_cast<size_t>(length - 1));
            break;
        default: break;
        }
    }
    if (length <= 0) return 0;
    if (segmode & kSegRightToLeft) right_to_left(bytes, length, layout != nullptr ? layout->pad_byte : ' ');
    if ((segmode & kSegAltCollate) && collate != nullptr) collate_bytes(bytes, length, collate);
    if (descending) complement(bytes, length);
    return 0;
}

uint16_t KeySegmentRestore(int16_t offset, int16_t segmode, int16_t length, uint8_t* bytes,
                           const RecordLayoutDef* layout)
{
    const bool extended = (segmode & kSegExtended) != 0;
    int32_t base = segmode & kSegBaseMask;
    if (!extended && base >= 12 && base <= 15) {
        const uint16_t rc = field_base(base, static_cast<uint16_t>(offset), layout, &base);
        if (rc != 0) return rc;
    }
    if (!extended) {
        switch (base) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 8: case 9: case kSegSerialByField: break;
        case 10:
            if (length < kDecimalBytes) return kBadLength;
            break;
        default: return kBadMode;
        }
    }
    if (length <= 0) return 0;
    const bool descending = (segmode & kSegDescending) != 0;
    bool positive = true;
    bool flip = descending;
    if (!extended && base == 9) {
        const uint8_t first = descending ? static_cast<uint8_t>(~bytes[0]) : bytes[0];
        positive = (first & 0x80) != 0;
        flip = descending == positive;
    }
    if (flip) complement(bytes, length);
    if (segmode & kSegRightToLeft) reverse(bytes, length);
    if (extended) return 0;
    switch (base) {
    case 1: case 3: case kSegSerialByField: reverse(bytes, length); break;
    case 8:
        bytes[0] ^= 0x80;
        reverse(bytes, length);
        break;
    case 9:
        if (positive) bytes[0] ^= 0x80;
        reverse(bytes, length);
        break;
    case 10: decimal_key(bytes); break;
    default: break;
    }
    return 0;
}

int16_t kvsegfill(uint8_t* bytes, uint8_t fill, int32_t length, int32_t segmode)
{
    static constexpr uint8_t kLow4[4] = {0x00, 0x80, 0x00, 0x11};
    static constexpr uint8_t kHigh4[4] = {0xFF, 0x7F, 0xFF, 0xEE};
    static constexpr uint8_t kLow8[8] = {0x00, 0x10, 0, 0, 0, 0, 0, 0};
    static constexpr uint8_t kHigh8[8] = {0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if ((segmode & kSegBaseMask) == 9 && (length == 4 || length == 8)) {
        const uint8_t* from = length == 4 ? (fill == 0 ? kLow4 : kHigh4) : (fill == 0 ? kLow8 : kHigh8);
        std::memcpy(bytes, from, static_cast<size_t>(length));
    } else if (length > 0) {
        std::memset(bytes, fill, static_cast<size_t>(length));
    }
    return 0;
}

uint16_t kvsegtransform(uint32_t offset, int32_t segmode, int32_t length, uint8_t* bytes,
                        const uint8_t* collate, const RecordLayoutDef* layout)
{
    const uint16_t rc = KeySegmentTransform(offset, segmode, length, bytes, collate, layout, -1, -1);
    kvCur().uerr_cod = rc;
    return rc;
}

uint16_t kvsegrestore(int16_t offset, int16_t segmode, int16_t length, uint8_t* bytes,
                      const RecordLayoutDef* layout)
{
    const uint16_t rc = KeySegmentRestore(offset, segmode, length, bytes, layout);
    kvCur().uerr_cod = rc;
    return rc;
}

uint16_t kvunicodeunsupported()
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = kWide;
    inst.isamerr_cod = kWide;
    return kWide;
}
