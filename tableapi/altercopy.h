// Altering a table by full copy: a temporary table gets the edited
// definition and new files with the old files' encryption, every record is
// converted into them, and the new files take the old names. The same
// definition copy creates a table from another's definition.
#pragma once

#include <cstdint>

struct kvdbTable;

// Copies the open table behind handle into new files under its edited
// definition and reopens the table object on them under the old names:
// 0 or the code, stored on the handle. skipDuplicates passes over records
// refused with a duplicate key; keepTransactionBits creates with the
// create mode's transaction bits kept; shortDelete gives the new table the
// 4-byte $DELFLD$. noRecordCopy keeps its other effects (record format 5
// and engine option 48 around the create, the file modes set after the
// rename) but the records are still copied: this engine copies none of its
// own.
//
// The old files are renamed aside before the new ones take their names and
// are deleted only then; a failure before that point leaves the table on
// its old files, under its old names, with every record, and no new file
// behind (the caller reloads the old definition). 4013 no table, 4012 not
// open, 4054 a segmented data file that reached its first segment's size
// or a default kind outside 1..6, 4001, a getter's, setter's, write's,
// callback's or the engine's code.
int32_t kvdbTableAlterInternal(void* handle, uint32_t openMode, uint32_t skipDuplicates,
                               uint32_t noRecordCopy, uint32_t keepTransactionBits,
                               uint32_t shortDelete);

// Creates newTable under name from oldTable's definition and settings:
// path, extensions, password, group, permission, extents, pad and
// delimiter; the stored user fields not marked deleted with their
// attributes (virtual fields are the caller object's and stay behind); the
// indexes not marked deleted that keep a live segment; partitioning, record
// format 5, the encryption of oldTable's data file; then the defaults
// (written to the new data file by the field-defaults writer), the
// table's resources and the identity field. An index with a file name of its
// own gets a temporary one; oldNames and newNames (one slot per old index,
// or null) receive copies of the old and the new file name. newTable is
// left created and open with internal create 1 (2 with
// keepTransactionBits). 0 or the code, stored on oldTable: 4011 newTable
// open, 4025 the identity field missing or refused, 4001, the lookups',
// the create's, the writer's or the resource copy's code.
int32_t kvdbTableCopyDefinition(kvdbTable* oldTable, kvdbTable* newTable, const char* name,
                                char** oldNames, char** newNames, uint32_t keepTransactionBits,
                                uint32_t identityFlag);

// The copy's copy of resources into the new data file: every resource
// kvdbTableCopyResources takes, less the view definitions and the highest
// view number when withViews is 0. 0, the engine's code, 4013, 4012, 4001.
int32_t kvdbTableCopyResourcesFiltered(kvdbTable* source, kvdbTable* target, uint32_t withViews);

// A file name of the engine's temporary names fit for a table: from the
// last path separator on, that separator made "c", every "." made "d"
// ("tmp/kv123.tmp" gives "ckv123dtmp"). A new text (kvdbFree), or null with
// the engine's code (4001 when memory is short) stored on the handle.
char* kvdbTempTableName(void* handle);
// The text rule of kvdbTempTableName on an engine name: the new text, or
// null when memory is short.
char* kvdbTempTableNameOf(const char* engineName, char separator);

// The data file mode the create mode gives: 0x30 for 0x2, else 0x10 for
// 0x1; 0x40 for 0x4; 0x80 for 0x8; 0x400 for 0x80; 0x4 when the table's
// record format is not 0. 0 for a null table.
uint32_t kvdbTableModeFromCreateMode(const kvdbTable* table, uint32_t createMode);

// Gives the open table's files the file mode: the data file's mode and
// every host index file's (the mode less 0x4), the transaction bits 0x30
// as the extended-mode bits a create gives them (0x400 for 0x10, 0x200 for
// 0x30), then its stored IFIL's dfilmod (mode) and ifilmod (mode less 0x4)
// handed to the engine's index add. flag (the transaction setting) is what
// those bits already carry. 0 or the first failure; 4013, 4012, 4001.
int32_t kvdbTableSetFileModes(kvdbTable* table, uint32_t fileMode, uint32_t flag);

// Deletes the open table's files one by one: each index file of its IFIL
// opened exclusively at a free number and deleted (a file that cannot be
// opened is passed over), then the data file; data file -1. 0; 4013,
// 4012; 4006 an index file name past 255 characters; a delete's code.
int32_t kvdbTableRemoveFiles(kvdbTable* table);

// The names[k] whose items[k], in the table's full-path form, is fileName
// (k below count; null items or names skip k); null when none.
const char* kvdbFindByFileName(kvdbTable* table, const char* fileName, const char* const* items,
                               const char* const* names, int32_t count);
