// Batches: many records moved between the caller and one data file in few
// calls. A retrieval batch selects records and hands them back chunk by
// chunk; insert and update batches carry their records in the request.
// kvbatchRequest is the one entry point; the instance keeps one active
// batch (EngineInstanceState::batch) and parks further ones under 16-bit
// numbers in a table of chains (kvbatchSelect, kvbatchFree).
//
// Every routine returns an ISAM error code (0 success), equal to
// isamerr_cod on return, with isamerr_fil the file concerned.
//
// Codes: 421 kind 0x4000, 422 operation 0 or 7, 424 no memory for a kept
// entry (the batch is released), 425 a read or delete while a batch is
// active, 426 next or free without an active batch, 427 a chunk asked of a
// batch without a selection, 428 no more records (the batch is released),
// 429 the buffer holds not even one entry (the needed size stored with
// BATCH_RETURN_SIZE), 430 an invalid mode, flag combination or request
// block, 749 a negative buffer length, 184 the batch table exists, 185 no
// memory for the table or a context. Errors of filters, range definitions,
// key searches and record reads pass through unchanged.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "base/instance.h"

struct FCB;

// ---- the mode word ---------------------------------------------------------

constexpr uint32_t BATCH_OPERATION = 0x7;       // low three bits
constexpr uint32_t BATCH_FREE = 1;
constexpr uint32_t BATCH_NEXT = 2;
constexpr uint32_t BATCH_READ = 3;
constexpr uint32_t BATCH_DELETE = 4;
constexpr uint32_t BATCH_UPDATE = 5;
constexpr uint32_t BATCH_INSERT = 6;

// selection: what a retrieval places per record (at most one)
constexpr uint32_t BATCH_SEL_FIXEDPART = 0x08;
constexpr uint32_t BATCH_SEL_RECORDS = 0x20;
constexpr uint32_t BATCH_SEL_POSITIONS = 0x40;
constexpr uint32_t BATCH_SEL_KEYS = 0x80;
constexpr uint32_t BATCH_SEL_STORED = 0x200000;
constexpr uint32_t kBatchSelectionBits = 0x2000e8;

// kind: how a retrieval selects (at most one; none: by key prefix)
constexpr uint32_t BATCH_BY_KEY_UP = 0x100;
constexpr uint32_t BATCH_BY_POSITIONS = 0x200;
constexpr uint32_t BATCH_BY_KEYS = 0x400;
constexpr uint32_t BATCH_BY_UNSUPPORTED = 0x4000;   // refused with 421
constexpr uint32_t BATCH_BY_PHYSICAL = 0x10000;
constexpr uint32_t BATCH_BY_RANGE = 0x20000;
constexpr uint32_t BATCH_BY_KEY_DOWN = 0x40000;
constexpr uint32_t kBatchKindBits = 0x74700;        // the kind the batch keeps

constexpr uint32_t BATCH_VERIFY_KEYS = 0x10;
constexpr uint32_t kBatchPairBits = 0x1800;          // accepted without effect, at most one
constexpr uint32_t kBatchPhysicalOnly = 0x80000;     // without effect; only with 0x10000
constexpr uint32_t kBatchPairNeeded = 0x100000;      // without effect; needs one pair bit
constexpr uint32_t BATCH_KEY_FORM = 0x800000;
constexpr uint32_t BATCH_AUTO_FREE = 0x1000000;
constexpr uint32_t BATCH_EXTENDED = 0x2000000;
constexpr uint32_t BATCH_KEY_GIVEN = 0x4000000;
constexpr uint32_t BATCH_KEEP_SERIAL = 0x8000000;
constexpr uint32_t BATCH_RETURN_SIZE = 0x10000000;
constexpr uint32_t BATCH_REVERSE = 0x20000000;

// BatchState::state
constexpr uint32_t kBatchStateNonePlaced = 0x02;    // no record placed yet in this call
constexpr uint32_t kBatchStateFirstMissed = 0x04;   // the first record of this call did not fit
constexpr uint32_t kBatchStateReturnSize = 0x08;
constexpr uint32_t kBatchStateReverse = 0x10;
constexpr uint32_t kBatchStateAutoFree = BATCH_AUTO_FREE;

