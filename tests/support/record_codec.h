// An independent reading of the record layer's on-disk structures, written
// from their byte tables (not from the engine's structures): the delete-stack
// entry of a deleted fixed-length record, the unit header of variable-length
// and superfile files, and the key of the space-management index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reccodec {

// Delete-stack entry: u8 0xFF, u32 previous top low, u32 high (8-byte
// offsets only); little-endian.
struct StackEntry {
    bool marked = false;
    uint64_t link = 0;
};
StackEntry decode_stack_entry(const uint8_t* p, bool huge);

// Unit header: u16 mark, u32 space length, u32 record length, then in
// superfile files u32 member id, u32 link low and (8-byte offsets) u32 link
// high; little-endian.
struct UnitHeader {
    uint16_t mark = 0;
    uint32_t space = 0;
    uint32_t record = 0;
    uint32_t member = 0;
    uint64_t link = 0;
};
constexpr uint16_t kActive = 0xFAFA, kFree = 0xFDFD, kMemberFree = 0xFCFC, kNode = 0xFBBF,
                   kResource = 0xFEFE;
// 10, 18 or 22 bytes.
size_t unit_header_bytes(bool superfile, bool huge);
UnitHeader decode_unit(const uint8_t* p, bool superfile, bool huge);
std::vector<uint8_t> encode_unit(const UnitHeader& h, bool superfile, bool huge);

// Space key: member id, space length, (position high,) position low, each
// u32 big-endian; 12 or 16 bytes.
struct SpaceKey {
    uint32_t member = 0;
    uint32_t space = 0;
    uint64_t pos = 0;
};
SpaceKey decode_space_key(const uint8_t* p, bool huge);
std::vector<uint8_t> encode_space_key(const SpaceKey& k, bool huge);

// The stored record of a variable-length data file (the bytes after its
// unit header, `record` of them): with layout versions (record-format flag
// 0x8000) a u32 version word, with compressed records (0x200) a u32 word
// holding the image's length when the rest is compressed, else 0; then the
// bytes. Little-endian; ok false when the words do not fit.
struct VarRecord {
    bool ok = false;
    bool has_version = false;
    uint32_t version = 0;
    bool has_length_word = false;
    uint32_t uncompressed = 0;   // the length word (0: stored as it is)
    std::vector<uint8_t> bytes;  // what follows the words
};
VarRecord decode_var_record(const uint8_t* p, uint32_t record, bool versions, bool length_word);

}  // namespace reccodec
