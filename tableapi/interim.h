// Calls into modules of the table interface that come later: the database's
// disconnect, the table's close and the record's index file. Until their
// modules land they answer as interim.cpp says. (The session's logout is
// session_logon.cpp's; it is declared here for kvdbHandleCloseAll.)
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

// Logs the session out: 0 or a code.
int32_t kvdbSessionLogout(void* handle);
// Disconnects the database: 0 or a code.
int32_t kvdbDatabaseDisconnect(void* handle);
// Closes the table: 0 or a code.
int32_t kvdbCloseTable(void* handle);
// The engine file a read by the record's current index uses, or -1 with the
// code in the current instance's uerr_cod.
int32_t kvdbRecordIndexFileNumber(kvdbRecord* record);
// A table of the handle's database, or of its session without one: the
// zeroed object with the defaults the field and index objects read (kind
// 3507, data file -1, ".dat", ".idx", empty field, virtual field, index
// and record lists, loader flag 1); null without a session or memory.
kvdbTable* kvdbTableAlloc(void* handle);
// Frees the table with its fields, indexes, lists and texts (null does
// nothing).
void kvdbTableFree(void* handle);
