// Reading stored records into a record: in the order of its current index
// (first, last, next, previous, n places on), by key search in five modes,
// by $ROWID$, at an offset, at a key ordinal or percentage; and the key
// questions answered without reading a record (offset of a key, key-only
// walks, key position, estimates, record counts).
//
// Every call checks its handle first (4024 not a record, 4013 a record
// whose table was freed, 4012 a table that is not open), switches to the
// record's instance, lays the record out and stores a failure as the
// session's last error. Engine codes pass through unchanged.
//
// Key images: the key of the current index built from the image by the
// engine's key assembly, as long as the engine's key of that index (the
// key length of the table's IFIL entry). On an index with duplicates the
// key ends in the record position (4 bytes, 8 with create mode 0x100); a
// key built for a search has that part 0xFF for find modes 2 and 3 and
// 0x00 otherwise; a key built to place the current record has the current
// offset there, most significant byte first.
//
// What a read keeps (recordnav_read.cpp enforces it):
// - a successful read sets the current offset to the record read and
//   clears new and changed;
// - a read or find that fails on a new or changed record puts back its
//   image, slots and current offset (the engine's position may have moved);
//   on an unchanged stored record a failed read leaves what the attempted
//   read left (callers reread or clear), except that a mode-0 find on an
//   index with duplicates ending in 101 has made the record at the next
//   greater key current.
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

// RecordMoveMode
constexpr int32_t KVDB_MOVE_FIRST = 1;
constexpr int32_t KVDB_MOVE_LAST = 2;
constexpr int32_t KVDB_MOVE_NEXT = 3;
constexpr int32_t KVDB_MOVE_PREV = 4;
constexpr int32_t KVDB_MOVE_SKIP = 5;

// RecordFindMode
constexpr int32_t KVDB_FIND_EQ = 0;
constexpr int32_t KVDB_FIND_LT = 1;
constexpr int32_t KVDB_FIND_LE = 2;
constexpr int32_t KVDB_FIND_GT = 3;
constexpr int32_t KVDB_FIND_GE = 4;

// The code of "no current index" (10002 where a key is needed).
constexpr int32_t KVDB_NO_CURRENT_INDEX = 80;

// ---- moves (recordnav_move.cpp) ----

// kvdbRecordMove with mode 1, 2, 3 and n 0.
int32_t kvdbRecordFirst(void* handle);
int32_t kvdbRecordLast(void* handle);
int32_t kvdbRecordNext(void* handle);
// Reads by the current index: mode 1 first, 2 last, 3 next, 4 previous, 5
// n places on (n ignored by the other modes). 0; 4025 another mode, 4004
// mode 5 with n 0, 101 no such record, 4054 a full-text read, the kind-6
// or kind-7 callback's result, a buffer growth's 4063 or 4001, 4005 a
// negative length, the engine's code.
int32_t kvdbRecordMove(void* handle, int32_t mode, int32_t n);
// Mode 5 with n; on failure a stored record is read again at its previous
// current offset (when it had one; a new or changed record has its image
// put back instead): the skip's code, or 4025 when that read fails too.
int32_t kvdbRecordSkip(void* handle, int32_t n);

// ---- finds (recordnav_find.cpp) ----

// Key search with the key built from the image: 0; 4026 bad mode, 4048 a
// table without any index, 80 current index 10002, 4045 a key length that
// is not positive (or the session's last error when it is set), 101 not
// found, the kind-4, -5, -6 or -7 callback's result, the read's codes.
int32_t kvdbRecordFind(void* handle, int32_t mode);
// The same with the caller's key value (key form, the index's key length;
// no duplicate handling): 4008 a null key.
int32_t kvdbRecordFindByTarget(void* handle, const void* key, int32_t mode);
// Search on the $ROWID$ index for rowid: 4066 without $ROWID$, 4054 a table
// opened without indexes, the find's codes. The current index is kept.
int32_t kvdbRecordFindRowid(void* handle, uint64_t rowid, int32_t mode);
// The offset of the entry a key search finds, without reading the record:
// 0 and *offset; 4008 null offset, as kvdbRecordFind otherwise.
int32_t kvdbRecordFindOffset(void* handle, uint64_t* offset, int32_t mode);
// The same with the caller's key value (mode 0 on an index with
// duplicates as with a built key: a zero position finds the value's first
// entry): 4008 a null key or offset.
int32_t kvdbRecordFindKeyOffset(void* handle, const void* key, uint64_t* offset, int32_t mode);
// Builds the current index's key from the image into key; *length in: the
// buffer size, out: the key length. 0; 4008 null key or length, 4006 a
// buffer smaller than the key (*length the key length), 4048, 80, 4026,
// the kind-4/5 callback's result, the engine's code.
int32_t kvdbRecordBuildKey(void* handle, int32_t mode, void* key, uint32_t* length);

