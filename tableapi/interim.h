// Calls into modules of the table interface that come later: the
// dictionary's entries that a table's open uses, and what the table's
// reset and release hand on to later objects. Until their
// modules land they answer as interim.cpp says. (The session's logout is
// session_logon.cpp's; it is declared here for kvdbHandleCloseAll.)
#pragma once

#include <cstdint>

#include "tableapi/handles.h"
#include "tableapi/table.h"   // kvdbTableAlloc and kvdbTableFree, once declared here

struct kvdbDictEntry;

// Logs the session out: 0 or a code.
int32_t kvdbSessionLogout(void* handle);
// Frees a virtual filter; null. (Interim: a plain block.)
void* kvdbVirtualFilterFree(void* filter);
// Frees a criteria set with its items; null does nothing.
void kvdbCriteriaSetFree(kvdbCriteriaSet* set);
// Loads a virtual table's definition into the open table: 0 or a code.
int32_t kvdbVirtualTableLoad(kvdbTable* table);
// Removes virtual table definition number from the open physical table:
// 0; 408 when it has none of that number. (Interim: 454.)
int32_t kvdbVirtualTableRemoveDef(void* physical, uint32_t number);

// ---- what a table's open and close hand on to later modules
// A new virtual filter named name (freed by kvdbVirtualFilterFree), or null
// when memory is short.
void* kvdbVirtualFilterNew(const char* name);
// ---- calls the records make into later modules ----
// Sets a virtual table's view filter on the record: 0 or a code. (Interim:
// no virtual table opens yet, 454.)
int32_t kvdbRecordApplyTableFilter(void* handle);
// 1 when the virtual filter has a filter text. (Interim: none has.)
bool kvdbVirtualFilterHasText(const void* filter);
