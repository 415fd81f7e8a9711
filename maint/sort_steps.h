// The steps of the external sort (maint/sort.h), one routine each. Every
// routine that fails stores its code in the context and in uerr_cod and
// returns it.
#pragma once

#include <cstdint>

#include "maint/sort.h"

// Stores the code in the context (the first one stays) and in uerr_cod.
int16_t kvsortfail(SortContext* ctx, uint16_t code);

// Sizes and allocates the output buffer, the pointer array and the run
// buffers for an estimate of `estimate` records, halving the capacity while
// memory is short: 0 or 482.
int16_t kvsortbuffers(SortContext* ctx, int64_t estimate);
// Releases the pointer array, the pair array, the output and run buffers.
void kvsortfreebufs(SortContext* ctx);
// Sizes again as for an unbounded count (the estimate capped N) and moves
// the held records into the new buffers: 0, or 1 when memory is short (the
// sort goes on as it was).
int16_t kvsortresize(SortContext* ctx);
// Makes the next run buffer the one being filled: 0, or 1 when none is left.
int16_t kvsortnextbuf(SortContext* ctx);

// Sorts the pointer array's held records in byte order; records never move.
void kvsortmemsort(SortContext* ctx);
// Heapsort of count record pointers of size bytes each.
void kvsortheapsort(uint8_t** pointers, uint64_t count, uint16_t size);

// The base name into the context (with a null context: the process id).
uint32_t kvsortworkname(SortContext* ctx);
// Names the run numbered by the run count and counts it: 0; 1 when no
// record is held; 497 for a path that would not fit.
int16_t kvsortrunname(SortContext* ctx);
// Writes the held records in pointer order as a new work file on the
// current path: 0, 495, 496 or 494.
int16_t kvsortwriterun(SortContext* ctx);
// Ends the run being held: sorts it, serves it from memory when taking out
// has begun without a run written, else writes it (and merges a cascade
// when F - 1 runs exist); the buffers are empty again. 0 or an error.
int16_t kvsortendrun(SortContext* ctx);

// Creates a work file exclusively (an existing name fails and stays as it
// was) or opens an existing one, under a free file number: the number, or
// -1 with the engine's error in uerr_cod; *start is the first data byte.
int16_t kvsortcreatework(const char* path, uint32_t max_segments, uint64_t* start);
int16_t kvsortopenwork(const char* path, uint64_t* start);
// The segment files an open work file uses (1: the file alone).
uint32_t kvsortsegments(int16_t filno);

// Opens the window's runs (and, for a cascade, creates its output): 0, 484
// or 485.
int16_t kvsortopenruns(SortContext* ctx, bool cascade);
// Loads the next buffer of run r: 0 or 487.
int16_t kvsortfillrun(SortContext* ctx, uint32_t r);
// Steps run r to its next record, loading its next buffer when needed: 0,
// 488, 489 or 487.
int16_t kvsortadvance(SortContext* ctx, uint32_t r);
// The window's run with the smallest current record by a scan in run order
// (ties to the higher run), or -1 with 483 when every run is exhausted.
int32_t kvsortsmallest(SortContext* ctx);
// The same pick through the loser tree: built over the window when
// `changed` is negative, else replayed from run `changed`.
int32_t kvsortpick(SortContext* ctx, int32_t changed);
// True when no run of the window has a record left.
bool kvsortwindowempty(const SortContext* ctx);
// Appends a record to the output buffer (writing it first when full): 0,
// 486 or 496. Writes the buffer's bytes: 0 or 496.
int16_t kvsortwriterec(SortContext* ctx, const uint8_t* record);
int16_t kvsortflushout(SortContext* ctx);
// Closes and removes the window's runs; after a cascade the output takes
// the name of run first - 1: 0, 490, 491, 492 or 493.
int16_t kvsortendmerge(SortContext* ctx, bool cascade);
// One cascade merge of runs first - 1 to F - 2 into one run.
int16_t kvsortcascade(SortContext* ctx);
// Merges the window into the output work file without advancing `first`.
int16_t kvsortmergewindow(SortContext* ctx);

// The next record by pointer into its run buffer (or memory): 0, 1 at the
// end of data (no end handling), or an error.
int16_t kvsortnextptr(SortContext* ctx, const uint8_t** record);
// The same, copied into buffer.
int16_t kvsortnextraw(SortContext* ctx, void* buffer);

// The path of a work file: the temporary directory text and the name; false
// when it does not fit.
bool kvsortpath(const char* name, char* out);
// Removes a work file and its segment files: 0, or 476 when one of them
// exists and cannot be removed (the others are still removed).
int16_t kvsortremove(const char* path, uint32_t max_segments);
