// Index files made by the create calls for the key-statistics tests, with a
// model of the entries that counts distinct key parts and prefixes itself.
// The counters are read from the raw header words (total at extended 152,
// ns at 164, prefix lengths at 184, counts at 200 / 216), not through the
// engine's accessors.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/create.h"
#include "files/header.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/keystats.h"
#include "files/open.h"
#include "files_fixture.h"

using Part = std::vector<uint8_t>;

// The entries of an index: key part -> record positions.
struct DistinctModel {
    std::map<Part, std::set<uint32_t>> entries;

    uint64_t size() const
    {
        uint64_t n = 0;
        for (const auto& [p, s] : entries) n += s.size();
        return n;
    }
    uint64_t distinct() const { return entries.size(); }
    uint64_t prefixes(uint32_t len) const
    {
        std::set<Part> seen;
        for (const auto& [p, s] : entries) seen.insert(Part(p.begin(), p.begin() + len));
        return seen.size();
    }
};

class KeyStatsTest : public FilesTest {
protected:
    static constexpr int16_t kIdx = 1;

    void SetUp() override
    {
        FilesGeometry g;
        g.index_buffers = 6;
        start(g);
        inst().sector_factor = 16;   // pages (and nodes) of 2048 bytes
    }

    // A new index of one member: key part `part` bytes (a duplicates kind
    // adds the 4-byte record position), the key kind and key flags given.
    FCB* create(int16_t kind, uint32_t part, int16_t key_flags = 0, const char* name = "s.idx")
    {
        const bool dup = kind == 1 || kind == 3 || kind == 5;
        const auto keylen = static_cast<int16_t>(part + (dup ? 4 : 0));
        const int16_t rc = CREATEIDXFILX(kIdx, path(name).c_str(), keylen, key_flags, kind, 0, 0, 0, 0, nullptr,
                                         nullptr, nullptr);
        EXPECT_EQ(rc, 0) << inst().uerr_cod;
        part_ = part;
        dup_ = dup;
        return rc == 0 ? inst().fcb_table[kIdx] : nullptr;
    }

    // Prefix statistics of the given lengths (segments 1, 2, ...), as a
    // recount from the index definition leaves them, all counts 0.
    static void set_prefixes(FCB* f, const std::vector<uint32_t>& lengths)
    {
        xset32(f, 164, static_cast<uint32_t>(lengths.size()));
        for (size_t i = 0; i < lengths.size(); ++i) {
            xset32(f, 168 + 4 * static_cast<int>(i), static_cast<uint32_t>(i + 1));
            xset32(f, 184 + 4 * static_cast<int>(i), lengths[i]);
            xset32(f, 200 + 4 * static_cast<int>(i), 0);
            xset32(f, 216 + 4 * static_cast<int>(i), 0);
        }
    }

    static uint64_t raw_total(const FCB* f) { return (uint64_t{xget32(f, 156)} << 32) | xget32(f, 152); }
    static uint64_t raw_prefix(const FCB* f, int i)
    {
        return (uint64_t{xget32(f, 216 + 4 * i)} << 32) | xget32(f, 200 + 4 * i);
    }
    static int32_t raw_ns(const FCB* f) { return static_cast<int32_t>(xget32(f, 164)); }
    static uint32_t raw_length(const FCB* f, int i) { return xget32(f, 184 + 4 * i); }

    int16_t add(const Part& p, uint32_t pos)
    {
        inst().high_word = 0;
        const int16_t rc = ADDKEYPOS(kIdx, p.data(), pos, 0);
        if (rc == 0) model_.entries[p].insert(pos);
        return rc;
    }

    int16_t del(const Part& p, uint32_t pos)
    {
        inst().high_word = 0;
        const int16_t rc = DELKEYPOS(kIdx, full_key(p, pos).data(), pos);
        if (rc == 0) {
            auto it = model_.entries.find(p);
            it->second.erase(pos);
            if (it->second.empty()) model_.entries.erase(it);
        }
        return rc;
    }

    // The stored key: the part, and a duplicates index's big-endian position.
    Part full_key(const Part& p, uint32_t pos) const
    {
        Part k = p;
        if (dup_) {
            for (int i = 3; i >= 0; --i) k.push_back(static_cast<uint8_t>(pos >> (8 * i)));
        }
        return k;
    }

    // A key part from a small alphabet per byte group, so that parts share
    // prefixes of every length: bytes 0-1 of 3 letters, 2-3 of 3, the rest
    // of 2.
    Part random_part(std::mt19937& rng) const
    {
        Part p(part_);
        for (uint32_t i = 0; i < part_; ++i) {
            const uint32_t letters = i < 4 ? 3 : 2;
            p[i] = static_cast<uint8_t>('a' + rng() % letters);
        }
        return p;
    }

    // One random existing entry of the model.
    std::pair<Part, uint32_t> pick(std::mt19937& rng) const
    {
        auto it = model_.entries.begin();
        std::advance(it, rng() % model_.entries.size());
        auto jt = it->second.begin();
        std::advance(jt, rng() % it->second.size());
        return {it->first, *jt};
    }

    DistinctModel model_;
    uint32_t part_ = 0;
    bool dup_ = false;
};
