#include "support/fieldres_decoder.h"

#include <cstring>

namespace fieldres {

namespace {

constexpr size_t kHead = 20;
constexpr size_t kEntry = 32;
constexpr size_t kPadRecord = 256;

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    put16(out, at, static_cast<uint16_t>(v));
    put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}

bool all_zero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

bool decode_head(const std::vector<uint8_t>& body, Head* out, std::string* why)
{
    if (body.size() < kHead) {
        *why = "shorter than the 20-byte head: " + std::to_string(body.size());
        return false;
    }
    out->type = le32(body.data());
    out->number = le32(body.data() + 4);
    const auto* name = reinterpret_cast<const char*>(body.data() + 8);
    out->name.assign(name, strnlen(name, 8));
    if (out->name.size() == 8) {
        *why = "the name has no terminator in its 8 bytes";
        return false;
    }
    out->word16 = le32(body.data() + 16);
    return true;
}

std::vector<uint8_t> image(uint32_t type, uint32_t number, const char* name, uint32_t word16, size_t rest)
{
    std::vector<uint8_t> out(kHead + rest, 0);
    put32(out, 0, type);
    put32(out, 4, number);
    std::memcpy(out.data() + 8, name, std::strlen(name) + 1);
    put32(out, 16, word16);
    return out;
}

}  // namespace

bool decode_defaults(const std::vector<uint8_t>& body, Defaults* out, std::string* why)
{
    *out = Defaults{};
    if (!decode_head(body, &out->head, why)) return false;
    if ((body.size() - kHead) % kEntry != 0) {
        *why = "the entries are not whole 32-byte entries: " + std::to_string(body.size());
        return false;
    }
    for (size_t at = kHead; at < body.size(); at += kEntry) {
        const uint8_t* e = body.data() + at;
        out->entries.push_back(Entry{le16(e), le16(e + 2), le16(e + 4), le16(e + 6), le32(e + 8), le16(e + 12)});
        out->tailsZero = out->tailsZero && all_zero(e + 14, 18);
    }
    return true;
}

bool decode_literals(const std::vector<uint8_t>& body, Literals* out, std::string* why)
{
    *out = Literals{};
    if (!decode_head(body, &out->head, why)) return false;
    out->values.assign(body.begin() + kHead, body.end());
    return true;
}

bool decode_pad(const std::vector<uint8_t>& body, Pad* out, std::string* why)
{
    *out = Pad{};
    if (body.size() != kPadRecord) {
        *why = "a pad record is 256 bytes, not " + std::to_string(body.size());
        return false;
    }
    if (!decode_head(body, &out->head, why)) return false;
    out->position = static_cast<uint64_t>(le32(body.data() + 20)) << 32 | le32(body.data() + 24);
    out->pad = le32(body.data() + 28);
    out->delimiter = le32(body.data() + 32);
    out->restZero = all_zero(body.data() + 36, kPadRecord - 36);
    return true;
}

bool split_literals(const Defaults& defaults, const Literals& literals, std::map<size_t, std::string>* out,
                    std::string* why)
{
    out->clear();
    size_t at = 0;
    for (size_t k = 0; k < defaults.entries.size(); ++k) {
        const Entry& e = defaults.entries[k];
        const bool owns = defaults.head.word16 >= 6 ? e.defaultKind == 1 : e.defaultLength != 0;
        if (!owns || e.defaultLength == 0) continue;
        if (e.defaultLength > literals.values.size() - at) {
            *why = "entry " + std::to_string(k) + "'s literal runs past part 2";
            return false;
        }
        out->emplace(k, std::string(literals.values.begin() + static_cast<std::ptrdiff_t>(at),
                                    literals.values.begin() + static_cast<std::ptrdiff_t>(at + e.defaultLength)));
        at += e.defaultLength;
    }
    return true;
}

const resdec::Resource* FileResources::find(uint32_t type, uint32_t number) const
{
    auto it = byKey.find({type, number});
    return it == byKey.end() ? nullptr : &it->second;
}

FileResources read_file(const std::string& path, bool long_form)
{
    FileResources out;
    const resdec::Reader read = resdec::file_reader(path);
    uint8_t low[4], high[4] = {};
    if (!read(12, low, 4) || (long_form && !read(140, high, 4))) {
        out.error = "no header in " + path;
        return out;
    }
    const uint64_t anchor = static_cast<uint64_t>(le32(high)) << 32 | le32(low);
    const resdec::Chain chain = resdec::check_chain(read, anchor, long_form);
    if (!chain.ok) {
        out.error = chain.error;
        return out;
    }
    for (const resdec::Resource& r : chain.resources) out.byKey.emplace(std::make_pair(r.type, r.number), r);
    out.ok = true;
    return out;
}

std::vector<uint8_t> defaults_image(uint32_t type, uint32_t version, const std::vector<Entry>& entries)
{
    std::vector<uint8_t> out = image(type, 1, "QZ!DFLD", version, kEntry * entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        const size_t at = kHead + kEntry * k;
        put16(out, at, entries[k].status);
        put16(out, at + 2, entries[k].precision);
        put16(out, at + 4, entries[k].scale);
        put16(out, at + 6, entries[k].option);
        put32(out, at + 8, entries[k].defaultLength);
        put16(out, at + 12, entries[k].defaultKind);
    }
    return out;
}

std::vector<uint8_t> literals_image(const std::string& values)
{
    std::vector<uint8_t> out = image(1, 4, "QZ!DFL2", 0, values.size());
    std::memcpy(out.data() + kHead, values.data(), values.size());
    return out;
}

}  // namespace fieldres
