#include "support/hdr_codec.h"

#include <cstring>

namespace hdrcodec {
namespace {

// The byte order encode() lays numbers out in: little-endian unless asked.
bool g_big_endian = false;

void put(std::vector<uint8_t>& b, size_t off, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i) {
        const int at = g_big_endian ? width - 1 - i : i;
        b.at(off + at) = static_cast<uint8_t>(v >> (8 * i));
    }
}
uint64_t get(const std::vector<uint8_t>& b, size_t off, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(b.at(off + i)) << (8 * i);
    return v;
}
// A 64-bit value split: low word at off, high word at off + 128 when there
// is an extended part.
void put64(std::vector<uint8_t>& b, size_t off, uint64_t v)
{
    put(b, off, v & 0xFFFFFFFFu, 4);
    if (b.size() > 128) put(b, off + 128, v >> 32, 4);
}
uint64_t get64(const std::vector<uint8_t>& b, size_t off)
{
    uint64_t v = get(b, off, 4);
    if (b.size() > 128) v |= get(b, off + 128, 4) << 32;
    return v;
}

}  // namespace

int xhdr_bytes(const Header& h)
{
    if ((h.xmode_bits & 0x4A) == 0) return 0;
    return (h.features & 0x100) ? 384 : 128;
}

std::vector<uint8_t> encode(const Header& h, bool big_endian)
{
    struct Order {
        explicit Order(bool big) { g_big_endian = big; }
        ~Order() { g_big_endian = false; }
    } order(big_endian);
    std::vector<uint8_t> b(128 + xhdr_bytes(h), 0);
    put64(b, 0, h.phyrec);
    put64(b, 4, h.delstk);
    put64(b, 8, h.numrec);
    put64(b, 12, h.resanchor);
    put64(b, 16, h.member_counter);
    put64(b, 20, h.serial);
    put64(b, 24, h.entries);
    put64(b, 28, h.root);
    put(b, 32, h.file_id, 4);
    put(b, 36, h.file_id2, 4);
    put(b, 40, h.format, 2);
    put(b, 42, h.node_size_code, 2);
    put(b, 44, h.reclen, 2);
    put(b, 46, h.ext_step, 2);
    put(b, 48, h.file_mode, 2);
    put(b, 50, h.perm_mode, 2);
    put(b, 52, h.key_bytes_per_node, 2);
    put(b, 54, h.usable_node_bytes, 2);
    b[56] = static_cast<uint8_t>(h.upd_flag);
    b[57] = h.key_flags;
    b[58] = h.key_kind;
    b[59] = h.key_flag10;
    b[60] = h.pad_byte;
    b[61] = h.layout[0];
    b[62] = h.layout[1];
    b[63] = h.layout[2];
    put(b, 64, h.file_type, 2);
    put(b, 66, h.key_len, 2);
    put(b, 68, h.members, 2);
    put(b, 70, h.member_no, 2);
    put64(b, 72, h.first_leaf);
    put(b, 76, h.member_id, 4);
    put64(b, 80, h.hdr_pos);
    put(b, 84, h.dir_pos, 4);
    put(b, 88, h.create_time, 4);
    put(b, 92, h.super_role, 2);
    put(b, 94, h.node_space, 2);
    put(b, 96, h.max_name_len, 2);
    put(b, 98, h.xmode_bits, 2);
    put(b, 100, h.features, 4);
    put64(b, 104, h.saved_word);
    put(b, 108, h.upd_counter, 4);
    put(b, 112, h.close_time, 4);
    put(b, 116, h.enc_anchor, 4);
    if (b.size() == 128) return b;

    const size_t x = 128;
    put(b, x + 32, h.seg_anchor >> 32, 4);
    put(b, x + 36, h.seg_anchor & 0xFFFFFFFFu, 4);
    put(b, x + 40, h.ext_size, 4);
    put(b, x + 44, h.first_ext, 4);
    put(b, x + 48, h.xmode, 4);
    put(b, x + 52, h.seg_size >> 32, 4);
    put(b, x + 56, h.seg_size & 0xFFFFFFFFu, 4);
    put(b, x + 60, h.size_limit >> 32, 4);
    put(b, x + 64, h.size_limit & 0xFFFFFFFFu, 4);
    put(b, x + 68, h.seg_hdr_size, 4);
    put(b, x + 76, h.max_segs, 4);
    if (h.mark) std::memcpy(&b[x + 84], "6556", 4);
    put(b, x + 92, h.segs_in_use, 4);
    put(b, x + 96, h.part_bits, 4);
    put(b, x + 100, h.file_features, 4);
    put(b, x + 108, h.upd_counter_copy, 4);
    put(b, x + 116, h.further_size, 4);
    if (b.size() == 256) return b;

    put(b, x + 128, h.serial_seg_off, 2);
    put(b, x + 130, static_cast<uint16_t>(h.serial_seg_len), 2);
    put(b, x + 134, h.layout_version, 2);
    put(b, x + 136, h.part_param, 4);
    put(b, x + 140, h.split_stat, 4);
    put(b, x + 144, h.long_key_count, 4);
    put(b, x + 148, static_cast<uint32_t>(h.level_count), 4);
    for (int i = 0; i < 20; ++i) put(b, x + 152 + 4 * i, h.stat_words[i], 4);
    put(b, x + 264, h.dar_anchor >> 32, 4);
    put(b, x + 268, h.dar_anchor & 0xFFFFFFFFu, 4);
    for (int i = 0; i < 8; ++i) b[x + 272 + i] = h.dar_counts[i];
    put(b, x + 280, h.part_member_param, 4);
    put(b, x + 288, h.second_entries, 8);
    return b;
}

