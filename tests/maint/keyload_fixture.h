// Loads of ascending keys into indexes the engine's create calls make (a
// plain index file, or an index member of a superfile host), with the model
// of what was loaded; the file is written back and read by the top-down tree
// walker, which decodes it without the engine.
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/close.h"
#include "files/create.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keynav.h"
#include "files/nodepool.h"
#include "files/open.h"
#include "files/pagecache.h"
#include "files/xcreblk.h"
#include "files/files_fixture.h"
#include "maint/keyload.h"
#include "maint/verify.h"
#include "support/tree_walk.h"

using Key = std::vector<uint8_t>;

// Index verification with every check (deleted-node list, links, leaf scan
// and each key searched), nothing reported: its result.
inline int16_t verified(int16_t n)
{
    IndexVerifyOptions o{1, 15, 15, 0, [](const char*) { return 0; }, nullptr};
    IndexVerifyCounters c{};
    return kvVerifyIndex(static_cast<uint16_t>(n), &o, &c);
}

struct LoadShape {
    uint32_t node = 2048;
    uint16_t key_len = 10;       // the whole key (a duplicates index: the position included)
    bool dup = false;
    bool huge = false;
    bool compressed = false;     // leading and trailing compression
    uint8_t fill = 0;            // LOADKEY_LEAF_PCT_FULL
    bool member = false;         // an index member of a superfile host
    bool extended = false;       // an extended header (which keeps the tree height)
    int16_t kind = -1;           // key kind (-1: 1 for duplicates, else 0)
    int16_t flags = -1;          // key flags (-1: 0xC when compressed, else 0)
};

class KeyLoadTest : public FilesTest {
protected:
    static constexpr int16_t kIdx = 1;
    static constexpr int16_t kHost = 4;     // a host and its directory at 4 and 5
    static constexpr int16_t kMember = 7;

    void SetUp() override {}

    // Starts the file layer with pages (and so new nodes) of the node size.
    void begin(uint32_t node, uint32_t buffers = 8)
    {
        FilesGeometry g;
        g.files = 24;
        g.index_buffers = buffers;
        g.page = node;
        start(g);
        inst().sector_factor = static_cast<uint16_t>(node / 128);
        inst().high_word = 0;
        inst().rebuild_word = -1;   // as the instance's creation leaves it
    }

    uint32_t ptr() const { return shape_.huge ? 8 : 4; }
    uint32_t part() const { return shape_.key_len - (shape_.dup ? ptr() : 0); }

    // Creates the index of the shape: its file number, or -1 when create
    // refuses the geometry (with the code in `refused`).
    int16_t create(const LoadShape& s, int16_t filno = kIdx, const char* name = "t.idx", int16_t* refused = nullptr)
    {
        shape_ = s;
        XCREblk x{};
        x.x8mode = s.huge ? 0x40u : (s.compressed || s.extended || s.member) ? 0x2u : 0x10000u;
        const int16_t kind = s.kind >= 0 ? s.kind : (s.dup ? 1 : 0);
        const int16_t flags = s.flags >= 0 ? s.flags : s.compressed ? 0xC : 0;
        int16_t rc = 0;
        if (s.member) {
            if (inst().fcb_table[kHost] == nullptr || inst().fcb_table[kHost]->status == kFcbFree) {
                XCREblk hx{};
                hx.x8mode = s.huge ? 0x40u : 0x2u;
                rc = CREATEDATFILX(kHost, path("host.dat").c_str(), 0, 0, 0x200, 0, nullptr, nullptr, &hx);
                EXPECT_EQ(rc, 0) << inst().uerr_cod;
            }
            filno = filno == kIdx ? kMember : filno;
            const std::string n = path("host.dat") + "!" + name;
            rc = CREATEIDXFILX(filno, n.c_str(), static_cast<int16_t>(s.key_len), flags, kind, 0, 0, 0, 0, nullptr,
                               nullptr, &x);
        } else {
            rc = CREATEIDXFILX(filno, path(name).c_str(), static_cast<int16_t>(s.key_len), flags, kind, 0, 4096, 0,
                               0, nullptr, nullptr, &x);
        }
        if (refused != nullptr) *refused = rc;
        if (rc != 0) return -1;
        inst().load_key_fill_percent = s.fill;
        FCB* f = inst().fcb_table[filno];
        if (!s.member) {
            EXPECT_EQ(f->nodesize, s.node);
        }
        return filno;
    }

    FCB* fcb(int16_t n) { return inst().fcb_table[n]; }

