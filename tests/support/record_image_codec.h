// An independent reading of a record image, written from the field type
// table and the layout rule of the records (not from the table interface's
// code): values to an image and back.
//
// Fields lie in definition order. In a table of variable-length records
// the variable part begins at the first field that begins at or after the
// fixed length, is a variable text (146, 154, 162, 170, 259; a 152, 160
// or 168 is fixed), or is the last field; the fields before it lie at
// their own offsets (a variable type there kept as its fixed twin: 146 as
// 144, 154 as 152, 162 as 160, 170 as 168), as every field of a table of
// fixed-length records does. The variable part begins at that field's
// offset and is packed without gaps: fixed-size types take
// their defined length, 146 the text and one terminator byte, 152 / 160 /
// 168 a 1- / 2- / 4-byte length and the text inside their defined length,
// 154 / 162 / 170 / 259 a 1- / 2- / 4-byte length and the text. A counted
// 128 or 162 keeps a u32 count before the text, the count inside the
// field's length. Values are little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recimage {

struct Field {
    uint32_t type = 0;
    int32_t length = 0;      // defined length (a fixed-size type's width)
    int64_t offset = 0;      // offset in the stored definition
    bool counted = false;
};

struct Layout {
    std::vector<Field> fields;
    int64_t fixedLength = 0;
    bool variable = false;   // variable-length records
    uint8_t terminator = 0;
    // A fixed-length table's image is the fixed length.
};

// A value: for the fixed-size types its bytes (the defined length), for
// the text types the text (no prefix, count or terminator).
using Value = std::string;

// Where the variable part begins, and the index of its first field
// (fields.size() when there is none).
size_t first_variable(const Layout& layout);
// The image of the values.
std::vector<uint8_t> encode(const Layout& layout, const std::vector<Value>& values);
// The values of an image; false when the image does not hold them.
bool decode(const Layout& layout, const uint8_t* image, size_t length, std::vector<Value>* values);
// The type the field has where it lies (fixed twin in the fixed part).
uint32_t placed_type(const Layout& layout, size_t i);

} // namespace recimage
