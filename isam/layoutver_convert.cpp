// Converting record images by a map: the worker that turns one image of an
// older layout into one of the next (or, with a keep/skip map, packs the
// selected fields of a record), and kvcvtoldrec, which runs it step by step
// from a record's stored version to the file's current one.
//
// The worker never reads past its source nor writes past its destination:
// a record that ends inside a fixed field gives the bytes it has followed
// by zeros, bits past the old null-field bitmap read as 0, and no bit is
// set past the new one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "isam/isam.h"
#include "isam/layout_of.h"
#include "isam/layoutver.h"

namespace {

constexpr char kNullFieldName[] = "$NULFLD$";
constexpr char kRowIdName[] = "$ROWID$";

int16_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return static_cast<int16_t>(code);
}

bool named(const char* name, const char* want)
{
    return name != nullptr && std::strcmp(name, want) == 0;
}

bool is_fixed_text(uint32_t type)
{
    switch (type) {
    case 144:
    case 152:
    case 160:
    case 168:
    case 177:
    case 193: return true;
    default: return false;
    }
}

// Width of a text type's length prefix.
uint32_t prefix_width(uint32_t type)
{
    switch (type) {
    case 152:
    case 154: return 1;
    case 160:
    case 162:
    case 193:
    case 201: return 2;
    case 168:
    case 170: return 4;
    default: return 0;
    }
}

uint64_t read_prefix(const uint8_t* p, uint32_t width)
{
    switch (width) {
    case 1: return p[0];
    case 2: return rd16(p);
    default: return rd32(p);
    }
}

void write_prefix(uint8_t* p, uint32_t width, uint32_t value)
{
    switch (width) {
    case 1: p[0] = static_cast<uint8_t>(value); break;
    case 2: wr16(p, static_cast<uint16_t>(value)); break;
    default: wr32(p, value); break;
    }
}

// The declared length of a field: its own, else its type's default.
int64_t declared_length(uint32_t type, uint32_t length)
{
    const int32_t n = kvfldsize(type, length);
    return n < 0 ? -1 : n;
}

// The size of a field of the type at p with `left` bytes after it: -1
// when it cannot be determined. Measured types are cut to the bytes left;
// the others are as long as declared (the caller copies what is there).
int64_t field_size(const uint8_t* p, uint32_t left, uint32_t type, uint32_t length, uint8_t delimiter)
{
    if (left == 0) return 0;
    int64_t size = 0;
    switch (type) {
    case KV_STRING: {
        const void* end = std::memchr(p, delimiter, left);
        return end == nullptr ? 0 : static_cast<const uint8_t*>(end) - p + 1;
    }
    case KV_PSTRING: size = 1 + int64_t{p[0]}; break;
    case KV_2STRING:
    case 201:
        if (left < 2) return -1;
        size = 2 + int64_t{rd16(p)};
        break;
    case KV_4STRING:
        if (left < 4) return -1;
        size = 4 + int64_t{rd32(p)};
        break;
    case 185: {
        size = left;
        for (uint32_t i = 0; i + 1 < left; i += 2) {
            if (p[i] == 0 && p[i + 1] == 0) {
                size = i + 2;
                break;
            }
        }
        break;
    }
    default: return declared_length(type, length);
    }
    return std::min<int64_t>(size, left);
}

// Empty value of an added field without a default: bytes of zeros. A
// field whose size is not measured from the image takes the length the
// layout gives it, so that the fields after it stay where the layout puts
// them; only without a length does its type's width count.
int64_t empty_size(uint32_t type, uint32_t length)
{
    if ((type >> 3) > 31 && (type < 257 || type > 259)) return -2;
    if (length != 0 && !kvvarsizetype(type)) return length;
    switch (type) {
    case 144:
    case 152:
    case 160:
    case 168: return declared_length(type, length);
    case 257: return 8;
    case 258:
    case 259: return 4;
    default: break;
    }
    static constexpr uint8_t kBytes[32] = {1, 1, 1, 1, 2, 2, 4, 4, 4, 4, 4, 4, 8, 20, 8, 8,
                                           1, 8, 1, 1, 2, 4, 2, 2, 2, 2, 1, 1, 8, 8, 1, 1};
    if ((type >> 3) > 31) return -2;
    return kBytes[type >> 3];
}

// The destination: a block of known capacity, or (null) a counter only.
struct Out {
    uint8_t* base;
    uint64_t capacity;
    uint64_t at = 0;

