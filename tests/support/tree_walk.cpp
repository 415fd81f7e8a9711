#include "support/tree_walk.h"

#include <cstdio>
#include <map>
#include <set>

#include "support/file_bytes.h"
#include "support/hdr_codec.h"
#include "support/index_builder.h"

namespace treewalk {
namespace {

using filebytes::hex;
using filebytes::le;

struct Node {
    uint64_t pos = 0, sucesr = 0, predsr = 0;
    uint32_t count = 0, bytes = 0;
    bool leaf = false;
    std::vector<idxbuild::Entry> entries;
    std::vector<uint8_t> high;
};

class Walker {
public:
    Walker(const std::string& f, const Where& w, Result& r) : f_(f), w_(w), r_(r) {}

    void run()
    {
        if (f_.size() < w_.header + 128) return fault("no header");
        const size_t avail = std::min<size_t>(512, f_.size() - w_.header);
        h_ = hdrcodec::decode(std::vector<uint8_t>(f_.begin() + static_cast<std::ptrdiff_t>(w_.header),
                                                   f_.begin() + static_cast<std::ptrdiff_t>(w_.header + avail)));
        g_.node_size = h_.node_size_code >= 1 && h_.node_size_code <= 127 ? h_.node_size_code * 16384u - w_.unit
                                                                          : h_.node_size_code;
        g_.key_len = h_.key_len;
        g_.dup = h_.key_kind == 1 || h_.key_kind == 3 || h_.key_kind == 5;
        g_.huge = (h_.xmode_bits & 0x40) != 0;
        g_.key_flags = h_.key_flags & 0xC;
        g_.pad = h_.pad_byte;
        g_.unit = h_.long_key_count > 1 ? h_.long_key_count : 1;
        g_.key_bytes_per_node = h_.key_bytes_per_node;
        r_.key_bytes_per_node = h_.key_bytes_per_node;
        if (h_.root == 0) {
            if (h_.entries != 0) fault("entries counted in an empty index");
            return;
        }
        std::vector<uint8_t> top(g_.key_len, 0xFF);
        std::vector<uint8_t> high;
        uint32_t depth = 0;
        if (!visit(h_.root, 1, nullptr, high, depth)) return;
        if (high != top) fault("the right edge does not end with the all-0xFF key");
        r_.levels = depth;
        // the leaf chain, both ways
        for (size_t i = 0; i < leaves_.size(); ++i) {
            const uint64_t want_pred = i == 0 ? 0 : leaves_[i - 1].pos;
            const uint64_t want_succ = i + 1 == leaves_.size() ? 0 : leaves_[i + 1].pos;
            if (leaves_[i].predsr != want_pred) fault("leaf " + hex(leaves_[i].pos) + ": left link");
            if (leaves_[i].sucesr != want_succ) fault("leaf " + hex(leaves_[i].pos) + ": right link");
        }
        // non-leaf links: none, or the next node of the level
        for (auto& [level, nodes] : uppers_) {
            for (size_t i = 0; i < nodes.size(); ++i) {
                if (nodes[i].predsr != 0) fault("non-leaf " + hex(nodes[i].pos) + ": a left link");
                if (nodes[i].sucesr != 0) {
                    r_.non_leaf_links = true;
                    if (i + 1 == nodes.size() || nodes[i].sucesr != nodes[i + 1].pos)
                        fault("non-leaf " + hex(nodes[i].pos) + ": a right link off its level");
                }
            }
        }
        if (!leaves_.empty() && h_.first_leaf != leaves_.front().pos) fault("header first leaf is not the first leaf");
        if (r_.keys.size() != h_.entries)
            fault("header counts " + std::to_string(h_.entries) + " entries, the leaves hold " +
                  std::to_string(r_.keys.size()));
        // the deleted-node list: deleted nodes outside the tree, no loop
        std::set<uint64_t> listed;
        for (uint64_t d = h_.delstk; d != 0;) {
            if (seen_.count(d) != 0) return fault("deleted-node list reaches tree node " + hex(d));
            if (!listed.insert(d).second) return fault("deleted-node list loops at " + hex(d));
            if (d + 8 > f_.size()) return fault("deleted node " + hex(d) + " outside the file");
            const uint64_t pred = le(f_, d + 4, 4) | (g_.huge ? le(f_, d + 24, 4) << 32 : 0);
            if (pred != (g_.huge ? ~uint64_t{0} : 0xFFFFFFFFu)) fault("listed node " + hex(d) + " is not deleted");
            d = le(f_, d, 4) | (g_.huge ? le(f_, d + 20, 4) << 32 : 0);
        }
        if (hdrcodec::xhdr_bytes(h_) != 0 && h_.level_count > 0 && static_cast<uint32_t>(h_.level_count) != depth)
            fault("header level count " + std::to_string(h_.level_count) + " differs from the depth " +
                  std::to_string(depth));
    }

private:
    void fault(const std::string& s) { r_.faults.push_back(s); }

