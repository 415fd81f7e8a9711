// Insertion and deletion on index files opened as file number 1: empty
// indexes made by the engine's create call for the ordinary paths, trees
// laid out by the index builder for prefilled and damaged shapes and those
// create cannot make; the file is written back and checked by the
// independent tree checker, with a std::map model of the entries.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/header.h"
#include "files/close.h"
#include "files/create.h"
#include "files/header_io.h"
#include "files/keyinsert.h"
#include "files/keysearch.h"
#include "files/nodepool.h"
#include "files/open.h"
#include "files/pagecache.h"
#include "keysearch_fixture.h"

// An 8-byte key: v big-endian in its first four bytes, blanks after.
inline Key key_of(uint32_t v)
{
    Key k(8, ' ');
    for (uint32_t i = 0; i < 4; ++i) k[3 - i] = static_cast<uint8_t>(v >> (8 * i));
    return k;
}

// A 512-byte-node tree of `keys` 8-byte keys 10, 20, ... with positions
// 1000, 1001, ...
inline idxbuild::TreeSpec spec_of(uint32_t keys, uint32_t leaf_fill = 0, uint32_t fanout = 0)
{
    idxbuild::TreeSpec s;
    s.g.node_size = 512;
    s.g.key_len = 8;
    s.leaf_fill = leaf_fill;
    s.fanout = fanout;
    for (uint32_t i = 0; i < keys; ++i) {
        s.keys.push_back(key_of(10 * (i + 1)));
        s.positions.push_back(1000 + i);
    }
    return s;
}

class KeyInsertTest : public KeySearchTest {
protected:
    void TearDown() override
    {
        if (created_ && inst().fcb_table[1]->status != kFcbFree) {
            EXPECT_EQ(CLOSEFILE(1, 0), 0) << inst().uerr_cod;
        }
        KeySearchTest::TearDown();
    }

    // An empty index of the geometry made by CREATEIDXFILX as "t.idx",
    // file number 1. Create takes the node size from the instance's page,
    // so begin() must have started the layer with g.node_size; a standard
    // header unless the geometry needs the extended one (8-byte positions,
    // long keys). The geometry create chose must be the one asked for.
    FCB* created_index(const idxbuild::Geometry& g)
    {
        inst().sector_factor = static_cast<uint16_t>(inst().page_size / 128);
        const std::string p = path("t.idx");
        std::filesystem::remove(p);
        XCREblk x{};
        x.x8mode = g.huge ? 0x40u : g.unit > 1 ? 0u : 0x10000u;
        const int16_t rc = CREATEIDXFILX(1, p.c_str(), static_cast<int16_t>(g.key_len), g.key_flags,
                                         g.dup ? 1 : 0, 0, 4096, 0, 0, nullptr, nullptr, &x);
        EXPECT_EQ(rc, 0) << inst().uerr_cod;
        if (rc != 0) return nullptr;
        created_ = true;
        FCB* f = inst().fcb_table[1];
        EXPECT_EQ(f->nodesize, g.node_size);
        EXPECT_EQ(hget16(f, hdroff::kKeyLen), g.key_len);
        EXPECT_EQ(hdr_is_huge(f), g.huge);
        EXPECT_EQ(xget32(f, xhdroff::kLongKeyCount), g.unit > 1 ? g.unit : 0u);
        return f;
    }
    // An index of the geometry with the given keys (none: an empty index),
    // its logical and physical ends at the last node.
    FCB* open_index(const idxbuild::TreeSpec& spec, idxbuild::Tree* out = nullptr, uint16_t file_mode = 0,
                    uint8_t key_flag10 = 0)
    {
        idxbuild::Tree t = idxbuild::build_tree(spec);
        if (shape_) shape_(t);
        const uint64_t first = spec.first_pos ? spec.first_pos : spec.g.node_size;
        uint64_t end = first;
        for (const auto& n : t.nodes) end = std::max<uint64_t>(end, n.pos + spec.g.node_size);
        t.header.numrec = end - 1;
        t.header.phyrec = end - 1;
        t.header.file_mode = file_mode;
        t.header.key_flag10 = key_flag10;
        // the level count lies in the 384-byte extended part: a 128-byte
        // part has no room for it, and a reader clears that word
        if (spec.g.huge || spec.g.unit > 1 || extended_) {
            t.header.level_count = static_cast<int32_t>(t.levels);
            t.header.features |= 0x100;
        }
        if (extended_ && !(t.header.xmode_bits & 0x02)) {
            t.header.format = 0x91;
            t.header.xmode_bits |= 0x02;
            t.header.xmode |= 0x02;
        }
        t.header.xmode |= xmode_extra_;
        t.header.size_limit = size_limit_;
        FCB* f = index(t.header, spec.g, t.nodes);
        EXPECT_EQ(kvkeybufs(f, static_cast<int16_t>(spec.g.key_len)), 0);
        if (out) *out = std::move(t);
        return f;
    }

