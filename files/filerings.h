// Per-file lists of a buffer pool's buffers: the node buffers and the data
// pages that hold something of a file number are linked by that number, so
// that a close, a flush or a drop of one file visits its own buffers only
// and never the whole pool.
//
// Every buffer of a pool has an ordinal, its place in the pool's chain
// (files/filestart.cpp hands them out in chain order). The links live in
// side tables indexed by ordinal; a file's list is unordered, and a caller
// that must keep the chain's order (the write-backs of a close do) takes
// them in chain order through kvforeachfilebuf.
//
// Invariant (kept by the pools): a node buffer is on the list of its file
// number exactly while that number is not -1; a data page exactly while it
// holds a position (not -1/-1).
#pragma once

#include <cstdint>

constexpr int32_t kFileRingNumbers = 32768;   // every file number an int16 can hold

struct KvFileRings {
    uint32_t items;     // buffers of the pool
    uint32_t* head;     // per file number: ordinal + 1 of a first buffer, 0 for none
    uint32_t* count;    // per file number: buffers on its list
    uint32_t* next;     // per ordinal: ordinal + 1 of the next buffer of its file, 0 for none
    uint32_t* prev;     // per ordinal: ordinal + 1 of the previous one, 0 when first
    int32_t* filno;     // per ordinal: the list it is on, -1 for none
    void** item;        // per ordinal: the buffer
    uint32_t* taken;    // per ordinal: the ordinals a walk took, sorted
    uint8_t walking;    // a walk over taken is under way
};

// A pool's lists for items buffers, all empty: null when the heap has no room.
KvFileRings* kvfileringsmake(uint32_t items);
void kvfileringsfree(KvFileRings** rings);
// The sorted ordinals of the buffers of first..last in the lists' own
// table, *n of them, and the lists marked as walked: null without lists or
// while they are walked already. kvfileringend ends the walk.
const uint32_t* kvfileringbegin(KvFileRings* rings, int32_t first, int32_t last, uint32_t* n);
void kvfileringend(KvFileRings* rings);
// Puts a buffer on the list of a file number (off the one it was on first);
// a number outside 0..32767 leaves it on none.
void kvfileringput(KvFileRings* rings, uint32_t ordinal, int32_t filno);
// Takes a buffer off its list (nothing when it is on none).
void kvfileringdrop(KvFileRings* rings, uint32_t ordinal);
// Buffers on the lists of the file numbers first..last.
uint32_t kvfileringcount(const KvFileRings* rings, int32_t first, int32_t last);

// Calls visit(buffer) for every buffer on the lists of the file numbers
// first..last, in chain order. The buffers are taken before the first call,
// so a visit may take its buffer, or any other, off its list; a buffer put
// on one of the lists meanwhile is not visited. False without lists, or
// inside another such walk of the same lists (the caller then walks the
// chain itself): nothing is visited.
template <class Buffer, class Visit>
bool kvforeachfilebuf(KvFileRings* rings, int32_t first, int32_t last, Visit visit)
{
    uint32_t n = 0;
    const uint32_t* ordinals = kvfileringbegin(rings, first, last, &n);
    if (ordinals == nullptr) return false;
    for (uint32_t i = 0; i < n; ++i) visit(static_cast<Buffer*>(rings->item[ordinals[i]]));
    kvfileringend(rings);
    return true;
}
