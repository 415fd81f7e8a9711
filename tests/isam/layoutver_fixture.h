// A variable-length data file that keeps record layout versions, with one
// unique index on its first field, and what the layout-version tests read
// of it: its stored records (version word first), "QZ!FLXR" decoded by the
// independent codec, the definition blocks and the key maps.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "crypto/cmprec.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/header.h"
#include "files/resources.h"
#include "files/varrec.h"
#include "files/xcreblk.h"
#include "ifilset_fixture.h"
#include "isam/layoutver.h"
#include "support/flxr_codec.h"

namespace lvfix {

using setfix::inst;
using Bytes = std::vector<uint8_t>;

struct FieldDef {
    std::string name;
    uint16_t type;
    uint16_t length;
};

// A change entry the test owns.
struct Change {
    uint32_t flags;
    std::string name;
    uint16_t type;
    uint16_t length;
    Bytes value;
    std::string new_name;
    uint16_t new_type = 0;
    uint16_t new_length = 0;
};

// A loaded map built from Change entries; it owns the storage.
class MapOf {
public:
    explicit MapOf(std::vector<Change> c, uint32_t old_fixed = 0, uint32_t new_fixed = 0) : changes_(std::move(c))
    {
        for (const Change& c2 : changes_) {
            LayoutFieldChange e{};
            e.flags = c2.flags;
            e.name = c2.name.c_str();
            e.type = c2.type;
            e.length = c2.length;
            e.value = c2.value.empty() ? nullptr : c2.value.data();
            e.value_length = static_cast<uint16_t>(c2.value.size());
            e.new_name = (c2.flags & kFlxNewName) ? c2.new_name.c_str() : nullptr;
            e.new_type = c2.new_type;
            e.new_length = c2.new_length;
            entries_.push_back(e);
        }
        map.tag = 1;
        map.field_count = static_cast<uint32_t>(entries_.size());
        map.old_fixed = old_fixed;
        map.new_fixed = new_fixed;
        map.fields = entries_.data();
    }
    RecordLayoutVersion map{};

private:
    std::vector<Change> changes_;
    std::vector<LayoutFieldChange> entries_;
};

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes cat_zeros(Bytes b, size_t n)
{
    b.resize(b.size() + n, 0);
    return b;
}

// The two fields most cases start from, and a record image of them: a
// 4-byte id, then a length-prefixed name, in 16 bytes.
inline const FieldDef kId{"id", KV_INT4, 4};
inline const FieldDef kName{"name", KV_FPSTRING, 12};

inline Bytes image(uint32_t id, const std::string& name)
{
    Bytes b(16, 0);
    wr32(b.data(), id);
    b[4] = static_cast<uint8_t>(name.size());
    std::memcpy(b.data() + 5, name.data(), name.size());
    return b;
}

inline Change keep(const FieldDef& f) { return {kFlxKeep, f.name, f.type, f.length, {}, {}}; }
inline Change drop(const FieldDef& f) { return {kFlxDrop, f.name, f.type, f.length, {}, {}}; }
inline Change add(const FieldDef& f, Bytes value = {}) { return {kFlxAdd, f.name, f.type, f.length, value, {}}; }

class LayoutVerTest : public setfix::IsamSetTest {
protected:
    static constexpr int16_t kDat = 3;
    static constexpr int16_t kIdx = 4;

    // Creates the set, stores the layout and fields, returns the data FCB.
    FCB* make(const std::vector<FieldDef>& fields, bool indexed = true, uint32_t callopts = kXcOptLayouts,
              std::vector<ifilbuild::Seg> segs = {{0, 4, 12}})
    {
        fields_ = fields;
        ifilbuild::Set s;
        s.data = path("lv");
        s.reclen = fixed_length(fields);
        s.filno = kDat;
        s.dmode = 0x4;
        if (indexed) s.indexes.push_back(ifilbuild::index(segs, 0));
        built_ = std::make_unique<ifilbuild::Built>(s);
        int16_t error = 0;
        XCREblk* blocks = kvxcreprep(indexed ? 2 : 1, nullptr, &error);
        EXPECT_NE(blocks, nullptr);
        blocks[0].callopts |= callopts;
        const int16_t rc = kvCreateIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks);
        kvxcrefree(blocks, nullptr);
        EXPECT_EQ(rc, 0) << inst().isamerr_cod;
        put_fields(fields);
        return data();
    }
    void put_fields(const std::vector<FieldDef>& fields)
    {
        std::vector<DODA> doda(fields.size());
        std::memset(doda.data(), 0, doda.size() * sizeof(DODA));
        for (size_t i = 0; i < fields.size(); ++i) {
            doda[i].fsymb = const_cast<char*>(fields[i].name.c_str());
            doda[i].ftype = fields[i].type;
            doda[i].flen = fields[i].length;
        }
        EXPECT_EQ(kvPutDoda(kDat, doda.data(), static_cast<int32_t>(doda.size())), 0) << inst().uerr_cod;
    }
    static uint16_t fixed_length(const std::vector<FieldDef>& fields)
    {
        uint32_t at = 0;
        for (const FieldDef& f : fields) {
            if (f.type == 146 || f.type == 154 || f.type == 162 || f.type == 170) break;
            at += kvfldpad(8, f.type, at) + f.length;
        }
        return static_cast<uint16_t>(at);
    }
    FCB* data() const { return inst().fcb_table[kDat]; }

