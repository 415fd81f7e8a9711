#include "support/record_codec.h"

namespace reccodec {

namespace {

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[0]) << 24;
}
void put_le(std::vector<uint8_t>& v, uint64_t x, int bytes)
{
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put_be32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

StackEntry decode_stack_entry(const uint8_t* p, bool huge)
{
    StackEntry e;
    e.marked = p[0] == 0xFF;
    e.link = le32(p + 1);
    if (huge) e.link |= static_cast<uint64_t>(le32(p + 5)) << 32;
    return e;
}

size_t unit_header_bytes(bool superfile, bool huge)
{
    return !superfile ? 10 : huge ? 22 : 18;
}

UnitHeader decode_unit(const uint8_t* p, bool superfile, bool huge)
{
    UnitHeader h;
    h.mark = static_cast<uint16_t>(p[0] | p[1] << 8);
    h.space = le32(p + 2);
    h.record = le32(p + 6);
    if (superfile) {
        h.member = le32(p + 10);
        h.link = le32(p + 14);
        if (huge) h.link |= static_cast<uint64_t>(le32(p + 18)) << 32;
    }
    return h;
}

std::vector<uint8_t> encode_unit(const UnitHeader& h, bool superfile, bool huge)
{
    std::vector<uint8_t> v;
    put_le(v, h.mark, 2);
    put_le(v, h.space, 4);
    put_le(v, h.record, 4);
    if (superfile) {
        put_le(v, h.member, 4);
        put_le(v, h.link, huge ? 8 : 4);
    }
    return v;
}

SpaceKey decode_space_key(const uint8_t* p, bool huge)
{
    SpaceKey k;
    k.member = be32(p);
    k.space = be32(p + 4);
    k.pos = huge ? (static_cast<uint64_t>(be32(p + 8)) << 32) | be32(p + 12) : be32(p + 8);
    return k;
}

std::vector<uint8_t> encode_space_key(const SpaceKey& k, bool huge)
{
    std::vector<uint8_t> v;
    put_be32(v, k.member);
    put_be32(v, k.space);
    if (huge) put_be32(v, static_cast<uint32_t>(k.pos >> 32));
    put_be32(v, static_cast<uint32_t>(k.pos));
    return v;
}

VarRecord decode_var_record(const uint8_t* p, uint32_t record, bool versions, bool length_word)
{
    VarRecord r;
    uint32_t at = 0;
    if (versions) {
        if (record < at + 4) return r;
        r.has_version = true;
        r.version = le32(p + at);
        at += 4;
    }
    if (length_word) {
        if (record < at + 4) return r;
        r.has_length_word = true;
        r.uncompressed = le32(p + at);
        at += 4;
    }
    r.bytes.assign(p + at, p + record);
    r.ok = true;
    return r;
}

}  // namespace reccodec
