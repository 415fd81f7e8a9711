// Opening and closing a table: by name (with a database, by its dictionary
// entry; without, from the name as the table's name mode reads it), by the
// UID of its dictionary entry, or on a data file the engine has open
// already; close, detach and close of all of a database's tables; the
// lower steps other operations use to close and reopen a table's files;
// the table kind; and the put-back of tables a committed or aborted
// transaction altered. Every call that fails stores its code as the
// session's last error unless a line says otherwise.
//
// Callbacks run only on a kind-4 table not opened raw (open modes 0x20 and
// 0x100 together); a non-zero answer ends the operation with that code
// unless a line says otherwise.
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

// The longest name, physical name or mirror name an open by name takes.
constexpr int32_t kvdbOpenNameLength = 128;

// Opens the table by name: 0, the table open with operation 2 and, with a
// database, in its open-table list. 4013 no table; 4007 null name; 4011
// open already; 4004 name mode above 2; 4043 a name, base name or mirror
// name above 128 characters; 4023 no dictionary entry (or none for a
// virtual table's physical table); 4001; the split routines' and the
// internal open's codes. A failure leaves the table closed, operation 0.
int32_t kvdbOpenTable(void* handle, const char* name, uint32_t openMode);
// As kvdbOpenTable with the dictionary entry read by UID: 4010 without a
// database; 0 without anything done on a table that is open.
int32_t kvdbOpenTableByUid(void* handle, uint32_t uid, uint32_t openMode);
// kvdbOpenTableFromFileEx without caller definitions.
int32_t kvdbOpenTableFromFile(void* handle, int16_t dataFileNumber);
// Attaches the table to the open data file: names and extensions from the
// file, create and open mode from its mode words, the user fields from
// fieldCount entries of doda (or the file's layout when doda is null), the
// index objects from ifil (or the file's IFIL), the attributes and
// defaults. Callbacks 10, 13, 12, 18, 15, 14 in that order; 14's answer is
// the result; 19 after a failure (its answer ignored). 0; 4013; 4011 open
// already; 4153 a table of a database; 4001; the engine's and the loads'
// codes. The table is marked open on the file even when the open fails:
// kvdbDetachTable releases it, leaving the file open.
int32_t kvdbOpenTableFromFileEx(void* handle, int16_t dataFileNumber, int32_t fieldCount,
                                const DODA* doda, const IFIL* ifil);
// Closes the table: callback 11 (its non-zero answer is the result and the
// table stays open); the table lock released with open mode 0x80; the ISAM
// contexts closed; out of the database's open-table list; records reset
// when the session is logged on; the engine files closed (through the IFIL
// with open mode 0x40); then everything the table loaded and every name
// and setting released and the object back at its defaults, kind 0,
// operation 0. 0 for no table or one that is not open (nothing stored);
// 820 or 817 from the engine close keep the table open (in its list);
// else the first failure of the steps (26, not open, is none), the object
// released all the same.
int32_t kvdbCloseTable(void* handle);
// Releases the table object as the close does, the engine files left open:
// callback 11, the lock released, contexts closed, out of the open-table
// list, records reset when logged on, definition dropped. 4013; 4012 not
// open; the first failure, which ends it. Operation 0 in every case.
int32_t kvdbDetachTable(void* handle);
// Closes every table of the handle's database's open-table list: 0 (also
// without a database); a close answering other than 0 and 26 ends it with
// that code, stored (the table stays listed); 26 takes the table off the
// list.
int32_t kvdbCloseAllTables(void* handle);
// Closes the open table's engine files as the close does (contexts, lock
// release, files), keeping its definition and objects: 0 and data file
// -1; 4013; 4003 without a session; 26 when the table has no data file
// (-1); the engine close's code (the file number kept), else a context
// close's or the lock release's failure.
int32_t kvdbTableCloseFiles(void* handle);
// Opens the table's files again under its names with openMode as its open
// mode: 0, the new data file number and the index objects' file numbers
// (and the $RECBYT$ and $ROWID$ ones) from their IFIL entries; 4013;
// 4043; 4001; the open's code.
int32_t kvdbTableReopenFiles(void* handle, uint32_t openMode);
// The kind (1..4) of an open table; 0 for no table or one not open.
uint32_t kvdbGetTableKind(void* handle);
// Takes the table off its database's open-table list and drops its
// definition back to the defaults without touching the engine: 0; 4013;
// the list's or the reset's code. Operation 0.
int32_t kvdbTableForget(kvdbTable* table);
// The index objects rebuilt from the open files' IFIL: as
// kvdbTableReloadIndexes with no IFIL.
int32_t kvdbTableRereadIndexes(kvdbTable* table);
// For each table the transaction altered, its saved file states from the
// last to the first: with deleteFlag the new files are deleted (closed
// when the delete fails); at the first state the table goes back to the
// state's data file: its files closed, then reopened with the state's
// open mode and reloaded, or the table forgotten when they were not open
// (26). 0; 4003 without a session; a close failure other than 26 or a
// reopen's failure at once. The states are freed and the list emptied.
int32_t kvdbTablesRestoreAfterTransaction(void* session, uint32_t deleteFlag);
