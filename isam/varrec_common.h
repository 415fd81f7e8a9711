// What the variable-length record operations share: the record words a
// stored record carries before its image, the stored image built from a
// caller's image. Internal to isam/varrec_*.cpp.
//
// The stored record after the unit header, in this order:
//   u32 layout version (record-format flag 0x8000): the file's current
//       layout version number when the record was written;
//   u32 uncompressed length (record-format flag 0x200): the image's length
//       when the bytes that follow are compressed, 0 when they are the
//       image as it is;
//   the image, or its compressed form.
// A record is stored compressed only when the file's module packs it into
// at most its own length less 4 bytes (kvCompressRecord).
#pragma once

#include <cstdint>

#include "base/alloc.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/records_common.h"

namespace varrec {

constexpr uint32_t kVersionWord = 0x8000;     // record-format flags (extended header word 100)
constexpr uint32_t kLengthWord = 0x200;
constexpr uint32_t kWordBytes = 4;

constexpr uint16_t kNoImageMemory = 936;
constexpr uint16_t kShortRecord = 149;
constexpr uint16_t kFlexibleLength = 945;
constexpr uint16_t kReadOnly = 54;
constexpr uint16_t kDeletedRecord = 114;
constexpr uint16_t kJoinFailed = 146;
constexpr uint16_t kNotActive = 158;
constexpr uint16_t kCountTooLong = 140;

constexpr uint16_t kOpenReadOnly = 0x8;   // open mode

inline uint32_t format_flags(const FCB* f) { return xget32(f, xhdroff::kFileFeatures); }
inline bool has_versions(const FCB* f) { return (format_flags(f) & kVersionWord) != 0; }
inline bool has_length_word(const FCB* f) { return (format_flags(f) & kLengthWord) != 0; }
// The bytes of record words in front of a stored image: 0, 4 or 8.
inline uint32_t extra_bytes(const FCB* f)
{
    return (has_versions(f) ? kWordBytes : 0) + (has_length_word(f) ? kWordBytes : 0);
}

// The current layout version number that new records carry.
uint32_t current_layout_version(const FCB* f);

// The stored form of an image: the caller's image itself for a file without
// record words, else a block of its own that the object frees.
class StoredImage {
public:
    StoredImage() = default;
    ~StoredImage() { kvFree(block_); }
    StoredImage(const StoredImage&) = delete;
    StoredImage& operator=(const StoredImage&) = delete;

    // Builds it: 0, 936 no memory for the block, or the module's 946 (its
    // result in sysiocod).
    uint16_t build(FCB* f, const uint8_t* image, uint32_t length);
    const uint8_t* data() const { return data_; }
    uint32_t length() const { return length_; }

private:
    uint8_t* block_ = nullptr;
    const uint8_t* data_ = nullptr;
    uint32_t length_ = 0;
};

// The length checks of an add and a rewrite: 0, 945 a flexible-record file
// given another length than its record length, 149 a length of 0 or one
// below the fixed part.
inline uint16_t length_check(const FCB* f, uint32_t length)
{
    const uint32_t fixed = records::record_length(f);
    if (records::flexible(f) && length != fixed) return kFlexibleLength;
    if (length == 0 || length < fixed) return kShortRecord;
    return 0;
}

// The checks an add and a rewrite begin with, isamerr_cod cleared first:
// the file resolved into *f (its error), a variable-length data file (48),
// an image (33), its length (945, 149). Returns 0, or the ISAM error set
// through kvisamerr.
uint16_t entry_checks(int16_t datno, const void* image, uint32_t length, FCB** f);

}  // namespace varrec
