// Variable-length data files: the header takes the first node, units follow
// from there; the space-management index lives in the file (empty at
// first). Optionally a record-position index (keys 'D' + position,
// duplicates) linked to the data file as the ISAM open links them. The
// ordinary paths run on files made by the create calls; the header codec
// still writes the files create cannot make (the 128-byte extended part,
// chosen units, units past 4 GB).
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/nodepool.h"
#include "files/open.h"
#include "files/varrec.h"
#include "record_fixture.h"
#include "support/index_builder.h"

class VarRecordTest : public RecordFileTest {
protected:
    static constexpr uint32_t kNode = 1024;

    idxbuild::Geometry space_geometry(const RecLayout& l) const
    {
        idxbuild::Geometry g;
        g.node_size = kNode;
        g.huge = l.huge();
        g.key_len = l.huge() ? 16 : 12;
        g.dup = true;
        return g;
    }

    // A variable-length data file of fixed length `fixed`, its units (given
    // as unit headers at positions from kNode on) written in a sparse file
    // whose logical end is `end` - 1.
    FCB* var_file(const RecLayout& l, uint16_t fixed, uint64_t end = kNode,
                  const std::vector<std::pair<uint64_t, reccodec::UnitHeader>>& units = {})
    {
        hdrcodec::Header h = idxbuild::index_header(space_geometry(l));
        h.format = l.format;
        h.xmode_bits = l.xmode_bits;
        h.xmode = l.xmode;
        h.features = l.features;
        h.file_type = 2;
        h.reclen = fixed;
        h.numrec = h.phyrec = end - 1;
        drop(1);
        drop(2);
        node_ = kNode;
        created_index_ = false;
        write_file(path("v.dat"), hdrcodec::file_image({{0, h}}, kNode, '\xFF'));
        std::filesystem::resize_file(path("v.dat"), end);
        for (const auto& [pos, u] : units) poke("v.dat", pos, reccodec::encode_unit(u, false, l.huge()));
        FCB* f = open_fcb(1, "v.dat", false);
        EXPECT_EQ(kvreadhdr(f, 2), 0);
        kvnodesize(f);
        EXPECT_EQ(kvkeybufs(f, static_cast<int16_t>(hget16(f, hdroff::kKeyLen))), 0);
        huge_ = l.huge();
        return f;
    }

    // A new variable-length data file of fixed length `fixed` made by
    // CREATEDATFILX as file number 1 (x8mode as create takes it).
    FCB* created_var(uint32_t x8mode, uint16_t fixed)
    {
        drop(2);
        FCB* f = created_data(x8mode, fixed, 0x4, "v.dat");
        if (f == nullptr) return nullptr;
        huge_ = hdr_is_huge(f);
        node_ = f->nodesize;
        created_index_ = true;
        return f;
    }

