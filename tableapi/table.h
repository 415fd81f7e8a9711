// The table object: allocation, reset and release, its properties, the
// partition and identity designations and the pool of engine ISAM contexts
// that the table's records share. Every call takes any handle that leads to
// a table (a record, an index, a field ...). Failing calls store their code
// as the session's last error unless a line says otherwise.
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

// Create-mode bits (the table's createMode): what a create makes and what an
// open reads back from the data file's mode words and hidden parts.
enum KvdbCreateMode : uint32_t {
    KVDB_CREATE_TRANSACTION = 0x1,        // data and index mode 0x10
    KVDB_CREATE_TRANSACTION_LOG = 0x2,    // data and index mode 0x30, wins over 0x1
    KVDB_CREATE_MODE_40 = 0x4,            // data and index mode 0x40
    KVDB_CREATE_MODE_80 = 0x8,            // data mode 0x80
    KVDB_CREATE_VARIABLE_FILE = 0x10,     // read back: the data file is variable-length
    KVDB_CREATE_NO_RECBYT = 0x20,         // no hidden "$RECBYT$" index
    KVDB_CREATE_NO_ROWID = 0x40,          // no hidden "$ROWID$" field and index
    KVDB_CREATE_MODE_400 = 0x80,          // data mode 0x400
    KVDB_CREATE_LONG_POSITIONS = 0x100,   // 8-byte record positions
    KVDB_CREATE_NO_DELFLD = 0x200,        // no hidden "$DELFLD$" field
    KVDB_CREATE_NO_NULFLD = 0x400,        // no hidden "$NULFLD$" field
    KVDB_CREATE_PARTITION = 0x800,        // partitioned on the partition index
    KVDB_CREATE_SHORT_DELFLD = 0x1000,    // "$DELFLD$" of 4 bytes
    KVDB_CREATE_VARIABLE = 0x2000,        // variable-length records, no "$DELFLD$"
    KVDB_CREATE_ROWID_BY_FIELD = 0x10000, // variable; "$ROWID$" keyed by field position
};

// Open-mode bits (the table's openMode) of the current open.
enum KvdbOpenMode : uint32_t {
    KVDB_OPEN_EXCLUSIVE = 0x1,     // files opened without the shared bit
    KVDB_OPEN_MODE_2 = 0x2,        // engine file mode 2
    KVDB_OPEN_IGNORE_MARK = 0x4,   // engine 0x4000: opens a file with the update mark
    KVDB_OPEN_MODE_80 = 0x8,       // engine file mode 0x80
    KVDB_OPEN_MODE_400 = 0x10,     // engine file mode 0x400
    KVDB_OPEN_READONLY = 0x20,     // engine 8; create-mode changes refused
    KVDB_OPEN_DATA_ONLY = 0x40,    // the index files stay closed
    KVDB_OPEN_UNLOCK_AT_CLOSE = 0x80,
    KVDB_OPEN_NO_CALLBACKS = 0x100,  // with KVDB_OPEN_READONLY: raw, no callbacks
};

// ---- allocation (table_alloc.cpp, table_reset.cpp) ----

// A table on the handle's database, or on its session without one, with
// the defaults of kvdbTableReset and a pool of 32 free context slots; null
// without a session (nothing stored) or with 4001 when memory is short.
kvdbTable* kvdbTableAlloc(void* handle);
// Closes an open table, then frees it with everything it owns; its records
// stay allocated and forget it; virtual fields its hook leaves in the list
// are freed with it. Null or a handle without table: nothing.
void kvdbTableFree(void* handle);
// Back to the defaults: names and physical name "table", the database's
// path ("" on a session), ".dat", ".idx", permission mask 6366, data file
// -1, alignment 8, alter phase 3, partition bits -1, loader flag 1; fields,
// indexes, aux items, rowid and recbyt objects released; the filters
// compiled on the layout image and the field name list go with it. The
// texts, the DODA, the IFIL and the layout image it clears are the caller's
// to free first. 0, or 4001 (stored).
int32_t kvdbTableReset(kvdbTable* table);
// Frees every saved file state of the table (its four texts and the entry)
// and empties the list: 0. (table_filestates.cpp)
int32_t kvdbTableFreeFileStates(kvdbTable* table);

// ---- properties (table_props.cpp) ----

