// The definition loading and internal open of a table: the engine
// definitions an open table carries (record layout image, DODA, field name
// list, IFIL) installed from what a caller hands in or from what the files
// store: the three builders that install a caller's DODA, then the
// internal open, the field and index loads, the reloads and the reopen.
//
// The builders take the table itself. Each replaces one of the table's
// blocks: the previous block is released first, so a failure leaves the
// table without it. A failing builder stores its code as the session's last
// error when there is a table to reach it through.
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "tableapi/handles.h"

// The record layout image of the first count DODA entries, as the table's
// layoutImage (layoutLength its size): the 16-byte head {format 2,
// alignment 8, 0, 0x20, image length 16 + 6 x count, count fields, count
// entries}, then per entry {the ISAM layer's default size of its type and
// length, its type (0 stored as KV_STRING), no repeat, 0}. The filters
// compiled on the previous image are freed with it.
// 0; 4013 for a null table or DODA; 4004 for a negative count; 4001; 4025
// when the default-size rule refuses an entry (a type that needs a length
// given none), in which case the table's field name list is released too.
int32_t kvdbTableMakeRecordLayout(kvdbTable* table, int32_t count, const DODA* doda);

// Releases the table's record layout image with the expressions compiled
// on it (a compiled tree points into the image it was compiled on, so it
// cannot outlive it): layoutImage null, layoutLength 0, no compiled filter.
void kvdbTableReleaseLayout(kvdbTable* table);

// The table's field name list (fieldNameList) of the first count DODA
// entries: per entry {name length + 2, the name, NUL}, or the single byte 1
// for an entry without name; no closing byte.
// 0; 4013; 4004 for a negative count; 4043 for a name of 254 characters or
// more (its size would not fit the item's byte); 4001.
int32_t kvdbTableMakeFieldNames(kvdbTable* table, int32_t count, const DODA* doda);

// A copy of the first count DODA entries as the table's DODA, in one block:
// the entries, then their names. Each entry keeps fadr, ftype and flen; its
// fsymb points at its own copied name (null for an entry without name);
// every other byte is zero. dodaSize is the block's length, dodaCount the
// count; a count of 0 leaves the table without DODA.
// 0; 4013; 4004 for a negative count; 4001.
int32_t kvdbTableCopyDoda(kvdbTable* table, int32_t count, const DODA* doda);

// The checks the three builders share on a caller's DODA: 0, 4013 for a
// null table or DODA, 4004 for a negative count (stored when there is a
// table).
int32_t kvdbTableCheckCallerDoda(kvdbTable* table, int32_t count, const DODA* doda);

// ---- definition loading and internal open

// Opens the files of a table that is not open, from its names, paths and
// settings, and rebuilds its fields, indexes and engine definitions from
// them: 0 and the table active; else the code (an engine code, 4043 for a
// name too long for its buffer, 4054 a virtual table opened raw, 4014 a
// key segment whose field is missing, a callback's result), the table then
// inactive with data file -1, no file of it open, its fields, indexes and
// definitions dropped and its settings kept; 4011 for a table that is open
// already (nothing changes). Callbacks 20, 10, 13, 12, 18,
// 15, 14 in that order on a kind-4 table that is not opened raw; 19 after a
// failure. Open mode 0x40 leaves the index files closed; 0x20 with 0x100
// (raw) makes up a one-field layout "rawfld" when the file has none.
int32_t kvdbTableOpenInternal(kvdbTable* table, uint32_t openMode);
// Opens the data file named (without extension) with every index its
// stored IFIL names, or with open mode 0x40 the data file alone: 0 and
// *dataFile, or the engine's code. The table's IFIL is kept as it was.
int32_t kvdbTableOpenDataFile(kvdbTable* table, const char* name, uint16_t fileMode,
                              uint16_t* dataFile);
