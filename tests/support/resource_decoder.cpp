#include "support/resource_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

namespace resdec {

namespace {

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t pair(const uint8_t* p)   // low word, then high word
{
    return static_cast<uint64_t>(le32(p + 4)) << 32 | le32(p);
}

std::string at(uint64_t pos)
{
    char text[40];
    std::snprintf(text, sizeof text, " at %llu", static_cast<unsigned long long>(pos));
    return text;
}

}  // namespace

Reader file_reader(const std::string& path)
{
    auto file = std::shared_ptr<FILE>(std::fopen(path.c_str(), "rb"), [](FILE* f) {
        if (f != nullptr) std::fclose(f);
    });
    return [file](uint64_t pos, void* out, size_t n) {
        if (!file) return false;
        if (fseeko(file.get(), static_cast<off_t>(pos), SEEK_SET) != 0) return false;
        return std::fread(out, 1, n, file.get()) == n;
    };
}

bool decode(const Reader& read, uint64_t pos, bool long_form, Resource* out, std::string* why)
{
    const size_t h = long_form ? 30 : 22;
    uint8_t b[30];
    if (!read(pos, b, h)) {
        *why = "header beyond the file" + at(pos);
        return false;
    }
    Resource r;
    r.pos = pos;
    r.mark = static_cast<uint16_t>(b[0] | b[1] << 8);
    if (r.mark != 0xFEFE) {
        *why = "no resource mark" + at(pos);
        return false;
    }
    r.space = le32(b + 2);
    r.bodylen = le32(b + 6);
    r.member = le32(b + 10);
    if (long_form) {
        r.next = pair(b + 14);
        r.prev = pair(b + 22);
    } else {
        r.next = le32(b + 14);
        r.prev = le32(b + 18);
    }
    if (r.bodylen > (1u << 26)) {
        *why = "implausible body length" + at(pos);
        return false;
    }
    r.body.resize(r.bodylen);
    if (r.bodylen > 0 && !read(pos + h, r.body.data(), r.bodylen)) {
        *why = "body beyond the file" + at(pos);
        return false;
    }
    if (r.bodylen >= 4) r.type = le32(r.body.data());
    if (r.bodylen >= 8) r.number = le32(r.body.data() + 4);
    for (size_t i = 8; i < r.body.size() && r.body[i] != 0; ++i) r.name.push_back(static_cast<char>(r.body[i]));
    *out = std::move(r);
    return true;
}

Chain check_chain(const Reader& read, uint64_t anchor, bool long_form, size_t limit)
{
    Chain c;
    const size_t h = long_form ? 30 : 22;
    auto fail = [&](const std::string& why) {
        c.ok = false;
        c.error = why;
        return c;
    };
    uint64_t pos = anchor;
    std::set<uint64_t> seen;
    do {
        if (c.resources.size() >= limit) return fail("the next links do not return to the anchor");
        if (!seen.insert(pos).second) return fail("a next link returns to a resource other than the anchor" + at(pos));
        Resource r;
        std::string why;
        if (!decode(read, pos, long_form, &r, &why)) return fail(why);
        if (r.space < h + r.bodylen) return fail("body longer than its space" + at(pos));
        if (!c.resources.empty()) {
            const Resource& p = c.resources.back();
            if (r.prev != p.pos) return fail("previous link does not point back" + at(pos));
            if (!(p.type < r.type || (p.type == r.type && p.number < r.number)))
                return fail("(type, number) out of order" + at(pos));
        }
        pos = r.next;
        c.resources.push_back(std::move(r));
    } while (pos != anchor);
    const Resource& a = c.resources.front();
    if (a.type != 0 || a.number != 0 || a.bodylen != 9 ||
        std::any_of(a.body.begin(), a.body.end(), [](uint8_t v) { return v != 0; }))
        return fail("the anchor is not (0, 0) with a 9-byte zero body");
    if (a.prev != c.resources.back().pos) return fail("the anchor's previous link is not the last resource");
    // spaces never overlap
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const Resource& r : c.resources) spans.emplace_back(r.pos, r.pos + r.space);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) return fail("two resource spaces overlap" + at(spans[i].first));
    }
    // the previous links, walked from the anchor, give the same ring backwards
    pos = a.prev;
    for (size_t i = c.resources.size(); i-- > 1;) {
        if (pos != c.resources[i].pos) return fail("previous walk leaves the ring" + at(pos));
        pos = c.resources[i].prev;
    }
    if (pos != anchor) return fail("previous walk does not end at the anchor");
    c.ok = true;
    return c;
}

}  // namespace resdec
