// Segmented files: the map from a file position to the segment file that
// holds it.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// Addressing values of kvsegmap (the file layer's mode bits).
constexpr uint32_t kSegAddrLogical = 0;
constexpr uint32_t kSegAddrSegment = 0x100;   // high word = segment number
constexpr uint32_t kSegAddrPhysical = 0x200;  // positions count the segment headers

// The handle of the segment holding the position, the position inside it in
// *out_high/*out_low, *length cut at the segment's end, the segment number in
// *out_segment; -1 when no segment holds the position.
OsHandle kvsegmap(FCB* fcb, uint32_t offset_high, uint32_t offset_low, uint32_t* out_high,
                  uint32_t* out_low, uint32_t* length, uint32_t addressing, int32_t* out_segment);

// Opens the segment files of a segmented file at open: error code.
int16_t kvopensegs(FCB* fcb, int16_t filno, uint32_t open_mode);
// Closes the segment files (keep 0: removes them; free: frees the arrays,
// limit: segments from 1 up to it when keep is 0, 0 = all in use): 0.
int16_t kvclosesegs(FCB* fcb, int32_t keep, int32_t free_arrays, uint32_t limit);