    bool fits(uint64_t n) const { return base == nullptr || (at <= capacity && n <= capacity - at); }
    uint8_t* here() { return base != nullptr ? base + at : nullptr; }
};

struct Worker {
    const RecordLayoutVersion* map;
    const uint8_t* src;
    uint32_t src_len;
    uint32_t alignment;
    uint8_t delimiter;
    bool reverse;
    uint32_t scur = 0;
    Out out;

    void align_source(uint32_t type)
    {
        if (scur < map->old_fixed) scur = std::min<uint64_t>(src_len, uint64_t{scur} + kvfldpad(alignment, type, scur));
    }
    // Alignment bytes are left as the block holds them.
    int16_t align_destination(uint32_t type)
    {
        if (out.at >= map->new_fixed) return 0;
        const uint32_t pad = kvfldpad(alignment, type, static_cast<uint32_t>(out.at));
        if (!out.fits(pad)) return 153;
        out.at += pad;
        return 0;
    }
    uint32_t left() const { return src_len - scur; }

    int16_t keep(const LayoutFieldChange& e, uint32_t index, bool copy);
    int16_t add(const LayoutFieldChange& e);
    int16_t change(const LayoutFieldChange& e, uint32_t index);
    int16_t bitmap(uint32_t index, uint32_t old_length, uint32_t new_length);
    int16_t text(const LayoutFieldChange& e);
};

int16_t Worker::keep(const LayoutFieldChange& e, uint32_t index, bool copy)
{
    align_source(e.type);
    const int64_t size = field_size(src + scur, left(), e.type, e.length, delimiter);
    if (size < 0) return 445;
    const uint32_t present = static_cast<uint32_t>(std::min<int64_t>(size, left()));
    if (copy) {
        const int16_t err = align_destination(e.type);
        if (err != 0) return err;
        if (named(e.name, kNullFieldName) && present != 0) {
            const int16_t rc = bitmap(index, static_cast<uint32_t>(size), static_cast<uint32_t>(size));
            scur += present;
            return rc;
        }
        if (!out.fits(static_cast<uint64_t>(size))) return 153;
        if (uint8_t* to = out.here()) {
            std::memcpy(to, src + scur, present);
            std::memset(to + present, 0, static_cast<size_t>(size) - present);
            if (reverse && present == size) kvfldrevbytes(e.type, to, present);
        }
        out.at += static_cast<uint64_t>(size);
    }
    scur += present;
    return 0;
}

int16_t Worker::add(const LayoutFieldChange& e)
{
    int16_t err = align_destination(e.type);
    if (err != 0) return err;
    static constexpr uint8_t kZeros[20] = {};
    const uint8_t* value = e.value;
    uint32_t value_length = e.value_length;
    int64_t size = 0;
    if (value == nullptr || value_length == 0) {
        size = empty_size(e.type, e.length);
        if (size == -2) return 749;
        if (size < 0) return 445;
        value = kZeros;
        value_length = 0;
    } else {
        size = field_size(value, value_length, e.type, e.length, delimiter);
        if (size < 0) return 445;
    }
    if (!out.fits(static_cast<uint64_t>(size))) return 153;
    if (uint8_t* to = out.here()) {
        std::memset(to, 0, static_cast<size_t>(size));
        if (size <= value_length || is_fixed_text(e.type))
            std::memcpy(to, value, std::min<uint64_t>(value_length, static_cast<uint64_t>(size)));
    }
    out.at += static_cast<uint64_t>(size);
    return 0;
}

// The null-field bitmap of entry `index`: the old one read from its old
// length, a new one of the new length written.
int16_t Worker::bitmap(uint32_t index, uint32_t old_length, uint32_t new_length)
{
    if (!out.fits(new_length)) return 153;
    const uint32_t old_present = std::min(old_length, left());
    const uint8_t* old_bits = src + scur;
    std::vector<uint8_t> bits(new_length, 0);
    auto old_bit = [&](uint64_t k) -> bool {
        return k / 8 < old_present && ((old_bits[k / 8] >> (k % 8)) & 1) != 0;
    };
    auto set_bit = [&](uint64_t k, bool on) {
        if (k / 8 >= new_length) return;
        if (on) bits[k / 8] = static_cast<uint8_t>(bits[k / 8] | (1u << (k % 8)));
    };
    uint32_t i = index + 1;
    while (i < map->field_count && named(map->fields[i].name, kRowIdName)) ++i;
    uint64_t ob = 0;
    uint64_t nb = 0;
    for (; i < map->field_count; ++i) {
        const LayoutFieldChange& f = map->fields[i];
        switch (f.flags & kFlxActionMask) {
        case kFlxKeep:
        case kFlxChange: set_bit(nb++, old_bit(ob++)); break;
        case kFlxDrop: ++ob; break;
        case kFlxAdd: set_bit(nb++, f.value == nullptr || f.value_length == 0); break;
        }
    }
    if (uint8_t* to = out.here()) {
        if (new_length != 0) std::memcpy(to, bits.data(), new_length);
    }
    out.at += new_length;
    return 0;
}

