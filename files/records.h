// Fixed-length records: a data file of one record length holds its records
// one after another from the first record position. New records come from
// the delete stack (the deleted records, newest first, each marked 0xFF and
// linking to the one deleted before it; the top lives in the header) or from
// the file end; reads may pass a record filter; every new record takes a
// serial number and moves the active record count.
//
// Positions: the low word is an argument, the high word is set in the
// instance's high-word cell before the call and read from it after; in files
// without 8-byte offsets the high word is taken as 0.
#pragma once

#include <cstdint>

#include "files/fcb.h"
#include "files/serial.h"

// The entry a deleted record's first bytes are overwritten with (after the
// member prefix of a superfile member): the deleted mark, then the previous
// stack top's low word and, with 8-byte offsets, its high word. 5 or 9 bytes
// on disk, little-endian; this is its in-memory form.
struct DelStackEntry {
    uint8_t mark;          // kDelStackMark
    uint32_t prev_low;
    uint32_t prev_high;    // files with 8-byte offsets only
};
constexpr uint8_t kDelStackMark = 0xFF;
constexpr uint32_t kDelStackEntryBytes = 5;
constexpr uint32_t kDelStackEntryBytesHuge = 9;

// Instance option bit (EngineInstanceState::opflags) that admits record
// positions not aligned to the record length.
constexpr uint32_t kOptUnalignedPositions = 0x01000000u;
// x-mode bit: deleted records are never reused (and free units never merged).
constexpr uint32_t kXmNoReuse = 0x10000000u;
// The size of the shared record-filter evaluation buffer.
constexpr uint32_t kFilterBufferBytes = 49152;

// A position for a new record (high word in the cell), 0 on error with
// uerr_cod set.
uint32_t NEWREC(int16_t datno);
// Reads record-length bytes at the position (through the filter when the
// file has one: 739 rejected, the image stays in the buffer; 598 evaluation
// error).
int16_t READREC(int16_t datno, uint32_t pos_low, void* buffer);
// Writes record-length bytes at the position.
int16_t WRITEREC(int16_t datno, uint32_t pos_low, const void* buffer);
// Deletes the record: kvfreerec with the count update.
int16_t FREEREC(int16_t datno, uint32_t pos_low);
// Pushes the record on the delete stack; with the count flag the active
// record count drops by one.
int16_t kvfreerec(int16_t datno, uint32_t pos_low, int32_t count_flag);
// The active record count (high word in the cell); 0 with uerr_cod 48 for a
// file that is not a fixed-length data file.
uint32_t ACTRECS(int16_t datno);
// There is no record locking: takes and discards the high-word cell, clears
// uerr_cod, answers 0.
int16_t RECLOCK(int16_t datno, int32_t lock_mode, uint32_t pos_low);
// The lock request hook of the ISAM error path: there is no lock manager.
int16_t kvlockhook(int32_t request);

// The file of a record call by number, with the position's high word taken
// from the high-word cell (0 in files without 8-byte offsets) and the cell
// cleared; null (uerr_cod set) for a bad number.
FCB* kvrecfile(int16_t filno, uint32_t* pos_high);
// The same for a file already found (null allowed): returns the high word
// for a file with 8-byte offsets, else 0, and clears the cell either way.
uint32_t kvrechighword(const FCB* f);

// Position checks: 0, 29 position 0, 767 unaligned or below the first record
// position, 30 beyond the logical end.
int16_t kvchkrecpos(FCB* fcb, uint32_t pos_high, uint32_t pos_low);
// The first record position: the header size rounded up to a multiple of
// the record length.
uint32_t kvfstrecpos(FCB* fcb);
// Marks the file updated, then writes length bytes at position + offset.
int16_t kvwrtrecat(uint32_t ignored, uint32_t pos_low, uint32_t pos_high, uint32_t length,
                   uint32_t offset, const void* buffer, FCB* fcb);

// Record filters.
// kvsetfilter with the text; a null or empty text clears the filter.
int16_t SETRECFILTER(int16_t datno, const char* text);
int16_t kvsetfilter(int16_t datno, uint32_t ignored_size, uint32_t ignored_word, const char* text);
// Attaches an already built tree as a kind-0 filter, or clears the filter.
int16_t kvsetfiltertree(int16_t datno, void* tree);
// Mode 2 clears the filter; any other mode gives 116.
int16_t kvclearfilter(int16_t datno, int32_t mode);
// Applies the file's filter (if any) to a record image: 0 accepted, 739
// rejected, 598 evaluation error. `filter_fcb` holds the filter.
int16_t kvapplyfilter(FCB* filter_fcb, int16_t filno, const uint8_t* image, uint32_t length);

// The evaluator seam of the record filters: the expression language's
// evaluation by default; tests put a fake in its place. Returns 1 true, 0
// false, negative for an evaluation error.
using RecordFilterEval = int32_t (*)(void* filter, int32_t kind, int16_t filno,
                                     const uint8_t* record, const void* layout,
                                     uint32_t fixed_length, uint32_t record_length);
extern RecordFilterEval g_kvRecordFilterEval;
