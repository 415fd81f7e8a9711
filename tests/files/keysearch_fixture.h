// Key searches over trees laid out by the index builder (not by this code),
// opened as file number 1, with a std::map model of the keys and of the
// current key position as the searches keep it.
#pragma once

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files/keynav.h"
#include "files/keysearch.h"
#include "index_fixture.h"
#include "support/index_builder.h"
#include "support/tree_checker.h"

using Key = std::vector<uint8_t>;

// The keys and what a search answers, with the current key image and
// whether the index has a current key position.
struct KeyModel {
    std::map<Key, uint64_t> keys;
    Key cur;                       // the current key image
    bool has_pos = false;

    using It = std::map<Key, uint64_t>::const_iterator;
    std::optional<It> take(It it, bool found)
    {
        if (!found) return std::nullopt;
        cur = it->first;
        has_pos = true;
        return it;
    }
    std::optional<It> eql(const Key& t)
    {
        auto it = keys.find(t);
        if (!keys.empty()) has_pos = true;
        if (it == keys.end()) return std::nullopt;
        cur = t;
        return it;
    }
    std::optional<It> grteq(const Key& t) { auto it = keys.lower_bound(t); return take(it, it != keys.end()); }
    std::optional<It> grt(const Key& t) { auto it = keys.upper_bound(t); return take(it, it != keys.end()); }
    std::optional<It> leseq(const Key& t)
    {
        auto it = keys.upper_bound(t);
        if (it == keys.begin()) return std::nullopt;
        return take(std::prev(it), true);
    }
    std::optional<It> les(const Key& t)
    {
        auto it = keys.lower_bound(t);
        if (it == keys.begin()) return std::nullopt;
        return take(std::prev(it), true);
    }
    std::optional<It> frs()
    {
        if (keys.empty()) {
            has_pos = false;
            return std::nullopt;
        }
        return take(keys.begin(), true);
    }
    std::optional<It> lst()
    {
        if (keys.empty()) {
            has_pos = false;
            return std::nullopt;
        }
        return take(std::prev(keys.end()), true);
    }
    std::optional<It> nxt()
    {
        if (!has_pos) return std::nullopt;
        return grt(Key(cur));
    }
    std::optional<It> prv()
    {
        if (!has_pos) return std::nullopt;
        return les(Key(cur));
    }
};

class KeySearchTest : public IndexFileTest {
protected:
    // Lays the tree out, checks it with the tree checker, opens it as file
    // number 1 with its key images.
    FCB* open_tree(const idxbuild::TreeSpec& spec, idxbuild::Tree* out = nullptr,
                   const std::vector<idxbuild::Node>& extra = {})
    {
        idxbuild::Tree t = idxbuild::build_tree(spec);
        std::vector<idxbuild::Node> nodes = t.nodes;
        nodes.insert(nodes.end(), extra.begin(), extra.end());
        uint64_t end = t.header.numrec + 1;
        for (const auto& n : extra) end = std::max<uint64_t>(end, n.pos + spec.g.node_size);
        t.header.numrec = end - 1;
        FCB* f = index(t.header, spec.g, nodes);
        const treecheck::Result r = treecheck::check_index(file_);
        EXPECT_TRUE(r.ok()) << (r.faults.empty() ? "" : r.faults.front());
        if (!spec.keys.empty()) {
            EXPECT_EQ(r.levels, t.levels);
        }
        EXPECT_EQ(kvkeybufs(f, static_cast<int16_t>(spec.g.key_len)), 0);
        if (out) *out = std::move(t);
        return f;
    }

    // The position a search returned: low word and the high-word cell.
    uint64_t got(uint32_t low) { return (static_cast<uint64_t>(inst().high_word) << 32) | low; }
};