    // Ascending keys: the leading bytes a big-endian value with random gaps
    // (so that neighbours share leading bytes), a few bytes made from it,
    // then pad bytes. A duplicates index's values repeat, their positions
    // rising. Fewer than n when the key part cannot tell n values apart.
    std::vector<std::pair<Key, uint64_t>> make_keys(size_t n, uint32_t seed, uint64_t first_pos = 1)
    {
        std::mt19937 rng(seed);
        const uint32_t P = part();
        const uint32_t w = std::min<uint32_t>(P, 4);
        const uint64_t space = uint64_t{1} << (8 * w);
        const size_t values = shape_.dup ? std::max<size_t>(1, n / 4) : n;
        const uint64_t gap = std::max<uint64_t>(1, (space - 1) / std::max<size_t>(values, 1));
        std::vector<uint64_t> v;
        uint64_t x = rng() % gap;
        for (size_t i = 0; i < values && x < space; ++i) {
            v.push_back(x);
            x += 1 + rng() % gap;
        }
        std::vector<std::pair<Key, uint64_t>> out;
        uint64_t pos = first_pos;
        for (size_t i = 0; out.size() < n && i < v.size(); ++i) {
            Key k(P, ' ');
            for (uint32_t j = 0; j < w; ++j) k[j] = static_cast<uint8_t>(v[i] >> (8 * (w - 1 - j)));
            for (uint32_t j = w; j < std::min<uint32_t>(P, w + 3); ++j) k[j] = static_cast<uint8_t>('A' + (v[i] + j) % 26);
            const size_t copies = shape_.dup ? 1 + rng() % 7 : 1;
            for (size_t c = 0; c < copies && out.size() < n; ++c) out.push_back({k, pos++});
        }
        return out;
    }

    // The stored key of an entry (a duplicates index: the part and the
    // big-endian position).
    Key stored(const Key& k, uint64_t pos) const
    {
        Key s = k;
        if (shape_.dup) {
            for (int i = static_cast<int>(ptr()) - 1; i >= 0; --i) s.push_back(static_cast<uint8_t>(pos >> (8 * i)));
        }
        return s;
    }

    int16_t load(int16_t n, const Key& k, uint64_t pos, uint16_t mode)
    {
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        Key full = stored(k, pos);
        return loadkey(static_cast<uint16_t>(n), full.data(), static_cast<uint32_t>(pos), mode);
    }

    // Loads the keys (mode 0, then 1) and finishes: 0 or the first error.
    int16_t load_all(int16_t n, const std::vector<std::pair<Key, uint64_t>>& keys, size_t from = 0,
                     size_t to = SIZE_MAX)
    {
        to = std::min(to, keys.size());
        for (size_t i = from; i < to; ++i) {
            const int16_t rc = load(n, keys[i].first, keys[i].second, i == from ? kLoadFirst : kLoadNext);
            if (rc != 0) return rc;
        }
        return loadkey(static_cast<uint16_t>(n), nullptr, 0, kLoadFinish);
    }

    // Writes every dirty node and the header, and reads the physical file.
    std::string flush(int16_t n)
    {
        FCB* f = fcb(n);
        for (NodeBuffer* b = inst().node_buffer_chain; b != nullptr; b = b->next) {
            if (b->dirty == kNodeDirty) {
                EXPECT_EQ(wrtnod(b), 0);
            }
        }
        EXPECT_EQ(kvwritehdr(f), 0);
        // a member's nodes lie in its host's file
        FCB* host = shape_.member && f->host != nullptr ? f->host : fcb_physical(f);
        EXPECT_EQ(kvflushcache(host, 1), 0);
        std::string name = host->name;
        if (const size_t bang = name.find('!'); shape_.member && bang != std::string::npos) name.resize(bang);
        std::ifstream in(name, std::ios::binary | std::ios::ate);
        std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    treewalk::Where where(int16_t n)
    {
        FCB* f = fcb(n);
        treewalk::Where w;
        if (shape_.member) {
            w.header = hdr_position(f);
            w.unit = shape_.huge ? 22 : 18;
            w.member_id = hget32(f, hdroff::kMemberId);
        }
        return w;
    }

    treewalk::Result walk(int16_t n) { return treewalk::walk(flush(n), where(n)); }

    // The model's entries as the walker reports them (stored keys; a
    // duplicates leaf keeps no separate position).
    std::vector<std::pair<Key, uint64_t>> as_walked(const std::map<Key, uint64_t>& model) const
    {
        std::vector<std::pair<Key, uint64_t>> out;
        for (const auto& [k, p] : model) out.push_back({k, shape_.dup ? 0 : p});
        return out;
    }
    static std::vector<std::pair<Key, uint64_t>> keys_of(const treewalk::Result& r)
    {
        std::vector<std::pair<Key, uint64_t>> out;
        for (const auto& e : r.keys) out.push_back({e.key, e.pos});
        return out;
    }

    LoadShape shape_;
};
