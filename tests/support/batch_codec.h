// An independent reading and writing of batch buffers and request blocks,
// written from their tables (words in machine order, little-endian here).
//
// Retrieval entries, one per record, back to back; a position is a u32
// low word, or with 8-byte positions the u32 high word followed by the low
// word:
//   records (0x20)      position; with a length word (a variable-length file,
//                       or any partial record) u32 length; the image
//                       (without a length word: the fixed record length)
//   fixed part (0x08)   position; on a variable-length file u32 full record
//                       length; the fixed part (the fixed record length)
//   positions (0x40)    position
//   keys (0x80)         position; the key (the index's key length)
//   stored (0x200000)   no position; a variable-length record as stored:
//                       u16 0xFAFA, u32 data length + 10, u32 data length,
//                       the data; a fixed-length record its image alone
//
// Request blocks:
//   plain     u32 selected, kept (needed size on 429), placed; from 12 the
//             kind's data: u16 key length and the key from 14; positions;
//             keys; or the physical start high and low word (12, 16).
//             Insert and update: u32 count at 8, data area from 20.
//   extended  u32 mode, u32 unused, u32 count/selected, kept, placed;
//             u16 key length 20, u16 range segments 22, u16 field count 24;
//             physical order: start/stop high and low word at 20 and 24;
//             pointers at 32 (key or lower values), 40 (upper values),
//             48 (operator words), 56 (field numbers), 64 (filter text).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace batchcodec {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSelFixedPart = 0x08;
constexpr uint32_t kSelRecords = 0x20;
constexpr uint32_t kSelPositions = 0x40;
constexpr uint32_t kSelKeys = 0x80;
constexpr uint32_t kSelStored = 0x200000;
constexpr uint16_t kActiveMark = 0xFAFA;

// What a buffer's entries look like.
struct Format {
    uint32_t selection = kSelRecords;
    int pos_width = 4;           // 4 or 8
    bool variable = false;       // a variable-length file (not a fixed-only layout)
    bool partial = false;        // records come through a field list (always a length word)
    uint32_t fixed_length = 0;   // the file's record length (fixed part)
    uint32_t key_length = 0;     // selection 0x80
};

struct Entry {
    uint64_t pos = 0;            // none for stored entries
    uint32_t length = 0;         // the length word (the full length for 0x08), else the image's size
    Bytes data;                  // image, fixed part, stored data or key
    bool operator==(const Entry&) const = default;
};
// For test failure messages: "pos 0x1c0 length 16 data 41 42 ...".
void PrintTo(const Entry& e, std::ostream* os);

// The bytes one entry takes.
size_t entry_size(const Format& f, const Entry& e);
// The entries of a buffer of `count` entries; nullopt (and *why) when one
// runs past the buffer, a stored entry lacks its mark or its lengths
// disagree.
std::optional<std::vector<Entry>> decode(const Format& f, const uint8_t* buffer, size_t length, uint32_t count,
                                         std::string* why = nullptr);
// The buffer of these entries (as retrieval would place them; also an
// insert's data area).
Bytes encode(const Format& f, const std::vector<Entry>& entries);
// An entry of a record as the format places it: image is the whole record
// (the fixed part is cut from it for 0x08); key for 0x80.
Entry make_entry(const Format& f, uint64_t pos, const Bytes& image, const Bytes& key = {});

// ---- request blocks ----------------------------------------------------------

uint32_t word(const uint8_t* p, size_t offset);
void set_word(uint8_t* p, size_t offset, uint32_t v);

// The plain block; big enough for the kind's data (at least 64 bytes).
struct Plain {
    Bytes block;
    explicit Plain(size_t size = 256) : block(size < 64 ? 64 : size, 0) {}
    uint8_t* data() { return block.data(); }
    uint32_t selected() const { return word(block.data(), 0); }
    uint32_t kept() const { return word(block.data(), 4); }   // the needed size on 429
    uint32_t placed() const { return word(block.data(), 8); }
    uint16_t key_length() const;
    Bytes key(size_t n) const { return Bytes(block.begin() + 14, block.begin() + 14 + static_cast<long>(n)); }
    // u16 length and the key (room behind it stays as it is)
    void set_key(const Bytes& key, uint16_t length);
    void set_positions(const std::vector<uint64_t>& positions, int width);   // count at 0, list from 12
    void set_keys(const std::vector<Bytes>& keys);                           // count at 0, keys from 12
    void set_start(uint64_t pos);                                            // high at 12, low at 16
    uint64_t stop() const;
};

// The extended block with the storage its pointers point at.
struct Extended {
    uint8_t block[72] = {};
    Bytes key, lower, upper;
    std::vector<uint32_t> ops, fields;
    std::string filter;

    explicit Extended(uint32_t mode);
    Extended(const Extended&) = delete;   // the pointers point into this one
    Extended& operator=(const Extended&) = delete;
    uint8_t* data() { return block; }
    uint32_t selected() const { return word(block, 8); }
    uint32_t kept() const { return word(block, 12); }
    uint32_t placed() const { return word(block, 16); }
    void set_count(uint32_t n) { set_word(block, 8, n); }
    void set_key(const Bytes& k, uint16_t length);
    void set_range(const Bytes& low, const Bytes& high, const std::vector<uint32_t>& operators);
    void set_fields(const std::vector<uint32_t>& numbers);
    void set_filter(const std::string& text);
    void set_start(uint64_t pos);   // high at 20, low at 24
    uint64_t stop() const;
    uint16_t half(size_t offset) const;
    void set_half(size_t offset, uint16_t v);
    void set_pointer(size_t offset, const void* p);
};

}  // namespace batchcodec