int16_t Worker::change(const LayoutFieldChange& e, uint32_t index)
{
    if ((e.flags & ~kFlxNewName) == kFlxChange) return keep(e, index, true);   // a rename
    align_source(e.type);
    const uint32_t new_type = (e.flags & kFlxNewType) ? e.new_type : e.type;
    int16_t err = align_destination(new_type);
    if (err != 0) return err;
    if (named(e.name, kNullFieldName)) {
        const int64_t old_length = field_size(src + scur, left(), e.type, e.length, delimiter);
        if (old_length < 0) return 445;
        const uint32_t new_length = (e.flags & kFlxNewLength) ? e.new_length : static_cast<uint32_t>(old_length);
        err = bitmap(index, static_cast<uint32_t>(old_length), new_length);
        scur += static_cast<uint32_t>(std::min<int64_t>(old_length, left()));
        return err;
    }
    return text(e);
}

// A text field given a new length or type.
int16_t Worker::text(const LayoutFieldChange& e)
{
    if (e.type < 144 || e.type > 201) return 454;
    if ((e.flags & (kFlxNewLength | kFlxNewType)) == 0) return 454;
    const uint32_t new_type = (e.flags & kFlxNewType) ? e.new_type : e.type;
    const int64_t new_length = (e.flags & kFlxNewLength) ? e.new_length : declared_length(new_type, e.length);
    if (new_length < 0) return 634;
    const int64_t size = field_size(src + scur, left(), e.type, e.length, delimiter);
    if (size < 0) return 445;
    const uint32_t present = static_cast<uint32_t>(std::min<int64_t>(size, left()));
    const uint8_t* old_value = src + scur;
    scur += present;
    const uint32_t old_width = prefix_width(e.type);
    const uint32_t new_width = (e.flags & kFlxNewType) ? prefix_width(new_type) : old_width;
    const bool fixed = is_fixed_text(new_type);
    std::vector<uint8_t> value;
    if (old_width != 0) {
        if (new_width != 0 && new_width < old_width) return 454;
        uint64_t text_length = 0;
        if (present >= old_width) {
            text_length = read_prefix(old_value, old_width);
            const uint64_t range = old_width == 1 ? 255 : old_width == 2 ? 65535 : 2147483647;
            if (text_length > range) return 749;
        }
        text_length = std::min<uint64_t>(text_length, present > old_width ? present - old_width : 0);
        const uint32_t terminator = new_type == KV_STRING ? 1 : new_type == 185 ? 2 : 0;
        // the text is cut so that prefix, text and terminator fit the new length
        const int64_t room = new_length - new_width - terminator;
        if (room < 0) return 634;
        text_length = std::min<uint64_t>(text_length, static_cast<uint64_t>(room));
        value.assign(new_width + text_length + terminator, 0);
        if (new_width != 0) write_prefix(value.data(), new_width, static_cast<uint32_t>(text_length));
        if (text_length != 0) std::memcpy(value.data() + new_width, old_value + old_width, text_length);
        if (terminator == 1) value[new_width + text_length] = delimiter;
        if (fixed && value.size() < static_cast<uint64_t>(new_length)) value.resize(new_length, delimiter);
    } else {
        if (new_width != 0) return 454;
        const uint64_t take = std::min<uint64_t>(present, static_cast<uint64_t>(new_length));
        value.assign(old_value, old_value + take);
        if (take < present && !value.empty()) {
            if (new_type == KV_STRING) value.back() = delimiter;
            if (new_type == 185 && value.size() >= 2) value[value.size() - 1] = value[value.size() - 2] = 0;
        }
        if (fixed && value.size() < static_cast<uint64_t>(new_length)) value.resize(new_length, 0);
    }
    if (!out.fits(value.size())) return 153;
    if (uint8_t* to = out.here()) {
        if (!value.empty()) std::memcpy(to, value.data(), value.size());
    }
    out.at += value.size();
    return 0;
}

}  // namespace

