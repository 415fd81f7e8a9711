// The current ISAM record of a data file and the key images its indexes
// keep of it.
//
// A data FCB holds the current record's position (0 and 0: none), for a
// partitioned host the current member, the current identity value and the
// stale bit of its open-state word, each with a saved copy (files/fcb.h).
// Every index FCB of the file holds two key images of the index's key
// length with a state each (kKeyState*): the current one (workkey1,
// curkey_state), the key of the current record in that index, and the
// saved or alternate one (workkey2, altkey_state).
//
// Positions cross these calls as a low word with the high word in the
// instance's high-word cell.
#pragma once

#include <cstdint>

struct FCB;

// ---- the current record -----------------------------------------------------

// Bit of a data FCB's isam_flagword: the current key images are those a
// context switch gave back, saved when the context was left; the record may
// have been rewritten through another context since. Making a record
// current from its image clears it; a rewrite or delete that finds it set
// rebuilds every key image from the record as stored first (kvctxstalekeys).
constexpr uint64_t kIsamKeysFromContext = 0x8000000;

// Makes the record at (high-word cell, pos_low) of data file datno current:
// kvsetcurrentx (datno, pos_low, image, length, all indexes, none skipped).
uint16_t kvSetCurrentRecord(uint16_t datno, uint32_t pos_low, uint8_t* image, uint32_t length);

// Makes a record current. length 0 is the fixed record length; only 0xFFFF
// builds every index's key image (or, while a re-read names one index, only
// that one), 0xFFFE every one that is not stale, another number that index
// alone (the others become stale, state 3); skip (-1 none) names an index
// whose current key image is kept as it is. Without an image every key
// image gets state 2 and the stale bit is set. Every selected image is
// built even when one fails; the stale bit is set then and cleared when
// none failed. The position is stored in every case that passes the
// checks. Returns the last error, also in isamerr_cod: the data file's
// lookup code, 48 an index file, a key build's error, 445 the identity
// field cannot be located (or no image while the file has one); 0.
uint16_t kvsetcurrentx(uint16_t datno, uint32_t pos_low, uint8_t* image, uint32_t length,
                       uint16_t only, int16_t skip);

// ---- saving and restoring it ------------------------------------------------

constexpr uint16_t kCurSave = 0;      // current into the saved copies
constexpr uint16_t kCurRestore = 1;   // saved copies back (of the flag word, the stale bit only)
constexpr uint16_t kCurSwap = 2;      // exchange current and saved

// Saves, restores or swaps a data file's current record state: position,
// member, stale bit, identity value and every index's key image with its
// state (the B-tree current key follows the new current image after a
// restore or swap). 0; the lookup code, 48 an index file, 116 another mode,
// 435 an identity length above 8, an index's lookup code (isamerr_fil the
// data file). Stops at the first error; what was changed stays changed.
uint16_t IsamCurrentPos(uint32_t datno, uint16_t mode);

// The saved key image of an index when its state is 1, else null.
uint8_t* kvsavedkey(int16_t keyno);
// Copies up to 1024 bytes into the instance's save area (nothing for a null
// buffer or a length below 1): 0.
int16_t kvisamsavebuf(const void* buffer, int32_t length);
// flags with the stale bit taken from other.
uint64_t kvcopystaleflag(uint64_t flags, uint64_t other);

// ---- the current key --------------------------------------------------------

// The current key image of index keyno: copied into buffer (returned), or
// with a null buffer the index's own image (valid until the next record
// operation); *length (when given) the key length, 0 on failure. A stale
// image is rebuilt by one re-read of the current record. Null with
// uerr_cod and the ISAM error pair: the lookup code, 48 not an index, 893
// the image failed to build, 894 the record has no key in this index, 892
// still stale after the re-read, the re-read's code.
void* kvGetCurrentKey(int16_t keyno, void* buffer, uint32_t* length);
// kvGetCurrentKey without setting the ISAM error pair.
void* kvcurkey(int16_t keyno, void* buffer, uint32_t* length);

// kvcurpos without the ISAM error pair: the current position's low word of
// data file datno, the high word in the cell (a partitioned host's member
// folded into it); 0 and 0 without a current record or on failure
// (uerr_cod: the lookup code, 717 the member does not fit).
uint32_t kvcurpos(int16_t datno);
// (kvGetCurrentPos, the same with the ISAM error pair set, is declared in
// isam/isam.h for the file layer.)

// Key image slots of kvbuildcurkey and kvsetcurkey.
constexpr int32_t kSlotCurrent = 0;
constexpr int32_t kSlotAlternate = 1;

// Builds index keyno's key of the record image at position (high, low)
// into the slot (kvkeyfromrec). The slot's state becomes 1 when a key was
// built, 2 when none was and an ISAM error stands, 0 when none was without
// an error (the record has no key in this index). The slot when its state
// is 1, else null (also when the index has no key buffers).
uint8_t* kvbuildcurkey(int16_t keyno, uint8_t* image, uint32_t pos_high, uint32_t pos_low,
                       int32_t slot, int32_t record_length);
// Sets the slot's state to wanted (0 or 1), with 1 copying the key (the
// index's key length) into it; wanted 0 while an ISAM error stands gives
// state 2. The slot when its state is 1, else null. A null index FCB is
// looked up from keyno.
uint8_t* kvsetcurkey(int16_t keyno, FCB* index_fcb, const uint8_t* key, int32_t slot,
                     uint16_t wanted);
