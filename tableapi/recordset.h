// Record sets and index ranges: reads of a record narrowed to the keys of
// its current index that start with a prefix taken from its own image, or
// to keys between lower and upper values per key segment. The moves of
// recordnav.h read within the range when one is active, else within the
// set. Failures are stored as the session's last error.
#pragma once

#include <cstdint>

// Begins a record set on the current index: the key built from the image,
// its first significant bytes select the set (0 selects every key). An
// active set is ended first. 0; 4024, 4013, 4012; 4048 a table without an
// index; 80 no current index (10002); the session's last error (4045 when
// that is clear) for an index without a key; 4004 a negative length; 4043
// a length above the key length; 4001. A refused call keeps the set in
// force.
int32_t kvdbRecordSetOn(void* handle, int32_t significant);
// Ends the record set: the engine key set freed when it was ever selected.
// 0, 4024; the engine's code of the free (the set is ended all the same).
int32_t kvdbRecordSetOff(void* handle);
// 1 while a record set is active; 0, also for a bad handle.
uint32_t kvdbRecordIsSetOn(void* handle);

// Defines an index range on the current index over its first count key
// segments: lower holds the segments' values one after another, upper the
// upper values (may be null when no operator needs them), operators one
// word per segment (the caller's words are left as they are). Replaces the
// record's range. 0; 4004 a count below 1; 4008 null lower values or
// operators; 4024, 4013, 4012; 4048; 80; 4001; the engine's code (the old
// range stays).
int32_t kvdbRecordRangeOn(void* handle, int32_t count, const void* lower, const void* upper,
                          const uint32_t* operators);
// The same; bit 0 of option is kept as the range's option flag.
int32_t kvdbRecordRangeOnEx(void* handle, int32_t count, const void* lower, const void* upper,
                            const uint32_t* operators, uint32_t option);
// Frees the range on the file it was defined on: 0, 4024, the engine's
// code (the range is dropped all the same).
int32_t kvdbRecordRangeOff(void* handle);
// 1 while a range is active; 0, also for a bad handle.
uint32_t kvdbRecordIsRangeOn(void* handle);

// ---- shared with the batches ----

struct kvdbRecord;
struct RecordKeyFacts;
// A resolved record made ready for a key of its current index: 0; 4048 a
// table without an index; the layout's and repack's codes.
int32_t kvdbRecordIndexReady(kvdbRecord* record);
// The current index's key facts and, when key is given, a new block with
// the key built from the image (position part 0x00) that selects by its
// first significant bytes: 0; 80; the session's last error (4045 when that
// is clear) for an index without a key; 4004 a negative length; 4043 a
// length above the key length; 4001; the engine's code.
int32_t kvdbRecordPrefixKey(kvdbRecord* record, int32_t significant, RecordKeyFacts* facts, uint8_t** key);
