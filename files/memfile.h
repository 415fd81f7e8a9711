// Memory files: no OS file at all. Every allocation (kvextend) is a heap
// block whose data address is the record position; the FCB's `memhash`
// table of `membuckets` chains (the count fixed when the file is made)
// finds a block from its position.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// The 16-byte prefix in front of every memory-file record block; the data
// follows it.
struct MemBlockHeader {
    MemBlockHeader* next;   // next block of the same bucket (older), null at the chain's end
    int32_t size;           // the record's data length
    uint32_t flags;         // kMemBlockFlagged when allocated with the flag value -1
};
static_assert(sizeof(MemBlockHeader) == 16, "memory-file block header is 16 bytes");

constexpr uint32_t kMemBlockFlagged = 0x8000;

// The bucket of `memhash` that holds the block at a record address: a
// 64-to-32-bit integer mix of the address, modulo the bucket count.
uint32_t kvmembucket(FCB* fcb, uint64_t position);

// The live block of the file whose data starts at the address, or null. The
// block is found on its chain by comparing addresses: nothing at the address
// is read unless it is one of the file's blocks.
MemBlockHeader* kvmemblock(FCB* fcb, uint64_t address);
// The data address of the block at the position, or null.
void* kvmemfind(FCB* fcb, uint32_t position_high, uint32_t position_low);
// Unlinks and frees the block at the position: one record less, the
// physical and logical ends lowered by its length. 0, or 160 (uerr_cod)
// when the position is no block of the file.
int16_t kvmemdelete(FCB* fcb, uint32_t position_high, uint32_t position_low);
// The position after *position_high / position_low in the walk order
// (buckets in increasing index, each chain from its oldest block to its
// newest); the walk starts from the all-ones position and ends with 0/0.
// The low word is returned, the high word left in *position_high. A
// position that is no block of the file ends the walk with 160 (uerr_cod).
uint32_t kvmemnext(FCB* fcb, uint32_t* position_high, uint32_t position_low);
// Links a block at the head of its bucket and counts it.
void kvmeminsert(FCB* fcb, MemBlockHeader* block);
// Frees every block and the table; the counts become 0.
void kvmemfreeall(FCB* fcb);
