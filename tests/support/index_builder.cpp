#include "support/index_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace idxbuild {
namespace {

void put_le(std::vector<uint8_t>& b, size_t off, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i) b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}

void append_ptr(std::vector<uint8_t>& out, const Geometry& g, uint64_t ptr)
{
    if (g.huge) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(ptr >> (32 + 8 * i)));
    }
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(ptr >> (8 * i)));
}

}  // namespace

uint16_t Geometry::kbpn() const
{
    if (key_bytes_per_node) return key_bytes_per_node;
    const uint32_t e = stored();
    if (dup) return static_cast<uint16_t>((usable() / e - 1) * e);
    const uint32_t n = usable() / (ptr() + e);
    return static_cast<uint16_t>(n * (ptr() + e) - e);
}

std::vector<uint8_t> encode_entries(const Geometry& g, const Node& n)
{
    std::vector<uint8_t> out;
    const bool with_ptr = !(n.leaf && g.dup);
    const uint32_t p = g.ptr();
    const uint32_t part = g.key_len - (g.dup ? p : 0);
    const std::vector<uint8_t>* prev = nullptr;
    for (const Entry& e : n.entries) {
        if (with_ptr) append_ptr(out, g, e.ptr);
        if (g.key_flags & 0xC) {
            // counts are in units of g.unit bytes
            const uint32_t c = g.unit;
            uint32_t same = 0;
            if ((g.key_flags & 0x4) && prev != nullptr) {
                while (same < part && (*prev)[same] == e.key[same]) ++same;
            }
            const uint32_t lead_units = std::min<uint32_t>(same / c, 255);
            const uint32_t lead = lead_units * c;
            uint32_t pads = 0;
            if (g.key_flags & 0x8) {
                while (pads < part - lead && e.key[part - 1 - pads] == g.pad) ++pads;
            }
            const uint32_t trail_units = std::min<uint32_t>(pads / c, 255);
            const uint32_t trail = trail_units * c;
            if (g.key_flags & 0x4) out.push_back(static_cast<uint8_t>(lead_units));
            if (g.key_flags & 0x8) out.push_back(static_cast<uint8_t>(trail_units));
            out.insert(out.end(), e.key.begin() + lead, e.key.begin() + (part - trail));
            if (g.dup) out.insert(out.end(), e.key.begin() + part, e.key.end());
        } else {
            out.insert(out.end(), e.key.begin(), e.key.end());
        }
        prev = &e.key;
    }
    return out;
}

std::vector<uint8_t> encode_node(const Geometry& g, const Node& n)
{
    std::vector<uint8_t> b(g.node_size, 0);
    const std::vector<uint8_t> keys = n.raw_keys.empty() ? encode_entries(g, n) : n.raw_keys;
    put_le(b, 0, n.sucesr & 0xFFFFFFFFu, 4);
    put_le(b, 4, n.predsr & 0xFFFFFFFFu, 4);
    put_le(b, 8, n.count >= 0 ? static_cast<uint32_t>(n.count) : n.entries.size(), 2);
    put_le(b, 10, n.bytes_used >= 0 ? static_cast<uint32_t>(n.bytes_used) : keys.size(), 2);
    put_le(b, 12, n.numexc, 2);
    put_le(b, 14, static_cast<uint16_t>(n.firstmark), 2);
    b[16] = n.member;
    b[17] = n.leaf ? 1 : 0;
    if (g.huge) {
        put_le(b, 20, n.sucesr >> 32, 4);
        put_le(b, 24, n.predsr >> 32, 4);
    }
    const size_t area = g.header();
    if (area + keys.size() > b.size()) throw std::out_of_range("the entries do not fit the node");
    std::copy(keys.begin(), keys.end(), b.begin() + area);
    if (n.leaf) {
        const size_t hk = area + g.kbpn();
        if (hk + g.stored() + n.marks.size() * static_cast<size_t>(g.slot_size) > b.size()) {
            throw std::out_of_range("the mark slots do not fit the node");
        }
        std::vector<uint8_t> high = n.high_key;
        if (high.empty()) high.assign(g.key_len, 0xFF);
        std::copy(high.begin(), high.end(), b.begin() + hk);
        size_t m = hk + g.stored();
        for (const auto& slot : n.marks) {
            std::copy(slot.begin(), slot.end(), b.begin() + m);
            m += slot.size();
        }
    }
    return b;
}