// The table the handle leads to, or null with 4013 stored.
kvdbTable* kvdbTableOrFail(void* handle);
// The open table, or null with 4013 or 4012 stored.
kvdbTable* kvdbOpenTableOrFail(void* handle);

uint32_t kvdbIsTableActive(void* handle);                  // 0 without table
const char* kvdbGetTableName(void* handle);
const char* kvdbGetTablePath(void* handle);
// 4007 null, 4011 open, 4001; "before|after" gives path and mirror path,
// no "|" clears the mirror path.
int32_t kvdbSetTablePath(void* handle, const char* path);
const char* kvdbGetTableDataExt(void* handle);
// Null or "" give " " (no extension); 4001.
int32_t kvdbSetTableDataExt(void* handle, const char* ext);
const char* kvdbGetTableIndexExt(void* handle);
// Null gives ".idx"; allowed while open; 4001.
int32_t kvdbSetTableIndexExt(void* handle, const char* ext);
const char* kvdbGetTablePassword(void* handle);
int32_t kvdbSetTablePassword(void* handle, const char* text);   // 4011, 4001; null clears
const char* kvdbGetTableGroupId(void* handle);
int32_t kvdbSetTableGroupId(void* handle, const char* text);    // 4011, 4001; null clears
int32_t kvdbGetTablePermission(void* handle);
int32_t kvdbSetTablePermission(void* handle, int32_t mask);
int32_t kvdbGetTableIndexCount(void* handle);              // -1 without table or list
int32_t kvdbGetTableFieldCountAll(void* handle);           // users + virtual; -1
uint32_t kvdbGetTableOpenMode(void* handle);
uint32_t kvdbGetTableCreateMode(void* handle);
// kvdbSetTableCreateMode: indexes.h (it moves the duplicate key lengths).
uint32_t kvdbGetTableDataExtentSize(void* handle);
int32_t kvdbSetTableDataExtentSize(void* handle, uint32_t size);   // 4013
uint32_t kvdbGetTableIndexExtentSize(void* handle);
int32_t kvdbSetTableIndexExtentSize(void* handle, uint32_t size);  // 4013
int32_t kvdbGetTableUid(void* handle, uint32_t* out);             // 4007 null out
uint64_t kvdbGetTableCallerValue(void* handle);
int32_t kvdbSetTableCallerValue(void* handle, uint64_t value);
// 4090 without table; stores 0 as the last error on success.
int32_t kvdbSetTableCallerValue2(void* handle, uint64_t value);
uint32_t kvdbTableHasNullFlags(void* handle);
uint32_t kvdbTableHasRecbytIndex(void* handle);
uint32_t kvdbTableHasRowid(void* handle);
uint32_t kvdbTableHasDelFlag(void* handle);
uint32_t kvdbTableIsVirtual(void* handle);
uint32_t kvdbGetTableVirtualNumber(void* handle);
int32_t kvdbGetTableAlterProgress(void* handle);           // -1 without table
void* kvdbGetTableHostFile(void* handle);
// 4007 null file, 4012 a file object that is not open (negative number).
int32_t kvdbSetTableHostFile(void* handle, void* file);
int32_t kvdbClearTableHostFile(void* handle);
int32_t kvdbGetTablePadding(void* handle, uint8_t* pad, uint8_t* delimiter);
int32_t kvdbSetTablePadding(void* handle, uint8_t pad, uint8_t delimiter);
const char* kvdbGetTableFileTag(void* handle);
int32_t kvdbSetTableFileTag(void* handle, const char* text);    // null clears; 4001
// Any handle that leads to a table: mode 0..2; a database: its dictionary
// path mode 0..4. 4004 out of range, 4090 for a handle that is neither.
int32_t kvdbSetTableNameMode(void* handle, uint32_t mode);
int32_t kvdbGetTableNameMode(void* handle);                // -1 for neither kind
// The open data file: -1 with 4013 or 4012.
int32_t kvdbTableGetDatno(void* handle);
// The engine file of the table's index n, or of the named one: as
// kvdbIndexGetFileNumber (-1 with 4012 while closed, 4018 for no index).
int32_t kvdbGetTableIndexFileNumber(void* handle, int32_t n);
int32_t kvdbGetTableIndexFileNumberByName(void* handle, const char* name);
// 1 for a kind-4 table with any of its 27 callback slots set.
uint32_t kvdbTableHasCallbacks(void* handle);

