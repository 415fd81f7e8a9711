// A decoder of the index rebuild's reject entries, written from their
// layout: u32 position high word (only with 8-byte positions), u32 position
// low word, u32 record length, then the record image; little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rejectcodec {

struct Entry {
    uint64_t pos = 0;
    std::vector<uint8_t> image;
};

// Decodes the whole file: false when it ends inside an entry.
bool decode(const std::string& bytes, bool huge, std::vector<Entry>* out);

}  // namespace rejectcodec
