// The ISAM level's calls into the file layer that change records and index
// entries. Every record operation, index-entry upkeep and back-out of the
// ISAM level makes these calls through the one table below, never directly,
// so that a test can put a failing call in the place of any of them.
//
// Each entry has the signature, the codes and the high-word-cell use of the
// file-layer routine of the same name (files/keyinsert.h, files/keydelete.h,
// files/records.h, files/varrec.h).
#pragma once

#include <cstdint>

#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/records.h"
#include "files/varrec.h"

struct IsamEngineCalls {
    decltype(&::ADDKEYPOS) ADDKEYPOS;
    decltype(&::DELKEYPOS) DELKEYPOS;
    decltype(&::NEWREC) NEWREC;
    decltype(&::WRITEREC) WRITEREC;
    decltype(&::FREEREC) FREEREC;
    decltype(&::NEWVARREC) NEWVARREC;
    decltype(&::WRITEVARREC) WRITEVARREC;
    decltype(&::FREEVARREC) FREEVARREC;
    decltype(&::kvnewspace) kvnewspace;
    // the removal of a free unit's entry from a variable-length file's
    // space-management index when a growing record joins the unit
    decltype(&::kvdelspckey) kvdelspckey;
};

// The table in use; it holds the file layer's routines until a caller
// changes an entry.
extern IsamEngineCalls g_kvEngineCalls;

// The file layer's routines, the table's starting contents.
const IsamEngineCalls& kvEngineCallDefaults();

// Puts every entry back to the file layer's routine.
void kvEngineCallsReset();
