// The extended create block of one physical file: sixteen u32 words.
#pragma once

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
    uint32_t words10[4];    // 10..13
    uint32_t partmbr;       // 14: partition member parameter
    uint32_t partbits;      // 15: partition bits / call options
};
static_assert(sizeof(XCREblk) == 64, "XCREblk is 64 bytes");