// ---- reads at an offset (recordnav_seek.cpp) ----

// Reads the record stored at offset; current offset := offset, new := 0.
int32_t kvdbRecordSeek(void* handle, uint64_t offset);
// Reads the record at the current offset again; new := 0.
int32_t kvdbRecordReread(void* handle);
// Makes offset the data file's current record (file 65535 without table)
// and stores it, reading nothing: 0 or the engine's code.
int32_t kvdbRecordSetCurrentOffset(void* handle, uint64_t offset);
// The record whose key lies at percent (0..100) of the current index: 80
// for 10002, the key lookup's code, the seek's codes.
int32_t kvdbRecordSeekPercent(void* handle, uint16_t percent);

// ---- the current index (recordnav_index.cpp) ----

// Selects the index the next move or find uses (reads nothing): 0; 4054 a
// table opened with open mode 0x40 and n other than 10002, 4045 n outside
// the user indexes, 4025 a view without virtual filter, 4059 a virtual
// filter that forbids its record set, 4043 its set prefix longer than the
// index's key, 4001. On a view 10002 may make the record a record set on
// the index and key prefix its virtual filter names.
int32_t kvdbRecordSetIndex(void* handle, int32_t n);
// "$RECBYT$" (any case) 10000, "$ROWID$" 10001, else the index of that
// name: 4045 none, 4007 null name, the selection's codes.
int32_t kvdbRecordSetIndexByName(void* handle, const char* name);
// The current index; -1 on a bad handle.
int32_t kvdbRecordGetIndexNbr(void* handle);
// The current index's name; null for none (10002) or a bad handle.
const char* kvdbRecordGetIndexName(void* handle);
// The engine file a read by the record's current index uses, or -1 with
// the code in the current instance's uerr_cod (4024, 4013, 4012, 4045).
int32_t kvdbRecordIndexFileNumber(void* handle);
// User indexes + 1 with $RECBYT$ + 1 with $ROWID$; -1 on a bad handle.
int32_t kvdbRecordIndexCount(void* handle);
// The current index's engine key length; -1 without an open table, for
// 10002 (80 stored) or a number outside the user indexes.
int32_t kvdbRecordGetKeyLength(void* handle);

// ---- key-only questions (recordnav_keys.cpp) ----

// First, last, next or previous key of the current index (mode 1..4): the
// key into the record's key buffer, its record offset into *offset; no
// record read. 0; 4007 null offset, 4025 another mode, 80, 101, the
// engine's code.
int32_t kvdbRecordMoveKey(void* handle, uint64_t* offset, int32_t mode);
// Entries from the first key of the current index up to the record's key:
// 0 and *out; 4007 null out, 80, 4001, the engine's code or 101.
int32_t kvdbRecordGetIndexPosition(void* handle, uint64_t* out);
// The offset of the entry *inout places on from the first key (the record
// is moved to the first record of the index): 0 and *inout; 4007 null,
// 4046 no entry there, the move's codes.
int32_t kvdbRecordGetOrdinalOffset(void* handle, uint64_t* inout);
// The estimated number of keys between two key values of the current index
// (null: an open end); 0 with the code stored on failure.
uint64_t kvdbRecordEstimateKeys(void* handle, const void* low, const void* high);

// ---- counts (recordnav_count.cpp) ----

// Records of the table: 0 and *out; 4007 null out, 4155 a virtual table
// (*out the unfiltered count), the engine's code. Counted by $RECBYT$;
// without $ROWID$ by the counting index, else the first plain user index,
// else the data file's active records; with $ROWID$ by its index.
int32_t kvdbRecordCount(void* handle, uint64_t* out);
// Entries of user index n; 0xFFFFFFFF on failure (4013, 4045 n outside the
// indexes, 4018 no index object there, the engine's code), stored.
uint32_t kvdbTableGetIndexKeyCount(void* handle, int32_t n);
// The index kvdbRecordCount counts when $RECBYT$ and $ROWID$ are absent:
// the first stored index without duplicates whose file-mode flag is clear
// (with create mode 0x800 one whose file information word 33 has bit 27
// preferred); null when none (or no table).
kvdbIndex* kvdbTableCountIndex(void* handle);

// ---- reads the record operations share (recordnav_read.cpp) ----
// Each takes a resolved record whose context is current. For a
// variable-length table the read is given the buffer size; when the engine
// answers that the buffer is short (153) the record's length is asked, the
// buffer grown and the record read again whole; a record shorter than the
// buffer leaves the tail filled with byte 2 of the record layout.

