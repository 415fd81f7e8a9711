// Memory files: record blocks kept in a hash table instead of an OS file.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// The 16-byte header in front of every memory-file record block.
struct MemBlockHeader {
    MemBlockHeader* next;   // next block of the same hash bucket
    int32_t size;           // the record's size
    int32_t spare;
};
static_assert(sizeof(MemBlockHeader) == 16, "memory-file block header is 16 bytes");

// The bucket of `memhash` that holds the block at a record address.
uint32_t kvmembucket(FCB* fcb, uint64_t position);

// The live block of the file whose record starts at the address, or null.
MemBlockHeader* kvmemblock(FCB* fcb, uint64_t address);
