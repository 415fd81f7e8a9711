// An independent reading and writing of the index-condition resource body,
// written from its table (little-endian):
//   0 u16 A (index conditions)   2 u16 B (a second group of the same form)
//   4 8 x (A + B) entries: u16 relative key, u16 text length with its NUL,
//     u32 condition kind
//   then the texts in entry order, each exactly its entry's length, then
//   zero bytes up to the stored length L; a body the engine builds has
//   L >= the bytes it needs and L + 46 a multiple of 2048.
// The resource record is u32 0, u32 5, "QZ!CIDX" in 8 bytes, the body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cidxcodec {

struct Entry {
    uint16_t relkey = 0;
    uint16_t length = 0;     // as stored: the text's slot, NUL included
    uint32_t kind = 0;
    std::string text;        // the slot's bytes up to its first NUL
    std::vector<uint8_t> slot;
};

struct Body {
    uint16_t a = 0, b = 0;
    std::vector<Entry> entries;   // the A index conditions first
    uint32_t needed = 0;          // counts, entries and texts
    uint32_t stored = 0;          // L
    bool tail_zero = true;        // every byte after the texts is zero
};

// Nullopt when the counts, an entry or a text lie outside the body.
std::optional<Body> decode(const std::vector<uint8_t>& body);
// The body of a whole resource record (type 0, number 5, "QZ!CIDX");
// nullopt for another record or a short one.
std::optional<Body> decode_record(const std::vector<uint8_t>& record);
// A body of these entries (their `slot` when given, else text + NUL and
// `length` when 0 the slot's size), padded with zeros to `stored` bytes
// when that is larger than needed.
std::vector<uint8_t> encode(uint16_t a, const std::vector<Entry>& entries, uint32_t stored = 0);
// The length a body of n needed bytes is stored with.
uint32_t rounded(uint32_t needed);

}  // namespace cidxcodec
