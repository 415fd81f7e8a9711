// Named damage to a data file the engine made, written from the header and
// unit tables (support/hdr_codec.h, support/record_codec.h,
// support/resource_decoder.h), not from the engine's structures.
//
// A FileLayout is what the header says of the file's physical shape; the
// Damage values name one change each (a header field, bytes of a fixed-
// length slot, a unit header of a variable-length file, a link of a
// resource, a cut at a byte, a garbage run, a flipped byte) and apply it to
// the closed file on disk. Every damage keeps what it does not name: a test
// compares the records the damage missed before and after a repair.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace damage {

// Header fields by their standard-part offset and width; a width of 8 is a
// 64-bit position whose high word lies 128 bytes after its low word.
struct Field {
    int offset;
    int width;
};
inline constexpr Field kPhysicalEnd{0, 8};
inline constexpr Field kDeleteStack{4, 8};
inline constexpr Field kLogicalEnd{8, 8};
inline constexpr Field kFirstResource{12, 8};
inline constexpr Field kSerial{20, 8};
inline constexpr Field kCount{24, 8};
inline constexpr Field kRoot{28, 8};
inline constexpr Field kFormat{40, 2};
inline constexpr Field kNodeSize{42, 2};
inline constexpr Field kRecordLength{44, 2};
inline constexpr Field kFileMode{48, 2};
inline constexpr Field kUpdateFlag{56, 1};
inline constexpr Field kFileType{64, 2};
inline constexpr Field kMembers{68, 2};
inline constexpr Field kMemberNo{70, 2};
inline constexpr Field kSuperRole{92, 2};
inline constexpr Field kXModeBits{98, 2};
// One DAR count byte (kind 1..8) of the extended part.
Field dar_count(int kind);

// The file's shape as its header gives it.
struct FileLayout {
    uint64_t size = 0;           // bytes on disk
    uint32_t header_bytes = 128; // 128, 256 or 512
    bool extended = false;
    bool huge = false;           // 8-byte positions
    bool variable = false;       // file type 2
    uint32_t reclen = 0;
    uint32_t node = 0;           // node size of a variable-length file
    uint64_t first = 0;          // first record or unit position
    uint64_t logical_end = 0;
    uint64_t anchor = 0;         // first resource
    uint32_t unit_header = 10;   // variable-length unit header
    uint32_t res_header = 22;    // resource header: 22 or 30
};

struct Unit {
    uint64_t pos;
    uint16_t mark;
    uint32_t space;
    uint32_t record;
    uint32_t member = 0;         // a superfile's unit: the owner's member id (0: the host)
};

struct ChainLink {
    uint64_t pos;
    uint32_t type, number, bodylen, space;
    uint64_t next, prev;
};

class FileImage {
public:
    explicit FileImage(std::string path);
    bool save() const;
    const std::string& path() const { return path_; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    FileLayout layout() const;
    uint64_t get(Field f) const;
    void set(Field f, uint64_t value);
    // Units of a variable-length file from the first unit up to the logical
    // end (or the first header that does not fit or has no space).
    std::vector<Unit> units() const;
    // Positions of fixed-length slots from the first record position to the
    // logical end (each whole slot).
    std::vector<uint64_t> slots() const;
    // The resource chain in next-link order from the header's first
    // resource (stops at a repeat, a bad mark or after `limit` steps).
    std::vector<ChainLink> chain(size_t limit = 10000) const;

private:
    std::string path_;
    std::vector<uint8_t> bytes_;
};

// One named damage.
struct Damage {
    enum class Kind { HeaderField, Bytes, UnitHeader, ResourceLink, Cut, Garbage, Flip };
    Kind kind = Kind::Bytes;
    std::string name;
    Field field{0, 0};
    uint64_t value = 0;
    uint64_t at = 0;                 // byte position (Bytes, Cut, Garbage, Flip)
    std::vector<uint8_t> data;       // Bytes
    uint64_t length = 0;             // Garbage
    uint32_t seed = 0;               // Garbage
    size_t index = 0;                // UnitHeader: unit; ResourceLink: chain entry
    std::optional<uint16_t> mark;    // UnitHeader
    std::optional<uint32_t> space;
    std::optional<uint32_t> record;
    std::optional<uint64_t> next;    // ResourceLink
    std::optional<uint64_t> prev;

    // Applies the damage to the file on disk: false when what it names is
    // not in the file (no such unit, slot or chain entry).
    bool apply(const std::string& path) const;
    bool apply(FileImage& image) const;
};

Damage header_field(Field f, uint64_t value);
// Bytes at an offset of fixed-length slot `slot` (0 = the first slot).
Damage slot_bytes(const FileImage& image, size_t slot, uint32_t offset, std::vector<uint8_t> bytes);
Damage unit_header(size_t unit, std::optional<uint16_t> mark, std::optional<uint32_t> space = {},
                   std::optional<uint32_t> record = {});
Damage resource_link(size_t entry, std::optional<uint64_t> next, std::optional<uint64_t> prev = {});
Damage cut_at(uint64_t size);
// `length` bytes from a seeded generator, none of them forming a unit mark.
Damage garbage(uint64_t at, uint64_t length, uint32_t seed);
Damage flip(uint64_t at, uint8_t mask = 0xFF);
// Bytes written over the file at a byte position.
Damage bytes_at(uint64_t at, std::vector<uint8_t> bytes);

}  // namespace damage
