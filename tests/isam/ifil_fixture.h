// A golden file definition and its packed bytes, written out by hand, and
// conversions between the engine's IFIL and the independent codec's Def.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "support/ifil_codec.h"

namespace ifilfix {

inline const std::string kFirstField(70, 'f');   // stored as its first 63

inline std::vector<uint8_t> collate_table()
{
    std::vector<uint8_t> t(512);
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i * 7 + 1);
    return t;
}

// Two indexes, the second a further member of the first one's file; a
// collating table, a pad byte, a 70-character first field, a mirror name.
inline ifilcodec::Def golden_def()
{
    ifilcodec::Def d;
    d.data_name = "d:\\data\\cust|e:\\mirror\\cust";
    d.filno = 3;
    d.reclen = 128;
    d.dxtd = 4096;
    d.dmode = 4;
    d.ixtd = 8192;
    d.imode = 1;
    d.index_array = true;
    d.first = kFirstField.substr(0, 63);
    d.last = "last";
    d.open_filno = -1;
    ifilcodec::Index a;
    a.keylen = 12;
    a.keydup = 1;
    a.empty = 32;
    a.segs = {{0, 8, 2}, {8, 4, 1}};
    a.name = "byname";
    a.file = "d:\\data\\custidx|e:\\mirror\\custidx";
    a.collate = collate_table();
    a.pad = '#';
    ifilcodec::Index b;
    b.keylen = 4;
    b.segs = {{12, 4, 0}};
    d.indexes = {a, b};
    d.data_ext = ".dat";
    d.index_ext = ".idx";
    return d;
}

inline void append(std::vector<uint8_t>& v, const std::string& text, size_t width = 0)
{
    v.insert(v.end(), text.begin(), text.end());
    v.insert(v.end(), width == 0 ? 1 : width - text.size(), 0);
}

// The golden definition's image, byte by byte.
inline std::vector<uint8_t> golden_bytes()
{
    std::vector<uint8_t> b = {
        1, 0, 0, 0,  3, 0,  128, 0,  0x00, 0x10,  4, 0,  2, 0,  0x00, 0x20,  1, 0,  0, 0,
        1, 0, 0, 0,  1, 0, 0, 0,  1, 0, 0, 0,  0xFF, 0xFF,  0, 0,
        // the first index: key 12, duplicates, empty character 32, 2 segments,
        // everything present
        12, 0, 0, 0, 1, 0, 0, 0, 32, 0, 2, 0,  1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
        // the member: key 4, 1 segment, only the segments present
        4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,  1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // segments
        0, 0, 8, 0, 2, 0,  8, 0, 4, 0, 1, 0,  12, 0, 4, 0, 0, 0,
    };
    append(b, "d:\\data\\cust|e:\\mirror\\cust");
    append(b, kFirstField.substr(0, 63), 64);
    append(b, "last", 64);
    append(b, "byname");
    append(b, "d:\\data\\custidx|e:\\mirror\\custidx");
    const std::vector<uint8_t> t = collate_table();
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), {'#', 0, 0, 0});
    append(b, ".dat", 8);
    append(b, ".idx", 8);
    return b;
}

// An engine IFIL over storage of its own, built from a codec Def.
struct Built {
    IFIL ifil{};
    std::deque<std::string> texts;
    std::vector<IIDX> idx;
    std::deque<std::vector<ISEG>> segs;
    std::deque<std::vector<uint8_t>> tables;
    std::deque<uint8_t> pads;
    char* text(const std::optional<std::string>& s)
    {
        if (!s) return nullptr;
        texts.push_back(*s);
        return texts.back().data();
    }
    explicit Built(const ifilcodec::Def& d)
    {
        ifil.pfilnam = text(d.data_name);
        ifil.dfilno = d.filno;
        ifil.dreclen = d.reclen;
        ifil.dxtdsiz = d.dxtd;
        ifil.dfilmod = d.dmode;
        ifil.dnumidx = static_cast<int16_t>(d.indexes.size());
        ifil.ixtdsiz = d.ixtd;
        ifil.ifilmod = d.imode;
        ifil.rfstfld = text(d.first);
        ifil.tlstfld = text(d.last);
        ifil.tfilno = d.open_filno;
        for (const ifilcodec::Index& x : d.indexes) {
            IIDX e{};
            e.ikeylen = x.keylen;
            e.ikeytyp = x.keytype;
            e.ikeydup = x.keydup;
            e.inulkey = x.nullkey;
            e.iempchr = x.empty;
            e.inumseg = static_cast<int16_t>(x.segs.size());
            segs.emplace_back();
            for (const auto& s : x.segs) segs.back().push_back(ISEG{s.offset, s.length, s.mode});
            segs.back().reserve(1);
            e.isegarr = segs.back().data();
            e.ridxnam = text(x.name);
            e.aidxnam = text(x.file);
            if (x.collate) {
                tables.push_back(*x.collate);
                e.ialtcol = tables.back().data();
            }
            if (x.pad) {
                pads.push_back(*x.pad);
                e.ipadchr = &pads.back();
            }
            idx.push_back(e);
        }
        ifil.iidxarr = d.index_array || !idx.empty() ? idx.data() : nullptr;
    }
    Built(const Built&) = delete;
};

inline std::optional<std::string> text_of(const char* s)
{
    if (s == nullptr) return std::nullopt;
    return std::string(s);
}

// The codec's view of an engine IFIL (with the extensions given apart).
inline ifilcodec::Def to_def(const IFIL& f, const std::string& data_ext, const std::string& index_ext)
{
    ifilcodec::Def d;
    d.data_name = f.pfilnam != nullptr ? f.pfilnam : "";
    d.filno = f.dfilno;
    d.reclen = f.dreclen;
    d.dxtd = f.dxtdsiz;
    d.dmode = f.dfilmod;
    d.ixtd = f.ixtdsiz;
    d.imode = f.ifilmod;
    d.index_array = f.iidxarr != nullptr;
    d.first = text_of(f.rfstfld);
    d.last = text_of(f.tlstfld);
    d.open_filno = f.tfilno;
    for (int i = 0; i < f.dnumidx && f.iidxarr != nullptr; ++i) {
        const IIDX& e = f.iidxarr[i];
        ifilcodec::Index x;
        x.keylen = e.ikeylen;
        x.keytype = e.ikeytyp;
        x.keydup = e.ikeydup;
        x.nullkey = e.inulkey;
        x.empty = e.iempchr;
        for (int s = 0; s < e.inumseg; ++s)
            x.segs.push_back({e.isegarr[s].soffset, e.isegarr[s].slength, e.isegarr[s].segmode});
        x.name = text_of(e.ridxnam);
        x.file = text_of(e.aidxnam);
        if (e.ialtcol != nullptr) x.collate.emplace(e.ialtcol, e.ialtcol + 512);
        if (e.ipadchr != nullptr) x.pad = *e.ipadchr;
        d.indexes.push_back(x);
    }
    d.data_ext = data_ext;
    d.index_ext = index_ext;
    return d;
}

}  // namespace ifilfix
