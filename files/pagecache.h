// The data page cache: fixed-size pages of data files shared by all files of
// an instance, found by hash, replaced in least-recently-used order, with
// per-file quotas of dedicated pages kept outside the replacement order.
#pragma once

#include <cstdint>

#include "files/fcb.h"
#include "files/linklist.h"

// One cache page (the instance's data buffers).
struct DataBuffer {
    DataBuffer* next;        // all-pages chain, fixed at start-up
    uint8_t* data;           // page size bytes
    int32_t filno;           // file whose bytes the page holds
    uint32_t pos_low;        // page-aligned position; -1/-1 = free
    uint32_t pos_high;
    uint32_t chain_no;       // place in the all-pages chain, from 0
    KvLink hash;             // hash chain link
    KvLink lru;              // LRU link; both null while dedicated
    FCB* owner;              // the FCB whose I/O loaded the page
    int32_t valid;           // bytes from the page start holding file data
    int32_t dirty;           // 1 while not yet on disk
};
using CachePage = DataBuffer;
static_assert(sizeof(DataBuffer) <= 104, "a cache page control block fits its pool item");

// Cache modes.
constexpr uint32_t kCacheRead = 0x10;
constexpr uint32_t kCacheWrite = 0x11;
constexpr uint32_t kCacheProbe = 5;

int16_t kvcacheio(uint32_t mode, FCB* fcb, uint32_t high, uint32_t low, void* buffer,
                  int32_t length, uint32_t* done);
DataBuffer* kvcachefind(int32_t filno, uint32_t high, uint32_t low, uint32_t mode,
                        uint32_t* length);
// Moves bytes between a page and a buffer; a write-through write is written
// back at once (its error is returned).
int16_t kvcachecopy(uint32_t cache_mode, uint32_t call_mode, DataBuffer* page, uint32_t offset,
                    uint32_t length, void* buffer);
int16_t kvcachebulkread(FCB* fcb, uint32_t high, uint32_t low, void* buffer, uint32_t length,
                        uint32_t* done);
int16_t kvwrtbuf(DataBuffer* page, int32_t ignored);
int16_t kvflushcache(FCB* fcb, int32_t keep);
int16_t kvcachequota(FCB* fcb, int32_t code);
// Frees one page and puts it at the front of the LRU list.
void kvcachedrop(DataBuffer* page);
// The bucket of a (file, position) among buckets (not 0): the page number
// (position >> shift) plus the file number, modulo the bucket count.
inline uint32_t kvcachebucketindex(int32_t filno, uint32_t low, uint32_t buckets, uint32_t shift)
{
    const uint32_t key = (low >> shift) + static_cast<uint32_t>(filno);
    // a power of two, as the usual counts are, takes a mask for the division
    return (buckets & (buckets - 1)) == 0 ? key & (buckets - 1) : key % buckets;
}
// Asks for the memory a lookup of the page at a position will read first
// (its chain anchor and the page a miss would take), so that it arrives
// while the caller makes its checks; changes nothing.
void kvcacheprefetch(const FCB* fcb, uint64_t position);
// The hash chain anchor of a (file, position) in a table of heads (the
// high word takes no part); null without heads. Inline: both pools'
// lookups take it on every call.
inline KvLink* kvcachebucket(int32_t filno, uint32_t high, uint32_t low, KvLink** heads, uint32_t buckets,
                             uint32_t shift)
{
    (void)high;
    if (heads == nullptr || buckets == 0) return nullptr;
    return heads[kvcachebucketindex(filno, low, buckets, shift)];
}
// Copies bytes written past the cache into the cached pages they overlap,
// so that a later write-back of such a page does not put old bytes back.
void kvcachepatch(FCB* fcb, uint64_t position, const void* buffer, uint32_t length);
// Writes back and frees every cached page that overlaps a range, before a
// write of stored bytes (mode 0x80) that the cached pages, which hold bytes
// as the engine sees them, cannot take in: 0 or the write-back's error.
int16_t kvcacheevict(FCB* fcb, uint64_t position, uint32_t length);
// Frees the cached copies of the whole pages of a range without writing them.
void kvcacheinval(FCB* fcb, uint32_t high, uint32_t low, uint32_t length);
// Frees the instance's run buffer (write-back runs and read-ahead); engine
// stop calls it with the pages.
void kvcachereleaserun();
