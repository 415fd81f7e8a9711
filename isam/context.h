// ISAM contexts: saved copies of a data file's current record state (record
// position, member words, identity value, record filter and, per index, the
// current key image with its state and range block), each under a 16-bit
// id, so that a caller keeps several reading positions on one data file.
//
// A context is one engine allocation: an 80-byte head followed by its key
// entries. The instance's bucket array isam_context_hash (bucket id mod
// isam_context_hash_size) chains them; isam_contexts holds the last id
// issued. A data FCB's isam_context points to its active context or is
// null. Ids are 0 to 65534.
#pragma once

#include <cstdint>

struct FCB;

struct IsamContext {
    IsamContext* next;          // next context of the same bucket
    uint8_t* entries;           // first key entry (right after the head), null without one
    void* filter;               // a reference on the data file's record filter
    uint32_t filter_kind;
    uint32_t member;            // current and saved partition member number
    uint32_t saved_member;
    uint32_t host_member;       // a partitioned host's current member and its file number
    uint32_t host_member_file;
    uint32_t pos_low;           // current record position
    uint32_t pos_high;
    uint16_t id;
    uint16_t datno;
    uint16_t entry_count;
    uint8_t all_indexes;        // 1: every index of the file, 0: one index
    uint16_t flags;             // kCtxOneIndex; kCtxStale for an all-indexes context
    uint64_t identity;
    uint8_t identity_len;
};

constexpr uint32_t kCtxHeadBytes = 80;
static_assert(sizeof(IsamContext) <= kCtxHeadBytes, "the context head is 80 bytes");

constexpr uint16_t kCtxStale = 0x1;      // the file's key images were stale when saved
constexpr uint16_t kCtxOneIndex = 0x2;

// A key entry: pointer to a copy of the index's range block (u32 size
// first; null when none) at 0, u16 index file number at 8, u16 key length
// at 10, u16 key-image state at 12, the key image from 14. Its size is
// (key length + 29) rounded down to a multiple of 16.
constexpr uint32_t kCtxEntryKey = 14;
constexpr uint32_t ctx_entry_size(uint32_t keylen) { return (keylen + 29) & ~15u; }

constexpr uint16_t kCtxAnyId = 65535;

// Opens a context on data file datno for every index (keyno -1) or one,
// under the requested id (65535: the next free one). The id, or -1 with
// the ISAM error pair: the lookup code, 48 an index file or an index of
// another file, 899 a partition member with a host, an index's lookup
// code (file = the index), 83 no memory, 592 the id is in use or none is
// free, 10 saving the active context failed.
int32_t IsamContextOpen(uint32_t datno, int16_t keyno, uint16_t id);
// Makes the context current for its data file: 0; 590 no such context
// (isamerr_cod only), the data file's lookup code, 591 an index file's
// context or the restore failed (the context active before is active
// again, or without one the position is cleared), 10 saving the active
// context failed.
uint16_t IsamContextSwitch(int16_t id);
// Removes and frees the context; the file's current state stays as it is.
// 0, or 590 (isamerr_cod only) when there is none.
uint16_t IsamContextClose(int16_t id);
// (IsamContextCloseFile is declared in isam/isam.h for the file layer.)

// Saves the data file's current state into the context (every entry with
// its range block): 0, or the failing code.
uint16_t kvctxsave(IsamContext* c);
// Saves index keyno's key image, state and key length into the entry
// (with_range: also a copy of its range block): the next entry, or null
// with uerr_cod set (the lookup code, 83 no memory).
uint8_t* kvctxsavekey(uint8_t* entry, int16_t keyno, int32_t with_range);
// Chooses the id (as IsamContextOpen) and puts the context at the head of
// its bucket: the id, or -1 (592).
int32_t kvctxinsert(IsamContext* c, uint16_t requested);

// Grows every all-indexes context of the data file by entries for count
// indexes from first on, filled from their current key images: 0, or 83
// (ISAM error, file the index) when memory or an index FCB is missing.
int16_t kvctxaddindexes(FCB* data, int16_t datno, int32_t count, int16_t first);
// Removes from every context of the data file the entries of the indexes
// first .. first + count - 1: 0, or 83 when memory is missing.
int16_t kvctxdropindexes(FCB* data, int16_t datno, int16_t first, int32_t count);

// The host steps of a restore (member words and current member of a
// partitioned host): 0, or the error.
int16_t kvctxhostrestore(FCB* host, const IsamContext* c);

// Before a rewrite or delete of the current record: when the data file's
// key images came from a context switch (kIsamKeysFromContext), every
// index's current key image becomes stale (state 3) and the mark is
// cleared, so that the update's first look at an old key rebuilds them all
// by one re-read of the record as stored. Nothing without the mark.
void kvctxstalekeys(FCB* data, int16_t datno);

// The context with that id, or null.
IsamContext* kvctxfind(uint16_t id);
