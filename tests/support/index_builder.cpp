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

void append_entry(std::vector<uint8_t>& out, const Geometry& g, bool with_ptr, const std::vector<uint8_t>* prev,
                  const Entry& e)
{
    if (with_ptr) append_ptr(out, g, e.ptr);
    if ((g.key_flags & 0xC) == 0) {
        out.insert(out.end(), e.key.begin(), e.key.end());
        return;
    }
    // counts are in units of g.unit bytes
    const uint32_t p = g.ptr();
    const uint32_t part = g.key_len - (g.dup ? p : 0);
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
}

std::vector<uint8_t> encode_entries(const Geometry& g, const Node& n)
{
    std::vector<uint8_t> out;
    const bool with_ptr = !(n.leaf && g.dup);
    const std::vector<uint8_t>* prev = nullptr;
    for (const Entry& e : n.entries) {
        append_entry(out, g, with_ptr, prev, e);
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

namespace idxbuild {
namespace {

// A node under construction: links and child pointers as node indices.
struct Draft {
    Node node;
    std::vector<size_t> children;   // non-leaf: the node index of each entry's child
    std::vector<uint8_t> high;      // the highest key the node may hold
    bool linked = true;             // its parent holds an entry for it
};

uint32_t entry_size(const Geometry& g, bool with_ptr, const std::vector<uint8_t>* prev, const Entry& e)
{
    std::vector<uint8_t> out;
    append_entry(out, g, with_ptr, prev, e);
    return static_cast<uint32_t>(out.size());
}

// Splits the entries into node-sized groups, each exactly within the
// node's byte capacity and entry limit.
std::vector<std::vector<size_t>> pack(const Geometry& g, const std::vector<Entry>& entries, bool leaf,
                                      uint32_t fill)
{
    const bool with_ptr = !(leaf && g.dup);
    const uint32_t max_bytes = leaf ? g.kbpn() : g.usable();
    uint32_t max_count = leaf ? g.figure() : g.node_size / 4;
    if (fill != 0) max_count = std::min(max_count, fill);
    std::vector<std::vector<size_t>> groups;
    std::vector<size_t> cur;
    uint32_t bytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        uint32_t size = entry_size(g, with_ptr, cur.empty() ? nullptr : &entries[cur.back()].key, entries[i]);
        if (!cur.empty() && (cur.size() + 1 > max_count || bytes + size > max_bytes)) {
            groups.push_back(cur);
            cur.clear();
            bytes = 0;
            size = entry_size(g, with_ptr, nullptr, entries[i]);
        }
        if (size > max_bytes) throw std::out_of_range("an entry does not fit a node");
        cur.push_back(i);
        bytes += size;
    }
    if (!cur.empty()) groups.push_back(cur);
    return groups;
}

}  // namespace

std::vector<uint8_t> top_key(const Geometry& g)
{
    return std::vector<uint8_t>(g.key_len, 0xFF);
}

Tree build_tree(const TreeSpec& spec)
{
    const Geometry& g = spec.g;
    Tree t;
    t.header = index_header(g);
    std::vector<Draft> drafts;

    // the leaves
    std::vector<Entry> entries(spec.keys.size());
    for (size_t i = 0; i < spec.keys.size(); ++i) {
        if (spec.keys[i].size() != g.key_len) throw std::invalid_argument("key of the wrong length");
        if (i > 0 && !(spec.keys[i - 1] < spec.keys[i])) throw std::invalid_argument("keys not ascending");
        entries[i].key = spec.keys[i];
        entries[i].ptr = i < spec.positions.size() ? spec.positions[i] : i + 1;
    }
    std::vector<size_t> level;   // node indices of the current level in order
    auto add_leaf = [&](std::vector<Entry> es, std::vector<uint8_t> high, bool linked) {
        Draft d;
        d.node.leaf = true;
        d.node.entries = std::move(es);
        d.high = std::move(high);
        d.linked = linked;
        level.push_back(drafts.size());
        drafts.push_back(std::move(d));
    };
    if (spec.keys.empty()) {
        t.header.root = 0;
        t.header.entries = 0;
        return t;
    }
    if (spec.empty_first_leaf) add_leaf({}, std::vector<uint8_t>(g.key_len, 0x00), true);
    const auto groups = pack(g, entries, true, spec.leaf_fill);
    for (size_t n = 0; n < groups.size(); ++n) {
        std::vector<Entry> es;
        for (size_t i : groups[n]) es.push_back(entries[i]);
        const bool last = n + 1 == groups.size();
        std::vector<uint8_t> high = last && !spec.empty_last_leaf ? top_key(g) : es.back().key;
        const bool unlinked = spec.unlinked_leaf_every != 0 && n > 0 && n % spec.unlinked_leaf_every == 0;
        add_leaf(es, high, !unlinked);
        if (spec.empty_leaf_every != 0 && !last && (n + 1) % spec.empty_leaf_every == 0) {
            for (uint32_t e = 0; e < spec.empty_leaf_run; ++e) add_leaf({}, high, false);
        }
    }
    if (spec.empty_last_leaf) add_leaf({}, top_key(g), true);
    t.leaves.assign(level.begin(), level.end());   // indices for now

    // the levels above, until one node remains
    uint32_t levels = 1;
    std::vector<std::vector<size_t>> by_level{level};
    while (level.size() > 1) {
        std::vector<Entry> up;
        std::vector<size_t> child;
        for (size_t i : level) {
            const Draft& d = drafts[i];
            if (!d.linked && !up.empty()) {
                up.back().key = d.high;   // the left neighbour's entry covers it
                continue;
            }
            up.push_back(Entry{0, d.high});
            child.push_back(i);
        }
        const auto ups = pack(g, up, false, spec.fanout);
        std::vector<size_t> next;
        for (size_t n = 0; n < ups.size(); ++n) {
            Draft d;
            d.node.leaf = false;
            for (size_t i : ups[n]) {
                d.node.entries.push_back(up[i]);
                d.children.push_back(child[i]);
            }
            d.high = d.node.entries.back().key;
            d.linked = !(levels == 1 && spec.unlinked_upper_every != 0 && n > 0 && n % spec.unlinked_upper_every == 0);
            next.push_back(drafts.size());
            drafts.push_back(std::move(d));
        }
        by_level.push_back(next);
        level = std::move(next);
        ++levels;
    }
    const size_t root = level.front();

    // deleted nodes
    std::vector<size_t> deleted;
    for (uint32_t i = 0; i < spec.deleted_nodes; ++i) {
        Draft d;
        d.node.leaf = false;
        deleted.push_back(drafts.size());
        drafts.push_back(std::move(d));
    }

    // positions
    std::vector<size_t> order(drafts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (spec.shuffle_seed != 0) {
        uint32_t x = spec.shuffle_seed;
        for (size_t i = order.size(); i > 1; --i) {
            x = x * 1103515245u + 12345u;
            std::swap(order[i - 1], order[(x >> 8) % i]);
        }
    }
    const uint64_t first = spec.first_pos ? spec.first_pos : g.node_size;
    std::vector<uint64_t> pos(drafts.size());
    for (size_t i = 0; i < order.size(); ++i) pos[order[i]] = first + static_cast<uint64_t>(i) * g.node_size;

    // links: each level in key order, by walking the levels again
    auto link_level = [&](const std::vector<size_t>& nodes, bool leaf) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            Node& n = drafts[nodes[i]].node;
            n.sucesr = i + 1 < nodes.size() ? pos[nodes[i + 1]] : 0;
            n.predsr = leaf && i > 0 ? pos[nodes[i - 1]] : 0;
        }
    };
    for (size_t l = 0; l < by_level.size(); ++l) link_level(by_level[l], l == 0);
    for (Draft& d : drafts) {
        for (size_t e = 0; e < d.children.size(); ++e) d.node.entries[e].ptr = pos[d.children[e]];
        if (d.node.leaf) d.node.high_key = d.high;
    }
    for (size_t i = 0; i < deleted.size(); ++i) {
        Node& n = drafts[deleted[i]].node;
        n.predsr = g.huge ? ~0ull : 0xFFFFFFFFull;
        n.sucesr = i + 1 < deleted.size() ? pos[deleted[i + 1]] : 0;
    }

    uint64_t end = 0;
    for (size_t i = 0; i < drafts.size(); ++i) {
        drafts[i].node.pos = pos[i];
        end = std::max(end, pos[i] + g.node_size);
    }
    for (Draft& d : drafts) t.nodes.push_back(std::move(d.node));
    for (uint64_t& l : t.leaves) l = pos[l];
    for (size_t i : deleted) t.deleted.push_back(pos[i]);
    t.root = pos[root];
    t.levels = levels;
    t.header.root = t.root;
    // the engine names the first leaf at the first key's leaf root, and the
    // leaf stays first for good
    t.header.first_leaf = t.leaves.front();
    t.header.entries = spec.keys.size();
    t.header.numrec = end - 1;
    t.header.phyrec = std::max(t.header.phyrec, t.header.numrec);   // room for what is in use
    t.header.delstk = t.deleted.empty() ? 0 : t.deleted.front();
    if (hdrcodec::xhdr_bytes(t.header) != 0) t.header.level_count = static_cast<int32_t>(levels);
    return t;
}

}  // namespace idxbuild
