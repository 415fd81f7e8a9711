// Altering an open table: the edits left on its field, index and segment
// objects are applied to its files, in place where they fit, else by a
// full copy (altercopy.h). The alter decides a set of steps from the
// change flags (the classification), runs them in a fixed order and
// reloads the definition from the files, so that every change flag is gone
// afterwards; a failed alter reloads the old definition from the files.
//
// Step routines take the table (any handle that leads to it) and the open
// mode the step reopens with; they answer 0 or the code and leave the
// table open unless a line says otherwise. They do not store their code:
// kvdbAlterTable does.
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "tableapi/handles.h"

// Alter kinds of the mode's low byte.
constexpr uint32_t KVDB_ALTER_BY_FLAGS = 0;      // the steps the change flags need
constexpr uint32_t KVDB_ALTER_REBUILD_INDEXES = 1;
constexpr uint32_t KVDB_ALTER_FULL_COPY = 3;
constexpr uint32_t KVDB_ALTER_IN_PLACE_ONLY = 8;  // refuses a rebuild or copy (4054)

// Alter-mode bits above the kind.
constexpr uint32_t KVDB_ALTER_SHORT_DELFLD = 0x100;     // the copy makes a 4-byte $DELFLD$
constexpr uint32_t KVDB_ALTER_USE_REBUILD = 0x1000;     // rebuild utility; copy skips duplicates
constexpr uint32_t KVDB_ALTER_NO_RECORD_COPY = 0x2000;  // the copy leaves records to the engine
constexpr uint32_t KVDB_ALTER_EXCLUSIVE = 0x4000;       // steps open exclusively; file tag again
constexpr uint32_t KVDB_ALTER_KEEP_TRANS_BITS = 0x8000; // the copy creates with internal create 2

// Alter steps (the table's alterSteps while an alter runs).
constexpr uint32_t KVDB_STEP_DODA = 0x1;
constexpr uint32_t KVDB_STEP_ATTRIBUTES = 0x2;
constexpr uint32_t KVDB_STEP_ADD_DROP = 0x4;
constexpr uint32_t KVDB_STEP_REBUILD = 0x8;
constexpr uint32_t KVDB_STEP_COPY = 0x10;
constexpr uint32_t KVDB_STEP_STATISTICS = 0x20;
constexpr uint32_t KVDB_STEP_IDENTITY = 0x40;
constexpr uint32_t KVDB_STEP_LAYOUT = 0x200;
constexpr uint32_t KVDB_STEP_ONLY_ADDS = 0x400;

// The field change flag of a field just made the identity field.
constexpr uint32_t KVDB_FIELD_IDENTITY = 0x100;

// Alters the handle's table with the alter mode: 0, a rebuild result after
// which the files are valid (605, 650, 651, 652, 660 to 663), or the code;
// stored as the handle's last error. Refusals (4013, 4088, 4054, 4012,
// 4095, 4085, 4048, 990) touch no file and leave the table's operation
// word as it was.
int32_t kvdbAlterTable(void* handle, uint32_t mode);

// ---- classification (alter_classify.cpp)

// 1 when a field of type newType keeps the stored bytes of a field stored
// as oldType (the compatible-type table), else 0.
int32_t kvdbAlterTypesCompatible(uint32_t newType, uint32_t oldType);
// The stored DODA entry of user field fieldNumber: fields not new are
// matched to the user entries of the table's DODA by name, renamed fields
// take the entries left over in order. -1 for a new field, a number out of
// range or no entry.
int32_t kvdbTableStoredEntryOf(const kvdbTable* table, int32_t fieldNumber);
// The steps the user fields' change flags need. Marks the key segments of
// a lengthened variable-length field changed (0x20).
uint32_t kvdbTableClassifyFieldChanges(kvdbTable* table);
// The steps the indexes' change flags need; *noSegments (when given) is set
// to 1 for an index without segments. Clears a deleted partition index and
// marks an index left without live segments deleted.
uint32_t kvdbTableClassifyIndexChanges(kvdbTable* table, uint32_t* noSegments);
// 1 when the table's identity field is new, or named but not yet the data
// file's identity field (the identity step has it to write), else 0.
int32_t kvdbTableIdentityPending(const kvdbTable* table);
// Segments not marked deleted; 0 for null.
int32_t kvdbIndexLiveSegmentCount(const kvdbIndex* index);
// 1 when a segment of a stored, unchanged index is of a serial mode
// (mode & 0x10F is 3 or 257) and unchanged itself, else 0.
int32_t kvdbTableHasSerialSegment(const kvdbTable* table);
// The stored ISEG of the first such segment; null when none.
const ISEG* kvdbTableSerialSegmentLink(const kvdbTable* table);
// The file number of the n-th stored user index (data file + 1 + its IIDX
// position, entries with a negative key length not counted); 65535 none.
int32_t kvdbTableIndexFileNumber(const kvdbTable* table, int32_t n);

