// An independent reading and writing of the "QZ!FLXR" resource, written
// from its on-disk table (little-endian):
//   0 u32 type 0, 4 u32 number 17, 8 "QZ!FLXR\0", 16 u32 0, 20 u32 0,
//   24 u32 map count, 28 the maps back to back.
//   map: 0 u32 tag, 4 u32 loaded size (24 + 72 per entry + names with
//   their NULs + values), 8 u32 entries, 12 u32 older fixed length, 16 u32
//   newer fixed length, 20 the entries.
//   entry: u32 flags, u16 type, u16 length; keep (0) and drop (2): name\0;
//   add (1): u16 d, name\0, d bytes; change (3): as add, then 0x4 u16 new
//   length, 0x8 u16 new type, 0x10 new name\0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flxrcodec {

struct Entry {
    uint32_t flags = 0;
    uint16_t type = 0, length = 0;
    std::string name;
    std::vector<uint8_t> value;
    uint16_t new_length = 0, new_type = 0;
    std::string new_name;
    bool operator==(const Entry&) const = default;
};

struct Map {
    uint32_t tag = 1, size = 0, old_fixed = 0, new_fixed = 0;
    std::vector<Entry> entries;
    bool operator==(const Map&) const = default;
};

struct Resource {
    uint32_t type = 0, number = 0, reserved1 = 0, reserved2 = 0;
    std::string name;
    std::vector<Map> maps;
};

// Decodes a whole resource record; nullopt when anything lies past its end.
std::optional<Resource> decode(const std::vector<uint8_t>& bytes);
// Encodes maps in their stored form behind a 28-byte head; a map's size
// of 0 is computed.
std::vector<uint8_t> encode(const std::vector<Map>& maps);
// The loaded size a map's size word should state.
uint32_t loaded_size(const Map& m);

}  // namespace flxrcodec
