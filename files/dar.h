// DAR entries and identity fields of data files.
//
// A DAR entry is the 256-byte body of a type-11 resource named "QZ!DAR"
// (little-endian):
//   0 u32 type 11   4 u32 number (0 the anchor, entries from 1)   8 name
//   16 u16 kind (0 anchor, 1 identity field)   18 u16 0   20 u16 1
//   22 u16 entry flags   24 u32 own position, high word   28 its low word
//   32.. the kind's part; the anchor carries "DAR Anchor" at 64.
// Identity field part:
//   32 i64 seed   40 i64 current value (the next one handed out)
//   48 i64 increment (never 0)   56 u32 field number
//   60 i32 field offset (-1 undetermined, -2 beyond the fixed part)
//   64 "Identity Field"   128 u32 field length used (at most 8)
//   132 i32 offset saved at close   136 u32 length saved at close
//   140 u32 1 when the offset was known at definition
//   144 u32 identity flags   148 u32 integer width in bytes (1..8)
// The header keeps the anchor position (extended 264 high, 268 low) and one
// count byte per kind (kind k at extended 271 + k); open refuses a file whose
// chain holds other counts (916).
//
// In the FCB: `dar_identity` is the loaded descriptor (a 256-byte kvAlloc
// block, or null); `dar_words[0]` bits 0..15 mark the kinds that allow one
// entry only, bits 16..23 hold the length of the last assigned value image,
// and `dar_words[1..2]` that image (little-endian).
#pragma once

#include <cstdint>

#include "files/fcb.h"

constexpr uint32_t kDarBytes = 256;
constexpr uint32_t kDarType = 11;
constexpr uint16_t kDarKindAnchor = 0;
constexpr uint16_t kDarKindIdentity = 1;

namespace daroff {
constexpr int kType = 0;
constexpr int kNumber = 4;
constexpr int kName = 8;
constexpr int kKind = 16;
constexpr int kWord18 = 18;
constexpr int kWord20 = 20;
constexpr int kFlags = 22;
constexpr int kPosHigh = 24;
constexpr int kPosLow = 28;
constexpr int kText = 64;
// identity field
constexpr int kSeed = 32;
constexpr int kCurrent = 40;
constexpr int kIncrement = 48;
constexpr int kField = 56;
constexpr int kOffset = 60;
constexpr int kLength = 128;
constexpr int kSavedOffset = 132;
constexpr int kSavedLength = 136;
constexpr int kOffsetKnown = 140;
constexpr int kIdFlags = 144;
constexpr int kWidth = 148;
}  // namespace daroff

// Entry flags.
constexpr uint16_t kDarOnlyOne = 2;
constexpr uint16_t kDarSkippable = 4;
constexpr uint16_t kDarChanged = 32;
constexpr uint16_t kDarValueChanged = 64;
constexpr uint16_t kDarInvalid = 128;
// Identity flags.
constexpr uint32_t kIdUnsigned = 1;
constexpr uint32_t kIdExhausted = 2;
constexpr uint32_t kIdValidated = 4;
constexpr uint32_t kIdValidated8 = 8;
constexpr uint32_t kIdNoRange = 16;
constexpr uint32_t kIdOtherType = 64;

constexpr uint32_t kFeatDar = 0x8000;        // standard offset 100: a DAR entry exists
constexpr uint32_t kFileFeatIdentity = 0x800; // extended offset 100: an identity field exists

// Without an entry: adds the anchor (749 when there is one). With one
// (at least 256 bytes): adds the anchor when missing, then the entry.
int16_t kvAddDarEntry(int16_t filno, uint8_t* entry, uint32_t length);
// The anchor a create adds to a new extended data file (the creator holds
// the file alone whatever its mode): 749 when there is one, 734 without an
// extended header.
int16_t kvAddDarAnchor(int16_t filno, FCB* fcb);
// Loads every DAR entry of a file at open: the error so far, or the load's.
int16_t kvLoadDarEntries(FCB* fcb, int16_t error, uint32_t open_flags);
// Removes an entry and updates the counts: error code.
int16_t kvDeleteDarEntry(FCB* fcb, uint8_t* entry, int16_t filno);
// Writes a changed identity descriptor back at close: error code.
int16_t FCBtoDAR(FCB* fcb, uint32_t ignored, int32_t kind, int32_t invalidate);
int16_t kvLoadIdentityDescriptor(FCB* fcb, const uint8_t* entry);

// Identity fields.
int16_t kvAddIdentityField(int16_t datno, int64_t seed, int32_t increment, uint32_t field);
int16_t kvDropIdentityField(int16_t datno);
// kind 1 takes the next value, 2 the current value, 3 the increment, 4 the seed.
int16_t kvGetIdentityValue(int16_t datno, int32_t kind, int64_t* value);
int16_t kvSetIdentityValue(int16_t datno, int64_t value);
int32_t kvIdentityFieldNumber(int16_t datno);
int16_t kvAssignIdentityValue(FCB* fcb, uint8_t* record, uint32_t length);
int32_t kvVerifyIdentityValue(FCB* fcb, const uint8_t* record, uint32_t length);
int32_t kvIdentityOverflows(FCB* fcb, int64_t previous);
int16_t kvIdentityRangeCheck(uint32_t flags, uint32_t width, int64_t value, int64_t increment);
void kvIdentityFieldType(FCB* fcb, uint8_t* descriptor, uint32_t field);

// The loaded descriptor when it is valid (not marked invalid), else null.
uint8_t* kvIdentityDescriptor(FCB* fcb);
// Takes the next identity value of an open file whose write checks have
// passed: 0 with the value (also in the instance's identity cell), 1002
// when the range is exhausted (nothing changes), 914 without a valid
// descriptor. The value that would leave the field's range marks the
// descriptor exhausted, so the last value is handed out once.
int16_t kvTakeIdentityValue(FCB* fcb, int64_t* value);
// Run-time bit of file-information mode 45: identity values are not handed
// out for the file.
constexpr uint32_t kRt3IdentityOff = 0x20000;
inline int64_t dar_get64(const uint8_t* e, int off)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | e[off + i];
    return static_cast<int64_t>(v);
}
inline void dar_set64(uint8_t* e, int off, int64_t value)
{
    auto v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) e[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
