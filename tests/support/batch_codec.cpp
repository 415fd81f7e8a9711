#include "support/batch_codec.h"

#include <algorithm>
#include <cstring>

namespace batchcodec {

namespace {

constexpr size_t kStoredHead = 10;

uint16_t half_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put_half(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_word(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_pos(Bytes& out, int width, uint64_t pos)
{
    if (width == 8) put_word(out, static_cast<uint32_t>(pos >> 32));
    put_word(out, static_cast<uint32_t>(pos));
}

bool has_length_word(const Format& f)
{
    if (f.selection == kSelRecords) return f.variable || f.partial;
    return f.selection == kSelFixedPart && f.variable;
}

bool fail(std::string* why, const std::string& text)
{
    if (why != nullptr) *why = text;
    return false;
}

}  // namespace

uint32_t word(const uint8_t* p, size_t offset)
{
    return static_cast<uint32_t>(p[offset] | p[offset + 1] << 8 | p[offset + 2] << 16 |
                                 static_cast<uint32_t>(p[offset + 3]) << 24);
}

void set_word(uint8_t* p, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

size_t entry_size(const Format& f, const Entry& e)
{
    if (f.selection == kSelStored) return f.variable ? kStoredHead + e.data.size() : e.data.size();
    size_t n = static_cast<size_t>(f.pos_width);
    if (f.selection == kSelPositions) return n;
    if (has_length_word(f)) n += 4;
    return n + e.data.size();
}

std::optional<std::vector<Entry>> decode(const Format& f, const uint8_t* buffer, size_t length, uint32_t count,
                                         std::string* why)
{
    std::vector<Entry> out;
    size_t at = 0;
    auto take = [&](size_t n) { return at <= length && n <= length - at; };
    for (uint32_t i = 0; i < count; ++i) {
        const std::string where = "entry " + std::to_string(i) + " at " + std::to_string(at);
        Entry e;
        if (f.selection == kSelStored) {
            if (!f.variable) {
                if (!take(f.fixed_length)) return fail(why, where + ": image past the buffer"), std::nullopt;
                e.data.assign(buffer + at, buffer + at + f.fixed_length);
                e.length = f.fixed_length;
                at += f.fixed_length;
                out.push_back(std::move(e));
                continue;
            }
            if (!take(kStoredHead)) return fail(why, where + ": header past the buffer"), std::nullopt;
            if (half_at(buffer + at) != kActiveMark) return fail(why, where + ": no active mark"), std::nullopt;
            const uint32_t space = word(buffer, at + 2);
            const uint32_t data = word(buffer, at + 6);
            if (space != data + kStoredHead) return fail(why, where + ": entry length is not data + 10"), std::nullopt;
            at += kStoredHead;
            if (!take(data)) return fail(why, where + ": data past the buffer"), std::nullopt;
            e.length = data;
            e.data.assign(buffer + at, buffer + at + data);
            at += data;
            out.push_back(std::move(e));
            continue;
        }
        const auto w = static_cast<size_t>(f.pos_width);
        if (!take(w)) return fail(why, where + ": position past the buffer"), std::nullopt;
        e.pos = w == 8 ? (uint64_t{word(buffer, at)} << 32) | word(buffer, at + 4) : word(buffer, at);
        at += w;
        size_t body = 0;
        if (f.selection == kSelKeys) body = f.key_length;
        else if (f.selection == kSelFixedPart) body = f.fixed_length;
        else if (f.selection == kSelRecords) body = f.fixed_length;
        if (has_length_word(f)) {
            if (!take(4)) return fail(why, where + ": length word past the buffer"), std::nullopt;
            e.length = word(buffer, at);
            at += 4;
            if (f.selection == kSelRecords) body = e.length;
        } else {
            e.length = static_cast<uint32_t>(body);
        }
        if (!take(body)) return fail(why, where + ": data past the buffer"), std::nullopt;
        e.data.assign(buffer + at, buffer + at + body);
        at += body;
        out.push_back(std::move(e));
    }
    return out;
}

Bytes encode(const Format& f, const std::vector<Entry>& entries)
{
    Bytes out;
    for (const Entry& e : entries) {
        if (f.selection == kSelStored) {
            if (f.variable) {
                put_half(out, kActiveMark);
                put_word(out, static_cast<uint32_t>(e.data.size() + kStoredHead));
                put_word(out, static_cast<uint32_t>(e.data.size()));
            }
            out.insert(out.end(), e.data.begin(), e.data.end());
            continue;
        }
        put_pos(out, f.pos_width, e.pos);
        if (f.selection == kSelPositions) continue;
        if (has_length_word(f)) put_word(out, e.length);
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

Entry make_entry(const Format& f, uint64_t pos, const Bytes& image, const Bytes& key)
{
    Entry e;
    e.pos = f.selection == kSelStored ? 0 : pos;
    e.length = static_cast<uint32_t>(image.size());
    switch (f.selection) {
    case kSelPositions: e.length = 0; break;
    case kSelKeys:
        e.data = key;
        e.length = static_cast<uint32_t>(key.size());
        break;
    case kSelFixedPart:
        e.data.assign(image.begin(), image.begin() + static_cast<long>(std::min<size_t>(f.fixed_length, image.size())));
        if (!f.variable) e.length = static_cast<uint32_t>(e.data.size());
        break;
    default: e.data = image; break;
    }
    return e;
}

void PrintTo(const Entry& e, std::ostream* os)
{
    static const char* digits = "0123456789abcdef";
    *os << "{pos 0x" << std::hex << e.pos << std::dec << " length " << e.length << " data";
    for (uint8_t c : e.data) *os << ' ' << digits[c >> 4] << digits[c & 15];
    *os << '}';
}

// ---- request blocks ----------------------------------------------------------

uint16_t Plain::key_length() const { return half_at(block.data() + 12); }

void Plain::set_key(const Bytes& key, uint16_t length)
{
    block[12] = static_cast<uint8_t>(length);
    block[13] = static_cast<uint8_t>(length >> 8);
    if (block.size() < 14 + key.size()) block.resize(14 + key.size());
    std::memcpy(block.data() + 14, key.data(), key.size());
}

void Plain::set_positions(const std::vector<uint64_t>& positions, int width)
{
    set_word(block.data(), 0, static_cast<uint32_t>(positions.size()));
    Bytes list;
    for (uint64_t p : positions) put_pos(list, width, p);
    if (block.size() < 12 + list.size()) block.resize(12 + list.size());
    std::memcpy(block.data() + 12, list.data(), list.size());
}

void Plain::set_keys(const std::vector<Bytes>& keys)
{
    set_word(block.data(), 0, static_cast<uint32_t>(keys.size()));
    Bytes list;
    for (const Bytes& k : keys) list.insert(list.end(), k.begin(), k.end());
    if (block.size() < 12 + list.size()) block.resize(12 + list.size());
    std::memcpy(block.data() + 12, list.data(), list.size());
}

void Plain::set_start(uint64_t pos)
{
    set_word(block.data(), 12, static_cast<uint32_t>(pos >> 32));
    set_word(block.data(), 16, static_cast<uint32_t>(pos));
}

uint64_t Plain::stop() const { return (uint64_t{word(block.data(), 12)} << 32) | word(block.data(), 16); }

Extended::Extended(uint32_t mode) { set_word(block, 0, mode); }

uint16_t Extended::half(size_t offset) const { return half_at(block + offset); }

void Extended::set_half(size_t offset, uint16_t v)
{
    block[offset] = static_cast<uint8_t>(v);
    block[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void Extended::set_pointer(size_t offset, const void* p) { std::memcpy(block + offset, &p, sizeof p); }

void Extended::set_key(const Bytes& k, uint16_t length)
{
    key = k;
    set_half(20, length);
    set_pointer(32, key.data());
}

void Extended::set_range(const Bytes& low, const Bytes& high, const std::vector<uint32_t>& operators)
{
    lower = low;
    upper = high;
    ops = operators;
    set_half(22, static_cast<uint16_t>(ops.size()));
    set_pointer(32, lower.data());
    set_pointer(40, upper.empty() ? nullptr : upper.data());
    set_pointer(48, ops.data());
}

void Extended::set_fields(const std::vector<uint32_t>& numbers)
{
    fields = numbers;
    set_half(24, static_cast<uint16_t>(fields.size()));
    set_pointer(56, fields.data());
}

void Extended::set_filter(const std::string& text)
{
    filter = text;
    set_pointer(64, filter.c_str());
}

void Extended::set_start(uint64_t pos)
{
    set_word(block, 20, static_cast<uint32_t>(pos >> 32));
    set_word(block, 24, static_cast<uint32_t>(pos));
}

uint64_t Extended::stop() const { return (uint64_t{word(block, 20)} << 32) | word(block, 24); }

}  // namespace batchcodec
