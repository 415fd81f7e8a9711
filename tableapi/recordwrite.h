// Record writes, deletes and locks: the record buffer handed to the engine
// as an add (a new record) or a rewrite (a record that was read and
// changed), the current record deleted, and lock requests for it.
//
// Invariants kept here (recordwrite_*.cpp):
// - new and changed are cleared, and the current offset set, as soon as the
//   engine has stored the record: a later failure (callback kind 9, the
//   release of the new record's lock) is the result, yet a retry never adds
//   the record a second time;
// - a rewrite or delete acts on the record's own current record: when the
//   engine's current record of the data file is another one (a clone on the
//   same context moved it), the stored record at the record's offset is read
//   into scratch first, so the engine sees the right old keys;
// - after a delete the data file's current record is gone (or, once an add
//   reuses its place, another record's): a changed write or a delete then
//   gives 100 and changes nothing, until a read, clear or seek lays new
//   bytes into the record (its refresh ends that state);
// - a failure before the image is repacked (4169, 4014, 100, the context
//   switch) or of the repack itself leaves the slots as they were: longer
//   values not yet repacked survive.
//
// Every call checks its handle first; failures are stored as the session's
// last error, except the lock calls' engine answers.
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

// The engine's codes a write or delete gives of its own.
constexpr int32_t KVDB_ENG_NO_CURRENT = 100;     // no current record to rewrite
constexpr int32_t KVDB_ENG_VIEW_REFUSED = 739;   // the image lies outside the view filter
constexpr int32_t KVDB_ENG_LOCK_NOT_HELD = 41;   // a release of a lock not held

// Record lock modes 0..4 (0 frees the lock).
constexpr int32_t kvdbRecordLockModes = 5;

// ---- writes (recordwrite_write.cpp) ----

// Adds a new record or rewrites a changed one; an unchanged record is not
// written (its slots are refreshed). 0; 4024 bad handle, 4013 no table, 4012
// table not open, 4003 no session, the layout's code, 4169 a partial field
// list, 100 a changed write after a delete, 4014 the identity field has no
// slot, the context switch's or repack's code, a kind-8 or kind-9
// callback's result, the view filter's user error or 739, the engine's add
// or rewrite code (the failing index then set), the reading of the record's
// own current record, the engine's current offset, the release of the new
// record's lock, the refresh's code.
int32_t kvdbRecordWrite(void* handle);

// ---- the view filter (recordwrite_view.cpp) ----

// A virtual table's view filter on the record's image (compiled on first
// use and kept in the filter): 0 the image passes or the table has no view
// filter; 739 it does not pass; the engine's user error when the text does
// not compile (597 when the compiler left none) or the evaluation fails.
int32_t kvdbRecordViewCheck(kvdbRecord* record);

// ---- the record's own current record (recordwrite_current.cpp) ----

// Makes the record's current offset the engine's current record of the
// data file before a rewrite or delete, reading the stored record there
// into scratch when the engine's current record is another one: 0 (also
// without a current offset); 4001, the engine's read code.
int32_t kvdbRecordOwnCurrent(kvdbRecord* record);

// ---- deletes (recordwrite_delete.cpp) ----

// Deletes the current record with its keys: 0 (also for a new record, which
// is left as it is); 4024, 4003, 4012, 4169, 100 the record was deleted
// already, the engine's code (the read of the record's own current record
// or the delete). The buffer keeps the deleted image and the current
// offset stays.
int32_t kvdbRecordDelete(void* handle);

// ---- the failing index (recordwrite_failing.cpp) ----

// The index that made the last add or rewrite fail: its position in the
// table's index list, 10001 the $ROWID$ index, 10000 the $RECBYT$ index;
// -1 none or a bad handle.
int32_t kvdbRecordGetFailingIndex(void* handle);
// Maps the engine file number a failed add or rewrite reported to the
// failing index (-1 first; a negative file leaves it there): 0; 4024.
int32_t kvdbRecordSetFailingIndex(void* handle, int32_t file);

// The identity field gets its value from the engine: its null bit is
// cleared before an image goes out (a table with null flags and an
// identity field): 0; 4014 the field has no slot; the flag's code.
int32_t kvdbRecordClearIdentityNull(kvdbRecord* record);

// ---- locks (recordwrite_locks.cpp) ----

// The engine lock mode of record lock mode 0..4 (0, 4, 11, 2, 3); -1 for
// any other mode.
int32_t kvdbRecordEngineLockMode(int32_t mode);
// A lock request for the current record: the engine's answer (not stored);
// 4024, 4013 no table, 4012 the table not open or the record new, 4055 a
// mode outside 0..4 (all before any engine call, and stored).
int32_t kvdbRecordLock(void* handle, int32_t mode);
// kvdbRecordLock with mode 0.
int32_t kvdbRecordUnlock(void* handle);
// The current record's lock state as a record lock mode (0..4, 6 another
// engine state); 0 without a current offset or for a bad handle.
int32_t kvdbRecordGetLockState(void* handle);
