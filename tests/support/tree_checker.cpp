#include "support/tree_checker.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "support/file_bytes.h"
#include "support/hdr_codec.h"

namespace treecheck {
namespace {

struct Geo {
    uint32_t node_size = 0, k = 0, p = 4, hlen = 18, unit = 1;
    uint32_t kbpn = 0, usable = 0, leaf_limit = 0;
    bool dup = false, huge = false;
    uint8_t flags = 0, pad = ' ';
};

struct Decoded {
    uint64_t pos = 0, sucesr = 0, predsr = 0;
    uint32_t count = 0, bytes = 0, numexc = 0, pad_leads = 0;
    bool leaf = false, deleted = false;
    std::vector<std::vector<uint8_t>> keys;
    std::vector<uint64_t> ptrs;
    std::vector<uint8_t> high;             // leaves: the high key; non-leaf: the last key
};

using filebytes::hex;
using filebytes::le;

uint64_t be(const std::vector<uint8_t>& k, size_t at, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | k[at + i];
    return v;
}

class Checker {
public:
    Checker(const std::string& f, Result& r) : f_(f), r_(r) {}

    void fault(const std::string& s) { r_.faults.push_back(s); }

    bool decode(uint64_t pos, Decoded& d)
    {
        d.pos = pos;
        if (pos == 0 || pos + g.node_size > f_.size()) {
            fault("node " + hex(pos) + " outside the file");
            return false;
        }
        d.sucesr = le(f_, pos, 4);
        d.predsr = le(f_, pos + 4, 4);
        if (g.huge) {
            d.sucesr |= le(f_, pos + 20, 4) << 32;
            d.predsr |= le(f_, pos + 24, 4) << 32;
        }
        d.count = static_cast<uint32_t>(le(f_, pos + 8, 2));
        d.bytes = static_cast<uint32_t>(le(f_, pos + 10, 2));
        d.numexc = static_cast<uint32_t>(le(f_, pos + 12, 2));
        d.leaf = static_cast<uint8_t>(f_[pos + 17]) == 1;
        d.deleted = (d.predsr & 0xFFFFFFFFu) == 0xFFFFFFFFu && (!g.huge || (d.predsr >> 32) == 0xFFFFFFFFu);
        if (d.deleted) return true;
        const std::string at = "node " + hex(pos) + ": ";
        const uint32_t cap = d.leaf ? g.kbpn : g.usable;
        const uint32_t limit = d.leaf ? g.leaf_limit : g.node_size / 4;
        if (d.bytes > cap) {
            // the entries would run past the node (and past the file's end)
            fault(at + "bytes used beyond capacity");
            return false;
        }
        if (d.count > limit) fault(at + "count beyond the entry limit");
        if (!d.leaf && d.numexc != 0) fault(at + "marked entries in a non-leaf node");
        const bool with_ptr = !(d.leaf && g.dup);
        const uint32_t part = g.k - (g.dup ? g.p : 0);
        const uint64_t area = pos + g.hlen;
        uint64_t off = 0;
        std::vector<uint8_t> prev;
        uint32_t prev_trail = 0;
        for (uint32_t i = 0; i < d.count; ++i) {
            if (off > d.bytes) break;
            uint64_t ptr = 0;
            if (with_ptr) {
                if (g.huge) {
                    ptr = le(f_, area + off, 4) << 32;
                    off += 4;
                }
                ptr |= le(f_, area + off, 4);
                off += 4;
            }
            std::vector<uint8_t> key(g.k, 0);
            if (g.flags & 0xC) {
                const uint32_t L = (g.flags & 0x4) ? static_cast<uint8_t>(f_[area + off++]) : 0;
                const uint32_t T = (g.flags & 0x8) ? static_cast<uint8_t>(f_[area + off++]) : 0;
                if (i == 0 && L != 0) fault(at + "first entry with a leading count");
                if ((L + T) * g.unit > part) {
                    fault(at + "entry counts beyond the key");
                    return false;
                }
                if (i > 0 && L * g.unit + prev_trail > part) ++d.pad_leads;
                prev_trail = T * g.unit;
                for (uint32_t b = 0; b < L * g.unit; ++b) key[b] = i ? prev[b] : 0;
                const uint32_t mid = part - (L + T) * g.unit;
                for (uint32_t b = 0; b < mid; ++b) key[L * g.unit + b] = static_cast<uint8_t>(f_[area + off + b]);
                off += mid;
                for (uint32_t b = part - T * g.unit; b < part; ++b) key[b] = g.pad;
                if (g.dup) {
                    for (uint32_t b = part; b < g.k; ++b) key[b] = static_cast<uint8_t>(f_[area + off++]);
                }
            } else {
                for (uint32_t b = 0; b < g.k; ++b) key[b] = static_cast<uint8_t>(f_[area + off + b]);
                off += g.k;
            }
            if (d.leaf && g.dup) ptr = g.huge ? be(key, g.k - 8, 8) : be(key, g.k - 4, 4);
            if (i > 0 && !(prev < key)) fault(at + "keys out of order at slot " + std::to_string(i + 1));
            prev = key;
            d.keys.push_back(key);
            d.ptrs.push_back(ptr);
            if (ptr == 0) fault(at + "zero pointer at slot " + std::to_string(i + 1));
        }
        if (off != d.bytes) fault(at + "entries do not fill bytes used exactly");
        if (d.leaf) {
            d.high.resize(g.k);
            for (uint32_t b = 0; b < g.k; ++b) d.high[b] = static_cast<uint8_t>(f_[area + g.kbpn + b]);
            if (!d.keys.empty() && d.high < d.keys.back()) fault(at + "a key above the high key");
        } else if (!d.keys.empty()) {
            d.high = d.keys.back();
        } else {
            fault(at + "a non-leaf node without entries");
        }
        return true;
    }

