// Key assembly: an index's key value built from a record image by the
// index's key segments (kvbuildkey), then finished in place into its
// byte-comparable form with the record position appended for indexes that
// allow duplicates (kvkeyfinish). The same finishing turns a caller's raw
// target key into the stored form for searches (kvtargetkey).
//
// Errors go through kvisamerr: isamerr_cod is the code, isamerr_fil the
// file concerned. The record image is byte for byte unchanged after every
// call, also a failing one.
#pragma once

#include <cstdint>

struct FCB;

// Assembly options: bit 2 skips the index condition; the rest is the
// missing-segment mode.
constexpr int32_t kKeyNoCondition = 4;
constexpr int32_t kKeyStrict = 0;        // every segment must lie inside the image
constexpr int32_t kKeyAllOrNothing = 1;  // -2 mixed, -3 all missing
constexpr int32_t kKeySkipMissing = 2;   // a missing segment leaves its key bytes as they were

// Assembles the key of `image` (record_len bytes) for index `keyno` into
// `key`. A null data FCB takes the data file from the index's key map (datno
// then unused); key_len -1 takes the index's key length. Returns the
// assembled length (> 0); 0 when the record has no key in this index
// (condition false, or an all-pad key with the null-key rule 1: no error
// word changed) or on an error (isamerr_cod set); in mode 1 only, -2 some
// segments present and some missing, -3 all missing (no error word set).
// The key is not finished.
int32_t kvbuildkey(int16_t keyno, int16_t datno, FCB* index_fcb, FCB* data_fcb,
                   uint8_t* image, uint8_t* key, int32_t key_len, int32_t record_len,
                   int32_t options);

// Finishes an assembled key in place: each segment through its extended
// definition (when `extended` is set and the segment has 0x400 or 0x80),
// then its transform; with `append` set and an index allowing duplicates
// the position (the instance's high-word cell, then pos_low; 4 bytes when
// the data file has 4-byte positions) follows, most significant byte
// first. A negative datno takes the data file from the key map; index_fcb
// is not read. Returns key, with uerr_cod and isamerr_cod cleared, or null
// on an error (80, a lookup code, a transform or conversion code, also in
// uerr_cod).
uint8_t* kvkeyfinish(int16_t keyno, int16_t datno, FCB* index_fcb, FCB* data_fcb, uint8_t* key,
                     uint32_t pos_low, int32_t append, int32_t extended);

// kvbuildkey (data file from the map, the index's key length, options 0)
// then kvkeyfinish (append, not extended). The caller sets the position's
// high word in the high-word cell first. The assembled length (the
// segments, without the position), or 0 (either step failed: its error in
// isamerr_cod; or the record has no key).
int32_t kvkeyfromrec(int16_t keyno, uint8_t* image, uint8_t* key, uint32_t pos_low,
                     int32_t record_len);
// As kvkeyfromrec; flags bit 0 ignores the index condition.
int32_t kvkeyfromrecx(int16_t keyno, uint8_t* image, uint8_t* key, uint32_t pos_low,
                      int32_t record_len, int32_t flags);
// As kvkeyfromrec with everything explicit.
int32_t kvkeyfromrecn(int16_t keyno, int16_t datno, FCB* index_fcb, FCB* data_fcb,
                      uint8_t* image, uint8_t* key, int32_t key_len, uint32_t pos_low,
                      int32_t record_len);
// kvbuildkey with the data file from the map and the index's key length,
// not finished: its result.
int32_t kvbuildkeyraw(int16_t keyno, uint8_t* image, uint8_t* key, int32_t record_len,
                      int32_t options);
// A raw target key into its stored form with a zero position (sorts before
// every duplicate of the value): the key, or null on an error.
uint8_t* kvtargetkey(int16_t keyno, uint8_t* key);
// The same with an all-ones position (sorts after every duplicate).
uint8_t* kvtargetkeymax(int16_t keyno, uint8_t* key);
// kvkeyfinish with the data file from the key map: the key or null.
uint8_t* kvkeyfinishx(int16_t keyno, uint8_t* key, uint32_t pos_low, int32_t append,
                      int32_t extended);
