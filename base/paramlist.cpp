#include "base/paramlist.h"

#include <cstring>

#include "isam/isam.h"
#include "platform/seam.h"

namespace {

constexpr int16_t kNullArgument = 540;
constexpr int16_t kBadVersion = 43;
constexpr int16_t kNoMemory = 82;

uint32_t kind_of(uint32_t flags)
{
    return flags & kParamKindMask;
}

bool has_value(uint32_t kind)
{
    return kind == 1 || kind == 3;
}

uint16_t swap16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// Writes into a buffer whose size was computed beforehand.
struct Writer {
    uint8_t* at;
    void bytes(const void* p, size_t n)
    {
        if (n != 0)
            std::memcpy(at, p, n);
        at += n;
    }
    void u16(uint16_t v) { bytes(&v, sizeof v); }
    void u32(uint32_t v) { bytes(&v, sizeof v); }
};

// Reads a serialised buffer, refusing to pass its end.
struct Reader {
    const uint8_t* at;
    const uint8_t* end;
    bool ok = true;
    bool take(void* p, size_t n)
    {
        if (!ok || static_cast<size_t>(end - at) < n)
            return ok = false;
        if (p != nullptr && n != 0)
            std::memcpy(p, at, n);
        at += n;
        return true;
    }
    uint16_t u16()
    {
        uint16_t v = 0;
        take(&v, sizeof v);
        return v;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        take(&v, sizeof v);
        return v;
    }
    // A terminated text: its length without the terminator.
    size_t text(const uint8_t** start)
    {
        *start = at;
        size_t n = 0;
        for (;;) {
            if (!ok || at + n >= end) {
                ok = false;
                return 0;
            }
            if (at[n] == 0)
                break;
            ++n;
        }
        at += n + 1;
        return n;
    }
};

// The field type that orders the value's bytes: word B when a kind-3 item
// has one (only kind 3 carries word B), else the whole id; a type code that
// does not fit 16 bits orders nothing, and must not be cut to one that does.
uint32_t type_of(const ParamItem& item)
{
    return kind_of(item.flags) == 3 && (item.flags & kParamWordB) ? item.word_b : item.id;
}

} // namespace

int16_t kvParamItemValueCopy(const ParamItem* item, void* destination, int32_t which)
{
    if (item == nullptr || destination == nullptr)
        return kNullArgument;
    const void* source = which == 1 ? item->blob : item->value;
    uint16_t length = which == 1 ? item->blob_length : item->value_length;
    if (length == 0)
        return 0;
    if (source == nullptr)
        return kNullArgument;
    std::memcpy(destination, source, length);
    (void)kvfldrevbytes(type_of(*item), static_cast<uint8_t*>(destination), length);
    return 0;
}

int16_t kvParamListPack(const ParamList* list, int32_t reverse, uint8_t** out, uint32_t* length)
{
    if (list == nullptr || out == nullptr || length == nullptr)
        return kNullArgument;
    if (list->version != 1)
        return kBadVersion;
    if (list->count != 0 && list->items == nullptr)
        return kNullArgument;

    uint64_t size = kParamHeaderBytes;
    for (uint32_t i = 0; i < list->count; ++i) {
        const ParamItem& item = list->items[i];
        const uint32_t kind = kind_of(item.flags);
        if (item.name == nullptr)
            return kNullArgument;
        size += 8 + std::strlen(item.name) + 1;
        if (!has_value(kind))
            continue;
        if (item.value_length != 0 && item.value == nullptr)
            return kNullArgument;
        size += 2 + item.value_length;
        if (kind != 3)
            continue;
        if (item.flags & kParamWordA)
            size += 2;
        if (item.flags & kParamWordB)
            size += 2;
        if (item.flags & kParamText) {
            if (item.text == nullptr)
                return kNullArgument;
            size += std::strlen(item.text) + 1;
        }
        if (item.flags & kParamBlob) {
            if (item.blob_length != 0 && item.blob == nullptr)
                return kNullArgument;
            size += 2 + item.blob_length;
        }
    }
    if (size > 0xFFFFFFFFull)
        return kNoMemory;
    auto* buffer = static_cast<uint8_t*>(plat().base.mem_calloc(1, static_cast<size_t>(size)));
    if (buffer == nullptr)
        return kNoMemory;

    Writer w{buffer};
    // The header; its pointer field stays zero (an address means nothing
    // to a reader and is not handed out).
    w.u32(list->version);
    w.u32(list->count);
    w.u32(0);
    w.u32(0);
    if (reverse)
        for (int i = 0; i < 4; ++i) {
            uint32_t word;
            std::memcpy(&word, buffer + 4 * i, 4);
            word = __builtin_bswap32(word);
            std::memcpy(buffer + 4 * i, &word, 4);
        }
    for (uint32_t i = 0; i < list->count; ++i) {
        const ParamItem& item = list->items[i];
        const uint32_t kind = kind_of(item.flags);
        w.u32(reverse ? __builtin_bswap32(item.flags) : item.flags);
        if (reverse) {
            // the id as its two halves, low half first, each byte-swapped
            w.u16(swap16(static_cast<uint16_t>(item.id)));
            w.u16(swap16(static_cast<uint16_t>(item.id >> 16)));
        } else {
            w.u32(item.id);
        }
        if (!has_value(kind)) {
            w.bytes(item.name, std::strlen(item.name) + 1);
            continue;
        }
        w.u16(reverse ? swap16(item.value_length) : item.value_length);
        w.bytes(item.name, std::strlen(item.name) + 1);
        if (reverse && item.value_length >= 2)
            kvParamItemValueCopy(&item, w.at, 0), w.at += item.value_length;
        else
            w.bytes(item.value, item.value_length);
        if (kind != 3)
            continue;
        if (item.flags & kParamWordA)
            w.u16(reverse ? swap16(item.word_a) : item.word_a);
        if (item.flags & kParamWordB)
            w.u16(reverse ? swap16(item.word_b) : item.word_b);
        if (item.flags & kParamText)
            w.bytes(item.text, std::strlen(item.text) + 1);
        if (item.flags & kParamBlob) {
            w.u16(reverse ? swap16(item.blob_length) : item.blob_length);
            if (reverse && item.blob_length >= 2)
                kvParamItemValueCopy(&item, w.at, 1), w.at += item.blob_length;
            else
                w.bytes(item.blob, item.blob_length);
        }
    }
    *out = buffer;
    *length = static_cast<uint32_t>(w.at - buffer);
    return 0;
}

