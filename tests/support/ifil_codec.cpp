#include "support/ifil_codec.h"

#include <cstring>
#include <initializer_list>

namespace ifilcodec {

namespace {

struct Writer {
    std::vector<uint8_t> out;
    void u8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
    void u16(int32_t v)
    {
        u8(static_cast<uint32_t>(v) & 0xFF);
        u8((static_cast<uint32_t>(v) >> 8) & 0xFF);
    }
    void u32(uint32_t v)
    {
        u16(static_cast<int32_t>(v & 0xFFFF));
        u16(static_cast<int32_t>(v >> 16));
    }
    void text(const std::string& s)
    {
        out.insert(out.end(), s.begin(), s.end());
        u8(0);
    }
    void field(const std::optional<std::string>& s, size_t width)
    {
        std::string t = s.value_or("").substr(0, width - 1);
        t.resize(width, '\0');
        out.insert(out.end(), t.begin(), t.end());
    }
};

struct Reader {
    const std::vector<uint8_t>& in;
    size_t at = 0;
    bool ok = true;
    bool need(size_t n)
    {
        if (!ok || in.size() - at < n || at > in.size()) ok = false;
        return ok;
    }
    uint32_t u8()
    {
        if (!need(1)) return 0;
        return in[at++];
    }
    uint16_t u16()
    {
        const uint32_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    std::string text()
    {
        std::string s;
        for (;;) {
            if (!need(1)) return s;
            const char c = static_cast<char>(in[at++]);
            if (c == '\0') return s;
            s += c;
        }
    }
    // a NUL-filled field; without a NUL it is refused unless `full` admits
    // a text of the whole width
    std::string field(size_t width, bool full = false)
    {
        if (!need(width)) return {};
        std::string s(reinterpret_cast<const char*>(in.data() + at), width);
        at += width;
        const size_t nul = s.find('\0');
        if (nul == std::string::npos && !full) ok = false;
        return s.substr(0, nul);
    }
};

}  // namespace

std::vector<uint8_t> encode(const Def& d)
{
    Writer w;
    w.u32(d.mark);
    w.u16(d.filno);
    w.u16(d.reclen);
    w.u16(d.dxtd);
    w.u16(d.dmode & ~0x1000);
    w.u16(static_cast<int32_t>(d.indexes.size()));
    w.u16(d.ixtd);
    w.u16(d.imode & ~0x1000);
    w.u16(0);
    w.u32(d.index_array ? 1 : 0);
    w.u32(d.first ? 1 : 0);
    w.u32(d.last ? 1 : 0);
    w.u16(d.open_filno);
    w.u16(0);
    for (const Index& x : d.indexes) {
        for (int16_t v : {x.keylen, x.keytype, x.keydup, x.nullkey, x.empty}) w.u16(v);
        w.u16(static_cast<int32_t>(x.segs.size()));
        w.u32(1);
        w.u32(x.name ? 1 : 0);
        w.u32(x.file ? 1 : 0);
        w.u32(x.collate ? 1 : 0);
        w.u32(x.pad ? 1 : 0);
    }
    for (const Index& x : d.indexes)
        for (const Seg& s : x.segs) {
            w.u16(s.offset);
            w.u16(s.length);
            w.u16(s.mode);
        }
    w.text(d.data_name);
    w.field(d.first, 64);
    w.field(d.last, 64);
    for (const Index& x : d.indexes) {
        if (x.name) w.text(*x.name);
        if (x.file) w.text(*x.file);
        if (x.collate) w.out.insert(w.out.end(), x.collate->begin(), x.collate->end());
        if (x.pad) {
            w.u8(*x.pad);
            w.u8(0);
            w.u16(0);
        }
    }
    w.field(d.data_ext, 8);
    w.field(d.index_ext, 8);
    return w.out;
}

std::optional<Def> decode(const std::vector<uint8_t>& image)
{
    Reader r{image};
    Def d;
    d.mark = r.u32();
    d.filno = r.i16();
    d.reclen = r.u16();
    d.dxtd = r.u16();
    d.dmode = r.i16();
    const int16_t n = r.i16();
    d.ixtd = r.u16();
    d.imode = r.i16();
    r.u16();
    d.index_array = r.u32() != 0;
    const bool first = r.u32() != 0;
    const bool last = r.u32() != 0;
    d.open_filno = r.i16();
    r.u16();
    if (!r.ok || n < 0 || n > 128) return std::nullopt;
    struct Flags {
        uint32_t segs, name, file, collate, pad;
    };
    std::vector<Flags> flags;
    std::vector<uint16_t> counts;
    for (int i = 0; i < n; ++i) {
        Index x;
        x.keylen = r.i16();
        x.keytype = r.i16();
        x.keydup = r.i16();
        x.nullkey = r.i16();
        x.empty = r.i16();
        counts.push_back(r.u16());
        flags.push_back({r.u32(), r.u32(), r.u32(), r.u32(), r.u32()});
        d.indexes.push_back(x);
    }
    for (int i = 0; i < n; ++i)
        if (static_cast<int16_t>(counts[i]) < 0) return std::nullopt;
    for (int i = 0; i < n && r.ok; ++i)
        for (int s = 0; s < static_cast<int16_t>(counts[i]) && r.ok; ++s) {
            Seg g;
            g.offset = r.i16();
            g.length = r.i16();
            g.mode = r.i16();
            d.indexes[i].segs.push_back(g);
        }
    d.data_name = r.text();
    const std::string f = r.field(64);
    const std::string l = r.field(64);
    // the slots, not the presence words, decide
    (void)first;
    (void)last;
    if (!f.empty()) d.first = f;
    if (!l.empty()) d.last = l;
    for (int i = 0; i < n && r.ok; ++i) {
        Index& x = d.indexes[i];
        if (flags[i].name) x.name = r.text();
        if (flags[i].file) x.file = r.text();
        if (flags[i].collate && r.need(512)) {
            x.collate.emplace(image.begin() + static_cast<long>(r.at), image.begin() + static_cast<long>(r.at) + 512);
            r.at += 512;
        }
        if (flags[i].pad) {
            x.pad = static_cast<uint8_t>(r.u8());
            r.u8();
            r.u16();
        }
    }
    d.data_ext = r.field(8, true);
    d.index_ext = r.field(8, true);
    if (!r.ok) return std::nullopt;
    return d;
}

namespace {

uint32_t expanded(const Layout& l)
{
    if (l.field_count != 0) return l.field_count;
    uint32_t n = 0;
    for (const Field& f : l.fields) n += f.repeats + 1u;
    return n;
}

std::vector<uint8_t> encode_layout(const Layout& l, bool wide)
{
    Writer w;
    w.u8(l.format);
    w.u8(l.alignment);
    w.u8(l.delimiter);
    w.u8(l.pad);
    w.u32(static_cast<uint32_t>(16 + (wide ? 6 : 4) * l.fields.size()));
    w.u32(expanded(l));
    w.u32(static_cast<uint32_t>(l.fields.size()));
    for (const Field& f : l.fields) {
        w.u16(f.length);
        if (wide) {
            w.u16(f.type);
            w.u8(f.repeats);
            w.u8(0);
        } else {
            w.u8(f.type);
            w.u8(f.repeats);
        }
    }
    return w.out;
}

std::optional<Layout> decode_layout(const std::vector<uint8_t>& image, bool wide)
{
    Reader r{image};
    Layout l;
    l.format = static_cast<uint8_t>(r.u8());
    l.alignment = static_cast<uint8_t>(r.u8());
    l.delimiter = static_cast<uint8_t>(r.u8());
    l.pad = static_cast<uint8_t>(r.u8());
    const uint32_t length = r.u32();
    l.field_count = r.u32();
    const uint32_t entries = r.u32();
    if (!r.ok || length != image.size()) return std::nullopt;
    for (uint32_t i = 0; i < entries && r.ok; ++i) {
        Field f;
        f.length = r.u16();
        if (wide) {
            f.type = r.u16();
            f.repeats = static_cast<uint8_t>(r.u8());
            if (r.u8() != 0) return std::nullopt;
        } else {
            f.type = static_cast<uint16_t>(r.u8());
            f.repeats = static_cast<uint8_t>(r.u8());
        }
        l.fields.push_back(f);
    }
    if (!r.ok || r.at != image.size()) return std::nullopt;
    return l;
}

}  // namespace

std::vector<uint8_t> encode_wide(const Layout& layout)
{
    return encode_layout(layout, true);
}

std::vector<uint8_t> encode_narrow(const Layout& layout)
{
    return encode_layout(layout, false);
}

std::optional<Layout> decode_wide(const std::vector<uint8_t>& image)
{
    return decode_layout(image, true);
}

std::optional<Layout> decode_narrow(const std::vector<uint8_t>& image)
{
    return decode_layout(image, false);
}

std::vector<uint8_t> encode_names(const Names& names)
{
    bool any = false;
    for (const auto& n : names) any = any || n.has_value();
    Writer w;
    if (!any) return w.out;
    for (const auto& n : names) {
        if (!n) {
            w.u8(1);
            continue;
        }
        w.u8(static_cast<uint32_t>(n->size() + 2));
        w.text(*n);
    }
    return w.out;
}

std::optional<Names> decode_names(const std::vector<uint8_t>& list)
{
    Names names;
    size_t at = 0;
    while (at < list.size()) {
        const size_t n = list[at];
        if (n == 0 || n > list.size() - at) return std::nullopt;
        if (n == 1) {
            names.emplace_back();
        } else {
            if (list[at + n - 1] != 0) return std::nullopt;
            names.emplace_back(std::string(reinterpret_cast<const char*>(list.data() + at + 1), n - 2));
        }
        at += n;
    }
    return names;
}

}  // namespace ifilcodec
