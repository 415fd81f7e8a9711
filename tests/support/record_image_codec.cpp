#include "support/record_image_codec.h"

#include <algorithm>
#include <cstring>

namespace recimage {

namespace {

bool variable_type(uint32_t t)
{
    return t == 146 || t == 154 || t == 162 || t == 170 || t == 259;
}

uint32_t twin(uint32_t t)
{
    switch (t) {
    case 146: return 144;
    case 154: return 152;
    case 162: return 160;
    case 170: return 168;
    default: return t;
    }
}

int prefix_of(uint32_t t)
{
    switch (t) {
    case 152: case 154: return 1;
    case 160: case 162: return 2;
    case 168: case 170: case 259: return 4;
    default: return 0;
    }
}

void put_le(std::vector<uint8_t>& out, size_t at, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint64_t get_le(const uint8_t* p, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

bool counted_here(const Field& f, uint32_t type)
{
    return f.counted && (type == 128 || type == 162);
}

} // namespace

size_t first_variable(const Layout& layout)
{
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const Field& f = layout.fields[i];
        const bool last = i + 1 == layout.fields.size();
        if (layout.variable && (f.offset >= layout.fixedLength || variable_type(f.type) || last))
            return i;
    }
    return layout.fields.size();
}

uint32_t placed_type(const Layout& layout, size_t i)
{
    return i < first_variable(layout) ? twin(layout.fields[i].type) : layout.fields[i].type;
}

std::vector<uint8_t> encode(const Layout& layout, const std::vector<Value>& values)
{
    const size_t split = first_variable(layout);
    std::vector<uint8_t> out(size_t(layout.fixedLength), 0);
    auto room = [&](size_t end) {
        if (out.size() < end)
            out.resize(end, 0);
    };
    size_t pos = split < layout.fields.size() ? size_t(layout.fields[split].offset) : 0;
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const Field& f = layout.fields[i];
        const uint32_t type = placed_type(layout, i);
        const Value& v = values[i];
        const size_t at = i < split ? size_t(f.offset) : pos;
        const int p = prefix_of(type);
        size_t used = 0;
        if (type == 146) {
            room(at + v.size() + 1);
            std::memcpy(out.data() + at, v.data(), v.size());
            out[at + v.size()] = layout.terminator;
            used = v.size() + 1;
        } else if (p > 0) {
            const bool counted = counted_here(f, type);
            const size_t stored = v.size() + (counted ? 4 : 0);
            const bool fixedForm = type == 152 || type == 160 || type == 168;
            used = fixedForm ? size_t(f.length) : size_t(p) + stored;
            room(at + std::max(used, size_t(p) + stored));
            put_le(out, at, stored, p);
            if (counted)
                put_le(out, at + size_t(p), v.size(), 4);
            std::memcpy(out.data() + at + size_t(p) + (counted ? 4 : 0), v.data(), v.size());
        } else {
            used = size_t(f.length);
            room(at + used);
            if (counted_here(f, type)) {
                put_le(out, at, v.size(), 4);
                std::memcpy(out.data() + at + 4, v.data(), v.size());
            } else {
                std::memcpy(out.data() + at, v.data(), std::min(v.size(), used));
            }
        }
        if (i >= split)
            pos = at + used;
    }
    if (layout.variable && split < layout.fields.size())
        out.resize(pos);
    return out;
}

bool decode(const Layout& layout, const uint8_t* image, size_t length, std::vector<Value>* values)
{
    const size_t split = first_variable(layout);
    values->assign(layout.fields.size(), Value());
    size_t pos = split < layout.fields.size() ? size_t(layout.fields[split].offset) : 0;
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const Field& f = layout.fields[i];
        const uint32_t type = placed_type(layout, i);
        const size_t at = i < split ? size_t(f.offset) : pos;
        const int p = prefix_of(type);
        const auto* base = reinterpret_cast<const char*>(image);
        size_t used = 0;
        if (at > length)
            return false;
        if (type == 146) {
            const void* end = std::memchr(image + at, layout.terminator, length - at);
            if (end == nullptr)
                return false;
            const size_t n = size_t(static_cast<const uint8_t*>(end) - (image + at));
            (*values)[i].assign(base + at, n);
            used = n + 1;
        } else if (p > 0) {
            if (at + size_t(p) > length)
                return false;
            size_t stored = size_t(get_le(image + at, p));
            size_t skip = 0;
            if (counted_here(f, type) && stored >= 4) {
                const size_t n = size_t(get_le(image + at + size_t(p), 4));
                if (n <= stored - 4) {
                    skip = 4;
                    stored = n;
                }
            }
            if (at + size_t(p) + skip + stored > length)
                return false;
            (*values)[i].assign(base + at + size_t(p) + skip, stored);
            const bool fixedForm = type == 152 || type == 160 || type == 168;
            used = fixedForm ? size_t(f.length) : size_t(p) + skip + stored;
        } else {
            used = size_t(f.length);
            if (at + used > length)
                return false;
            if (counted_here(f, type) && used >= 4 && get_le(image + at, 4) <= used - 4)
                (*values)[i].assign(base + at + 4, size_t(get_le(image + at, 4)));
            else
                (*values)[i].assign(base + at, used);
        }
        if (i >= split)
            pos = at + used;
    }
    return true;
}

} // namespace recimage
