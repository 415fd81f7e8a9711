// File and node helpers: the position shift of a file, the filler of new
// space, and the table of held files.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// The file's position shift (posshift): 4 for memory files; else from the
// node size (index files) or the record size (data files, + 18 with a
// superfile role, + 10 variable-length): 1, grown by one per halving while
// the size is above 2.
uint32_t kvposshift(FCB* fcb);
// Writes the 0xFF filler over [offset, offset + length): error code.
int16_t kvfillrange(FCB* fcb, uint32_t offset_high, uint32_t offset_low, uint32_t length);

// kvHeldFile flags.
constexpr uint32_t kHeldAcquire = 1;
constexpr uint32_t kHeldRelease = 2;
constexpr uint32_t kHeldShared = 4;
constexpr uint32_t kHeldCreate = 8;
constexpr uint32_t kHeldDelete = 16;
constexpr uint32_t kHeldStopRelease = 32;

// One entry of the instance's held-file table.
struct HeldFile {
    uint32_t state;              // 1 held, 2 free
    OsHandle handle;
    char name[kFcbNameBytes];
    int32_t share_count;
    int32_t stop_mark;           // 1: engine stop releases the hold
};

// Acquires (flag 1) or releases (flag 2) a hold on a file: error code.
int16_t kvHeldFile(const char* name, uint32_t flags);
