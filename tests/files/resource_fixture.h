// Files with resources for the resource tests: fixed- and variable-length
// data files and index files in both header forms (22-byte resource
// headers, and 30-byte ones with 8-byte offsets), opened under one file
// number, their chains read back from disk by the independent decoder.
// The standard forms are made by the create calls (their chain is the
// anchor alone); the long forms are written by the header codec and have
// resources enabled by the test, since a created file with 8-byte offsets
// already carries the engine's definition block (and a data file its DAR
// anchor), and the chain tests need a chain they fill from the anchor on.
// A file without resources is always handcrafted: create never makes one.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/pagecache.h"
#include "files/resources.h"
#include "open_fixture.h"
#include "support/index_builder.h"
#include "support/resource_decoder.h"

namespace resfix {

using hdrcodec::Header;

enum class Kind { Fixed, Index, Var };

struct Layout {
    const char* name;
    Kind kind;
    bool huge;            // 8-byte offsets: 30-byte resource headers
    uint64_t base = 0;    // the logical end starts this far in (4 GB and more)
    bool created = false; // made by create (resources enabled there)
};

inline std::string layout_name(const ::testing::TestParamInfo<Layout>& info)
{
    return info.param.name;
}

inline const std::vector<Layout>& layouts()
{
    static const std::vector<Layout> all = {
        {"CreatedFixed", Kind::Fixed, false, 0, true},
        {"FixedLong", Kind::Fixed, true},
        {"CreatedIndex", Kind::Index, false, 0, true},
        {"IndexLong", Kind::Index, true},
        {"CreatedVar", Kind::Var, false, 0, true},
        {"VarLong", Kind::Var, true},
    };
    return all;
}

inline Header huge(Header h)
{
    h.format = 0xA1;
    h.xmode_bits |= 0x42;
    h.xmode |= 0x20000042;
    h.features |= 0x100;
    return h;
}

// A resource image: type, number, name, then `data` bytes of `fill`.
inline std::vector<uint8_t> record(uint32_t type, uint32_t number, const std::string& name = "",
                                   size_t data = 8, uint8_t fill = 0x5C)
{
    std::vector<uint8_t> r(8 + name.size() + 1 + data, fill);
    std::memcpy(r.data(), &type, 4);
    std::memcpy(r.data() + 4, &number, 4);
    std::memcpy(r.data() + 8, name.c_str(), name.size() + 1);
    return r;
}

inline uint32_t word(const std::vector<uint8_t>& r, size_t at)
{
    uint32_t v;
    std::memcpy(&v, r.data() + at, 4);
    return v;
}

class ResourceTest : public openfix::OpenTest, public ::testing::WithParamInterface<Layout> {
protected:
    static constexpr int16_t kNo = openfix::kNo;

    // Makes (or writes) and opens the file of the layout (exclusive);
    // enables resources in a handcrafted file unless asked not to. Without
    // resources the file is handcrafted whatever the layout.
    FCB* open_layout(const Layout& l, bool enable = true, uint16_t mode = 0)
    {
        layout_ = l;
        if (l.created && enable) return open_created(l, mode);
        layout_.created = false;
        Header h = l.kind == Kind::Index ? openfix::index_header() : openfix::data_header();
        size_t size = 4096;
        if (l.kind == Kind::Fixed) {
            h.numrec = h.phyrec = 1023;
            size = 1024;
        } else if (l.kind == Kind::Var) {
            // the header takes the first node; the space-management index
            // (duplicates, 12- or 16-byte keys) lives in the file, empty
            idxbuild::Geometry g;
            g.node_size = 1024;
            g.huge = l.huge;
            g.key_len = l.huge ? 16 : 12;
            g.dup = true;
            h = idxbuild::index_header(g);
            h.file_type = 2;
            h.reclen = 8;
            h.numrec = h.phyrec = 1023;
            size = 1024;
        }
        if (l.huge) h = huge(h);
        if (l.base != 0) h.numrec = h.phyrec = l.base + size - 1;
        name_ = write(l.kind == Kind::Index ? "t.idx" : "t.dat", {{0, h}}, size, '\xFF');
        const int16_t rc = OPENFILE(kNo, name_.c_str(), mode);
        EXPECT_EQ(rc, 0);
        if (rc != 0) return nullptr;
        if (enable) {
            EXPECT_EQ(kvEnableResources(kNo), 0);
        }
        return fcb(kNo);
    }