    // Writes a record as the ISAM layer stores it: the version word, then
    // the image. Returns its position.
    uint64_t write_record(const Bytes& image, uint32_t version)
    {
        Bytes stored(4 + image.size());
        wr32(stored.data(), version);
        std::memcpy(stored.data() + 4, image.data(), image.size());
        inst().high_word = 0;
        const uint32_t low = NEWVARREC(kDat, static_cast<uint32_t>(stored.size()));
        const uint64_t pos = (uint64_t{inst().high_word} << 32) | low;
        EXPECT_NE(pos, 0u) << inst().uerr_cod;
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        EXPECT_EQ(WRITEVARREC(kDat, low, stored.data(), static_cast<uint32_t>(stored.size())), 0) << inst().uerr_cod;
        return pos;
    }
    // The same for a compressed file: version word, then the stored image
    // of the compression layer (length word, bytes).
    uint64_t write_compressed(const Bytes& image, uint32_t version, bool* packed)
    {
        Bytes stored(8 + image.size());
        wr32(stored.data(), version);
        uint32_t n = 0;
        EXPECT_EQ(kvCompressRecord(data(), image.data(), static_cast<uint32_t>(image.size()), stored.data() + 4,
                                   static_cast<uint32_t>(stored.size() - 4), &n),
                  0);
        *packed = rd32(stored.data() + 4) != 0;
        inst().high_word = 0;
        const uint32_t low = NEWVARREC(kDat, n + 4);
        EXPECT_NE(low, 0u) << inst().uerr_cod;
        inst().opflags2 |= 0x8u;
        inst().high_word = 0;
        EXPECT_EQ(WRITEVARREC(kDat, low, stored.data(), n + 4), 0) << inst().uerr_cod;
        inst().opflags2 &= ~0x8u;
        return low;
    }
    // Reads a record whole in the current layout: 0 and the bytes, or the
    // code.
    int16_t read_record(uint64_t pos, Bytes* out, uint32_t room = 4096)
    {
        out->assign(room, 0xEE);
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        uint32_t length = 0;
        const int16_t rc = kvvarread(kDat, static_cast<uint32_t>(pos), out->data(), room, 1, &length);
        if (rc == 0) out->resize(length);
        return rc;
    }
    uint32_t record_length(uint64_t pos)
    {
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        return VARRECLEN(kDat, static_cast<uint32_t>(pos));
    }

    Bytes resource() const
    {
        uint8_t key[8] = {};
        key[4] = 17;
        Bytes out(65536);
        const uint32_t found = kvGetResource(kDat, key, out.data(), static_cast<uint32_t>(out.size()), kResExact);
        inst().high_word = 0;
        if (found == 0 && inst().uerr_cod != 0) return {};
        uint8_t head[kResHeadBytes];
        kvGetResource(kDat, key, head, sizeof head, kResExact | kResHeadOnly);
        inst().high_word = 0;
        out.resize(rd32(head + 8));
        return out;
    }
    flxrcodec::Resource decoded() const
    {
        const auto r = flxrcodec::decode(resource());
        EXPECT_TRUE(r.has_value());
        return r.value_or(flxrcodec::Resource{});
    }
    void put_resource(const Bytes& bytes)
    {
        Bytes copy = bytes;
        const uint32_t saved = inst().optflags;
        inst().optflags |= 0x20000u;
        EXPECT_EQ(kvUpdateResource(kDat, copy.data(), static_cast<uint32_t>(copy.size())), 0);
        inst().optflags = saved;
    }
    Bytes block(int32_t b) const
    {
        uint32_t n = 0;
        uint8_t* p = kvReadSystemResource(kDat, &n, b, 0);
        if (p == nullptr) return {};
        Bytes out(p, p + n);
        kvFree(p);
        return out;
    }
    // Everything a refused alteration must leave as it was.
    struct State {
        Bytes b0, b1, b2, flxr, hdr, xhdr;
        std::vector<int16_t> keymap;
        bool operator==(const State&) const = default;
    };
    State state() const
    {
        State s{block(0), block(1), block(2), resource(), {}, {}, {}};
        const FCB* f = data();
        s.hdr.assign(f->hdr, f->hdr + kHdrBytes);
        s.xhdr.assign(f->xhdr, f->xhdr + kXhdrBytes);
        for (int j = 0; j < kMaxKeySegs; ++j) s.keymap.push_back(inst().key_segs[kIdx][j].offset);
        return s;
    }

    std::vector<FieldDef> fields_;
    std::unique_ptr<ifilbuild::Built> built_;
};

}  // namespace lvfix