// ---- steps

// Rewrites the stored DODA's names, types and lengths (alter_doda.cpp).
int32_t kvdbTableAlterDoda(void* handle, uint32_t openMode);
// Rewrites "QZ!DFLD" and "QZ!DFL2" for the user fields not deleted
// (alter_attributes.cpp): 0; 4013; 4017; 4001; the engine's code.
int32_t kvdbTableWriteFieldAttributes(void* handle);
int32_t kvdbTableAlterFieldAttributes(void* handle, uint32_t openMode);
// Clears every field's identity flag and writes the identity definition.
int32_t kvdbTableAlterIdentity(void* handle, uint32_t openMode);
// The ISAM layer's in-place record layout change (alter_layout.cpp).
int32_t kvdbTableAlterLayoutInPlace(void* handle, uint32_t openMode);
// Every index rebuilt by the rebuild utility (alter_rebuild.cpp); the
// rebuild's answers with valid files reopen and are returned.
int32_t kvdbTableAlterIndexesByRebuild(void* handle, uint32_t openMode, uint32_t option);
// 1 for the rebuild answers after which the files are valid: 0, 605, 650,
// 651, 652, 660 to 663.
bool kvdbAlterRebuildValid(int32_t code);
// Every index dropped and added again from a new IFIL (alter_inplace.cpp).
int32_t kvdbTableAlterIndexesInPlace(void* handle, uint32_t openMode, uint32_t option);
// Drops deleted indexes and adds new ones (alter_adddrop.cpp); *dictionary
// says whether the dictionary's index entries need bringing up to date.
int32_t kvdbTableAddDropIndexes(void* handle, uint32_t openMode, uint32_t deferred,
                                uint32_t* dictionary);
// Switches the distinct-key statistics of indexes flagged 0x400.
int32_t kvdbTableUpdateIndexStatistics(void* handle, uint32_t openMode);

// ---- shared by the steps (alter_reopen.cpp, alter_ifil.cpp)

// Closes the table's contexts and files and opens the files again with
// openMode (no reload); when that open fails, with the table's own open
// mode, and the first failure is returned.
int32_t kvdbAlterReopenPlain(kvdbTable* table, uint32_t openMode);
// Closes the files and reopens with openMode through kvdbTableReopen (the
// definition reloaded).
int32_t kvdbAlterReopen(kvdbTable* table, uint32_t openMode);
// Runs step on the handle's table between a plain reopen of its files
// with stepMode and one with openMode after the step's success, or with
// the table's own open mode after its failure: 4013 without a table, the
// first reopen's code, the step's, else the last reopen's.
int32_t kvdbAlterRunReopened(void* handle, uint32_t stepMode, uint32_t openMode,
                             int32_t (*step)(kvdbTable* table));
// After a step changed the stored record layout: the table's DODA, layout
// image and fixed length read again from the open data file, the field
// and index objects kept (their change flags still say what is left).
int32_t kvdbAlterRefreshLayout(kvdbTable* table);
// The engine file number of the stored index that the index object was
// loaded from (found by its stored name in the data file's IFIL as it is
// now), or of a new one by its name; 65535 when none.
int32_t kvdbAlterStoredFileNumber(kvdbTable* table, const kvdbIndex* index);
// An IFIL of the table's live user indexes (new and changed ones by the
// segment rule, stored ones copied from their IIDX in stored, whose
// segments are rebuilt), after the hidden entries copied from stored; every
// text and block owned (kvdbIfilFree). With onlyNew only the new indexes,
// without hidden entries. 0 and *out, or 4001, 4025, the segment rule's code.
int32_t kvdbAlterBuildIfil(kvdbTable* table, const IFIL* stored, bool onlyNew, IFIL** out);
