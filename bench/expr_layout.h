// The layout images the expression benchmarks compile against: a wide
// record layout (one entry per field, no repeats) and its field-name list.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "isam/isam.h"

struct BenchField {
    const char* name;
    uint16_t type, length;
};

// Writes the layout image and the name list of the fields in order; returns
// the sum of the fields' lengths (the fixed part without padding).
inline uint32_t bench_layout(const std::vector<BenchField>& fields, uint8_t alignment,
                             std::vector<uint8_t>& image, std::vector<uint8_t>& names)
{
    const auto count = static_cast<uint32_t>(fields.size());
    image.assign(16 + 6 * count, 0);
    const RecordLayoutDef head{2, alignment, 0, ' ', uint32_t(image.size()), count, count};
    std::memcpy(image.data(), &head, 16);
    uint32_t fixed = 0;
    size_t at = 16;
    names.clear();
    for (const BenchField& f : fields) {
        const RecordLayoutEntry e{f.length, f.type, 0, 0};
        std::memcpy(&image[at], &e, 6);
        at += 6;
        const size_t n = std::strlen(f.name);
        names.push_back(uint8_t(n + 2));
        names.insert(names.end(), f.name, f.name + n);
        names.push_back(0);
        fixed += f.length;
    }
    return fixed;
}
