#include "support/cmprec_codec.h"

#include <cstring>

namespace cmprcodec {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const std::vector<uint8_t>& in, size_t at)
{
    return static_cast<uint32_t>(in[at]) | static_cast<uint32_t>(in[at + 1]) << 8 |
           static_cast<uint32_t>(in[at + 2]) << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}

bool is_run_byte(uint8_t b, uint8_t set)
{
    return (b == 0x20 && (set & 1)) || (b == 0x00 && (set & 2)) || (b == 0x30 && (set & 4));
}

std::optional<Image> refuse(std::string* why, const std::string& text)
{
    if (why) *why = text;
    return std::nullopt;
}

}  // namespace

std::vector<uint8_t> encode(const Image& image)
{
    std::vector<uint8_t> out;
    put32(out, 0);
    put32(out, 14);
    const char name[8] = "QZ!CMPR";
    out.insert(out.end(), name, name + 8);
    put32(out, image.type);
    put32(out, image.version);
    put32(out, static_cast<uint32_t>(image.attribute.size() + 33 + image.library.size()));
    put32(out, static_cast<uint32_t>(image.attribute.size()));
    out.insert(out.end(), image.attribute.begin(), image.attribute.end());
    out.insert(out.end(), image.library.begin(), image.library.end());
    out.push_back(0);
    return out;
}

std::optional<Image> decode(const std::vector<uint8_t>& body, std::string* why)
{
    if (body.size() < 33) return refuse(why, "shorter than 33 bytes");
    if (get32(body, 0) != 0 || get32(body, 4) != 14) return refuse(why, "not type 0 number 14");
    if (std::memcmp(body.data() + 8, "QZ!CMPR\0", 8) != 0) return refuse(why, "name field not QZ!CMPR");
    Image image;
    image.type = get32(body, 16);
    image.version = get32(body, 20);
    const uint64_t total = get32(body, 24);
    const uint64_t a = get32(body, 28);
    if (total != body.size()) return refuse(why, "total length is not the body's length");
    if (a + 33 > total) return refuse(why, "attribute length beyond the total");
    image.attribute.assign(reinterpret_cast<const char*>(body.data() + 32), static_cast<size_t>(a));
    const size_t name_length = static_cast<size_t>(total - a - 33);
    image.library.assign(reinterpret_cast<const char*>(body.data() + 32 + a), name_length);
    if (body[static_cast<size_t>(total - 1)] != 0) return refuse(why, "no terminator at the end");
    if (image.library.find('\0') != std::string::npos) return refuse(why, "terminator inside the name");
    return image;
}

std::vector<uint8_t> stored_image(uint32_t uncompressed_length, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out;
    put32(out, uncompressed_length);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<uint8_t> rle_encode(const std::vector<uint8_t>& in, uint8_t run_set)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size();) {
        const uint8_t b = in[i];
        if (!is_run_byte(b, run_set)) {
            out.push_back(b);
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < in.size() && in[i + run] == b && run < 255) ++run;
        out.push_back(b);
        out.push_back(static_cast<uint8_t>(run));
        i += run;
    }
    return out;
}

std::optional<std::vector<uint8_t>> rle_decode(const std::vector<uint8_t>& in, uint8_t run_set)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size(); ++i) {
        const uint8_t b = in[i];
        if (!is_run_byte(b, run_set)) {
            out.push_back(b);
            continue;
        }
        if (i + 1 == in.size()) return std::nullopt;
        out.insert(out.end(), in[++i], b);
    }
    return out;
}

}  // namespace cmprcodec