Header decode(const std::vector<uint8_t>& b)
{
    Header h;
    h.xmode_bits = static_cast<uint16_t>(get(b, 98, 2));
    h.features = static_cast<uint32_t>(get(b, 100, 4));
    const size_t want = 128 + xhdr_bytes(h);
    std::vector<uint8_t> img(b.begin(), b.begin() + std::min(want, b.size()));
    img.resize(want, 0);
    h.phyrec = get64(img, 0);
    h.delstk = get64(img, 4);
    h.numrec = get64(img, 8);
    h.resanchor = get64(img, 12);
    h.member_counter = get64(img, 16);
    h.serial = get64(img, 20);
    h.entries = get64(img, 24);
    h.root = get64(img, 28);
    h.file_id = static_cast<uint32_t>(get(img, 32, 4));
    h.file_id2 = static_cast<uint32_t>(get(img, 36, 4));
    h.format = static_cast<uint16_t>(get(img, 40, 2));
    h.node_size_code = static_cast<uint16_t>(get(img, 42, 2));
    h.reclen = static_cast<uint16_t>(get(img, 44, 2));
    h.ext_step = static_cast<uint16_t>(get(img, 46, 2));
    h.file_mode = static_cast<uint16_t>(get(img, 48, 2));
    h.perm_mode = static_cast<uint16_t>(get(img, 50, 2));
    h.key_bytes_per_node = static_cast<uint16_t>(get(img, 52, 2));
    h.usable_node_bytes = static_cast<uint16_t>(get(img, 54, 2));
    h.upd_flag = static_cast<int8_t>(img[56]);
    h.key_flags = img[57];
    h.key_kind = img[58];
    h.key_flag10 = img[59];
    h.pad_byte = img[60];
    h.layout[0] = img[61];
    h.layout[1] = img[62];
    h.layout[2] = img[63];
    h.file_type = static_cast<uint16_t>(get(img, 64, 2));
    h.key_len = static_cast<uint16_t>(get(img, 66, 2));
    h.members = static_cast<uint16_t>(get(img, 68, 2));
    h.member_no = static_cast<uint16_t>(get(img, 70, 2));
    h.first_leaf = get64(img, 72);
    h.member_id = static_cast<uint32_t>(get(img, 76, 4));
    h.hdr_pos = get64(img, 80);
    h.dir_pos = static_cast<uint32_t>(get(img, 84, 4));
    h.create_time = static_cast<uint32_t>(get(img, 88, 4));
    h.super_role = static_cast<uint16_t>(get(img, 92, 2));
    h.node_space = static_cast<uint16_t>(get(img, 94, 2));
    h.max_name_len = static_cast<uint16_t>(get(img, 96, 2));
    h.saved_word = get64(img, 104);
    h.upd_counter = static_cast<uint32_t>(get(img, 108, 4));
    h.close_time = static_cast<uint32_t>(get(img, 112, 4));
    h.enc_anchor = static_cast<uint32_t>(get(img, 116, 4));
    h.mark = false;
    if (img.size() == 128) return h;

    const size_t x = 128;
    h.seg_anchor = (get(img, x + 32, 4) << 32) | get(img, x + 36, 4);
    h.ext_size = static_cast<uint32_t>(get(img, x + 40, 4));
    h.first_ext = static_cast<uint32_t>(get(img, x + 44, 4));
    h.xmode = static_cast<uint32_t>(get(img, x + 48, 4));
    h.seg_size = (get(img, x + 52, 4) << 32) | get(img, x + 56, 4);
    h.size_limit = (get(img, x + 60, 4) << 32) | get(img, x + 64, 4);
    h.seg_hdr_size = static_cast<uint32_t>(get(img, x + 68, 4));
    h.max_segs = static_cast<uint32_t>(get(img, x + 76, 4));
    h.mark = std::memcmp(&img[x + 84], "6556", 4) == 0;
    h.segs_in_use = static_cast<uint32_t>(get(img, x + 92, 4));
    h.part_bits = static_cast<uint32_t>(get(img, x + 96, 4));
    h.file_features = static_cast<uint32_t>(get(img, x + 100, 4));
    h.upd_counter_copy = static_cast<uint32_t>(get(img, x + 108, 4));
    h.further_size = static_cast<uint32_t>(get(img, x + 116, 4));
    if (img.size() == 256) return h;

    h.serial_seg_off = static_cast<uint16_t>(get(img, x + 128, 2));
    h.serial_seg_len = static_cast<int16_t>(get(img, x + 130, 2));
    h.layout_version = static_cast<uint16_t>(get(img, x + 134, 2));
    h.part_param = static_cast<uint32_t>(get(img, x + 136, 4));
    h.split_stat = static_cast<uint32_t>(get(img, x + 140, 4));
    h.long_key_count = static_cast<uint32_t>(get(img, x + 144, 4));
    h.level_count = static_cast<int32_t>(get(img, x + 148, 4));
    for (int i = 0; i < 20; ++i) h.stat_words[i] = static_cast<uint32_t>(get(img, x + 152 + 4 * i, 4));
    h.dar_anchor = (get(img, x + 264, 4) << 32) | get(img, x + 268, 4);
    for (int i = 0; i < 8; ++i) h.dar_counts[i] = img[x + 272 + i];
    h.part_member_param = static_cast<uint32_t>(get(img, x + 280, 4));
    h.second_entries = get(img, x + 288, 8);
    return h;
}

