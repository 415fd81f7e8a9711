#include "support/view_def_decoder.h"

#include <cstdlib>

namespace viewdec {
namespace {

struct Cursor {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool ok = true;
    uint32_t u(int width)
    {
        if (at + size_t(width) > b.size()) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= uint32_t(b[at + size_t(i)]) << (8 * i);
        at += size_t(width);
        return v;
    }
    std::string text()
    {
        std::string s;
        while (at < b.size() && b[at] != 0)
            s += char(b[at++]);
        if (at >= b.size())
            ok = false;
        ++at;
        return s;
    }
};

void put(std::vector<uint8_t>* out, uint32_t v, int width)
{
    for (int i = 0; i < width; ++i)
        out->push_back(uint8_t(v >> (8 * i)));
}

void put_text(std::vector<uint8_t>* out, const std::string& s)
{
    out->insert(out->end(), s.begin(), s.end());
    out->push_back(0);
}

} // namespace

bool decode(const std::vector<uint8_t>& bytes, Def* out)
{
    Cursor c{bytes};
    Def d;
    if (c.u(1) != 2)
        return false;
    d.kind = c.u(4);
    if (!c.ok)
        return false;
    if (d.kind != 0x10000) {
        *out = d;
        return true;
    }
    d.name = c.text();
    const size_t block = c.at;
    for (uint8_t& h : d.head)
        h = uint8_t(c.u(1));
    d.blockLength = c.u(4);
    d.fieldCount = c.u(4);
    d.entryCount = c.u(4);
    if (!c.ok)
        return false;
    d.olderForm = uint64_t(d.blockLength) != 16 + 6 * uint64_t(d.entryCount);
    // the entries lie inside the block, the block inside the bytes
    const uint64_t entries = 16 + uint64_t(d.olderForm ? 4 : 6) * d.entryCount;
    if (d.blockLength < entries || block + d.blockLength > bytes.size())
        return false;
    for (uint32_t i = 0; i < d.entryCount && c.ok; ++i) {
        Field f;
        f.length = uint16_t(c.u(2));
        f.type = uint16_t(c.u(d.olderForm ? 1 : 2));
        f.extra = uint8_t(c.u(1));
        c.u(d.olderForm ? 0 : 1);
        d.fields.push_back(f);
    }
    c.at = block + d.blockLength;
    for (uint32_t i = 0; i < d.fieldCount && c.ok; ++i) {
        const uint32_t size = c.u(1);
        const size_t start = c.at;
        std::string name = c.text();
        if (size != name.size() + 2 || c.at != start + size - 1)
            return false;
        if (i < d.fields.size())
            d.fields[i].name = name;
    }
    d.filter = c.text();
    if (!c.ok || c.at != bytes.size())
        return false;
    *out = d;
    return true;
}

std::vector<uint8_t> encode(const Def& d)
{
    std::vector<uint8_t> out;
    put(&out, 2, 1);
    put(&out, d.kind, 4);
    if (d.kind != 0x10000)
        return out;
    put_text(&out, d.name);
    out.insert(out.end(), d.head, d.head + 4);
    const uint32_t n = uint32_t(d.fields.size());
    put(&out, 16 + (d.olderForm ? 4 : 6) * n, 4);
    put(&out, n, 4);
    put(&out, n, 4);
    for (const Field& f : d.fields) {
        put(&out, f.length, 2);
        put(&out, f.type, d.olderForm ? 1 : 2);
        put(&out, f.extra, 1);
        if (!d.olderForm)
            put(&out, 0, 1);
    }
    for (const Field& f : d.fields) {
        put(&out, uint32_t(f.name.size() + 2), 1);
        put_text(&out, f.name);
    }
    put_text(&out, d.filter);
    return out;
}

bool decode_top(const std::vector<uint8_t>& bytes, int* top)
{
    if (bytes.size() != 4 || bytes[3] != 0)
        return false;
    const std::string text(bytes.begin(), bytes.begin() + 3);
    const bool digits = (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) &&
                        text[1] >= '0' && text[1] <= '9' && text[2] >= '0' && text[2] <= '9';
    if (!digits)
        return false;
    *top = std::atoi(text.c_str());
    return true;
}

} // namespace viewdec