int16_t kvcvtimage(FCB* data_fcb, const uint8_t* source, int reverse_bytes, uint32_t source_length,
                   const RecordLayoutVersion* map, uint8_t* destination, uint32_t* length)
{
    if ((source == nullptr && source_length != 0) || map == nullptr || length == nullptr || data_fcb == nullptr)
        return fail(540);
    if (map->tag != 1) return fail(446);
    const RecordLayoutDef* layout = kvheldlayout(data_fcb);
    if (layout == nullptr) return fail(199);
    Worker w{map, source, source_length, layout->alignment, layout->delimiter, reverse_bytes != 0, 0,
             Out{destination, destination != nullptr ? *length : UINT64_MAX}};
    for (uint32_t i = 0; i < map->field_count; ++i) {
        const LayoutFieldChange& e = map->fields[i];
        int16_t err = 0;
        switch (e.flags & kFlxActionMask) {
        case kFlxKeep: err = w.keep(e, i, true); break;
        case kFlxDrop: err = w.keep(e, i, false); break;
        case kFlxAdd: err = w.add(e); break;
        case kFlxChange: err = w.change(e, i); break;
        }
        if (err != 0) return fail(static_cast<uint16_t>(err));
    }
    if (w.out.at > UINT32_MAX - 1) return fail(153);
    *length = static_cast<uint32_t>(w.out.at);
    kvCur().uerr_cod = 0;
    return 0;
}

int16_t kvcvtoldrec(FCB* data_fcb, uint32_t pos_high, uint32_t pos_low, int32_t offset, uint32_t extra,
                    uint32_t stored_version, uint32_t* length, uint8_t** image)
{
    if (data_fcb == nullptr || length == nullptr || image == nullptr) return fail(540);
    const uint32_t current = kvlayoutversion(data_fcb);
    if (stored_version > current) return fail(43);
    if (stored_version == current) {
        // no block: a caller's image is still the caller's
        *image = nullptr;
        *length = 0;
        return 0;
    }
    const uint32_t lead = offset < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(offset)) : 0;
    const uint8_t* src = *image;
    uint32_t src_len = *length;
    uint8_t* block = nullptr;   // the block src lies in when it is this call's
    if (src == nullptr) {
        if (offset < 0 || src_len > INT32_MAX) return fail(540);
        uint32_t words = 4;
        if (xget32(data_fcb, xhdroff::kFileFeatures) & 0x200u) words = 8;
        if (src_len < words) return fail(43);
        block = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(std::max<uint32_t>(src_len, 1))));
        if (block == nullptr) return fail(82);
        const uint64_t at = ((uint64_t{pos_high} << 32) | pos_low) + static_cast<uint32_t>(offset);
        const int16_t err = ikvio81x(0, data_fcb, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), block,
                                     static_cast<int32_t>(src_len), nullptr, 0);
        if (err != 0) {
            kvFree(block);
            return fail(static_cast<uint16_t>(err));
        }
        // a compressed record is expanded by its reader before it comes here
        if (words == 8 && rd32(block + 4) != 0) {
            kvFree(block);
            return fail(43);
        }
        src = block + words;
        src_len -= words;
    }
    for (uint32_t v = stored_version; v < current; ++v) {
        const RecordLayoutVersion* map = kvlayoutmap(data_fcb, v);
        uint32_t new_length = 0;
        int16_t err = map == nullptr ? int16_t{43} : kvcvtimage(data_fcb, src, 0, src_len, map, nullptr, &new_length);
        uint8_t* next = nullptr;
        if (err == 0) {
            const uint64_t total = uint64_t{lead} + new_length + extra;
            next = total <= INT32_MAX ? static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(std::max<uint64_t>(total, 1))))
                                      : nullptr;
            if (next == nullptr) err = 82;
        }
        if (err == 0) {
            std::memset(next, 0, lead + new_length + extra);
            err = kvcvtimage(data_fcb, src, 0, src_len, map, next + lead, &new_length);
        }
        kvFree(block);
        block = nullptr;
        if (err != 0) {
            kvFree(next);
            return fail(static_cast<uint16_t>(err));
        }
        block = next;
        src = next + lead;
        src_len = new_length;
    }
    *image = block;
    *length = src_len;
    kvCur().uerr_cod = 0;
    return 0;
}