std::vector<Header> sample_headers()
{
    Header data;
    data.format = 0x81;
    data.features = 0xAF;
    data.reclen = 64;
    data.numrec = 0x7FF;
    Header ext;
    ext.format = 0x91;
    ext.xmode_bits = 0x02;
    ext.xmode = 0x02;
    ext.features = 0x9AF;
    ext.upd_counter = ext.upd_counter_copy = 5;
    Header idx;
    idx.format = 0xA1;
    idx.xmode_bits = 0x42;
    idx.xmode = 0x20000042;
    idx.features = 0x9A8 | 0x100;
    idx.file_type = 1;
    idx.members = 1;
    idx.node_size_code = 2048;
    idx.key_len = 8;
    idx.numrec = 0x0000000100000FFFull;
    idx.upd_counter = idx.upd_counter_copy = 0x01000001;
    return {data, ext, idx};
}

int16_t read_accept_code(const uint8_t* h, size_t size, bool* inconsistent, uint32_t supported)
{
    *inconsistent = false;
    auto le16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); };
    auto le32 = [](const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    };
    if (size < 128) return 36;
    if (le32(h + 80) != 0) return std::memcmp(h, "QZ!SEGM", 8) == 0 ? 696 : 13;
    const uint16_t type = le16(h + 64), members = le16(h + 68), role = le16(h + 92);
    const uint16_t code = le16(h + 42), format = le16(h + 40);
    const uint32_t features = le32(h + 100);
    const bool ext = (le16(h + 98) & 0x4A) != 0;
    const uint8_t* x = nullptr;
    if (ext) {
        const size_t xbytes = (features & 0x100) ? 384 : 128;
        if (size < 128 + xbytes) return 36;
        x = h + 128;
        if (le32(x + 80) != 0) return 13;
        if (le32(x + 48) & 0x80000000u) return 13;
        *inconsistent = le32(h + 108) != le32(x + 108);
    }
    const bool index_host = type == 1 && le16(h + 70) == 0 && members > 0;
    if (index_host && role == 1) return 13;
    if (index_host && members > 127) return 23;
    if (type > 2 || role > 6 || (type != 1 && members != 0)) return 13;
    if (code > 127) {
        const bool fits = (role & 2) ? (code + 18) % 128 == 0 || (code + 22) % 128 == 0 : code % 128 == 0;
        if (!fits) return 13;
    }
    const bool a1 = x != nullptr && (le32(x + 48) & 0x20000000u) != 0;
    if (!(ext ? (format == 0x91 && !a1) || (format == 0xA1 && a1) : format == 0x81)) return 672;
    if (features & ~supported) return 744;
    if (ext && std::memcmp(x + 84, "6556", 4) != 0) return 673;
    return 0;
}

}  // namespace hdrcodec

namespace hdrcodec {

std::string file_image(const std::vector<Placed>& headers, size_t size, char fill)
{
    std::string bytes(size, fill);
    for (const Placed& p : headers) {
        const std::vector<uint8_t> image = encode(p.h);
        if (bytes.size() < p.pos + image.size()) bytes.resize(p.pos + image.size(), fill);
        std::memcpy(bytes.data() + p.pos, image.data(), image.size());
    }
    return bytes;
}

}  // namespace hdrcodec
