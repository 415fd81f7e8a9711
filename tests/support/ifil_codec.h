// An independent codec of the stored definition blocks of a data file,
// written from their tables (little-endian throughout), sharing nothing
// with the engine's headers:
//   packed file definition: 0 u32 1, 4 i16 data file number, 6 u16 record
//     length, 8 u16 extension step, 10 i16 data mode (bit 0x1000 cleared),
//     12 i16 index count n, 14 u16 index extension step, 16 i16 index mode
//     (bit 0x1000 cleared), 18 zero, 20/24/28 u32 presence of the index
//     array, first field and last field, 32 i16 open file number, 34 zero;
//     36: n records of 32 bytes (six i16: key length, key type, duplicate
//     rule, null-key rule, empty character, segment count; five u32
//     presence flags: segments, symbolic name, file name, collating table,
//     pad byte); every index's 6-byte segments; the data file name with its
//     NUL; two 64-byte field-name slots; per index its symbolic name and
//     file name with NULs, 512-byte collating table, 4-byte pad slot, each
//     when present; 8-byte data and index extension fields.
//   record layout: 0 u8 format 2, 1 alignment, 2 delimiter, 3 pad byte,
//     4 u32 image length, 8 u32 field count, 12 u32 entry count, then
//     entries: wide {u16 length, u16 type, u8 repeats, u8 0} or narrow
//     {u16 length, u8 type, u8 repeats}.
//   field names: per field a byte (name length + 2), the name and a NUL, or
//     a lone byte 1; empty when no field has a name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ifilcodec {

struct Seg {
    int16_t offset = 0, length = 0, mode = 0;
    bool operator==(const Seg&) const = default;
};

struct Index {
    int16_t keylen = 0, keytype = 0, keydup = 0, nullkey = 0, empty = 0;
    std::vector<Seg> segs;
    std::optional<std::string> name;           // symbolic name
    std::optional<std::string> file;           // index file name
    std::optional<std::vector<uint8_t>> collate;   // 512 bytes
    std::optional<uint8_t> pad;
    bool operator==(const Index&) const = default;
};

struct Def {
    uint32_t mark = 1;                         // the first word, 1 as written
    std::string data_name;
    int16_t filno = 0;
    uint16_t reclen = 0, dxtd = 0;
    int16_t dmode = 0;
    uint16_t ixtd = 0;
    int16_t imode = 0;
    bool index_array = false;
    std::optional<std::string> first, last;   // stored as at most 63 characters
    int16_t open_filno = 0;
    std::vector<Index> indexes;
    std::string data_ext, index_ext;           // at most 7 characters
    bool operator==(const Def&) const = default;
};

std::vector<uint8_t> encode(const Def& def);
// nullopt when the image is short or malformed.
std::optional<Def> decode(const std::vector<uint8_t>& image);

struct Field {
    uint16_t length = 0, type = 0;
    uint8_t repeats = 0;
    bool operator==(const Field&) const = default;
};

struct Layout {
    uint8_t format = 2, alignment = 8, delimiter = 0, pad = ' ';
    uint32_t field_count = 0;    // 0: the entries expanded by their repeats
    std::vector<Field> fields;
    bool operator==(const Layout&) const = default;
};

std::vector<uint8_t> encode_wide(const Layout& layout);
std::vector<uint8_t> encode_narrow(const Layout& layout);
std::optional<Layout> decode_wide(const std::vector<uint8_t>& image);
std::optional<Layout> decode_narrow(const std::vector<uint8_t>& image);

using Names = std::vector<std::optional<std::string>>;
std::vector<uint8_t> encode_names(const Names& names);
std::optional<Names> decode_names(const std::vector<uint8_t>& list);

}  // namespace ifilcodec
