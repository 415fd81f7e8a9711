// Record batches: many records moved between a record and its table per
// engine call. A retrieval batch (modes 1..3) hands out records from a
// buffer the engine fills chunk by chunk; a delete batch (mode 4) removes
// every record of a key prefix at begin; add and update batches (modes 5,
// 6) collect images in the buffer and pass them on when it is full or the
// batch ends. The low byte of the mode word is the batch mode, the other
// bits are options. Failures are stored as the session's last error.
#pragma once

#include <cstdint>

struct kvdbRecord;

// Begins a batch of mode word's mode; significant leading bytes of the key
// built from the image select the records of modes 1 and 4; size is the
// buffer's (below 1: 128 fixed lengths, and a buffer that grows). 0; 4024,
// 4013, 4012; 4097 a batch is active; 4098 a mode outside 1..6; 4054 a
// filter, range or partial list set for modes 3, 5, 6; 80; 4045 or the
// session's last error for an index without a key; 4043 significant above
// the key length, or a batch range copied for another key length (the
// range kept); 4170 a batch range on an index the record's own range
// (recordset.h) is on; 4154 no batch number; 4001; 4108 a reply claiming a
// negative number of records; the engine's code (428 nothing selected).
// On failure no batch is active.
int32_t kvdbBatchBegin(void* handle, uint32_t modeWord, int32_t significant, int32_t size);
// The next record of a retrieval batch into the record (with a partial
// field list only the listed fields that are not null, the others as
// clear left them): 0; 4096 no batch; 4098 not a retrieval; 428 no more
// records; 4108 an entry that does not lie whole in the buffer, a partial
// image whose parts do not fill its length exactly, or a negative record
// count; 4063, 4001; the setter's code; the engine's code.
int32_t kvdbBatchNextRecord(void* handle);
// Appends the record's image to an add or update batch, passing the
// entries on first when the buffer is full: 0; 4096; 4098; 4001; the
// engine's code of that flush (the entries are kept).
int32_t kvdbBatchAddRecord(void* handle);
// Finishes the batch: pending entries passed on, the engine batch and the
// batch number released. 0 (also without a batch); 4024; the first
// failure, the batch then still active.
int32_t kvdbBatchEnd(void* handle);
// What a record's reset and free do: kvdbBatchEnd, and when that fails the
// engine batch and the number are released all the same, the code stored.
void kvdbBatchRelease(kvdbRecord* record);

uint32_t kvdbBatchIsActive(void* handle);
// The mode word; 0 without a batch.
uint32_t kvdbBatchMode(void* handle);
// Records left in the chunk, the size word and the total word of a
// retrieval batch; 0 unless one is active.
uint32_t kvdbBatchLeft(void* handle);
uint32_t kvdbBatchSize(void* handle);
uint32_t kvdbBatchTotal(void* handle);
// The engine flags the option bits of a mode word become.
uint32_t kvdbBatchEngineFlags(uint32_t modeWord);

// ---- the setup kept for the next begin (each 4097 during a batch) ----

// Filter text for the next batch; null or empty drops it: 0; 4024; 4097;
// 4170 a batch filter or a data filter already set; 4001.
int32_t kvdbBatchSetFilter(void* handle, const char* text);
// Range of count segments for the next batch; lower and upper keys (upper
// may be null) are copied with the current index's key length, which is
// kept with them, the operators as count words: 0; 4024, 4013, 4012; 4097;
// 4004 count below 1; 4170 one is set; 4008 null lower keys or operators;
// 80; 4001 (nothing kept).
int32_t kvdbBatchSetRange(void* handle, int32_t count, const void* lower, const void* upper,
                          const uint32_t* operators);
// Drops it: 0; 4024; 4097.
int32_t kvdbBatchClearRange(void* handle);
// Adds field number n to the partial field list: 0; 4024; 4097; 4017 a
// number below 0 or above the slot count; 4016 listed already; 4001.
int32_t kvdbRecordAddPartialField(void* handle, int32_t n);
// Drops the list: 0; 4024; 4097.
int32_t kvdbRecordClearPartialFields(void* handle);
// 1 when the list has entries.
uint32_t kvdbRecordHasPartialFields(void* handle);