    // An empty record-position index as file number 2, linked: made by
    // CREATEIDXFILX beside a created data file, else handcrafted.
    FCB* position_index(FCB* data)
    {
        if (created_index_) {
            drop(2);
            std::filesystem::remove(path("p.idx"));
            XCREblk xc{};
            xc.x8mode = huge_ ? 0x40u : 0u;
            const std::string p = path("p.idx");
            const int16_t key_len = huge_ ? 9 : 5;
            const int16_t rc = CREATEIDXFILX(2, p.c_str(), key_len, 0, 1, 0, 4096, 0, 0, nullptr, nullptr, &xc);
            EXPECT_EQ(rc, 0) << inst().uerr_cod;
            if (rc != 0) return nullptr;
            created_.insert(2);
            FCB* x = inst().fcb_table[2];
            x->spacelink = data;
            data->spacelink = x;
            return x;
        }
        idxbuild::Geometry g;
        g.node_size = 1024;
        g.huge = huge_;
        g.key_len = huge_ ? 9 : 5;
        g.dup = true;
        hdrcodec::Header h = idxbuild::index_header(g);
        if (huge_) h.features |= 0x100;
        h.numrec = h.phyrec = 1023;
        write_file(path("p.idx"), hdrcodec::file_image({{0, h}}, 1024, '\0'));
        FCB* x = open_fcb(2, "p.idx", false);
        EXPECT_EQ(kvreadhdr(x, 1), 0);
        kvnodesize(x);
        EXPECT_EQ(kvkeybufs(x, static_cast<int16_t>(g.key_len)), 0);
        x->spacelink = data;
        data->spacelink = x;
        return x;
    }
    int16_t index_position(FCB* x, uint64_t pos, bool add)
    {
        uint8_t key[9];
        kvposkey(x->spacelink, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), key);
        set_cell(pos);
        return add ? iaddkey(2, key, static_cast<uint32_t>(pos), kAddIndexOnly)
                   : kvdelspckey(2, key, static_cast<uint32_t>(pos), kDelIndexOnly);
    }

    void poke(const std::string& name, uint64_t pos, const std::vector<uint8_t>& bytes)
    {
        std::fstream io(path(name), std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(static_cast<std::streamoff>(pos));
        io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Writes the cached pages, dirty nodes and the header.
    void sync_all(FCB* f)
    {
        for (NodeBuffer* b = inst().node_buffer_chain; b != nullptr; b = b->next) {
            if (b->filno == f->filno && b->dirty == kNodeDirty) {
                EXPECT_EQ(wrtnod(b), 0);
            }
        }
        sync(f);
    }

    // The units of the file read from disk, from the header's node to the
    // logical end; `tiled` tells whether they end exactly there.
    struct Unit {
        uint64_t pos;
        reccodec::UnitHeader h;
    };
    std::vector<Unit> units(FCB* f, bool* tiled)
    {
        sync_all(f);
        const uint64_t end = disk_header(f).numrec + 1;
        std::ifstream in(f->name, std::ios::binary);
        std::vector<Unit> out;
        uint64_t at = node_;
        *tiled = false;
        while (at < end) {
            uint8_t raw[10] = {};
            in.seekg(static_cast<std::streamoff>(at));
            in.read(reinterpret_cast<char*>(raw), 10);
            if (in.gcount() != 10) return out;
            const reccodec::UnitHeader h = reccodec::decode_unit(raw, false, huge_);
            const bool known = h.mark == reccodec::kActive || h.mark == reccodec::kFree ||
                               h.mark == reccodec::kNode || h.mark == reccodec::kResource;
            if (!known || h.space < 10) return out;
            out.push_back({at, h});
            at += h.space;
        }
        *tiled = at == end;
        return out;
    }

    // The space index's entries (space, position) walked in key order; a
    // key's position must equal the record position stored with it. The
    // key operations need the key images a create gives the file (an open
    // of a data file gives it none: FRSKEY then answers 48), and a walk
    // that ends on an error is no empty index.
    std::vector<std::pair<uint32_t, uint64_t>> listed(FCB* f)
    {
        std::vector<std::pair<uint32_t, uint64_t>> out;
        uint8_t key[16];
        for (uint32_t low = FRSKEY(1, key); low != 0 || cell() != 0; low = NXTKEY(1, key)) {
            const uint64_t pos = with_cell(low);
            const reccodec::SpaceKey k = reccodec::decode_space_key(key, huge_);
            EXPECT_EQ(k.pos, pos);
            EXPECT_EQ(k.member, 0u);
            out.emplace_back(k.space, k.pos);
            if (out.size() > 100000) break;
        }
        EXPECT_EQ(inst().uerr_cod, 0) << "the walk of the space index ended with an error";
        (void)f;
        return out;
    }

    uint64_t new_unit(uint32_t length)
    {
        const uint32_t low = NEWVARREC(1, length);
        return with_cell(low);
    }
    int16_t write_at(uint64_t pos, const std::vector<uint8_t>& rec)
    {
        set_cell(pos);
        return WRITEVARREC(1, static_cast<uint32_t>(pos), rec.data(), static_cast<uint32_t>(rec.size()));
    }
    int16_t free_at(uint64_t pos)
    {
        set_cell(pos);
        return FREEVARREC(1, static_cast<uint32_t>(pos));
    }
    int16_t read_at(uint64_t pos, std::vector<uint8_t>& out)
    {
        set_cell(pos);
        return READVARREC(1, static_cast<uint32_t>(pos), out.data(), static_cast<uint32_t>(out.size()));
    }
    uint64_t add(const std::vector<uint8_t>& rec)
    {
        const uint64_t pos = new_unit(static_cast<uint32_t>(rec.size()));
        if (pos == 0) return 0;
        return write_at(pos, rec) == 0 ? pos : 0;
    }

    bool huge_ = false;
    uint64_t node_ = kNode;         // where the units begin: after the header's node
    bool created_index_ = false;    // the position index is made by create too
};
