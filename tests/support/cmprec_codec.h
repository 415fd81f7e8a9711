// An independent reading of the record-compression formats, written from
// their byte tables (not from the engine's headers):
//   "QZ!CMPR" resource body, little-endian: 0 u32 type 0, 4 u32 number 14,
//   8 "QZ!CMPR\0", 16 u32 compression type, 20 u32 version, 24 u32 total
//   length, 28 u32 attribute length a, 32 a attribute bytes, then the library
//   name and its terminator (the terminator alone when there is none); the
//   total is a + 33 + the name's length.
//   A stored record of a compressed file: u32 uncompressed length (0 when
//   stored as it is), then the bytes.
//   Run-length format: a run byte b is written as b and a count 1..255 of
//   its run (longer runs as several); other bytes are copied. Run-byte set
//   bits: 1 space, 2 zero byte, 4 digit '0'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cmprcodec {

struct Image {
    uint32_t type = 1;
    uint32_t version = 1;
    std::string attribute;   // raw bytes, terminator included when given
    std::string library;     // empty: none
};

std::vector<uint8_t> encode(const Image& image);
// Checks every fixed field and the length relations; nullopt (with why)
// when the bytes are not a well-formed image of exactly that many bytes.
std::optional<Image> decode(const std::vector<uint8_t>& body, std::string* why = nullptr);

// Stored record image.
std::vector<uint8_t> stored_image(uint32_t uncompressed_length, const std::vector<uint8_t>& bytes);

// The run-length coder's format.
std::vector<uint8_t> rle_encode(const std::vector<uint8_t>& in, uint8_t run_set = 7);
// nullopt when a run byte ends the input.
std::optional<std::vector<uint8_t>> rle_decode(const std::vector<uint8_t>& in, uint8_t run_set = 7);

}  // namespace cmprcodec
