// What the full copy's modules share: the request of a definition copy,
// which also serves the creation of a table like another, and the record
// copy's entry.
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

struct CopyDefinitionRequest {
    kvdbTable* from = nullptr;
    kvdbTable* to = nullptr;
    const char* name = nullptr;         // the new table's name
    char** oldNames = nullptr;          // one slot per index of from, or null
    char** newNames = nullptr;
    uint32_t keepTransactionBits = 0;
    uint32_t identityFlag = 0;
    // a table created like another: own-file indexes named after the new
    // table instead of temporary names, no view definitions copied
    bool createLike = false;
};

// kvdbTableCopyDefinition with the whole request: 0 or the code, stored on
// request.from.
int32_t kvdbTableCopyDefinitionWith(const CopyDefinitionRequest& request);

// The record copy of a full copy from the old table's files into the new
// table's (both open): every record converted, $ROWID$ and serial values
// kept when keepSerials, new fields given their defaults, progress through
// callback 17 of the old table. 0 or the code (not stored).
int32_t kvdbTableCopyRecords(kvdbTable* from, kvdbTable* to, uint32_t openMode, bool keepSerials,
                             uint32_t skipDuplicates);

// The index files of the table's IFIL deleted one by one, as
// kvdbTableRemoveFiles deletes them, the data file left: 0 or the code
// (not stored).
int32_t kvdbTableRemoveIndexFiles(kvdbTable* table);