// sysiocod after a request released the batch (the 16-bit pattern 0xFCB4)
constexpr int16_t kBatchReleasedMark = -844;

constexpr uint16_t BATA_ERR = 425;
constexpr uint16_t BATN_ERR = 426;
constexpr uint16_t BATS_ERR = 427;
constexpr uint16_t BATE_ERR = 428;
constexpr uint16_t BATZ_ERR = 429;
constexpr uint16_t BATM_ERR = 430;

// ---- the request block -----------------------------------------------------

// Plain form, retrieval: u32 words selected, kept (the needed size on 429
// with BATCH_RETURN_SIZE), placed (deleted for a delete); from byte 12 the
// kind's data: u16 key length and the key from 14 (prefix, key up, key
// down), the positions (0x200), the keys (0x400), or the physical start
// position high and low word (0x10000, overwritten with the stop). Insert
// and update: word 2 the record count, the data area from byte 20.
namespace batchreq {
constexpr uint32_t kSelected = 0;
constexpr uint32_t kKept = 4;
constexpr uint32_t kPlaced = 8;
constexpr uint32_t kKeyLength = 12;
constexpr uint32_t kKey = 14;
constexpr uint32_t kPositionHigh = 12;
constexpr uint32_t kList = 12;              // positions (0x200) or keys (0x400); count in word 0
constexpr uint32_t kDataArea = 20;

// Extended form (retrieval only).
constexpr uint32_t kExtMode = 0;
constexpr uint32_t kExtCount = 8;
constexpr uint32_t kExtKept = 12;
constexpr uint32_t kExtPlaced = 16;
constexpr uint32_t kExtKeyLength = 20;      // u16
constexpr uint32_t kExtRangeSegments = 22;  // u16
constexpr uint32_t kExtFieldCount = 24;     // u16
constexpr uint32_t kExtPosition = 20;       // physical order: high, low word
constexpr uint32_t kExtKeyPtr = 32;         // the key or the range's lower values
constexpr uint32_t kExtUpperPtr = 40;
constexpr uint32_t kExtOperatorsPtr = 48;
constexpr uint32_t kExtFieldsPtr = 56;
constexpr uint32_t kExtFilterPtr = 64;
constexpr uint32_t kExtBytes = 72;
}  // namespace batchreq

// ---- kept entries and contexts ---------------------------------------------

// One kept record (an item of the batch pool, 16 bytes): its position, or,
// from the batch's first keyed entry on, a kvAlloc block holding the
// position (4 or 8 bytes, high word first) followed by the index key.
struct BatchKept {
    BatchKept* next;
    union {
        struct {
            uint32_t high;
            uint32_t low;
        } pos;
        uint8_t* key_block;
    };
};
static_assert(sizeof(BatchKept) == 16, "a kept entry fills one batch pool item");

// A parked batch (kvAlloc, zero-filled; kvFree).
struct BatchContext {
    BatchContext* next;            // next context of the same chain
    BatchState state;              // the active state as it was when parked
    uint16_t number;
};

// ---- entry points ----------------------------------------------------------

// Runs one batch request on file filno (an index for key-based kinds and
// update, a data file for kinds 0x200 and 0x10000 and for insert). mode
// BATCH_EXTENDED alone reads the real mode from the extended request.
// BATCH_FREE leaves -844 in sysiocod; every request clears that mark first.
int16_t kvbatchRequest(uint16_t filno, void* request, void* buffer, int32_t length, uint32_t mode);
// Makes batch number active, parking the active one. The first selection
// files a batch active before it as batch 0; selecting the current number
// changes nothing. 0, or 185 (no context is then current).
int16_t kvbatchSelect(uint16_t number);
// Ends and forgets batch number; the batch current before stays current.
// 0 (also without a table or such a batch).
int16_t kvbatchFree(uint16_t number);
// (kvbatchFreeAll, declared in isam/isam.h, ends every batch and frees the
// table.)
// Makes the batch table and files the active state as batch 0: 0, 184 it
// exists, 185 no memory.
int16_t kvbatchInit();

