#include "part_codec.h"

#include <cstring>

namespace partcodec {
namespace {

uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool head_is(const std::vector<uint8_t>& b, uint32_t number, const char* name)
{
    return b.size() >= 16 && get32(b, 0) == 0 && get32(b, 4) == number && std::memcmp(&b[8], name, 8) == 0;
}

std::vector<uint8_t> head(uint32_t number, const char* name)
{
    std::vector<uint8_t> b;
    put32(b, 0);
    put32(b, number);
    b.insert(b.end(), name, name + 8);
    return b;
}

// Reads NUL-terminated fields from a position.
struct Fields {
    const std::vector<uint8_t>& b;
    size_t at;
    std::optional<std::string> next()
    {
        size_t end = at;
        while (end < b.size() && b[end] != 0) ++end;
        if (end >= b.size()) return std::nullopt;
        std::string s(reinterpret_cast<const char*>(&b[at]), end - at);
        at = end + 1;
        return s;
    }
    std::optional<int64_t> number()
    {
        auto s = next();
        if (!s || s->empty()) return std::nullopt;
        size_t used = 0;
        try {
            const long long v = std::stoll(*s, &used);
            if (used != s->size()) return std::nullopt;
            return v;
        } catch (...) {
            return std::nullopt;
        }
    }
};

size_t digits(int64_t v)
{
    return std::to_string(v).size();
}

void put_text(std::vector<uint8_t>& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

}  // namespace

std::optional<List> decode_list(const std::vector<uint8_t>& bytes)
{
    if (!head_is(bytes, 9, "QZ!PART")) return std::nullopt;
    List l;
    if (bytes.size() >= 20 && std::memcmp(&bytes[16], "INIT", 4) == 0) {
        l.init = true;
        return l;
    }
    Fields f{bytes, 16};
    if (f.next() != std::optional<std::string>("LIST")) return std::nullopt;
    auto base = f.number(), slots = f.number(), count = f.number(), version = f.number();
    if (!base || !slots || !count || !version || *count < 0) return std::nullopt;
    l.base = *base;
    l.slots = *slots;
    l.count = *count;
    l.version = *version;
    for (int i = 0; i < 3; ++i)
        if (!f.next()) return std::nullopt;
    for (int64_t i = 0; i < l.count; ++i) {
        Row r;
        auto member = f.number(), state = f.number();
        auto name = f.next();
        if (!member || !state || !name) return std::nullopt;
        r.member = *member;
        r.state = static_cast<uint32_t>(*state);
        r.name = *name;
        l.rows.push_back(r);
    }
    if (l.version >= 2) {
        for (auto& r : l.rows) {
            auto member = f.number(), generation = f.number();
            if (!member || !generation || *member != r.member) return std::nullopt;
            r.generation = static_cast<uint32_t>(*generation);
        }
    }
    return l;
}

uint32_t list_length(const std::vector<Row>& rows)
{
    size_t n = 128;
    for (const Row& r : rows) n += 7 + r.name.size() + digits(r.generation) + 2 * digits(r.member);
    return static_cast<uint32_t>(n);
}

std::vector<uint8_t> encode_list(const List& list, std::optional<int64_t> count,
                                 const std::vector<std::string>& reserved)
{
    std::vector<uint8_t> b = head(9, "QZ!PART");
    if (list.init) {
        b.insert(b.end(), {'I', 'N', 'I', 'T'});
        b.resize(32, 0);
        return b;
    }
    put_text(b, "LIST");
    put_text(b, std::to_string(list.base));
    put_text(b, std::to_string(list.slots));
    put_text(b, std::to_string(count.value_or(static_cast<int64_t>(list.rows.size()))));
    put_text(b, std::to_string(list.version));
    for (const auto& r : reserved) put_text(b, r);
    for (const Row& r : list.rows) {
        put_text(b, std::to_string(r.member));
        put_text(b, std::to_string(r.state));
        put_text(b, r.name);
    }
    if (list.version >= 2) {
        for (const Row& r : list.rows) {
            put_text(b, std::to_string(r.member));
            put_text(b, std::to_string(r.generation));
        }
    }
    if (b.size() < list_length(list.rows)) b.resize(list_length(list.rows), 0);
    return b;
}

std::optional<std::string> decode_rule(const std::vector<uint8_t>& bytes)
{
    if (!head_is(bytes, 10, "QZ!PRUL")) return std::nullopt;
    Fields f{bytes, 16};
    return f.next();
}

std::vector<uint8_t> encode_rule(const std::string& text)
{
    std::vector<uint8_t> b = head(10, "QZ!PRUL");
    put_text(b, text);
    if (b.size() < 32) b.resize(32, 0);
    return b;
}

}  // namespace partcodec
