// The state of one key assembly, shared by the assembly driver
// (keyasm_build.cpp) and the segment kinds that read record fields
// (keyasm_fields.cpp). Internal to key assembly.
#pragma once

#include <cstdint>

#include "isam/isam.h"

struct FCB;

namespace keyasm {

// What a segment kind found.
enum class Seg { Present, Missing, Failed };

struct Build {
    int16_t keyno;
    int16_t datno;
    FCB* data;
    const RecordLayoutDef* layout;  // null: the data file has none
    uint8_t delimiter;              // the layout's, 0 without one
    uint8_t pad;                    // the layout's pad byte, a blank without one
    int64_t fixed;                  // the data file's fixed record length
    uint8_t* image;
    int64_t end;                    // the record length (> 0)
    uint8_t* key;
    int64_t room;                   // key bytes left from `at` on
    int64_t at;                     // the segment's place in the key
    // the first field of the variable part: searched once per build
    bool var_searched;
    bool var_has_entry;
    uint32_t var_first_field;
    // the failure of a kind that returned Failed
    uint16_t code;
    int16_t file;
};

// Records an error of a segment kind: Failed.
inline Seg fail(Build& b, uint16_t code, int16_t file)
{
    b.code = code;
    b.file = file;
    return Seg::Failed;
}

// Field-based segment (modes 12 to 15): field seg.offset of the layout.
Seg field_segment(Build& b, int32_t segno, IsamKeySeg& seg, int32_t mode);
// Variable-part segment (modes 4 and 5): field seg.offset counted from the
// first field of the variable part.
Seg variable_segment(Build& b, int32_t segno, IsamKeySeg& seg, int32_t mode);

}  // namespace keyasm