    bool decode(uint64_t pos, Node& n)
    {
        n.pos = pos;
        const uint32_t hl = g_.huge ? 28 : 18;
        if (pos < w_.unit || pos + g_.node_size > f_.size()) {
            fault("node " + hex(pos) + " outside the file");
            return false;
        }
        if (!seen_.insert(pos).second) {
            fault("node " + hex(pos) + " reached twice");
            return false;
        }
        if (w_.unit != 0) {
            const uint64_t u = pos - w_.unit;
            if (le(f_, u, 2) != 0xFAFA) fault("node " + hex(pos) + ": its unit is not active");
            if (le(f_, u + 10, 4) != w_.member_id) fault("node " + hex(pos) + ": a unit of another owner");
        }
        n.sucesr = le(f_, pos, 4);
        n.predsr = le(f_, pos + 4, 4);
        n.count = static_cast<uint32_t>(le(f_, pos + 8, 2));
        n.bytes = static_cast<uint32_t>(le(f_, pos + 10, 2));
        const auto member = static_cast<uint8_t>(f_[pos + 16]);
        n.leaf = f_[pos + 17] != 0;
        if (g_.huge) {
            n.sucesr |= le(f_, pos + 20, 4) << 32;
            n.predsr |= le(f_, pos + 24, 4) << 32;
        }
        if (member != w_.member_no) fault("node " + hex(pos) + ": member byte " + std::to_string(member));
        if (le(f_, pos + 12, 2) != 0) fault("node " + hex(pos) + ": marked entries");
        const uint32_t cap = n.leaf ? h_.key_bytes_per_node : h_.usable_node_bytes;
        const uint32_t limit = n.leaf ? h_.node_space : g_.node_size / 4;
        if (n.bytes > cap) {
            fault("node " + hex(pos) + ": bytes used beyond capacity");
            return false;
        }
        if (n.count > limit) fault("node " + hex(pos) + ": count beyond the entry limit");
        // the key deletion keeps emptied leaves in some indexes; a non-leaf
        // node always has entries
        if (n.count == 0 && !n.leaf) fault("non-leaf " + hex(pos) + ": no entries");
        const auto* area = reinterpret_cast<const uint8_t*>(f_.data() + pos + hl);
        idxbuild::Decoded d = idxbuild::decode_entries(g_, n.leaf, area, n.bytes, n.count);
        if (!d.whole) {
            fault("node " + hex(pos) + ": entries cannot be read");
            return false;
        }
        size_t used = 0;
        {
            // re-encode to learn the bytes the entries take: they must fill
            // bytes used exactly
            std::vector<uint8_t> out;
            const std::vector<uint8_t>* prev = nullptr;
            for (const auto& e : d.entries) {
                idxbuild::append_entry(out, g_, !(n.leaf && g_.dup), prev, e);
                prev = &e.key;
            }
            used = out.size();
        }
        if (used > n.bytes) fault("node " + hex(pos) + ": entries beyond bytes used");
        n.entries = std::move(d.entries);
        for (size_t i = 1; i < n.entries.size(); ++i) {
            if (!(n.entries[i - 1].key < n.entries[i].key)) fault("node " + hex(pos) + ": keys out of order");
        }
        if (n.leaf) {
            if (hl + h_.key_bytes_per_node + g_.key_len > g_.node_size) {
                fault("leaf " + hex(pos) + ": the high key lies beyond the node");
                return false;
            }
            n.high.assign(area + h_.key_bytes_per_node, area + h_.key_bytes_per_node + g_.key_len);
            if (!n.entries.empty() && n.high < n.entries.back().key) fault("leaf " + hex(pos) + ": a key above the high key");
        } else if (!n.entries.empty()) {
            n.high = n.entries.back().key;
        }
        ++r_.nodes;
        return true;
    }

    // Visits the subtree; `low` is the separator before it (null: none).
    bool visit(uint64_t pos, uint32_t level, const std::vector<uint8_t>* low, std::vector<uint8_t>& high,
               uint32_t& depth)
    {
        if (level > 64) {
            fault("tree deeper than 64 levels");
            return false;
        }
        Node n;
        if (!decode(pos, n)) return false;
        if (low != nullptr && !n.entries.empty() && !(*low < n.entries.front().key))
            fault("node " + hex(pos) + " holds a key not above the separator before it");
        high = n.high;
        if (n.leaf) {
            if (depth == 0) depth = level;
            if (depth != level) fault("leaf " + hex(pos) + " on another level than the first leaf");
            for (const auto& e : n.entries) r_.keys.push_back({e.key, e.ptr});
            r_.leaves.push_back(pos);
            r_.leaf_keys.push_back(n.count);
            r_.leaf_bytes.push_back(n.bytes);
            leaves_.push_back(n);
            return true;
        }
        const std::vector<uint8_t>* before = low;
        for (const auto& e : n.entries) {
            std::vector<uint8_t> child_high;
            if (!visit(e.ptr, level + 1, before, child_high, depth)) return false;
            if (child_high != e.key) fault("separator in " + hex(pos) + " is not its child's high key");
            before = &e.key;
        }
        n.entries.clear();
        uppers_[level].push_back(n);
        return true;
    }

    const std::string& f_;
    Where w_;
    Result& r_;
    hdrcodec::Header h_;
    idxbuild::Geometry g_;
    std::set<uint64_t> seen_;
    std::vector<Node> leaves_;
    std::map<uint32_t, std::vector<Node>> uppers_;
};

}  // namespace

Result walk(const std::string& file, const Where& where)
{
    Result r;
    Walker(file, where, r).run();
    return r;
}

}  // namespace treewalk