Decoded decode_entries(const Geometry& g, bool leaf, const uint8_t* keys, size_t bytes_used,
                       size_t count)
{
    Decoded out;
    const bool with_ptr = !(leaf && g.dup);
    const uint32_t p = g.ptr();
    const uint32_t k = g.key_len;
    const uint32_t tail = g.dup ? p : 0;
    const uint32_t part = k - tail;
    const uint32_t c = g.unit;
    const bool lead_counts = (g.key_flags & 0x4) != 0;
    const bool trail_counts = (g.key_flags & 0x8) != 0;
    size_t at = 0;
    auto le32 = [&](size_t off) {
        return static_cast<uint64_t>(keys[off]) | static_cast<uint64_t>(keys[off + 1]) << 8 |
               static_cast<uint64_t>(keys[off + 2]) << 16 | static_cast<uint64_t>(keys[off + 3]) << 24;
    };
    std::vector<uint8_t> prev;
    for (size_t n = 0; n < count; ++n) {
        Entry e;
        if (with_ptr) {
            if (at + p > bytes_used) return out;
            e.ptr = g.huge ? (le32(at) << 32) | le32(at + 4) : le32(at);
            at += p;
        }
        if (!(g.key_flags & 0xC)) {
            if (at + k > bytes_used) return out;
            e.key.assign(keys + at, keys + at + k);
            at += k;
        } else {
            uint64_t lead = 0;
            uint64_t trail = 0;
            if (lead_counts) {
                if (at + 1 > bytes_used) return out;
                lead = static_cast<uint64_t>(keys[at++]) * c;
            }
            if (trail_counts) {
                if (at + 1 > bytes_used) return out;
                trail = static_cast<uint64_t>(keys[at++]) * c;
            }
            if (n == 0 && lead != 0) return out;
            if (lead + trail > part) return out;
            const size_t middle = part - static_cast<size_t>(lead + trail);
            if (at + middle + tail > bytes_used) return out;
            e.key.assign(prev.begin(), prev.begin() + static_cast<std::ptrdiff_t>(lead));
            e.key.insert(e.key.end(), keys + at, keys + at + middle);
            e.key.insert(e.key.end(), static_cast<size_t>(trail), g.pad);
            e.key.insert(e.key.end(), keys + at + middle, keys + at + middle + tail);
            at += middle + tail;
        }
        prev = e.key;
        out.entries.push_back(std::move(e));
    }
    out.whole = true;
    return out;
}

hdrcodec::Header index_header(const Geometry& g)
{
    hdrcodec::Header h;
    h.file_type = 1;
    h.node_size_code = static_cast<uint16_t>(g.node_size);
    h.key_len = g.key_len;
    h.key_kind = g.dup ? 1 : 0;
    h.key_flags = g.key_flags;
    h.pad_byte = g.pad;
    h.key_bytes_per_node = g.kbpn();
    h.usable_node_bytes = g.usable();
    h.node_space = g.figure();
    if (g.huge) {
        h.format = 0x91;
        h.xmode_bits = 0x42;
        h.xmode = 0x42;
    }
    if (g.unit > 1) {
        h.format = 0x91;
        h.xmode_bits |= 0x02;
        h.xmode |= 0x02;
        h.long_key_count = g.unit;
        h.features |= 0x100;   // the count lies in the 384-byte part
    }
    if (g.slot_size == 6) {
        h.format = 0xA1;
        h.xmode_bits |= 0x02;
        h.xmode |= 0x20000002;
    }
    return h;
}

std::string build_file(const hdrcodec::Header& h, const Geometry& g, const std::vector<Node>& nodes,
                       size_t size)
{
    std::vector<uint8_t> file = hdrcodec::encode(h);
    for (const Node& n : nodes) size = std::max<size_t>(size, n.pos + g.node_size);
    file.resize(std::max(size, file.size()), 0);
    for (const Node& n : nodes) {
        const std::vector<uint8_t> img = encode_node(g, n);
        std::copy(img.begin(), img.end(), file.begin() + static_cast<std::ptrdiff_t>(n.pos));
    }
    return std::string(file.begin(), file.end());
}

}  // namespace idxbuild
