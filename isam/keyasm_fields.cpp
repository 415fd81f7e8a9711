// Key assembly over record fields: field-based segments (modes 12 to 15,
// field number soffset of the layout) and variable-part segments (modes 4
// and 5, field soffset counted from the first field of the variable part).
//
// Invariants:
// - The image is only read, and only inside its record length. Where a
//   search stops at an end mark (the delimiter in the last byte while the
//   fields before the target are measured, zeros in the last two bytes, or
//   three of an odd record of 3 bytes or more, for 16-bit strings), the
//   mark is read in place of the image's byte.
// - Every copy fills exactly slength key bytes, and only after the room
//   left in the key was found to hold them.
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/keyasm_build.h"
#include "isam/keyseg.h"
#include "isam/layout_of.h"

namespace keyasm {

namespace {

constexpr uint16_t kNoLayoutErr = 199;
constexpr uint16_t kNoSuchFieldErr = 433;
constexpr uint16_t kNotInRecordErr = 445;
constexpr uint16_t kBadParameterErr = 446;
constexpr uint16_t kSmallBufferErr = 153;

constexpr uint16_t kWide177 = 177;      // 16-bit characters, first type of that group
constexpr uint16_t kWide185 = 185;      // 16-bit units up to a 0 unit
constexpr uint16_t kWide193 = 193;      // 2-byte prefix, 16-bit units
constexpr uint16_t kWide201 = 201;      // as 193, variable size
constexpr uint16_t kTextLast = 176;     // the text types run from 144 to 176

uint32_t little(const uint8_t* p, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Fills the key bytes from n to len after a 16-bit copy: a 0 byte after an
// odd count, then pairs {pad, 0}, and a lone pad byte at an odd end.
void wide_fill(uint8_t* dst, int64_t n, int64_t len, uint8_t pad)
{
    if (n < len && (n & 1) != 0) dst[n++] = 0;
    for (; n + 2 <= len; n += 2) {
        dst[n] = pad;
        dst[n + 1] = 0;
    }
    if (n < len) dst[n] = pad;
}

// Copies the bytes before the first delimiter among at most len bytes of
// the field at off, never past the image, and pads the rest: a field with
// no delimiter within len bytes gives len bytes, one that reaches the
// image end first does not lie in the record (445 on the index).
Seg delimited_copy(Build& b, int64_t off, int64_t len)
{
    const int64_t left = b.end - off;
    const int64_t n = std::min(len, left);
    const uint8_t* p = b.image + off;
    const void* hit = n > 0 ? std::memchr(p, b.delimiter, static_cast<size_t>(n)) : nullptr;
    int64_t copied = len;
    if (hit != nullptr)
        copied = static_cast<const uint8_t*>(hit) - p;
    else if (left < len)
        return fail(b, kNotInRecordErr, b.keyno);
    uint8_t* dst = b.key + b.at;
    std::memcpy(dst, p, static_cast<size_t>(copied));
    std::memset(dst + copied, b.pad, static_cast<size_t>(len - copied));
    return Seg::Present;
}

// A value after a width-byte length prefix at off: min(prefix, len) bytes,
// never past the image, padded. The prefix must lie in the image; modes 1
// and 2 also want the whole value there (445 on the data file).
Seg prefixed_copy(Build& b, int64_t off, int64_t len, int width, int32_t mode)
{
    if (off + width > b.end) return fail(b, kNotInRecordErr, b.datno);
    const int64_t value = little(b.image + off, width);
    if (mode != kKeyStrict && off + width + value > b.end) return fail(b, kNotInRecordErr, b.datno);
    const int64_t copied = std::min({value, len, b.end - off - width});
    uint8_t* dst = b.key + b.at;
    std::memcpy(dst, b.image + off + width, static_cast<size_t>(copied));
    std::memset(dst + copied, b.pad, static_cast<size_t>(len - copied));
    return Seg::Present;
}

// A 16-bit string at off, up to and including its 0 unit, at most len
// bytes, each unit most significant byte first, then the 16-bit fill. Only
// whole units inside the image are copied; the last two bytes (three of an
// odd record of 3 bytes or more) read as 0.
Seg wide_copy(Build& b, int64_t off, int64_t len)
{
    const int64_t zeros_from = std::max<int64_t>(0, b.end - ((b.end & 1) != 0 && b.end >= 3 ? 3 : 2));
    auto byte = [&](int64_t i) { return i >= zeros_from ? uint8_t{0} : b.image[i]; };
    uint8_t* dst = b.key + b.at;
    int64_t n = 0;
    while (n + 2 <= len && off + n + 2 <= b.end) {
        const uint8_t lo = byte(off + n);
        const uint8_t hi = byte(off + n + 1);
        dst[n] = hi;
        dst[n + 1] = lo;
        n += 2;
        if (lo == 0 && hi == 0) break;
    }
    wide_fill(dst, n, len, b.pad);
    return Seg::Present;
}

// A 16-bit value after a 2-byte length prefix at off (types 193, 201).
Seg wide_prefixed_copy(Build& b, int64_t off, int64_t len, int32_t mode)
{
    if (off + 1 >= b.end) return fail(b, kNotInRecordErr, b.datno);
    const int64_t value = little(b.image + off, 2);
    if (mode != kKeyStrict && off + 2 + value > b.end) return fail(b, kNotInRecordErr, b.datno);
    const int64_t copied = std::min({value, len, b.end - off - 2});
    const uint8_t* src = b.image + off + 2;
    uint8_t* dst = b.key + b.at;
    int64_t n = 0;
    for (; n + 2 <= copied; n += 2) {
        dst[n] = src[n + 1];
        dst[n + 1] = src[n];
    }
    if (n < copied) dst[n] = src[n], ++n;
    wide_fill(dst, n, len, b.pad);
    return Seg::Present;
}

Seg extended(Build& b, int32_t segno, IsamKeySeg& seg, const RecordLayoutEntry* entry, int64_t off)
{
    const uint16_t rc = kvksegapplyseg(b.keyno, segno, seg.mode, &seg.ext_slot, entry, b.image + off,
                                       b.image + b.end - 1, seg.length, b.key + b.at);
    return rc == 0 ? Seg::Present : fail(b, rc, b.keyno);
}

// Walks the layout once for the first field whose padded start reaches
// the fixed record length; none when a variable-size field comes first.
void find_variable_part(Build& b)
{
    b.var_searched = true;
    b.var_has_entry = false;
    if (b.layout == nullptr) return;
    int64_t off = 0;
    uint32_t field = 0;
    for (uint32_t i = 0; field < b.layout->field_count; ++i) {
        const RecordLayoutEntry* e = kvlayoutentry(b.layout, i);
        if (e == nullptr) return;
        for (uint32_t r = 0; r <= e->repeats && field < b.layout->field_count; ++r, ++field) {
            if (kvvarsizetype(e->type)) return;
            int64_t start = off;
            if (start < b.fixed) start += kvfldpad(b.layout->alignment, e->type, static_cast<uint32_t>(start));
            if (start >= b.fixed) {
                b.var_has_entry = true;
                b.var_first_field = field;
                return;
            }
            off = start + e->length;
        }
    }
}

// Entries of consecutive fields from a first one on, by the repeat rules;
// null after the last field.
struct FieldCursor {
    const RecordLayoutDef* layout;
    uint32_t entry_number;
    uint32_t repeats_left;
    uint32_t field;
    const RecordLayoutEntry* entry;

    FieldCursor(const RecordLayoutDef* l, bool has, uint32_t first) : layout(l), entry_number(0), repeats_left(0), field(0), entry(nullptr)
    {
        if (!has || l == nullptr) return;
        for (;; ++entry_number) {
            entry = kvlayoutentry(l, entry_number);
            if (entry == nullptr) return;
            if (first <= field + entry->repeats) {
                repeats_left = field + entry->repeats - first;
                field = first;
                return;
            }
            field += uint32_t{entry->repeats} + 1;
        }
    }
    void next()
    {
        if (entry == nullptr) return;
        ++field;
        if (field >= layout->field_count) {
            entry = nullptr;
        } else if (repeats_left > 0) {
            --repeats_left;
        } else {
            entry = kvlayoutentry(layout, ++entry_number);
            repeats_left = entry != nullptr ? entry->repeats : 0;
        }
    }
};

}  // namespace

Seg field_segment(Build& b, int32_t segno, IsamKeySeg& seg, int32_t mode)
{
    if (b.layout == nullptr) return fail(b, kNoLayoutErr, b.datno);
    const uint32_t field = static_cast<uint16_t>(seg.offset);
    if (field >= b.layout->field_count) return fail(b, kNoSuchFieldErr, b.keyno);

    // The walk is the field location's: a field that cannot be reached or
    // measured inside the image leaves the segment missing.
    EngineInstanceState& inst = kvCur();
    const uint16_t saved = inst.uerr_cod;
    inst.uerr_cod = 0;
    uint32_t flen = 0;
    const uint8_t* at = kvfldloc(b.image, b.layout, &flen, nullptr, static_cast<int32_t>(b.end),
                                 static_cast<int32_t>(b.fixed), static_cast<int32_t>(field));
    const uint16_t code = inst.uerr_cod;
    inst.uerr_cod = saved;
    if (at == nullptr) {
        if (code == kNotInRecordErr) return Seg::Missing;
        return fail(b, code != 0 ? code : kNoSuchFieldErr, b.keyno);
    }
    const int64_t off = at - b.image;
    const RecordLayoutEntry* entry = kvlayoutfield(b.layout, field);
    if (entry == nullptr) return fail(b, kNoSuchFieldErr, b.keyno);
    const int64_t len = seg.length;
    if (len > b.room) return fail(b, kSmallBufferErr, b.keyno);

    const uint16_t type = entry->type;
    if (type >= kWide177 && type <= kWide201 && (seg.mode & kSegWideChars) == 0) {
        // a 16-bit character field goes through its extended definition
        seg.mode = static_cast<int16_t>(seg.mode | kSegWideChars);
        seg.ext_slot = -1;
    }
    if ((seg.mode & (kSegExtended | kSegWideChars)) != 0) return extended(b, segno, seg, entry, off);

    const int32_t base = seg.mode & kSegBaseMask;
    const bool text = type > KV_FSTRING && type <= kTextLast;
    if (text || (type == KV_FSTRING && (base == 14 || base == 15))) {
        switch (type) {
        case KV_FSTRING:
        case KV_STRING: return delimited_copy(b, off, len);
        case KV_FPSTRING:
        case KV_PSTRING: return prefixed_copy(b, off, len, 1, mode);
        case KV_F2STRING:
        case KV_2STRING: return prefixed_copy(b, off, len, 2, mode);
        case KV_F4STRING:
        case KV_4STRING: return prefixed_copy(b, off, len, 4, mode);
        default:
            // type codes of the text range that are no field types
            if (base == 14 || base == 15 || type != 145) return fail(b, kBadParameterErr, b.keyno);
            break;
        }
    }
    if (off + len > b.end) return fail(b, kNotInRecordErr, b.datno);
    std::memcpy(b.key + b.at, b.image + off, static_cast<size_t>(len));
    return Seg::Present;
}

Seg variable_segment(Build& b, int32_t segno, IsamKeySeg& seg, int32_t mode)
{
    if (!b.var_searched) find_variable_part(b);
    FieldCursor cursor(b.layout, b.var_has_entry, b.var_first_field);
    const uint32_t before = static_cast<uint16_t>(seg.offset);
    int64_t off = b.fixed;
    for (uint32_t i = 0; i < before; ++i) {
        if (off >= b.end) return Seg::Missing;
        // a delimited value with no delimiter runs to the image end, where
        // the next field would start: missing either way
        const int32_t size = kvfldextent(cursor.entry, b.image + off, b.image + b.end - 1, b.delimiter,
                                         static_cast<int32_t>(b.end - off));
        if (size == 0) return Seg::Missing;
        off += size;
        cursor.next();
    }
    if (off >= b.end) return Seg::Missing;
    const RecordLayoutEntry* entry = cursor.entry;
    if ((seg.mode & (kSegExtended | kSegWideChars)) != 0) {
        if (seg.length > b.room) return fail(b, kSmallBufferErr, b.keyno);
        return extended(b, segno, seg, entry, off);
    }
    const int64_t len = seg.length;
    if (len > b.room) return fail(b, kSmallBufferErr, b.keyno);
    const uint16_t type = entry != nullptr ? entry->type : KV_STRING;
    if (type == kWide177 || type == kWide185) return wide_copy(b, off, len);
    if (type == kWide193 || type == kWide201) return wide_prefixed_copy(b, off, len, mode);
    return delimited_copy(b, off, len);
}

}  // namespace keyasm
