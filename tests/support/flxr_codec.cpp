#include "support/flxr_codec.h"

#include <cstring>

namespace flxrcodec {
namespace {

struct In {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool ok = true;
    bool need(size_t n)
    {
        if (!ok || b.size() - at < n) ok = false;
        return ok;
    }
    uint32_t u32()
    {
        if (!need(4)) return 0;
        uint32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
        at += 4;
        return v;
    }
    uint16_t u16()
    {
        if (!need(2)) return 0;
        uint16_t v = uint16_t(b[at] | b[at + 1] << 8);
        at += 2;
        return v;
    }
    std::string text()
    {
        std::string s;
        while (need(1)) {
            char c = char(b[at++]);
            if (c == 0) return s;
            s += c;
        }
        return s;
    }
    std::vector<uint8_t> bytes(size_t n)
    {
        if (!need(n)) return {};
        std::vector<uint8_t> v(b.begin() + long(at), b.begin() + long(at + n));
        at += n;
        return v;
    }
};

void put32(std::vector<uint8_t>& o, uint32_t v)
{
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& o, uint16_t v)
{
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void puts(std::vector<uint8_t>& o, const std::string& s)
{
    o.insert(o.end(), s.begin(), s.end());
    o.push_back(0);
}

}  // namespace

std::optional<Resource> decode(const std::vector<uint8_t>& bytes)
{
    In in{bytes};
    Resource r;
    r.type = in.u32();
    r.number = in.u32();
    if (!in.need(8)) return std::nullopt;
    r.name = std::string(reinterpret_cast<const char*>(bytes.data() + 8), strnlen(reinterpret_cast<const char*>(bytes.data() + 8), 8));
    in.at = 16;
    r.reserved1 = in.u32();
    r.reserved2 = in.u32();
    const uint32_t n = in.u32();
    for (uint32_t i = 0; i < n && in.ok; ++i) {
        Map m;
        m.tag = in.u32();
        m.size = in.u32();
        const uint32_t entries = in.u32();
        m.old_fixed = in.u32();
        m.new_fixed = in.u32();
        for (uint32_t k = 0; k < entries && in.ok; ++k) {
            Entry e;
            e.flags = in.u32();
            e.type = in.u16();
            e.length = in.u16();
            const uint32_t action = e.flags & 3;
            if (action == 1 || action == 3) {
                const uint16_t d = in.u16();
                e.name = in.text();
                e.value = in.bytes(d);
            } else {
                e.name = in.text();
            }
            if (action == 3) {
                if (e.flags & 0x4) e.new_length = in.u16();
                if (e.flags & 0x8) e.new_type = in.u16();
                if (e.flags & 0x10) e.new_name = in.text();
            }
            m.entries.push_back(e);
        }
        r.maps.push_back(m);
    }
    if (!in.ok) return std::nullopt;
    return r;
}

uint32_t loaded_size(const Map& m)
{
    uint32_t size = 24 + 72 * uint32_t(m.entries.size());
    for (const Entry& e : m.entries) {
        size += uint32_t(e.name.size() + 1 + e.value.size());
        if ((e.flags & 3) == 3 && (e.flags & 0x10)) size += uint32_t(e.new_name.size() + 1);
    }
    return size;
}

std::vector<uint8_t> encode(const std::vector<Map>& maps)
{
    std::vector<uint8_t> o;
    put32(o, 0);
    put32(o, 17);
    const char name[8] = "QZ!FLXR";
    o.insert(o.end(), name, name + 8);
    put32(o, 0);
    put32(o, 0);
    put32(o, uint32_t(maps.size()));
    for (const Map& m : maps) {
        put32(o, m.tag);
        put32(o, m.size != 0 ? m.size : loaded_size(m));
        put32(o, uint32_t(m.entries.size()));
        put32(o, m.old_fixed);
        put32(o, m.new_fixed);
        for (const Entry& e : m.entries) {
            put32(o, e.flags);
            put16(o, e.type);
            put16(o, e.length);
            const uint32_t action = e.flags & 3;
            if (action == 1 || action == 3) {
                put16(o, uint16_t(e.value.size()));
                puts(o, e.name);
                o.insert(o.end(), e.value.begin(), e.value.end());
            } else {
                puts(o, e.name);
            }
            if (action == 3) {
                if (e.flags & 0x4) put16(o, e.new_length);
                if (e.flags & 0x8) put16(o, e.new_type);
                if (e.flags & 0x10) puts(o, e.new_name);
            }
        }
    }
    return o;
}

}  // namespace flxrcodec
