// The file header image: field offsets and little-endian accessors.
//
// A header is 128 bytes of standard part, optionally followed by an extended
// part of 128 or 384 bytes. The FCB keeps both parts as byte images (hdr,
// xhdr) and every field is read and changed in place through these helpers.
// A 64-bit position, size or count keeps its low word in the standard part
// and its high word 128 bytes further on, in the extended part.
#pragma once

#include <cstdint>
#include <cstring>

#include "files/fcb.h"

// Standard part offsets.
namespace hdroff {
constexpr int kPhyrec = 0;
constexpr int kDelstk = 4;
constexpr int kNumrec = 8;
constexpr int kResAnchor = 12;
constexpr int kMemberCounter = 16;
constexpr int kSerial = 20;
constexpr int kEntries = 24;
constexpr int kRoot = 28;
constexpr int kFileId = 32;
constexpr int kFileId2 = 36;
constexpr int kFormat = 40;
constexpr int kNodeSizeCode = 42;
constexpr int kRecLen = 44;
constexpr int kExtStep = 46;
constexpr int kFileMode = 48;
constexpr int kPermMode = 50;
constexpr int kKeyBytesPerNode = 52;
constexpr int kUsableNodeBytes = 54;
constexpr int kUpdFlag = 56;
constexpr int kKeyFlags = 57;
constexpr int kKeyKind = 58;
constexpr int kKeyFlag10 = 59;
constexpr int kPadByte = 60;
constexpr int kLayoutBytes = 61;
constexpr int kFileType = 64;
constexpr int kKeyLen = 66;
constexpr int kMembers = 68;
constexpr int kMemberNo = 70;
constexpr int kFirstLeaf = 72;
constexpr int kMemberId = 76;
constexpr int kHdrPos = 80;
constexpr int kDirPos = 84;
constexpr int kCreateTime = 88;
constexpr int kSuperRole = 92;
constexpr int kNodeSpace = 94;
constexpr int kMaxNameLen = 96;
constexpr int kXModeBits = 98;
constexpr int kFeatures = 100;
constexpr int kSavedWord = 104;
constexpr int kUpdCounter = 108;
constexpr int kCloseTime = 112;
constexpr int kEncAnchor = 116;
constexpr int kUnnamed120 = 120;
constexpr int kUnnamed124 = 124;
}  // namespace hdroff

// Extended part offsets (from the start of the extended part).
namespace xhdroff {
constexpr int kHighWords = 0;       // high words of standard offsets 0..28
constexpr int kSegAnchorHigh = 32;
constexpr int kSegAnchorLow = 36;
constexpr int kExtSize = 40;
constexpr int kFirstExt = 44;
constexpr int kXMode = 48;
constexpr int kSegSizeHigh = 52;
constexpr int kSegSizeLow = 56;
constexpr int kSizeLimitHigh = 60;
constexpr int kSizeLimitLow = 64;
constexpr int kSegHdrSize = 68;
constexpr int kFirstLeafHigh = 72;
constexpr int kMaxSegs = 76;
constexpr int kHdrPosHigh = 80;
constexpr int kMark = 84;
constexpr int kSegsInUse = 92;
constexpr int kPartBits = 96;
constexpr int kFileFeatures = 100;
constexpr int kSavedWordHigh = 104;
constexpr int kUpdCounterCopy = 108;
constexpr int kFurtherSize = 116;
constexpr int kUnnamed120 = 120;
constexpr int kSerialSeg = 128;
constexpr int kSerialSegLen = 130;
constexpr int kLayoutVersion = 134;
constexpr int kPartParam = 136;
constexpr int kSplitStat = 140;
constexpr int kLongKeyCount = 144;
constexpr int kLevelCount = 148;
constexpr int kDistinctTotal = 152;   // 152..231 distinct-key statistics: the total (u64) first
constexpr int kStatVersion = 160;
constexpr int kStat164 = 164;
constexpr int kDarAnchorHigh = 264;
constexpr int kDarAnchorLow = 268;
constexpr int kDarCounts = 272;
constexpr int kPartMemberParam = 280;
constexpr int kSecondEntries = 288;
}  // namespace xhdroff