// ---- partition and identity (table_partition.cpp, table_identity.cpp) ----

// n -1 or -2 clears the designation; 4148 when one is designated; 4013.
// These return their codes without storing them.
int32_t kvdbSetTablePartitionIndex(void* handle, int32_t n);
int32_t kvdbGetTablePartitionIndexNbr(void* handle);       // -1 none
int32_t kvdbSetTablePartitionBits(void* handle, uint16_t bits);   // 4013
// Null gives the marker 1; a text only while the rule is 0 or 1 (4148).
int32_t kvdbSetTablePartitionRule(void* handle, const char* text);
// 4133 named already, 4014 no such field, 4001; the result is stored.
int32_t kvdbSetTableIdentityField(void* handle, const char* name, uint64_t seed,
                                  uint64_t increment);
// Open table only (4012, null).
const char* kvdbGetTableIdentityField(void* handle);
const char* kvdbGetTableIdentityFieldEx(void* handle, uint64_t* seed, uint64_t* increment);

// ---- engine settings of the open data file (table_engine.cpp) ----

// The lowest and highest raw partition number in use (713 for a file that
// is not partitioned); 0xFFFFFFFF with 4013, 4012 or the engine's code.
uint32_t kvdbGetTableFirstPartition(void* handle);
uint32_t kvdbGetTableLastPartition(void* handle);
// The engine lock call at position 0: release (mode 18) or lock (22); 4013.
// The engine's change of file information on the open data file: its code,
// 4013, 4012.
int32_t kvdbSetTableFileInfo(void* handle, uint16_t mode, uint16_t value);
// The per-file entry this engine leaves out: an open table (4013, 4012)
// unless the handle is null, then 454 stored and returned.
int32_t kvdbTableUnsupported(void* handle, uint32_t a, uint32_t b);
int32_t kvdbTableUnlock(void* handle);
int32_t kvdbTableLock(void* handle);

// The engine's partition administration on the open data file with the
// member named, the partition of a key, or the partition number; with mode
// 0x800 *status receives the member state. The engine's code; without an
// open table 4013 or 4012 is stored and the engine fails in turn.
int32_t kvdbPartitionAdminByName(void* handle, const char* name, uint16_t mode, uint16_t* status);
int32_t kvdbPartitionAdminByKey(void* handle, const char* key, uint16_t mode, uint16_t* status);
int32_t kvdbPartitionAdminByNumber(void* handle, uint32_t number, uint16_t mode,
                                   uint16_t* status);
// The identity value given last: the engine's next one less the
// increment. 4013, 4012, 4134 without identity field, 4007 null out.
int32_t kvdbGetTableIdentityLast(void* handle, uint64_t* out);
// At open: name, seed and increment of the data file's identity field
// (none: 0 with nothing changed); 4017 for a field number past the DODA.
int32_t kvdbTableLoadIdentity(void* handle);

// ---- the ISAM context pool (table_contexts.cpp) ----

// A slot is free only with id -1 and no use. A live id with no use is a
// context whose close failed: it stays in its slot until a release or a
// close of all closes it.
struct kvdbIsamContextSlot {
    int32_t id;                       // engine context id, -1 none
    int32_t uses;
};

struct kvdbIsamContextPool {
    kvdbIsamContextSlot* slots;
    int32_t capacity;                 // 32 at creation, grows by 32
    int32_t inUse;                    // slots with a use
    int32_t current;
};

constexpr int32_t kvdbContextPoolStep = 32;

int32_t kvdbTableContextPoolCreate(void* handle);          // 4001, 4013
int32_t kvdbTableContextPoolFree(void* handle);            // 4013, a close's failure
// Closes every live context; the last failure, whose id stays in its slot.
int32_t kvdbTableContextCloseAll(void* handle);
// A free slot (grown by 32 when there is none) with a new engine context
// and one use; 4007, 4012, the engine's code.
int32_t kvdbTableContextNew(void* handle, int32_t* slot);
// Negative: as New; 4050 beyond capacity; switches to a live context or
// opens one on a slot without; a slot without use counts one.
int32_t kvdbTableContextUse(void* handle, int32_t* slot);
// One use less; the last closes the context (a failure keeps the id and is
// returned). 4050, 4012.
int32_t kvdbTableContextRelease(void* handle, int32_t slot);
int32_t kvdbTableContextAddRef(void* handle, int32_t slot);   // 4050, 4012
