#include "support/segment_codec.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/hdr_codec.h"
#include "support/tempdir.h"

namespace segcodec {

namespace {

uint32_t u32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

SegmentHeader decode(const std::vector<uint8_t>& b)
{
    SegmentHeader h;
    if (b.size() < 1024) return h;
    h.mark.assign(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), 8));
    h.file_id = u32(b, 32);
    h.file_id2 = u32(b, 36);
    h.format = u16(b, 40);
    h.file_type = u16(b, 64);
    h.create_time = u32(b, 88);
    h.super_role = u16(b, 92);
    h.features = u32(b, 100);
    h.stamp = u32(b, 124);
    h.end = (static_cast<uint64_t>(u32(b, 180)) << 32) | u32(b, 184);
    h.hdr_size = u32(b, 196);
    h.number = u32(b, 204);
    const size_t names = (h.features & 0x100) ? 512 : 256;
    const char* at = reinterpret_cast<const char*>(b.data() + names);
    h.segment_name.assign(at, strnlen(at, b.size() - names));
    const size_t second = names + h.segment_name.size() + 1;
    const char* base = reinterpret_cast<const char*>(b.data() + second);
    h.base_name.assign(base, strnlen(base, b.size() - second));
    const size_t names_end = second + h.base_name.size() + 1;
    // the fields' bytes; everything else must be filler
    std::vector<bool> field(b.size(), false);
    auto mark_field = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n && i < field.size(); ++i) field[i] = true;
    };
    mark_field(0, 8);
    mark_field(32, 10);
    mark_field(64, 2);
    mark_field(88, 6);
    mark_field(100, 4);
    mark_field(124, 4);
    mark_field(180, 8);
    mark_field(196, 4);
    mark_field(204, 4);
    mark_field(names, names_end - names);
    for (size_t i = 0; i < h.hdr_size && i < b.size(); ++i) {
        if (!field[i] && b[i] != 0xFF) {
            h.filler_ok = false;
            break;
        }
    }
    return h;
}

std::vector<std::string> check_set(const std::string& base_path, const std::vector<std::string>& segment_paths,
                                   uint64_t auto_size)
{
    std::vector<std::string> diffs;
    const std::vector<uint8_t> base_bytes = read_file_bytes(base_path);
    if (base_bytes.size() < 512) return {"base file too short"};
    const hdrcodec::Header base = hdrcodec::decode(base_bytes);
    uint64_t previous_end = base.seg_size;
    for (size_t k = 0; k < segment_paths.size(); ++k) {
        const uint32_t number = static_cast<uint32_t>(k + 1);
        const std::vector<uint8_t> bytes = read_file_bytes(segment_paths[k]);
        const std::string who = "segment " + std::to_string(number) + ": ";
        if (bytes.size() < base.seg_hdr_size || base.seg_hdr_size < 1024) {
            diffs.push_back(who + "shorter than its header block");
            continue;
        }
        const SegmentHeader h = decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + base.seg_hdr_size));
        auto expect = [&](bool ok, const char* what) {
            if (!ok) diffs.push_back(who + what);
        };
        expect(h.mark == "QZ!SEGM", "mark");
        expect(h.file_id == base.file_id && h.file_id2 == base.file_id2, "file id");
        expect(h.create_time == base.create_time, "creation time");
        expect(h.format == base.format, "format");
        expect(h.file_type == base.file_type, "file type");
        expect(h.super_role == base.super_role, "superfile role");
        expect(h.features == base.features, "features");
        expect(h.hdr_size == base.seg_hdr_size, "header size");
        expect(h.number == number, "segment number");
        expect(h.filler_ok, "filler");
        expect(h.segment_name == segment_paths[k], "segment name");
        expect(!h.base_name.empty(), "base name");
        if (auto_size != 0) expect(h.end == previous_end + auto_size - base.seg_hdr_size, "end");
        previous_end = h.end;
    }
    return diffs;
}

}  // namespace segcodec

namespace segcodec {

std::vector<uint8_t> encode(const SegmentHeader& h, size_t size)
{
    std::vector<uint8_t> b(size, 0xFF);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    std::memset(b.data(), 0, 8);
    std::memcpy(b.data(), h.mark.data(), std::min<size_t>(h.mark.size(), 8));
    put32(32, h.file_id);
    put32(36, h.file_id2);
    put16(40, h.format);
    put16(64, h.file_type);
    put32(88, h.create_time);
    put16(92, h.super_role);
    put32(100, h.features);
    put32(124, h.stamp);
    put32(180, static_cast<uint32_t>(h.end >> 32));
    put32(184, static_cast<uint32_t>(h.end));
    put32(196, h.hdr_size);
    put32(204, h.number);
    size_t at = (h.features & 0x100) ? 512 : 256;
    for (const std::string* s : {&h.segment_name, &h.base_name}) {
        std::memcpy(b.data() + at, s->data(), s->size());
        at += s->size();
        b[at++] = 0;
    }
    return b;
}

}  // namespace segcodec
