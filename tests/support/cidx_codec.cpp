#include "support/cidx_codec.h"

#include <cstring>

namespace cidxcodec {

namespace {

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t rounded(uint32_t needed)
{
    // the smallest L >= needed with L + 46 a multiple of 2048
    uint32_t l = 2048 - 46;
    while (l < needed) l += 2048;
    return l;
}

std::optional<Body> decode(const std::vector<uint8_t>& raw)
{
    if (raw.size() < 4) return std::nullopt;
    Body b;
    b.a = u16(raw.data());
    b.b = u16(raw.data() + 2);
    const size_t n = size_t{b.a} + b.b;
    size_t text = 4 + 8 * n;
    if (text > raw.size()) return std::nullopt;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = raw.data() + 4 + 8 * i;
        Entry entry;
        entry.relkey = u16(e);
        entry.length = u16(e + 2);
        entry.kind = u32(e + 4);
        if (text + entry.length > raw.size()) return std::nullopt;
        entry.slot.assign(raw.begin() + static_cast<long>(text), raw.begin() + static_cast<long>(text + entry.length));
        size_t len = 0;
        while (len < entry.slot.size() && entry.slot[len] != 0) ++len;
        entry.text.assign(reinterpret_cast<const char*>(entry.slot.data()), len);
        text += entry.length;
        b.entries.push_back(entry);
    }
    b.needed = static_cast<uint32_t>(text);
    b.stored = static_cast<uint32_t>(raw.size());
    for (size_t i = text; i < raw.size(); ++i)
        if (raw[i] != 0) b.tail_zero = false;
    return b;
}

std::optional<Body> decode_record(const std::vector<uint8_t>& record)
{
    if (record.size() < 16 || u32(record.data()) != 0 || u32(record.data() + 4) != 5 ||
        std::memcmp(record.data() + 8, "QZ!CIDX\0", 8) != 0)
        return std::nullopt;
    return decode(std::vector<uint8_t>(record.begin() + 16, record.end()));
}

std::vector<uint8_t> encode(uint16_t a, const std::vector<Entry>& entries, uint32_t stored)
{
    std::vector<uint8_t> out(4 + 8 * entries.size(), 0);
    put16(out.data(), a);
    put16(out.data() + 2, static_cast<uint16_t>(entries.size() - a));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        std::vector<uint8_t> slot = e.slot;
        if (slot.empty()) {
            slot.assign(e.text.begin(), e.text.end());
            slot.push_back(0);
        }
        uint8_t* p = out.data() + 4 + 8 * i;
        put16(p, e.relkey);
        put16(p + 2, e.length != 0 ? e.length : static_cast<uint16_t>(slot.size()));
        put32(p + 4, e.kind);
        out.insert(out.end(), slot.begin(), slot.end());
    }
    if (stored > out.size()) out.resize(stored, 0);
    return out;
}

}  // namespace cidxcodec