// Rebuilds the user fields from count entries of a caller's DODA, or from
// the data file's stored layout when doda is null or count below 1: 0 or
// callback 14's result; 4007 null table; 4012 not active; the builders' or
// the reads' codes (without callbacks 13 and 12 to accept a failed read).
// The index objects stay: their segments forget the fields freed here.
int32_t kvdbTableLoadFields(kvdbTable* table, int32_t count, const DODA* doda);
// Replaces the index objects with ones built from a caller's IFIL, or from
// the data file's stored one when ifil is null: 0; 4007; 4012; 4001; a
// read's code (callback 18 may accept it); kvdbTableLoadDefinition's.
int32_t kvdbTableReloadIndexes(kvdbTable* table, const IFIL* ifil);
// The index objects of the table's IFIL, the hidden ones kept apart: 0;
// 4043 for a made-up index name past 127 characters; 4014 for a segment
// whose field is not in the table (a field position outside the DODA
// too); 4025 for a condition longer than its length query; an engine
// code; kvdbIndexNew's codes.
int32_t kvdbTableLoadDefinition(kvdbTable* table);
// The user field a stored key segment takes its bytes from, the $ROWID$
// marker (kvdbRowidMarker) for the hidden "$ROWID$" entry, or null.
kvdbField* kvdbTableFieldForSegment(kvdbTable* table, const ISEG* segment);
// Sets the table's partition index from the data file's partition key
// number, or clears it when the file is not partitioned.
void kvdbTableFindPartitionIndex(kvdbTable* table);
// After the open files were replaced or created: fields, indexes, create
// mode, partition index, fixed length and extents loaded again; callback 15.
// 0 or the first failure.
int32_t kvdbTableReloadDefinition(kvdbTable* table);
// Opens the files again with the open mode and reloads everything: 0 or the
// code (the record layout image is then released).
int32_t kvdbTableReopen(kvdbTable* table, uint32_t openMode);
// The IFIL copied into one zeroed block (header, IIDX array, ISEGs, texts,
// collating tables, pad bytes) that becomes the table's IFIL, its block size
// the table's ifil block size: 0; 4004 null table or IFIL; 4001.
int32_t kvdbTableCopyIfil(kvdbTable* table, const IFIL* ifil);
// A DODA block of the table's record layout image and a name list (one item
// per field, its size first), entries at the offsets the layout gives with
// the image's alignment inside the fixed part, a zero entry last. The
// table's DODA size becomes the block's; *totalNames the list's bytes. Null
// (4013, 4007, 4012, 4001 stored; 4025 a layout whose entries lie past the
// image or describe fewer fields than it counts; 4132 a name item of size
// 0) when it cannot be made.
DODA* kvdbTableDodaFromNames(kvdbTable* table, const uint8_t* names, uint32_t* totalNames);
// The directory the handle's database dictionary holds for the table into
// buffer (size: the longest path it takes besides the terminator): 0; 4010
// no database; 4012 not connected; 4007 null name or buffer; 4006 a longer
// path; the look-up's code.
int32_t kvdbTableGetDictionaryPath(void* handle, const char* name, char* buffer, int32_t size);

// ---- the pieces the open and the reloads share (tableload_modes.cpp)

// The table's create mode and record format read back from the open data
// file's mode words (information 3, 26 and 34): the mode bits the data
// mode gives, 0x10 and record format 1 (4 with information 34's 0x400) for
// a variable-length file, 0x100 from information 26, 0x2000, 0x4000 and
// 0x10000 from information 34. 0 or the read's code.
int32_t kvdbTableReadCreateMode(kvdbTable* table);
// The engine file mode an open with the open mode uses.
uint16_t kvdbTableEngineFileMode(uint32_t openMode);
// Sets the create-mode bits of the hidden parts the table lacks.
void kvdbTableMarkMissingHidden(kvdbTable* table);
// The table kind from its host file and path (1..4).
uint32_t kvdbTableComputeKind(kvdbTable* table);
// Callback kind of a kind-4 table that is not opened raw: the step's result
// goes into the callback-result field and the callback's answer is given
// back. *called (when given) says whether a callback ran. 0 when none.
int32_t kvdbTableCallback(kvdbTable* table, int32_t kind, int32_t stepResult,
                          bool* called = nullptr);
// The user fields of the table's DODA entries, numbered in order, change
// flags 0; the hidden entries set has delete flag, has null flags and has
// rowid (with the rowid field number) and are counted in the hidden field
// count; with shortDelete a 4-byte "$DELFLD$" sets create-mode 0x1000.
// Entries without a name are passed over. 0 or the field add's code.
int32_t kvdbTableFieldsFromDoda(kvdbTable* table, bool shortDelete);
// True when the table's DODA holds a "$DELFLD$" of 4 bytes.
bool kvdbTableHasShortDelete(const kvdbTable* table);
// The field count of the table's record layout image; -1 without one.
int32_t kvdbTableLayoutFieldCount(const kvdbTable* table);
// The fixed length (file information 0), callback 15, the data and index
// extent sizes from the IFIL: 0 or the first failure.
int32_t kvdbTableLoadFileFacts(kvdbTable* table);
// The step's result, or the answer of the callback kind when the table has
// one to call (a callback may accept a failed step).
int32_t kvdbTableStepChecked(kvdbTable* table, int32_t kind, int32_t result);
// The stored record layout image (callback 13 may accept a failed read;
// raw passes one over), its alignment and field count, then the stored
// DODA (callback 12; raw passes a failed read over). *layout: an image was
// read. 0 or the code that ends the load.
int32_t kvdbTableReadStoredLayout(kvdbTable* table, bool raw, bool* layout);
// The data file's IFIL as the table's one-block IFIL: 0 or the read's code.
int32_t kvdbTableReadStoredIfil(kvdbTable* table);
// Frees every user field (the virtual field hook then runs), every index
// object, the kept hidden indexes and the partition designation.
void kvdbTableDropObjects(kvdbTable* table);