int16_t kvParamListUnpack(const uint8_t* buffer, uint32_t length, ParamList** out)
{
    if (buffer == nullptr || out == nullptr)
        return kNullArgument;
    *out = nullptr;
    const uint8_t* end = buffer + length;

    // First pass: check the form and size one block for everything.
    Reader r{buffer, end};
    uint32_t version = r.u32();
    uint32_t count = r.u32();
    r.take(nullptr, 8);
    if (!r.ok || version != 1)
        return kBadVersion;
    uint64_t size = sizeof(ParamList) + static_cast<uint64_t>(count) * sizeof(ParamItem);
    for (uint32_t i = 0; i < count && r.ok; ++i) {
        uint32_t flags = r.u32();
        r.u32();
        const uint32_t kind = kind_of(flags);
        uint16_t value_length = has_value(kind) ? r.u16() : 0;
        const uint8_t* text = nullptr;
        size += r.text(&text) + 1;
        if (!has_value(kind))
            continue;
        r.take(nullptr, value_length);
        size += value_length;
        if (kind != 3)
            continue;
        if (flags & kParamWordA)
            r.u16();
        if (flags & kParamWordB)
            r.u16();
        if (flags & kParamText)
            size += r.text(&text) + 1;
        if (flags & kParamBlob) {
            uint16_t blob_length = r.u16();
            r.take(nullptr, blob_length);
            size += blob_length;
        }
    }
    if (!r.ok)
        return kBadVersion;  // the buffer ends inside an item: not a parameter list
    if (size > 0x7FFFFFFFull)
        return kNoMemory;
    auto* block = static_cast<uint8_t*>(plat().base.mem_calloc(1, static_cast<size_t>(size)));
    if (block == nullptr)
        return kNoMemory;

    auto* list = reinterpret_cast<ParamList*>(block);
    auto* items = reinterpret_cast<ParamItem*>(block + sizeof(ParamList));
    uint8_t* copies = block + sizeof(ParamList) + static_cast<size_t>(count) * sizeof(ParamItem);
    list->version = version;
    list->count = count;
    list->items = count != 0 ? items : nullptr;

    auto copy_text = [&](Reader& rd) {
        const uint8_t* start = nullptr;
        size_t n = rd.text(&start);
        char* copy = reinterpret_cast<char*>(copies);
        std::memcpy(copies, start, n + 1);
        copies += n + 1;
        return copy;
    };
    auto copy_bytes = [&](Reader& rd, uint16_t n) -> void* {
        if (n == 0)
            return nullptr;
        uint8_t* copy = copies;
        rd.take(copy, n);
        copies += n;
        return copy;
    };

    Reader rd{buffer + kParamHeaderBytes, end};
    for (uint32_t i = 0; i < count; ++i) {
        ParamItem& item = items[i];
        item.flags = rd.u32();
        item.id = rd.u32();
        const uint32_t kind = kind_of(item.flags);
        if (has_value(kind))
            item.value_length = rd.u16();
        item.name = copy_text(rd);
        if (!has_value(kind))
            continue;
        item.value = copy_bytes(rd, item.value_length);
        if (kind != 3)
            continue;
        if (item.flags & kParamWordA)
            item.word_a = rd.u16();
        if (item.flags & kParamWordB)
            item.word_b = rd.u16();
        if (item.flags & kParamText)
            item.text = copy_text(rd);
        if (item.flags & kParamBlob) {
            item.blob_length = rd.u16();
            item.blob = copy_bytes(rd, item.blob_length);
        }
    }
    *out = list;
    return 0;
}
