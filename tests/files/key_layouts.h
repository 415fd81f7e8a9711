// The index layouts the key model tests run over, and the random keys and
// positions they add: keys of a small alphabet padded at the end, so that
// neighbours share prefixes and pads (what compression works on); in a
// duplicates index the key ends with its position, big-endian.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "keysearch_fixture.h"
#include "support/index_builder.h"

namespace keylayouts {

struct Layout {
    const char* name;
    uint16_t key_len;
    bool dup;
    bool huge;
    uint8_t key_flags;
    uint32_t node_size;
    uint32_t unit;
};

// Plain and compressed keys, unique and duplicates indexes, 4- and 8-byte
// positions, long keys in 2-byte units, nodes from the smallest the
// geometry accepts to 8 KB.
inline constexpr Layout kLayouts[] = {
    {"plain", 8, false, false, 0, 512, 1},
    {"smallest", 40, false, false, 0, 160, 1},     // three entries a node
    {"plain8", 12, false, true, 0, 512, 1},
    {"dup", 10, true, false, 0, 512, 1},
    {"dup8", 14, true, true, 0, 1024, 1},
    {"leading", 12, false, false, 0x4, 512, 1},
    {"trailing", 12, false, false, 0x8, 512, 1},
    {"trail100", 100, false, false, 0x8, 512, 1},    // entries of 6 to 105 bytes, four a node
    {"both", 16, false, true, 0xC, 512, 1},
    {"dupboth", 16, true, false, 0xC, 1024, 1},
    {"dupboth8", 20, true, true, 0xC, 1024, 1},
    {"longunits", 300, false, false, 0xC, 2048, 2},   // one count byte spans 2 key bytes
    {"big", 64, false, false, 0xC, 8192, 1},
    // long keys: a count byte covers at most 255 bytes in 1-byte units, and
    // the longest keys take whole units of 4 or 5 bytes
    {"lead300", 300, true, false, 0x4, 2048, 1},
    {"trail500", 500, false, false, 0x8, 4096, 1},
    {"smallest1024", 1024, false, false, 0, 3200, 1},   // three entries a node
    {"both1024", 1024, false, false, 0xC, 8192, 5},
    {"dupboth1024", 1024, true, true, 0xC, 8192, 4},
};

// Whether the ordinary paths of a layout run on an index made by create:
// not where the node size is no page size, nor for keys past 255 bytes
// counted in 1-byte units (create counts them in larger units).
inline bool created_layout(const Layout& l)
{
    for (const char* n : {"smallest", "smallest1024", "lead300", "trail500"})
        if (std::strcmp(n, l.name) == 0) return false;
    return true;
}

// The layouts but those named.
inline std::vector<Layout> layouts_except(std::initializer_list<const char*> names)
{
    std::vector<Layout> out;
    for (const Layout& l : kLayouts) {
        bool left_out = false;
        for (const char* n : names) left_out = left_out || std::strcmp(n, l.name) == 0;
        if (!left_out) out.push_back(l);
    }
    return out;
}

inline idxbuild::Geometry geometry(const Layout& l)
{
    idxbuild::Geometry g;
    g.key_len = l.key_len;
    g.dup = l.dup;
    g.huge = l.huge;
    g.key_flags = l.key_flags;
    g.node_size = l.node_size;
    g.unit = l.unit;
    return g;
}

// A key value of 1 to all of the value bytes, the rest pad (or, in one key
// of eight, zero bytes). The value bytes come from a small alphabet that
// holds the pad byte and zero as well, below and above which the letters
// sort: neighbours then differ just where one of them has its pad begin
// (the places leading and trailing compression meet).
inline Key make_value(const idxbuild::Geometry& g, std::mt19937& rng)
{
    const uint32_t part = g.key_len - (g.dup ? g.ptr() : 0);
    Key k(g.key_len, g.pad);
    const uint32_t len = 1 + rng() % part;
    // long keys: half of them start with a run shared by many, longer than
    // one count byte spans
    const uint32_t run = part > 255 && rng() % 2 ? std::min(len, part - 20) : 0;
    static const uint8_t alphabet[] = {'A', 'B', 'C', 'D', 'A', 'B', 0x00, ' '};
    for (uint32_t i = 0; i < len; ++i) k[i] = i < run ? 'A' : alphabet[rng() % 8];
    if (k[0] == 0x00) k[0] = 'A';   // no key of zero bytes alone: the lowest high key a leaf may carry
    if (rng() % 8 == 0) std::fill(k.begin() + len, k.begin() + part, 0x00);
    return k;
}

// A record position, with a high word where positions take 8 bytes.
inline uint64_t make_position(const idxbuild::Geometry& g, std::mt19937& rng)
{
    uint64_t p = 1 + rng() % 0x7FFFFFFFu;
    if (g.huge) p |= static_cast<uint64_t>(rng() % 3) << 32;
    return p;
}

// The full key of a value at a position (a unique index: the value).
inline Key with_tail(const idxbuild::Geometry& g, Key k, uint64_t p)
{
    if (!g.dup) return k;
    for (uint32_t i = 0; i < g.ptr(); ++i) k[g.key_len - 1 - i] = static_cast<uint8_t>(p >> (8 * i));
    return k;
}

}  // namespace keylayouts
