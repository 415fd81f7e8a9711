// Index-entry upkeep: every index of a data file's index list kept in step
// with a record that is added, rewritten (wholly or from a leading part) or
// deleted, with the back-out of what was done when a later step fails.
//
// New keys are built into each index's saved (alternate) key image, old
// keys come from its current key image (isam/currec.h); entries are added
// and removed through the engine-call table (isam/engine_calls.h), the
// position's high word stored in the high-word cell before each call.
//
// Errors go to the ISAM error pair: the first failure's code with the file
// it concerns (the index, or the data file), overwritten by 105 when a step
// of the back-out itself fails.
#pragma once

#include <cstdint>

// Back-out kinds of kvisamundo.
constexpr int32_t kUndoAdd = 1;
constexpr int32_t kUndoDelete = 2;
constexpr int32_t kUndoRewrite = 3;
constexpr int32_t kUndoPartial = 4;

// The back-out's own failure.
constexpr uint16_t kUndoFailedErr = 105;

// Adds the keys of a record just written at (pos_high, pos_low): the new
// keys of every index are built into its saved key image and added. The
// saved identity value takes the record's identity field first (435 longer
// than 8 bytes, 733 a member without its host). On the first failure every
// key added is removed again and the new record freed (kvisamundo kind 1);
// the error is returned. With opflags2 bit 0x8 (a record update under way)
// the record then becomes the current ISAM record with these key images; a
// failure of that last step (435, a missing index FCB) leaves the error in
// the ISAM pair, marks the key images stale and still returns 0: the record
// and all its keys are in place.
uint16_t kvisamaddkeys(int16_t datno, uint8_t* image, uint32_t pos_high, uint32_t pos_low,
                       uint32_t record_length);

// Moves the keys of the current record, which stood at the old position, to
// the new image at the new position: an index whose key and position stay
// makes no call; a unique index keeping its key at a new position gets its
// entry's position replaced (ADDKEYPOS flag 64); otherwise the new key is
// added, then the old one removed. 1001 for a changed key in an index whose
// header flag byte has 0x80. On failure every index done is put back
// (kind 3). The saved identity value takes the new image's identity field
// (435 returns before anything changed). Returns the error (> 0), or 0 or
// minus the index-list slots walked on success. The new key images stay in
// the saved images: the caller swaps them in (IsamCurrentPos mode 2).
int16_t kvisamrewritekeys(int16_t datno, uint8_t* image, uint32_t new_high, uint32_t new_low,
                          uint32_t old_high, uint32_t old_low, uint32_t record_length);

// kvisamrewritekeys for an image that holds only a leading part of the
// record: an index none of whose segments lies in the part keeps its key;
// one with some segments in it takes its other segments from the old key.
// No identity capture, no flag-0x80 rule; back-out kind 4.
int16_t kvisampartkeys(int16_t datno, uint8_t* image, uint32_t new_high, uint32_t new_low,
                       uint32_t old_high, uint32_t old_low, uint32_t record_length);

// kvisampartkeys given also the whole new record (`whole`, whole_length
// bytes: the stored record with the count leading bytes of `part` laid
// over it), or null: a conditional index then takes its new key from the
// whole record, its condition judged on the record as it will stand, so
// that it gains or loses the record whenever the condition turns, and
// stays untouched when neither its segments nor its condition's result
// change. The other indexes take their keys from the part.
int16_t kvisampartkeyswhole(int16_t datno, uint8_t* part, uint32_t count, uint8_t* whole, uint32_t whole_length,
                            uint32_t new_high, uint32_t new_low, uint32_t old_high, uint32_t old_low);

// Whether an index of the data file's index list carries a condition
// (stored or held by the index file).
bool kvisamcondindexes(int16_t datno);

// The new key of one index from a partial image, formed as kvisampartkeys
// forms it, in the index's saved key image: the image's address when a key
// stands (saved state 1), else the all-or-nothing assembly's result (0 no
// key or an error in isamerr_cod, -2 mixed, -3 no segment in the part).
intptr_t kvisampartkey1(int16_t keyno, uint8_t* image, uint32_t new_high, uint32_t new_low,
                        uint32_t record_length);

// Removes the current key image of every index of the current record at
// (pos_high, pos_low). On failure the keys removed are added back (kind 2).
// Returns the error (> 0), or 0 or minus the index-list slots walked.
int16_t kvisamdelkeys(int16_t datno, uint32_t pos_high, uint32_t pos_low);

// The back-out of the first `done` index-list slots of an upkeep of `kind`:
// kind 1 (and 3 when the record moved) frees the new record; then slot by
// slot, last first: 1 removes the saved key at the new position; 2 adds
// the current key back at the old position; 3 and 4 put the old entry back
// where the key or position changed (flag 64 for a unique index that kept
// its key) and remove the new one. A failing step sets isamerr_cod 105 and
// the walk goes on. With open mode 0x40 or run-time flag 0x20000 the data
// file and its indexes are flushed.
void kvisamundo(int32_t kind, int16_t datno, int32_t done, uint32_t new_high, uint32_t new_low,
                uint32_t old_high, uint32_t old_low);
