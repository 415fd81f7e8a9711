// Calls into modules of the table interface that come later: the database's
// disconnect, the dictionary's entries and the
// database's open-table list that a table's open and close use, and what the
// table's reset and release hand on to later objects. Until their
// modules land they answer as interim.cpp says. (The session's logout is
// session_logon.cpp's; it is declared here for kvdbHandleCloseAll.)
#pragma once

#include <cstdint>

#include "tableapi/handles.h"
#include "tableapi/table.h"   // kvdbTableAlloc and kvdbTableFree, once declared here

struct kvdbDictEntry;

// Logs the session out: 0 or a code.
int32_t kvdbSessionLogout(void* handle);
// Disconnects the database: 0 or a code.
int32_t kvdbDatabaseDisconnect(void* handle);
// Frees a virtual filter; null. (Interim: a plain block.)
void* kvdbVirtualFilterFree(void* filter);
// Frees a criteria set with its items; null does nothing.
void kvdbCriteriaSetFree(kvdbCriteriaSet* set);
// The database's directory, or null when it has none.
const char* kvdbDatabasePath(const kvdbDatabase* database);
// The database's name, or null when it has none.
const char* kvdbDatabaseName(const kvdbDatabase* database);
// The database's dictionary path mode 0..4: set 0 or a code; get -1 with the
// code in uerr_cod.
int32_t kvdbDatabaseSetPathMode(void* handle, uint32_t mode);
int32_t kvdbDatabaseGetPathMode(void* handle);
// Loads a virtual table's definition into the open table: 0 or a code.
int32_t kvdbVirtualTableLoad(kvdbTable* table);
// The database dictionary's table entry of that name (the entry's directory
// into path when given): 0 found, else a code.
int32_t kvdbDatabaseFindTable(void* handle, const char* name, char* path, int32_t size);
// Enters a table in the database dictionary: 0 or a code.
int32_t kvdbDatabaseAddTable(void* handle, const char* logical, const char* physical,
                             const char* path);

// ---- what a table's open and close hand on to later modules
// The dictionary's table entry of that UID: 0 and *entry, or a code.
int32_t kvdbDictionaryFindTableByUid(void* handle, uint32_t uid, kvdbDictEntry* entry);
// The database's open-table list: the table appended (0, 4001), or taken
// off (0, also when it was not listed).
int32_t kvdbDatabaseAddOpenTable(kvdbDatabase* database, kvdbTable* table);
int32_t kvdbDatabaseRemoveOpenTable(kvdbDatabase* database, kvdbTable* table);
// A new virtual filter named name (freed by kvdbVirtualFilterFree), or null
// when memory is short.
void* kvdbVirtualFilterNew(const char* name);
// ---- calls the records make into later modules ----
// Sets a virtual table's view filter on the record: 0 or a code. (Interim:
// no virtual table opens yet, 454.)
int32_t kvdbRecordApplyTableFilter(void* handle);
// 1 when the virtual filter has a filter text. (Interim: none has.)
bool kvdbVirtualFilterHasText(const void* filter);
// Ends the record's batch, frees its index range, ends its record set: 0 or
// a code. (Interim: no batch or range can be active; a set's prefix is
// freed.)
int32_t kvdbBatchEnd(void* handle);
int32_t kvdbRecordRangeOff(void* handle);
int32_t kvdbRecordSetOff(void* handle);
