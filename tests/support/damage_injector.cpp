#include "support/damage_injector.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "support/hdr_codec.h"
#include "support/record_codec.h"
#include "support/resource_decoder.h"

namespace damage {

namespace {

uint64_t le(const std::vector<uint8_t>& b, uint64_t at, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | (at + i < b.size() ? b[at + i] : 0);
    return v;
}

void put(std::vector<uint8_t>& b, uint64_t at, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i) {
        if (at + i < b.size()) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

constexpr int kHighWordDistance = 128;

}  // namespace

Field dar_count(int kind)
{
    return Field{128 + 271 + kind, 1};
}

FileImage::FileImage(std::string path) : path_(std::move(path))
{
    std::ifstream in(path_, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileImage::save() const
{
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    return static_cast<bool>(out);
}

uint64_t FileImage::get(Field f) const
{
    if (f.width == 8) {
        // a standard header has no high words
        const uint64_t high = layout().extended ? le(bytes_, static_cast<uint64_t>(f.offset + kHighWordDistance), 4) : 0;
        return le(bytes_, static_cast<uint64_t>(f.offset), 4) | high << 32;
    }
    return le(bytes_, static_cast<uint64_t>(f.offset), f.width);
}

void FileImage::set(Field f, uint64_t value)
{
    if (f.width == 8) {
        put(bytes_, static_cast<uint64_t>(f.offset), value & 0xFFFFFFFFu, 4);
        if (layout().extended) put(bytes_, static_cast<uint64_t>(f.offset + kHighWordDistance), value >> 32, 4);
        return;
    }
    put(bytes_, static_cast<uint64_t>(f.offset), value, f.width);
}

FileLayout FileImage::layout() const
{
    FileLayout l;
    l.size = bytes_.size();
    if (bytes_.size() < 128) return l;
    std::vector<uint8_t> head(bytes_.begin(), bytes_.begin() + std::min<size_t>(bytes_.size(), 512));
    if (head.size() < 512) head.resize(512, 0);
    const hdrcodec::Header h = hdrcodec::decode(head);
    const int x = hdrcodec::xhdr_bytes(h);
    l.extended = x != 0;
    l.header_bytes = 128 + static_cast<uint32_t>(x == 128 ? 128 : x == 384 ? 384 : 0);
    l.huge = (h.xmode_bits & 0x40) != 0;
    l.variable = h.file_type == 2;
    l.reclen = h.reclen;
    l.node = h.node_size_code >= 1 && h.node_size_code <= 127 ? h.node_size_code * 16384u : h.node_size_code;
    l.logical_end = h.numrec;
    l.anchor = h.resanchor;
    l.unit_header = static_cast<uint32_t>(reccodec::unit_header_bytes(h.super_role != 0, l.huge));
    l.res_header = l.huge ? 30 : 22;
    if (l.variable) {
        // the first node position past the header area: 512 when a node
        // (of 256 bytes, sector factor 2) is shorter than the extended header
        l.first = l.node == 0 ? l.header_bytes : (l.header_bytes + l.node - 1) / l.node * l.node;
    } else {
        l.first = l.reclen == 0 ? l.header_bytes : (l.header_bytes + l.reclen - 1) / l.reclen * l.reclen;
    }
    return l;
}

std::vector<Unit> FileImage::units() const
{
    std::vector<Unit> out;
    const FileLayout l = layout();
    if (!l.variable) return out;
    uint64_t pos = l.first;
    while (pos + l.unit_header <= bytes_.size() && pos <= l.logical_end) {
        const reccodec::UnitHeader u = reccodec::decode_unit(bytes_.data() + pos, l.unit_header != 10, l.huge);
        out.push_back(Unit{pos, u.mark, u.space, u.record, u.member});
        if (u.space == 0) break;
        pos += u.space;
    }
    return out;
}

std::vector<uint64_t> FileImage::slots() const
{
    std::vector<uint64_t> out;
    const FileLayout l = layout();
    if (l.variable || l.reclen == 0) return out;
    for (uint64_t pos = l.first; pos + l.reclen <= bytes_.size() && pos + l.reclen - 1 <= l.logical_end;
         pos += l.reclen) {
        out.push_back(pos);
    }
    return out;
}

std::vector<ChainLink> FileImage::chain(size_t limit) const
{
    std::vector<ChainLink> out;
    const FileLayout l = layout();
    const std::vector<uint8_t>& b = bytes_;
    resdec::Reader read = [&b](uint64_t pos, void* dst, size_t n) {
        if (pos + n > b.size()) return false;
        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(pos), n, static_cast<uint8_t*>(dst));
        return true;
    };
    std::set<uint64_t> seen;
    uint64_t pos = l.anchor;
    while (pos != 0 && out.size() < limit && seen.insert(pos).second) {
        resdec::Resource r;
        std::string why;
        if (!resdec::decode(read, pos, l.huge, &r, &why)) break;
        out.push_back(ChainLink{pos, r.type, r.number, r.bodylen, r.space, r.next, r.prev});
        pos = r.next;
    }
    return out;
}

bool Damage::apply(const std::string& path) const
{
    FileImage image(path);
    if (!apply(image)) return false;
    return image.save();
}

bool Damage::apply(FileImage& image) const
{
    std::vector<uint8_t>& b = image.bytes();
    switch (kind) {
    case Kind::HeaderField:
        image.set(field, value);
        return true;
    case Kind::Bytes:
        if (at + data.size() > b.size()) return false;
        std::copy(data.begin(), data.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    case Kind::UnitHeader: {
        const std::vector<Unit> units = image.units();
        if (index >= units.size()) return false;
        const uint64_t pos = units[index].pos;
        if (mark) put(b, pos, *mark, 2);
        if (space) put(b, pos + 2, *space, 4);
        if (record) put(b, pos + 6, *record, 4);
        return true;
    }
    case Kind::ResourceLink: {
        const std::vector<ChainLink> chain = image.chain();
        if (index >= chain.size()) return false;
        const FileLayout l = image.layout();
        const uint64_t pos = chain[index].pos;
        if (l.huge) {
            if (next) {
                put(b, pos + 14, *next & 0xFFFFFFFFu, 4);
                put(b, pos + 18, *next >> 32, 4);
            }
            if (prev) {
                put(b, pos + 22, *prev & 0xFFFFFFFFu, 4);
                put(b, pos + 26, *prev >> 32, 4);
            }
        } else {
            if (next) put(b, pos + 14, *next, 4);
            if (prev) put(b, pos + 18, *prev, 4);
        }
        return true;
    }
    case Kind::Cut:
        if (at > b.size()) return false;
        b.resize(at);
        return true;
    case Kind::Garbage: {
        if (at + length > b.size()) return false;
        std::mt19937 gen(seed);
        // 0x01..0xEF: no byte pair of the run can read as a unit mark
        std::uniform_int_distribution<int> byte(0x01, 0xEF);
        for (uint64_t i = 0; i < length; ++i) b[at + i] = static_cast<uint8_t>(byte(gen));
        return true;
    }
    case Kind::Flip:
        if (at >= b.size()) return false;
        b[at] ^= static_cast<uint8_t>(value);
        return true;
    }
    return false;
}

Damage header_field(Field f, uint64_t value)
{
    Damage d;
    d.kind = Damage::Kind::HeaderField;
    d.name = "header field " + std::to_string(f.offset);
    d.field = f;
    d.value = value;
    return d;
}

Damage slot_bytes(const FileImage& image, size_t slot, uint32_t offset, std::vector<uint8_t> bytes)
{
    const FileLayout l = image.layout();
    Damage d;
    d.kind = Damage::Kind::Bytes;
    d.name = "slot " + std::to_string(slot) + " bytes at " + std::to_string(offset);
    d.at = l.first + static_cast<uint64_t>(slot) * l.reclen + offset;
    d.data = std::move(bytes);
    return d;
}

Damage unit_header(size_t unit, std::optional<uint16_t> mark, std::optional<uint32_t> space,
                   std::optional<uint32_t> record)
{
    Damage d;
    d.kind = Damage::Kind::UnitHeader;
    d.name = "unit " + std::to_string(unit) + " header";
    d.index = unit;
    d.mark = mark;
    d.space = space;
    d.record = record;
    return d;
}

Damage resource_link(size_t entry, std::optional<uint64_t> next, std::optional<uint64_t> prev)
{
    Damage d;
    d.kind = Damage::Kind::ResourceLink;
    d.name = "resource " + std::to_string(entry) + " link";
    d.index = entry;
    d.next = next;
    d.prev = prev;
    return d;
}

Damage cut_at(uint64_t size)
{
    Damage d;
    d.kind = Damage::Kind::Cut;
    d.name = "cut at " + std::to_string(size);
    d.at = size;
    return d;
}

Damage garbage(uint64_t at, uint64_t length, uint32_t seed)
{
    Damage d;
    d.kind = Damage::Kind::Garbage;
    d.name = "garbage at " + std::to_string(at);
    d.at = at;
    d.length = length;
    d.seed = seed;
    return d;
}

Damage flip(uint64_t at, uint8_t mask)
{
    Damage d;
    d.kind = Damage::Kind::Flip;
    d.name = "flip at " + std::to_string(at);
    d.at = at;
    d.value = mask;
    return d;
}

Damage bytes_at(uint64_t at, std::vector<uint8_t> bytes)
{
    Damage d;
    d.kind = Damage::Kind::Bytes;
    d.name = std::to_string(bytes.size()) + " bytes at " + std::to_string(at);
    d.at = at;
    d.data = std::move(bytes);
    return d;
}

}  // namespace damage
