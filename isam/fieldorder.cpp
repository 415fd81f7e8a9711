// Byte order of field values: the reversal of one value in place by its
// field type, used to carry records and parameter values between machines
// of the other byte order.
//
// Invariant: with a length given, no byte at or past value + length is read
// or written; a value too short for the part its type orders is left alone.
#include <algorithm>
#include <cstring>

#include "isam/isam.h"

namespace {

// Byte order by group (code / 8): a positive entry is the width of the
// value, -p says that only a p-byte length prefix is ordered, 0 none.
// Groups 22 to 25 (codes 176 to 207) hold 16-bit characters: their bytes
// are swapped unit by unit.
constexpr int8_t kByteOrder[32] = {0, 0, 0, 0, 2,  2,  4, 4, 4, 4, 4, 4, 8, -2, 0, 8,
                                   0, 8, 0, 0, -2, -4, 2, 2, 2, 2, 0, 0, 8, 8,  8, 4};

bool sixteen_bit_units(uint32_t type)
{
    return type >= 177 && type <= 207;
}

}  // namespace

int kvfldrevbytes(uint32_t type, uint8_t* value, uint32_t length)
{
    if (value == nullptr || type >= 260) return 0;
    uint32_t n = 0;
    if (type >= 257) {
        n = type == KV_TIMES_MS ? 8 : 4;
    } else if (type < 256) {
        const int32_t u = kByteOrder[type / 8];
        if (u == 0) return 0;
        // a whole value takes the length given; a prefix is always its own width
        n = length != 0 && u > 0 ? length : static_cast<uint32_t>(u < 0 ? -u : u);
    } else {
        return 0;   // 256 is no field type
    }
    if (length != 0 && n > length) return 0;
    if (sixteen_bit_units(type)) {
        for (uint32_t i = 0; i + 1 < n; i += 2) std::swap(value[i], value[i + 1]);
    } else {
        std::reverse(value, value + n);
    }
    return 1;
}
