// Key sets: the entries of one index whose keys share their first bytes,
// read first, last, next and previous within that group only. The instance
// has one active set (EngineInstanceState::key_set_*); further sets are
// parked under 16-bit numbers in a table of chains and made active again
// by number.
//
// Every routine returns an ISAM error code (0 success), equal to
// isamerr_cod on return, with isamerr_fil the file concerned. The plain
// reads read a record of the data file's fixed length; the Var forms take a
// length word: the room in the buffer on entry, the record's length on
// return (633 for a null word).
//
// Codes: 101 no entry of the set in that direction, 118 no positioned set
// on this index, 100 no current record (kvksetChange), 634 a negative
// significant length, 633 no length word, 48 not an index, 33 no prefix
// bytes for a non-zero length, 184 the set table exists (kvksetInit), 185
// no memory for the table or a parked set; errors of the key searches and
// of the record reads pass through unchanged.
#pragma once

#include <cstdint>

constexpr uint32_t kKeySetImage = 1024;         // bytes of a set's key images
constexpr uint16_t kKeySetNotPositioned = 0xFFFF;

// One parked set (kvAlloc, zero-filled; kvFree). A parked set holds the
// active fields as they were when another set was selected.
struct KeySet {
    KeySet* next;                      // next set of the same chain
    uint16_t number;                   // the caller's number
    uint16_t length;                   // significant length
    uint16_t index_plus_one;           // positioned index + 1; 0 not positioned
    uint8_t end;                       // kKeySetRanOff* (below)
    uint8_t image[kKeySetImage];       // set key image
    uint8_t backup[kKeySetImage];      // image before the last read
};

// EngineInstanceState::key_set_end: the last step of the set found no
// further entry in its direction, so the step back reads the entry the set
// stands on again.
constexpr uint8_t kKeySetRanOffNext = 1;
constexpr uint8_t kKeySetRanOffPrev = 2;

// ---- parked sets ---------------------------------------------------------

// Makes set number active: the active set is parked first (an anonymous
// active set, before the first selection, is dropped), a number without a
// parked set gets a new one, not positioned. Selecting the current set
// changes nothing. 0, or 185 (the table or the new set; no set is then
// current).
int16_t kvksetSelect(uint16_t number);
// Frees parked set number (no error when there is none); freeing the
// current set leaves no positioned active set. 0.
int16_t kvksetFree(uint16_t number);
// (kvksetFreeAll, declared in isam/isam.h for the file layer, frees every
// parked set and the table and leaves the active set not positioned.)
// Makes the set table only: 0, 184 it exists, 185 no memory.
int16_t kvksetInit();

// ---- reads -----------------------------------------------------------------

// Defines the active set on index keyno (the first length bytes of prefix,
// at most 1024 and at most the key length; 0 the whole index) and reads
// its first or last record. The prefix is in record form unless the user
// profile's bit 0x1 says callers pass key bytes.
int16_t kvksetFirst(int16_t keyno, const void* prefix, void* buffer, int16_t length);
int16_t kvksetLast(int16_t keyno, const void* prefix, void* buffer, int16_t length);
// Reads the record after or before the set's current entry, the index as
// it is now (entries added or deleted meanwhile count).
int16_t kvksetNext(int16_t keyno, void* buffer);
int16_t kvksetPrev(int16_t keyno, void* buffer);
// Re-forms the active set around the current record of keyno's data file:
// positioned on its entry in keyno (the record read again), the
// significant length then min(length, key length), a negative length
// taken as 0.
int16_t kvksetChange(int16_t keyno, void* buffer, uint16_t length);

int16_t kvksetFirstVar(int16_t keyno, const void* prefix, void* buffer, int16_t length, uint32_t* record_length);
int16_t kvksetLastVar(int16_t keyno, const void* prefix, void* buffer, int16_t length, uint32_t* record_length);
int16_t kvksetNextVar(int16_t keyno, void* buffer, uint32_t* record_length);
int16_t kvksetPrevVar(int16_t keyno, void* buffer, uint32_t* record_length);
int16_t kvksetChangeVar(int16_t keyno, void* buffer, uint16_t length, uint32_t* record_length);

// Defines the active set without reading: not positioned, significant
// length min(length, key length) (negative: 0). The first significant
// bytes of prefix are turned into key form in place unless the user
// profile's bit 0x1 is set.
int16_t kvksetSetPrefix(int16_t keyno, void* prefix, int16_t length);