    // Adds a full key (a duplicates index: the position in its tail is
    // ignored here, the key part is what the caller passes).
    int16_t add(const Key& key, uint64_t pos, uint32_t flags = 0)
    {
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        return iaddkey(1, key.data(), static_cast<uint32_t>(pos), flags | kAddIndexOnly);
    }

    // Writes every dirty node and the header, and reads the file back.
    std::string flush(FCB* f)
    {
        for (NodeBuffer* b = inst().node_buffer_chain; b != nullptr; b = b->next) {
            if (b->filno == f->filno && b->dirty == kNodeDirty) {
                EXPECT_EQ(wrtnod(b), 0);
            }
        }
        EXPECT_EQ(kvwritehdr(f), 0);
        EXPECT_EQ(kvflushcache(f, 1), 0);   // the nodes of a data file's space index pass the page cache
        std::ifstream in(path("t.idx"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Closes the index as a program closes it and opens it again by name
    // under the same number: the new FCB, null when either step failed.
    FCB* reopen(FCB* f)
    {
        const std::string name = f->name;
        const int16_t n = f->filno;
        const int16_t closed = CLOSEFILE(n, 0);
        EXPECT_EQ(closed, 0);
        const int16_t opened = OPENFILE(n, name.c_str(), 0);
        EXPECT_EQ(opened, 0);
        return closed == 0 && opened == 0 ? inst().fcb_table[n] : nullptr;
    }

    // A NXTKEY walk from the first key and a PRVKEY walk from the last
    // list exactly the model's keys and positions.
    void expect_walks(int16_t n, uint32_t key_len, const std::map<Key, uint64_t>& model)
    {
        std::vector<uint8_t> out(key_len);
        auto pos_of = [&](uint32_t low) { return (static_cast<uint64_t>(inst().high_word) << 32) | low; };
        uint32_t low = FRSKEY(n, out.data());
        for (const auto& [k, p] : model) {
            ASSERT_EQ(out, k);
            ASSERT_EQ(pos_of(low), p);
            low = NXTKEY(n, out.data());
        }
        EXPECT_EQ(low, 0u);
        low = LSTKEY(n, out.data());
        for (auto it = model.rbegin(); it != model.rend(); ++it) {
            ASSERT_EQ(out, it->first);
            ASSERT_EQ(pos_of(low), it->second);
            low = PRVKEY(n, out.data());
        }
        EXPECT_EQ(low, 0u);
    }

    uint64_t entries(FCB* f) const { return hget64(f, hdroff::kEntries); }

    // when set, reshapes the laid-out tree before the file is written
    std::function<void(idxbuild::Tree&)> shape_;
    bool extended_ = false;
    uint32_t xmode_extra_ = 0;
    uint64_t size_limit_ = 0;
    bool created_ = false;   // number 1 was made by create: closed at the end
};
