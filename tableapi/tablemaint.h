// Rename, delete, rebuild and copy of a table's files, the change of an
// open table's create mode, and the file-name rules they share. Failures
// are stored as the session's last error unless a line says otherwise.
#pragma once

#include <cstdint>

// Whether fileName names a file of tableName: tableName found at the start
// of fileName or right after the separator, followed by "_" (1: one of the
// table's index or aux files) or by "." or the end (2: the data file); 0
// otherwise. On a match *start and *end (when given) receive the positions
// of the match and after it.
int32_t kvdbFileNameMatchesTable(const char* tableName, const char* fileName, char separator,
                                 int32_t* start, int32_t* end);

// Rebuild option bits of kvdbRebuildTable.
constexpr uint32_t KVDB_REBUILD_PURGE = 0x1;     // tfilno less 101
constexpr uint32_t KVDB_REBUILD_UPDATE = 0x2;    // tfilno less 99
constexpr uint32_t KVDB_REBUILD_COMPACT = 0x8;   // compact instead of rebuilding

// Rebuilds (or with option 8 compacts) the open table's files and opens
// them again without open-mode bits 0x4 and 0x40. A transaction that is
// active is committed first and a new one begun afterwards. The answer is
// the rebuild's or compaction's: 0, or one of its results with valid
// rebuilt files (650, 651, 652, 660 to 663), after which the table is open
// again, unless the reopen fails (its code). 4013 without a table
// (returned, not stored); 4012 not open; 4001 when the stored definition
// cannot be read; the commit's or close's code. After any other answer the
// table is left not open, as after a close.
int32_t kvdbRebuildTable(void* handle, uint32_t options);

// Deletes the open table's files, with its dictionary entries when it is a
// table of a database, and leaves the object closed at its defaults: 0;
// 4013; 4012 not open; the close's, the database delete's or the file
// delete's code, after which the files are opened again with the table's
// open mode and the table stays open (in its database's open-table list).
// Without a database a table whose create mode has 0x1 or 0x2 is deleted
// inside a transaction of its own unless one is active.
int32_t kvdbDeleteTable(void* handle);

// Gives the open table the create mode by altering it (alter mode 3)
// inside a transaction begun here, or a savepoint of the active one: 0
// (also when it has that mode already, nothing touched); 4013; 4012; 4088
// opened read-only; the alter's code (its rebuild results 605, 650, 651,
// 652 and 660 to 663 count as 0), after which the create mode is put back;
// the transaction's code.
int32_t kvdbChangeTableCreateMode(void* handle, uint32_t createMode);

// Renames the table name and the index files named after it (an index
// file whose name holds the table's name at its start or after a
// separator, followed by "_", "." or its end) to newName, or moves them to
// newPath, or both. The handle is the closed table object or any handle of
// the database or session that holds it. The files are renamed first (the
// engine undoes its own failure), then the dictionary's table entry, then
// its index entries; when a dictionary step fails, the files get their old
// names again and the index entries written are restored. 0; 4003 no
// session; 4012 database not connected; 4011 the table object is open;
// 4008 neither newName nor a non-empty newPath; 4022 newName is in the
// dictionary; the open's, the index renames', the engine's or the
// dictionary's code.
int32_t kvdbRenameTable(void* handle, const char* name, const char* newPath, const char* newName);

// Renames the open table's files through a copy of its IFIL: the data file
// to newDataName, and each index file whose name is currentNames[k] (in the
// engine's file-name form of the table) to newNames[k], for k below count;
// a null array or name skips k. 0; 4013; 4012; 4001 no memory; the
// engine's code (the engine undoes its own failure).
int32_t kvdbTableRenameFiles(void* handle, const char* newDataName, const char* const* newNames,
                             const char* const* currentNames, int32_t count);

// Creates the table name in the target object's database (or on its
// session) from the definition and settings of the open table source, as
// the full copy's definition copy makes a table: the same fields, indexes,
// defaults, identity field, encryption and resources, but no view
// definitions; an index with a file of its own gets a file named after the
// new table (the source's file name with the source's name replaced where
// it names the source's files, else the new name, "_" and the index name).
// With a database the new table is entered in its dictionary and opens by
// name; the target object is left closed. Runs inside a transaction of its
// own unless one is active. 0, or the code, stored: 4013 no table, 4012
// source not open, 4007 null name, 4011 target open, 4022 the name is in
// the dictionary, the definition copy's, the dictionary's or the close's
// code; files already made are deleted again after a failure.
int32_t kvdbCreateTableLike(void* target, const char* name, void* source);

// The alter steps the open table's edits need (the field and the index
// classification OR-ed), as a question: nothing on the table is marked or
// cleared. 0 for a null handle or one without table.
uint32_t kvdbGetTableAlterNeed(void* handle);
