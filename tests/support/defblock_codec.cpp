#include "support/defblock_codec.h"

#include <cstring>

namespace defcodec {

namespace {

uint32_t u32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t u16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
int64_t i64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return static_cast<int64_t>(v);
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
std::string text(const uint8_t* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace

std::optional<std::vector<uint8_t>> DefBody::block(uint32_t b) const
{
    const DirEntry& e = dir[b];
    if (e.used == 0 || static_cast<uint64_t>(e.offset) + e.used > raw.size()) return std::nullopt;
    return std::vector<uint8_t>(raw.begin() + e.offset, raw.begin() + e.offset + e.used);
}

std::optional<DefBody> decode_def(const std::vector<uint8_t>& body)
{
    if (body.size() < 1048) return std::nullopt;
    DefBody d;
    const uint8_t* p = body.data();
    d.type = u32(p);
    d.number = u32(p + 4);
    d.name = text(p + 8, 8);
    d.total = u32(p + 16);
    d.time = u32(p + 20);
    for (int b = 0; b < 128; ++b) {
        d.dir[b].offset = u32(p + 24 + 8 * b);
        d.dir[b].capacity = u16(p + 28 + 8 * b);
        d.dir[b].used = u16(p + 30 + 8 * b);
    }
    d.raw = body;
    return d;
}

std::vector<uint8_t> wide_layout(const std::vector<LayoutField>& fields, uint8_t alignment)
{
    std::vector<uint8_t> v(16 + 6 * fields.size(), 0);
    v[0] = 2;
    v[1] = alignment;
    uint32_t count = 0;
    for (const LayoutField& f : fields) count += 1u + f.repeats;
    put32(v.data() + 4, static_cast<uint32_t>(v.size()));
    put32(v.data() + 8, count);
    put32(v.data() + 12, static_cast<uint32_t>(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
        uint8_t* e = v.data() + 16 + 6 * i;
        put16(e, fields[i].length);
        put16(e + 2, fields[i].type);
        e[4] = fields[i].repeats;
    }
    return v;
}

std::vector<LayoutField> narrow_fields(const std::vector<uint8_t>& stored)
{
    std::vector<LayoutField> out;
    if (stored.size() < 16) return out;
    const uint32_t n = u32(stored.data() + 12);
    for (uint32_t i = 0; i < n && 16 + 4 * (i + 1) <= stored.size(); ++i) {
        const uint8_t* e = stored.data() + 16 + 4 * i;
        out.push_back({u16(e), e[2], e[3]});
    }
    return out;
}

DarEntry decode_dar(const std::vector<uint8_t>& body)
{
    DarEntry d;
    if (body.size() < 256) return d;
    const uint8_t* p = body.data();
    d.type = u32(p);
    d.number = u32(p + 4);
    d.name = text(p + 8, 8);
    d.kind = u16(p + 16);
    d.flags = u16(p + 22);
    d.own_pos = (static_cast<uint64_t>(u32(p + 24)) << 32) | u32(p + 28);
    d.text = text(p + 64, 64);
    d.seed = i64(p + 32);
    d.current = i64(p + 40);
    d.increment = i64(p + 48);
    d.field = u32(p + 56);
    d.offset = static_cast<int32_t>(u32(p + 60));
    d.length = u32(p + 128);
    d.id_flags = u32(p + 144);
    d.width = u32(p + 148);
    return d;
}

std::vector<uint8_t> bgld_body(const std::vector<std::string>& names)
{
    std::vector<uint8_t> v(24 + 120 * names.size(), 0);
    put32(v.data() + 4, 19);
    std::memcpy(v.data() + 8, "QZ!BGLD", 7);
    put32(v.data() + 20, static_cast<uint32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        uint8_t* e = v.data() + 24 + 120 * i;
        std::memset(e, static_cast<int>(i + 1), 88);
        std::memcpy(e + 88, names[i].c_str(), names[i].size() + 1);
    }
    return v;
}

}  // namespace defcodec