    // A file of the layout made by the create calls (standard header,
    // 64-byte records, 2048-byte nodes), closed and opened again.
    FCB* open_created(const Layout& l, uint16_t mode)
    {
        name_ = path(l.kind == Kind::Index ? "t.idx" : "t.dat");
        std::filesystem::remove(name_);
        inst().sector_factor = 16;   // pages of 2048 bytes
        XCREblk x{};
        x.x8mode = 0x10000u;
        const int16_t made =
            l.kind == Kind::Index
                ? CREATEIDXFILX(kNo, name_.c_str(), 8, 0, 0, 0, 4096, 0, 0, nullptr, nullptr, &x)
                : CREATEDATFILX(kNo, name_.c_str(), 64, 4096, l.kind == Kind::Var ? 0x4 : 0, 0, nullptr, nullptr, &x);
        EXPECT_EQ(made, 0) << inst().uerr_cod;
        if (made != 0) return nullptr;
        EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
        const int16_t rc = OPENFILE(kNo, name_.c_str(), mode);
        EXPECT_EQ(rc, 0);
        return rc == 0 ? fcb(kNo) : nullptr;
    }

    // Where the anchor of the fresh chain sits: at the logical end of the
    // file when resources were enabled (handcrafted), right after the
    // header of a created file (its first record or node).
    uint64_t first_anchor() const
    {
        if (layout_.kind == Kind::Index) return 2048;
        if (layout_.created) return layout_.kind == Kind::Fixed ? 128 : 2048;
        return 1024;
    }

    bool long_form() const { return layout_.huge; }
    uint32_t hsize() const { return layout_.huge ? 30 : 22; }
    // The allocation unit: record length, node size, or none (1) in a
    // variable-length file.
    uint32_t unit() const { return layout_.kind == Kind::Index ? 2048 : layout_.kind == Kind::Fixed ? 64 : 1; }
    // A length that certainly outgrows a small resource's space.
    uint32_t step() const { return std::max<uint32_t>(unit(), 64); }

    uint64_t anchor() { return hget64(fcb(kNo), hdroff::kResAnchor); }

    // Everything cached reaches the disk; the chain is decoded from there.
    resdec::Chain chain()
    {
        EXPECT_EQ(kvflushcache(fcb(kNo), 1), 0);
        return resdec::check_chain(resdec::file_reader(name_), anchor(), long_form());
    }

    // The chain's (type, number) pairs after the anchor; the chain must be sound.
    std::vector<std::pair<uint32_t, uint32_t>> keys()
    {
        const resdec::Chain c = chain();
        EXPECT_TRUE(c.ok) << c.error;
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (size_t i = 1; i < c.resources.size(); ++i) out.emplace_back(c.resources[i].type, c.resources[i].number);
        return out;
    }

    // A variable-length file: its units (each a u16 mark and u32 space
    // length) tile it from the first node to the logical end.
    bool tiled()
    {
        EXPECT_EQ(kvflushcache(fcb(kNo), 1), 0);
        const resdec::Reader read = resdec::file_reader(name_);
        const uint64_t end = hget64(fcb(kNo), hdroff::kNumrec) + 1;
        uint64_t pos = fcb(kNo)->nodesize;   // after the header's node
        while (pos < end) {
            uint8_t b[6];
            if (!read(pos, b, 6)) return false;
            const uint32_t space = b[2] | b[3] << 8 | b[4] << 16 | static_cast<uint32_t>(b[5]) << 24;
            const uint16_t mark = static_cast<uint16_t>(b[0] | b[1] << 8);
            if (space == 0 || (mark != 0xFAFA && mark != 0xFDFD && mark != 0xFEFE && mark != 0xFBBF)) return false;
            pos += space;
        }
        return pos == end;
    }

    const resdec::Resource* find(const resdec::Chain& c, uint32_t type, uint32_t number)
    {
        for (const auto& r : c.resources) {
            if (r.type == type && r.number == number) return &r;
        }
        return nullptr;
    }

    int16_t add(std::vector<uint8_t>& r) { return kvAddResource(kNo, r.data(), static_cast<uint32_t>(r.size())); }
    int16_t update(std::vector<uint8_t>& r)
    {
        return kvUpdateResource(kNo, r.data(), static_cast<uint32_t>(r.size()));
    }

    // kvGetResource by (type, number) with the position's both words.
    uint64_t get(uint32_t type, uint32_t number, void* buffer, uint32_t size, uint32_t mode = kResExact)
    {
        uint8_t key[8];
        std::memcpy(key, &type, 4);
        std::memcpy(key + 4, &number, 4);
        const uint32_t low = kvGetResource(kNo, key, buffer, size, mode);
        const uint64_t pos = static_cast<uint64_t>(inst().high_word) << 32 | low;
        inst().high_word = 0;
        return pos;
    }

    Layout layout_{};
    std::string name_;
};

}  // namespace resfix
