// The extended create block of one physical file: sixteen u32 words.
#pragma once

#include <cstddef>
#include <cstdint>

struct XCREblk {
    uint32_t x8mode;        // 0: extended-mode flags
    uint32_t segsize;       // 1: segment size (megabytes)
    uint32_t lmtsize_high;  // 2: size limit, or memory-file size
    uint32_t lmtsize_low;   // 3
    uint32_t fstsize;       // 4: first extension of an empty file
    uint32_t extsize;       // 5: extension size
    uint32_t segmax;        // 6: maximum segments
    uint32_t further;       // 7: further size
    uint32_t enckey;        // 8: encryption key word
    uint32_t partparam;     // 9: partition parameter
    uint32_t callopts;      // 10: call options (kXcOpt*)
    uint32_t unused[3];     // 11..13: not used
    uint32_t partmbr;       // 14: partition member parameter
    uint32_t partbits;      // 15: partition bit count
};

// Call options (word 10).
constexpr uint32_t kXcOptReplaceable = 0x2;     // replaceable index
constexpr uint32_t kXcOptMemory = 0x4;          // memory file (set by the create)
constexpr uint32_t kXcOptRefused = 0x8;         // refused by the data-file create
constexpr uint32_t kXcOptClearedOnEntry = 0xF0;
constexpr uint32_t kXcOptDefaults = 0x100;      // block filled with the defaults
constexpr uint32_t kXcOptCompressed = 0x200;    // compressed records
constexpr uint32_t kXcOptVarOption = 0x400;
constexpr uint32_t kXcOptKept = 0x800;          // cleared on entry unless optflags 0x8000
constexpr uint32_t kXcOptMakeDirs = 0x1000;     // create missing directories
constexpr uint32_t kXcOptNoShared = 0x2000;     // refused with create mode 0x20
constexpr uint32_t kXcOptLayouts = 0x8000;      // record-layout versions

static_assert(sizeof(XCREblk) == 64, "XCREblk is 64 bytes");

// Instead of a block a caller may pass 0 (an all-zero block: an extended
// header results) or this marker 1 (the engine's defaults).
inline XCREblk* kvXcreDefaults() { return reinterpret_cast<XCREblk*>(static_cast<uintptr_t>(1)); }
inline bool kvXcreIsMarker(const XCREblk* x) { return reinterpret_cast<uintptr_t>(x) <= 1; }