// Extended-mode bits (standard offset 98) and x-mode bits (extended 48).
constexpr uint16_t kXbMirror = 0x01;
constexpr uint16_t kXbExtended = 0x02;
constexpr uint16_t kXbSegmented = 0x08;
constexpr uint16_t kXbHuge = 0x40;          // 8-byte offsets
constexpr uint16_t kXbExtMask = 0x4A;       // any of these: extended header
constexpr uint32_t kXmA1Format = 0x20000000u;
constexpr uint32_t kFeatLongXhdr = 0x100;   // 384-byte extended part

constexpr char kXhdrMark[4] = {'6', '5', '5', '6'};

inline uint16_t rd16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t rd32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void wr16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void wr32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t hget16(const FCB* f, int off) { return rd16(f->hdr + off); }
inline uint32_t hget32(const FCB* f, int off) { return rd32(f->hdr + off); }
inline void hset16(FCB* f, int off, uint16_t v) { wr16(f->hdr + off, v); }
inline void hset32(FCB* f, int off, uint32_t v) { wr32(f->hdr + off, v); }
inline uint16_t xget16(const FCB* f, int off) { return rd16(f->xhdr + off); }
inline uint32_t xget32(const FCB* f, int off) { return rd32(f->xhdr + off); }
inline void xset16(FCB* f, int off, uint16_t v) { wr16(f->xhdr + off, v); }
inline void xset32(FCB* f, int off, uint32_t v) { wr32(f->xhdr + off, v); }

// A 64-bit header value: low word at a standard offset, high word 128 later.
inline uint64_t hget64(const FCB* f, int off)
{
    return (static_cast<uint64_t>(rd32(f->xhdr + off)) << 32) | rd32(f->hdr + off);
}
inline void hset64(FCB* f, int off, uint64_t v)
{
    wr32(f->hdr + off, static_cast<uint32_t>(v));
    wr32(f->xhdr + off, static_cast<uint32_t>(v >> 32));
}

inline uint16_t hdr_filemode(const FCB* f) { return hget16(f, hdroff::kFileMode); }
inline uint16_t hdr_filetype(const FCB* f) { return hget16(f, hdroff::kFileType); }
inline uint16_t hdr_xmodebits(const FCB* f) { return hget16(f, hdroff::kXModeBits); }
inline uint16_t hdr_superrole(const FCB* f) { return hget16(f, hdroff::kSuperRole); }
inline bool hdr_is_extended(const FCB* f) { return (hdr_xmodebits(f) & kXbExtMask) != 0; }
inline bool hdr_is_huge(const FCB* f) { return (hdr_xmodebits(f) & kXbHuge) != 0; }
inline uint32_t hdr_xmode(const FCB* f) { return xget32(f, xhdroff::kXMode); }
inline int8_t hdr_updflag(const FCB* f) { return static_cast<int8_t>(f->hdr[hdroff::kUpdFlag]); }
// The size of the extended part: 0, 128 or 384.
inline uint32_t hdr_xhdr_bytes(const FCB* f)
{
    if (!hdr_is_extended(f)) return 0;
    return (hget32(f, hdroff::kFeatures) & kFeatLongXhdr) ? 384u : 128u;
}
// The header position (64-bit: low at 80, high at extended 80).
inline uint64_t hdr_position(const FCB* f) { return hget64(f, hdroff::kHdrPos); }
// The logical end (the last byte in use) and the physical end (the last
// byte the file has room for), in the file's position width.
inline uint64_t hdr_logical_end(const FCB* f)
{
    return hdr_is_huge(f) ? hget64(f, hdroff::kNumrec) : hget32(f, hdroff::kNumrec);
}
inline uint64_t hdr_physical_end(const FCB* f)
{
    return hdr_is_huge(f) ? hget64(f, hdroff::kPhyrec) : hget32(f, hdroff::kPhyrec);
}
