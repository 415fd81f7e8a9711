// The fields of the 16-byte records the conditional-index and index-add
// model drivers use: tag at 0, qty (i32 at 4), name (4-byte text at 8,
// NUL-ended when shorter), id (u32 at 12).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "isam/isam_model.h"

namespace rec16 {

using isammodel::Bytes;

inline int32_t qty_of(const Bytes& b)
{
    int32_t v = 0;
    std::memcpy(&v, b.data() + 4, 4);
    return v;
}
inline uint32_t id_of(const Bytes& b)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + 12, 4);
    return v;
}
inline std::string name_of(const Bytes& b)
{
    size_t n = 0;
    while (n < 4 && b[8 + n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(b.data() + 8), n);
}

}  // namespace rec16
