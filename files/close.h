// Closing files and stopping the file layer at engine stop.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// Delete flags of kvclosefcb for the segment files of a segmented file.
constexpr int32_t kCloseDeleteSegments = 0;
constexpr int32_t kCloseKeepSegments = -1;

// Ends the use of a file number: error code, also left in uerr_cod.
int16_t CLOSEFILE(int16_t filno, uint16_t close_mode);
// The core: writes back what is dirty, releases what open loaded, closes
// the handles and frees every FCB of the file. The first close error, or 0.
int16_t kvclosefcb(int16_t filno, uint16_t close_mode, int32_t delete_flag);
// Closes every file and releases the file layer at engine stop: 0, 410, or
// the first close error.
int16_t kvstopfiles();

// Frees an index FCB's key buffers (and a partitioned index's key work
// buffer) and clears its key lengths.
void kvfreekeybufs(FCB* fcb);
// Clears the ISAM current-position words of an FCB.
void kvclearisampos(FCB* fcb);

// Calls fn for every FCB of a file: the file itself, then its index members.
template <typename Fn>
void kvforeachfcb(FCB* f, Fn&& fn)
{
    for (FCB* m = f; m != nullptr; m = m->nextmbr) fn(m);
}
