// An independent decoder (and encoder) of the two view resources of a
// physical table's data file, written from their byte tables:
//   view definition: u8 2, u32 kind, NUL-terminated view name; for kind
//     0x10000 a 16-byte block head {4 bytes, u32 L, u32 n, u32 n}, n field
//     entries (6 bytes {u16 length, u16 type, u8, u8}, or in the older form
//     4 bytes {u16 length, u8 type, u8 extra}: L is then not 16 + 6n), n
//     name items {u8 size = name length + 2, name, NUL}, the NUL-terminated
//     filter text. Other kinds end after the kind.
//   highest number: 4 bytes, "%03d" text with its NUL.
// Little-endian throughout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace viewdec {

struct Field {
    uint16_t length = 0;
    uint16_t type = 0;          // as stored (the low byte only in the older form)
    uint8_t extra = 0;
    std::string name;
};

struct Def {
    uint32_t kind = 0;
    std::string name;
    uint8_t head[4] = {};
    uint32_t blockLength = 0;
    uint32_t fieldCount = 0;
    uint32_t entryCount = 0;
    bool olderForm = false;
    std::vector<Field> fields;
    std::string filter;
};

// False when the bytes are not a whole definition.
bool decode(const std::vector<uint8_t>& bytes, Def* out);
// The bytes of def; olderForm writes 4-byte entries (L = 16 + 4n).
std::vector<uint8_t> encode(const Def& def);
// The number the 4 bytes hold; false when they are not "%03d" and a NUL.
bool decode_top(const std::vector<uint8_t>& bytes, int* top);

} // namespace viewdec
