// An independent decoder of the header block at the start of every further
// segment file of a segmented data or index file, written from the block's
// byte table (not from the engine's routines), and a checker that compares
// every segment of a set with its base file.
//
// Block (little-endian; every byte not listed is 0xFF):
//   0 "QZ!SEGM" (8 bytes)   32 u32 unique id   36 u32 id word   40 u16 format
//   64 u16 file type   88 u32 creation time   92 u16 superfile role
//   100 u32 feature bits   124 u32 stamp   180/184 u32 end high/low
//   196 u32 header size S   204 u32 segment number
//   256 (512 with feature 0x100): segment file name, NUL, base name, NUL
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace segcodec {

struct SegmentHeader {
    std::string mark;
    uint32_t file_id = 0, file_id2 = 0;
    uint16_t format = 0, file_type = 0, super_role = 0;
    uint32_t create_time = 0, features = 0, stamp = 0;
    uint64_t end = 0;
    uint32_t hdr_size = 0, number = 0;
    std::string segment_name, base_name;
    bool filler_ok = true;   // every byte outside the fields is 0xFF
};

// Decodes a block of at least 1024 bytes.
SegmentHeader decode(const std::vector<uint8_t>& block);

// What a set check found: an empty list when every segment file's block
// belongs to the base file (same id, id word, creation time, format, type,
// role, header size, its own number, mark, 0xFF filler, names), and the ends
// follow each other by the segment size (auto_size bytes, 0 = not
// checked): one line per difference otherwise.
std::vector<std::string> check_set(const std::string& base_path, const std::vector<std::string>& segment_paths,
                                   uint64_t auto_size = 0);

}  // namespace segcodec

namespace segcodec {
// Encodes a block of `size` bytes (0xFF filler, the fields of h).
std::vector<uint8_t> encode(const SegmentHeader& h, size_t size);
}  // namespace segcodec
