// An independent reading of the stored definition blocks, DAR entries and
// named entry lists, written from their on-disk tables (little-endian):
//   "QZ!DEF" body: 0 type, 4 number, 8 name (8 bytes), 16 total in use,
//     20 time, 24 directory of 128 x {u32 offset, u16 capacity, u16 used},
//     1048 block areas.
//   DAR entry (256 bytes): 16 u16 kind, 22 u16 flags, 24/28 own position
//     (high, low), identity part: 32 seed, 40 current, 48 increment (i64),
//     56 field, 60 offset, 64 text, 128 length, 144 flags, 148 width.
//   "QZ!BGLD" body: 20 count, 24.. 120-byte entries, name at entry + 88.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace defcodec {

struct DirEntry {
    uint32_t offset = 0, capacity = 0, used = 0;
};

struct DefBody {
    uint32_t type = 0, number = 0, total = 0, time = 0;
    std::string name;
    DirEntry dir[128];
    std::vector<uint8_t> raw;
    // block b's stored bytes; nullopt when never stored or outside the body
    std::optional<std::vector<uint8_t>> block(uint32_t b) const;
};

// Decodes a body; nullopt when shorter than its 1048-byte head.
std::optional<DefBody> decode_def(const std::vector<uint8_t>& body);

// A record layout: 16-byte head (count at 12) and {length, type, repeats}.
struct LayoutField {
    uint16_t length = 0, type = 0;
    uint8_t repeats = 0;
};
std::vector<uint8_t> wide_layout(const std::vector<LayoutField>& fields, uint8_t alignment = 8);
// The fields of a stored 4-byte-entry layout.
std::vector<LayoutField> narrow_fields(const std::vector<uint8_t>& stored);

struct DarEntry {
    uint32_t type = 0, number = 0;
    std::string name, text;
    uint16_t kind = 0, flags = 0;
    uint64_t own_pos = 0;
    int64_t seed = 0, current = 0, increment = 0;
    uint32_t field = 0, length = 0, id_flags = 0, width = 0;
    int32_t offset = 0;
};
DarEntry decode_dar(const std::vector<uint8_t>& body);

// A BGLD body with these names (entry bytes before the name are filled
// with the entry's index).
std::vector<uint8_t> bgld_body(const std::vector<std::string>& names);

}  // namespace defcodec