// ---- shared by the batch routines ------------------------------------------

// Releases the active batch: its buffers and field map, the filter it set
// and the range it defined (while its file is still open), every kept
// entry; the state is empty afterwards. mark leaves -844 in sysiocod. The
// error words are as before the call.
void kvbatchRelease(bool mark);
// Appends a kept entry: the position, with key_length bytes of key (not
// null) a key block. 0, or 424 (nothing appended).
int16_t kvbatchKeep(uint32_t high, uint32_t low, const uint8_t* key, uint32_t key_length);
// The position of kept entry e; keyed: e carries a key block (it is the
// first keyed entry or follows it).
void kvbatchKeptPosition(const BatchKept* e, bool keyed, uint32_t* high, uint32_t* low);
// Takes the last kept entry off the list and gives it back to the pool,
// with its key block when free_key is set (the caller freed it else).
// The counters and the resume entry are the caller's.
void kvbatchDropLast(bool free_key);

// Later operations of kvbatchRequest, each returning an error code:
// selecting records for a started retrieval (operation 3 or 4, or 2 to
// continue a scan), the next chunk from the kept list, insert, update, and
// the delete of the active batch's kept records.
//
// kvbatchSelectRecords: the selection, packing and counters of a retrieval
// (the request's words selected, kept and placed; the stop position for
// physical order): 0; 101 nothing selected and 767 a physical start off a
// record boundary (both leave the batch active); 429 not even the first
// record fits (the needed size stored with BATCH_RETURN_SIZE, the batch
// active); 428 a continued scan with nothing left; 424, 10, errors of key
// transforms, searches and reads (the caller releases the batch). It
// deletes nothing: kvbatchRetrieve then deletes a delete's records, and a
// delete that fails keeps the batch active for the caller to free.
// kvbatchPackChunk: the next chunk of kept records from the resume entry:
// 0 (counters written, BATCH_AUTO_FREE applied); 429 the first entry does
// not fit (b.needed, nothing placed); 428 every one left was dropped (the
// batch released); a read error after the entries placed before it.
// kvbatchFieldMap: the partial-record map of the field list: 0; 433 more
// fields than the layout has, 430 numbers not ascending or past the
// layout, 10 no memory, 199 or the layout read's code without a layout.
int16_t kvbatchRetrieve(uint32_t operation);
int16_t kvbatchSelectRecords(uint32_t operation);
int16_t kvbatchNextChunk(uint32_t mode);
int16_t kvbatchPackChunk(uint32_t selection);
int16_t kvbatchFieldMap(int16_t filno, const uint32_t* fields, uint16_t count);
int16_t kvbatchInsert(int16_t filno, uint32_t mode);
int16_t kvbatchUpdate(int16_t filno, uint32_t mode);
int16_t kvbatchDeleteKept();

// Packing one selected record at (high, low) during a scan: read it when
// the selection or BATCH_VERIFY_KEYS needs it, check it, and place its
// entry at the buffer cursor while no resume entry exists and it fits.
// found_key is the index key that found it (null for positions and
// physical order). Returns 1 kept (placed, or
// kept for later), 2 kept with its key (selection 0x80, not deleting), 0
// dropped, or a negated error; *first_not_returned tells that the record
// is kept but not placed and no resume entry existed before it.
int32_t kvbatchPack(uint32_t high, uint32_t low, const uint8_t* found_key, bool* first_not_returned);
// The entry of one record at the buffer cursor when it fits: 1 placed (the
// cursor advanced), 0 it does not fit (*size the bytes it needs), or a
// negated error: of the field-map conversion, or 430 for selection 0x80
// without a key (a batch started without that selection kept none). image is the record (the
// fixed part for selection 0x08 with full_length its whole length), key
// the index key for selection 0x80.
int32_t kvbatchPlace(uint32_t selection, uint32_t high, uint32_t low, const uint8_t* image, uint32_t length,
                     uint32_t full_length, const uint8_t* key, uint32_t* size);
