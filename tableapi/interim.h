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

