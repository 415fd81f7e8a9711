// The table behind OsHandle values: one slot per open file. A handle is the
// slot number plus one in its low 32 bits and the slot's generation in the
// high bits; closing a file bumps the generation, so its old handle value
// finds nothing even after the slot and the descriptor are reused.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os_file.h"

struct FileLockRange {
    uint64_t offset;
    uint64_t length;
};

struct FileSlot {
    int fd = -1;
    uint32_t generation = 0;
    bool in_use = false;
    bool readable = false;       // the descriptor may take read locks
    bool writable = false;       // ... and write locks
    uint32_t access = 0;
    uint32_t share = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t position = 0;       // the file pointer that seek sets
    std::vector<FileLockRange> locks;  // ranges this handle holds
};

// Takes a free slot for fd; kInvalidOsHandle when no memory is left.
OsHandle kvOsHandleAdd(int fd, uint32_t* slot_index);
// The slot of a live handle, or null.
FileSlot* kvOsHandleFind(OsHandle handle);
FileSlot* kvOsHandleSlot(uint32_t slot_index);
// Frees the slot (the caller closed the descriptor).
void kvOsHandleRelease(OsHandle handle);