// Move modes 1..4 by the current index (its file, the filtered read when
// the record has a filter).
int32_t kvdbRecordReadByIndex(kvdbRecord* record, int32_t mode);
// Move modes 1..4 within the record set whose prefix is given.
int32_t kvdbRecordReadInSet(kvdbRecord* record, int32_t mode, const uint8_t* prefix);
// Move modes 1..4 within the record's index range.
int32_t kvdbRecordReadInRange(kvdbRecord* record, int32_t mode);
// Find modes 0..4 with a key target: kind-6 callback before, kind-7 after.
int32_t kvdbRecordReadByKey(kvdbRecord* record, void* target, int32_t mode);
// The record at offset (kind-6 callback before, kind-7 after); put back
// into an active record set (118 when it is not one of the set's).
int32_t kvdbRecordReadAt(kvdbRecord* record, uint64_t offset);
// Mode 5 on an index by key ordinals: n >= 1 the entry n places on, n <= 0
// counted back from the first key (101 before it).
int32_t kvdbRecordSkipByOrdinal(kvdbRecord* record, int32_t n);
// Grows the record's key buffer to length bytes: 0 or 4001.
int32_t kvdbRecordGetKeyBuffer(kvdbRecord* record, int32_t length);

// ---- what the navigation files share (recordnav_index.cpp) ----

// The key of the record's current index as the engine keeps it.
struct RecordKeyFacts {
    int16_t file;          // the index file
    int32_t length;        // the engine's key length
    int32_t position;      // bytes of the record position ending the key; 0 without duplicates
};

// Resolves the record on an open table, makes its context current and lays
// it out: 0 or the code (not stored).
int32_t kvdbRecordNavReady(void* handle, kvdbRecord** out);
// Resolves the record on an open table and checks a required pointer:
// 0; 4024, 4013, 4012, nullCode when pointer is null. Nothing is stored.
int32_t kvdbRecordResolveWith(void* handle, const void* pointer, int32_t nullCode, kvdbRecord** out);
// The key facts of the current index: 0; 80 for 10002 (or an index not yet
// on disk, read in physical order), 4045 a number outside the indexes.
int32_t kvdbRecordKeyFacts(kvdbRecord* record, RecordKeyFacts* facts);
// The answer for a key length that is not positive (an index the engine
// keeps no key for, such as index 0 of a table with only hidden indexes):
// the session's last error, 4045 when that is clear; never a success
// without a key.
int32_t kvdbRecordNoKeyCode(const kvdbRecord* record);
// The current index's key from the image into key (facts.length bytes),
// its position part all 0xFF when pad, else 0x00: 0 or the engine's code.
int32_t kvdbRecordKeyFromImage(kvdbRecord* record, const RecordKeyFacts& facts, uint8_t* key,
                               bool pad);
// Writes offset into the key's position part, most significant byte first.
void kvdbRecordKeyPutPosition(const RecordKeyFacts& facts, uint8_t* key, uint64_t offset);
// True when two keys are equal but for their position parts.
bool kvdbRecordKeysMatch(const RecordKeyFacts& facts, const uint8_t* a, const uint8_t* b);
// A table with any index, $RECBYT$ and $ROWID$ counted.
bool kvdbTableHasAnyIndex(const kvdbTable* table);

// ---- a pending image kept across a read (recordnav_read.cpp) ----

// A new or changed record's image, slots, offset and delete state, taken
// before a read and put back when the read fails; a stored, unchanged
// record keeps nothing (its failed read leaves what the read left).
struct RecordPendingImage {
    bool kept = false;
    uint8_t* image = nullptr;         // the recordLength bytes
    RecordFieldSlot* slots = nullptr; // copies of the slot table
    const uint8_t* buffer = nullptr;  // where the image lay
    int32_t bufferSize = 0;
    int32_t recordLength = 0;
    int32_t slotCount = 0;
    uint64_t currentOffset = 0;
    uint32_t repackNeeded = 0;
    uint32_t deletedCurrent = 0;      // the record's delete state, put back with it
};

// Takes the image of a new or changed record: 0 or 4001.
int32_t kvdbRecordKeepPending(kvdbRecord* record, RecordPendingImage* kept);
// After a read: on failure (code not 0) puts a kept image back; frees the
// copies. Returns code.
int32_t kvdbRecordEndPending(kvdbRecord* record, RecordPendingImage* kept, int32_t code);
// After a read by a record operation: the slots refreshed; on success new
// and changed cleared; on failure of a pending record its image put back
// instead. Returns the read's code, else the refresh's.
int32_t kvdbRecordAfterRead(kvdbRecord* record, RecordPendingImage* kept, int32_t code);