    // The nodes of one level along the right links from its first node.
    bool walk_level(uint64_t first, std::vector<Decoded>& out, bool leaf)
    {
        uint64_t pos = first;
        uint64_t prev = 0;
        while (pos != 0) {
            if (!seen_.insert(pos).second) {
                fault("node " + hex(pos) + " reached twice (a link cycle or a shared node)");
                return false;
            }
            Decoded d;
            if (!decode(pos, d)) return false;
            if (d.deleted) {
                fault("deleted node " + hex(pos) + " in the tree");
                return false;
            }
            if (d.leaf != leaf) fault("node " + hex(pos) + " on the wrong level");
            if (leaf && d.predsr != prev) fault("leaf " + hex(pos) + ": left link does not lead back");
            if (!leaf && d.predsr != 0) fault("non-leaf " + hex(pos) + ": a left link");
            r_.pad_leads += d.pad_leads;
            prev = pos;
            pos = d.sucesr;
            out.push_back(std::move(d));
        }
        const std::vector<uint8_t> top(g.k, 0xFF);
        if (out.back().high != top) fault("the last node of a level without the all-ones key");
        return true;
    }

    // Separators of the upper level bound the runs of the lower level.
    void check_bounds(const std::vector<Decoded>& upper, const std::vector<Decoded>& lower)
    {
        std::vector<std::pair<const std::vector<uint8_t>*, uint64_t>> seps;
        for (const Decoded& u : upper) {
            for (size_t i = 0; i < u.keys.size(); ++i) seps.push_back({&u.keys[i], u.ptrs[i]});
        }
        for (size_t i = 1; i < seps.size(); ++i) {
            if (!(*seps[i - 1].first < *seps[i].first)) fault("separators out of order across nodes");
        }
        size_t j = 0;
        for (size_t i = 0; i < seps.size(); ++i) {
            if (j >= lower.size() || lower[j].pos != seps[i].second) {
                fault("child " + hex(seps[i].second) + " not in the order of its level");
                return;
            }
            // the run of the separator: its child and the nodes right of it
            // up to the next separator's child
            size_t end = j + 1;
            if (i + 1 < seps.size()) {
                while (end < lower.size() && lower[end].pos != seps[i + 1].second) ++end;
            } else {
                end = lower.size();
            }
            r_.right_linked += end - j - 1;
            for (size_t m = j; m < end; ++m) {
                if (lower[m].high > *seps[i].first) fault("node " + hex(lower[m].pos) + " above its separator");
            }
            if (lower[end - 1].high != *seps[i].first)
                fault("separator not its run's high key at " + hex(lower[end - 1].pos));
            j = end;
        }
        if (j != lower.size()) fault("nodes of a level that no separator covers");
    }