// Reads the record at (high, low) of data file datno for an entry of
// `selection` into the batch's work buffer: 0 with *length the bytes read
// and *full_length the record's whole length, or the read's error (739
// the filter rejected it; for a record of a fixed-length file whose first
// byte is 0xFF, 114).
int16_t kvbatchReadRecord(int16_t datno, uint32_t selection, uint32_t high, uint32_t low, uint32_t* length,
                          uint32_t* full_length);
// Whether the batch's records are fixed images: a fixed-length data file,
// or one whose layout holds only fixed-length records.
bool kvbatchFixedImages(const FCB* data);
// The data file the batch reads: the file itself, or an index's data file
// by its key map (-1 without one).
int16_t kvbatchDataFile();

// Physical order. The position of the data file's first record; the first
// active record at or after *pos: 0 with *pos on it (and a variable-length
// record's length in *length), 101 at the logical end (*last the last
// position examined), or the failure of a header read or of a unit whose
// mark is of no known kind.
uint64_t kvbatchFirstPosition(FCB* data);
int16_t kvbatchScan(FCB* data, uint64_t* pos, uint32_t* length, uint64_t* last);

// Little helpers on request words and an extended request's pointers
// (machine order).
uint32_t kvbatchword(const uint8_t* request, uint32_t offset);
void kvbatchsetword(uint8_t* request, uint32_t offset, uint32_t value);
void* kvbatchpointer(const uint8_t* request, uint32_t offset);

// ---- the writing operations ------------------------------------------------
//
// kvbatchInsert (declared above): the request's word 2 records from the
// data area (byte 20 on, the buffer length long) added to data file filno,
// one by one with BATCH_SEL_RECORDS (each a position field, skipped; for a
// variable-length file a u32 length; the image), or appended with
// BATCH_SEL_STORED (kvbatchAppend). 0; 430 not exactly one of the two
// forms; 48 an index; 429 the area ends before the count; 634 a length of
// 0; else the first failing add's code, the records before it added.
//
// kvbatchUpdate (declared above): each record rewritten when the unique
// index filno holds its key (built from the image, or given before it with
// BATCH_KEY_GIVEN), added when not. Request words: 0 rewritten, 1 added, 2
// 0, 3 the failing entry's offset in the data area, 4 its status (1
// rewrite, 2 add, 8 read, 16 search, 32 the area ended: 429, 64 the key,
// 128 the stored length, 256 no work buffer: 10). 0; 48 not an index; 775
// an index with duplicates; 614 no data file in its key map; else the
// failing step's code, left in uerr_cod too.
//
// kvbatchDeleteKept (declared above): every kept record of the active
// batch deleted with its keys, in list order, each kept entry unlinked as
// its record goes; the number deleted in the request's word 2 (extended:
// byte 16), then the batch released with the mark. 0, or the first
// failure's code: the batch stays active with the entries not deleted.

// Appends count stored images from the data area (size bytes) to the end of
// data file datno in one write and adds their keys; the last record becomes
// current. 0; 48 an index, superfile file or memory file; 454 a partitioned
// host; 429 the area ends first; 123 a unit without the active mark; 634 a
// unit shorter than its data; 553 a fixed image that reads as deleted or as
// a resource; 149, 945 a record length the file refuses; 936 no memory; the
// numbering's, growth's, write's or a key's error (the records whose keys
// failed and every one after them freed again, 105 when that fails).
int16_t kvbatchAppend(int16_t datno, uint8_t* area, uint32_t size, uint32_t count);
// Makes the batch's work record buffer at least length bytes: false (the
// buffer as it was) without memory.
bool kvbatchwork(uint32_t length);
// The same for any buffer the batch owns (*buffer of *size bytes).
bool kvbatchgrow(uint8_t** buffer, uint32_t* size, uint32_t length);
