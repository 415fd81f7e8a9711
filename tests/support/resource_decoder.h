// An independent decoder of stored resources and a checker of the resource
// chain, written from the on-disk tables (not from the engine's headers):
//   0 u16 mark 0xFEFE, 2 u32 space length, 6 u32 body length, 10 u32 member
//   id, 14 next, then previous: u32 each (22-byte form), or u32 low and u32
//   high word each (30-byte form); the body follows: u32 type, u32 number,
//   NUL-terminated name, data. Little-endian throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace resdec {

// Reads n bytes at a file position; false when they are not all there.
using Reader = std::function<bool(uint64_t pos, void* out, size_t n)>;

// A reader of a file on disk by name.
Reader file_reader(const std::string& path);

struct Resource {
    uint64_t pos = 0;
    uint16_t mark = 0;
    uint32_t space = 0, bodylen = 0, member = 0;
    uint64_t next = 0, prev = 0;
    uint32_t type = 0, number = 0;
    std::string name;
    std::vector<uint8_t> body;
};

// The resource at pos; false (with why) when the bytes are not there or the
// mark is wrong.
bool decode(const Reader& read, uint64_t pos, bool long_form, Resource* out, std::string* why);

// The chain from the anchor: every next link followed until it returns to
// the anchor (at most `limit` steps), checking the marks, that each
// successor's previous link points back, that (type, number) ascend
// strictly as unsigned words, that the anchor is (0, 0) with a 9-byte zero
// body, that every body fits its space and no two spaces overlap; then the
// previous links walked from the anchor must list the same resources the
// other way round. `resources` receives them in chain order, anchor first.
struct Chain {
    bool ok = false;
    std::string error;
    std::vector<Resource> resources;
};
Chain check_chain(const Reader& read, uint64_t anchor, bool long_form, size_t limit = 100000);

}  // namespace resdec
