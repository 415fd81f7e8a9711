// File and node helpers: the position shift of a file, the growable-array
// append, the filler page of new space, the table of held files and the
// key-difference probes of the distinct-key statistics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/fcb.h"
#include "platform/os_file.h"

struct NodeBuffer;

// The file's position shift (posshift): the value 4 for memory files; else from the
// node size (index files) or the record size (data files, + 18 with a
// superfile role, + 10 variable-length): 1, grown by one per halving while
// the size is above 2.
uint32_t kvposshift(FCB* fcb);

// Appends a slot to a growable array: the new slot's index (the old count),
// or -10 when memory is short (nothing changed). A full array is replaced
// by a zeroed one of capacity + growth elements (kvHeapCalloc) holding the
// old elements.
int32_t kvappendslot(int32_t* capacity, uint32_t* count, void** array, size_t element_size,
                     int32_t growth);

// The instance's filler page: 0xFF bytes, *length of them; null when it
// cannot be made.
constexpr uint32_t kFillerPageBytes = 2048;
uint8_t* kvfillerpage(uint32_t* length);
// Writes the 0xFF filler over [offset, offset + length) through the cache,
// written at once, in pieces of at most the filler page: error code.
int16_t kvfillrange(FCB* fcb, uint32_t offset_high, uint32_t offset_low, uint32_t length);

// The name up to and including its last '/', ':' or '\\' into out (256
// bytes); its length, 0 when there is none.
int32_t kvdirprefix(char* out, const char* name);

// kvHeldFile flags.
constexpr uint32_t kHeldAcquire = 1;
constexpr uint32_t kHeldRelease = 2;
constexpr uint32_t kHeldShared = 4;
constexpr uint32_t kHeldCreate = 8;
constexpr uint32_t kHeldDelete = 16;
constexpr uint32_t kHeldStopRelease = 32;

constexpr int32_t kHeldInUse = 1;
constexpr int32_t kHeldFree = 2;
constexpr int32_t kHeldGrowth = 5;

// One entry of the instance's held-file table.
struct HeldFile {
    int32_t state;               // kHeldInUse, kHeldFree
    int32_t share_count;         // 0: not shared; else the number of holders
    int32_t stop_mark;           // 1: not shareable, engine stop releases it; else -1
    OsHandle handle;
    char name[kFcbNameBytes];
};
static_assert(sizeof(HeldFile) == 280, "a held-file entry is 280 bytes");

// Acquires (flag 1) or releases (flag 2) a hold on a file: an open handle
// with its first 128 bytes locked. Error code: 446, 130, 2, 10, 12, 17, 156
// or 101.
int16_t kvHeldFile(const char* name, uint32_t flags);

// The key-difference probes: how the key part of the entry at the node's
// cursor differs from the entry before it (prev) or after it (next) in the
// node: 0 equal; else the 1-based position of the first differing byte
// when the index keeps prefix statistics, or 1 when it does not.
int32_t kvkeydiffprev(NodeBuffer* buf);
int32_t kvkeydiffnext(NodeBuffer* buf);