    Geo g;

private:
    const std::string& f_;
    Result& r_;
    std::set<uint64_t> seen_;

public:
    void run()
    {
        if (f_.size() < 128) {
            fault("no header");
            return;
        }
        const hdrcodec::Header h = hdrcodec::decode(std::vector<uint8_t>(f_.begin(), f_.begin() + std::min<size_t>(f_.size(), 512)));
        g.node_size = h.node_size_code >= 1 && h.node_size_code <= 127 ? h.node_size_code * 16384u : h.node_size_code;
        g.k = h.key_len;
        g.huge = (h.xmode_bits & 0x40) != 0;
        g.p = g.huge ? 8 : 4;
        g.hlen = g.huge ? 28 : 18;
        g.dup = h.key_kind == 1 || h.key_kind == 3 || h.key_kind == 5;
        g.flags = h.key_flags & 0xC;
        g.pad = h.pad_byte;
        g.unit = h.long_key_count > 1 ? h.long_key_count : 1;
        g.kbpn = h.key_bytes_per_node;
        g.usable = h.usable_node_bytes;
        g.leaf_limit = h.node_space;
        if (h.root == 0) {
            if (h.entries != 0) fault("entries counted in an empty index");
            return;
        }
        // the first node of every level, down the first entries
        std::vector<uint64_t> firsts;
        uint64_t pos = h.root;
        for (int depth = 0; depth < 64; ++depth) {
            Decoded d;
            if (!decode(pos, d)) return;
            if (d.deleted) {
                fault("deleted node " + hex(pos) + " on the first path");
                return;
            }
            firsts.push_back(pos);
            if (d.leaf) break;
            if (d.keys.empty()) return;
            pos = d.ptrs.front();
        }
        std::vector<std::vector<Decoded>> levels(firsts.size());
        for (size_t l = 0; l < firsts.size(); ++l) {
            if (!walk_level(firsts[l], levels[l], l + 1 == firsts.size())) return;
        }
        if (levels.front().size() != 1) fault("the root level holds more than one node");
        for (size_t l = 0; l + 1 < levels.size(); ++l) check_bounds(levels[l], levels[l + 1]);
        // the leaf chain
        const std::vector<Decoded>& leaves = levels.back();
        const std::vector<uint8_t>* last_high = nullptr;
        for (const Decoded& d : leaves) {
            if (last_high != nullptr && !d.keys.empty() && !(*last_high < d.keys.front()))
                fault("leaf " + hex(d.pos) + " holds a key not above its left neighbour's high key");
            if (last_high != nullptr && d.high < *last_high) fault("leaf high keys out of order at " + hex(d.pos));
            last_high = &d.high;
            if (d.keys.empty() && &d != &leaves.front() && &d != &leaves.back()) ++r_.empty_inner_leaves;
            r_.leaves.push_back(d.pos);
            for (size_t i = 0; i < d.keys.size(); ++i) r_.keys.push_back({d.keys[i], d.ptrs[i]});
        }
        for (size_t i = 1; i < r_.keys.size(); ++i) {
            if (!(r_.keys[i - 1].key < r_.keys[i].key)) fault("keys out of order along the leaf chain");
        }
        r_.levels = static_cast<uint32_t>(levels.size());
        r_.nodes = seen_.size();
        if (r_.keys.size() != h.entries) fault("header counts " + std::to_string(h.entries) + " entries, the leaves hold " + std::to_string(r_.keys.size()));
        if (hdrcodec::xhdr_bytes(h) != 0 && h.level_count > 0 && static_cast<uint32_t>(h.level_count) != r_.levels)
            fault("header level count differs from the tree's depth");
        // the deleted-node list
        std::set<uint64_t> listed;
        for (uint64_t d = h.delstk; d != 0;) {
            if (seen_.count(d)) {
                fault("deleted-node list reaches tree node " + hex(d));
                return;
            }
            if (!listed.insert(d).second) {
                fault("deleted-node list loops at " + hex(d));
                return;
            }
            Decoded n;
            if (!decode(d, n)) return;
            if (!n.deleted || n.count != 0) fault("listed node " + hex(d) + " is not a deleted node");
            d = n.sucesr;
        }
        r_.listed = listed.size();
    }
};

}  // namespace

Result check_index(const std::string& file)
{
    Result r;
    Checker c(file, r);
    c.run();
    return r;
}

}  // namespace treecheck
