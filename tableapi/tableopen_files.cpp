// The files of an open table opened again under its names, its index
// objects read again from them, and the tables a committed or aborted
// transaction altered put back on the files they had before it.
#include <cstring>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"

namespace {

constexpr int32_t kFileNotOpen = 26;

// The file numbers the reopened files gave each index of the IFIL: index k
// lies at data file + 1 + k.
void renumber_indexes(kvdbTable* table)
{
    const IFIL* ifil = table->ifil;
    if (ifil == nullptr || ifil->iidxarr == nullptr)
        return;
    for (int32_t k = 0; k < ifil->dnumidx; ++k) {
        const IIDX& entry = ifil->iidxarr[k];
        if (entry.ikeylen <= 0)
            continue;
        const int32_t number = table->dataFile + 1 + k;
        const char* name = entry.ridxnam != nullptr ? entry.ridxnam : "";
        if (std::strcmp(name, "$RECBYT$") == 0) {
            table->recbytFileNumber = number;
            continue;
        }
        if (std::strcmp(name, "$ROWID$") == 0) {
            table->rowidFileNumber = number;
            continue;
        }
        for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
            auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
            if (index->definitionEntry == &entry)
                index->fileNumber = uint16_t(number);
        }
    }
}

// The saved states of a table from the last to the first; the first puts
// the table back on its old data file.
int32_t restore_table(kvdbTable* table, uint32_t deleteFlag)
{
    for (int32_t i = PtrArrayCount(table->savedFileStates) - 1; i >= 0; --i) {
        auto* state = static_cast<kvdbSavedFileState*>(PtrArrayGet(table->savedFileStates, i));
        if (deleteFlag != 0 && kvdbEngDeleteFiles(int16_t(state->newDataFile)) != KVDBRET_OK)
            kvdbEngCloseFiles(int16_t(state->newDataFile));
        if (i != 0)
            continue;
        table->dataFile = int16_t(state->oldDataFile);
        const int32_t closed = kvdbTableCloseFiles(table);
        if (closed == kFileNotOpen) {
            kvdbTableForget(table);
        } else if (closed != KVDBRET_OK) {
            return closed;
        } else if (int32_t code = kvdbTableReopen(table, state->oldOpenMode); code != KVDBRET_OK) {
            return code;
        }
    }
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbTableReopenFiles(void* handle, uint32_t openMode)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    table->openMode = openMode;
    int32_t code = KVDBRET_OK;
    char* name = kvdbTableComposeFileName(table, &code);
    if (name == nullptr)
        return kvdbSessionFail(table, code);
    uint16_t file = 0;
    code = kvdbTableOpenDataFile(table, name, kvdbTableEngineFileMode(openMode), &file);
    kvdbFree(name);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(table, code);
    table->dataFile = int16_t(file);
    renumber_indexes(table);
    return KVDBRET_OK;
}

int32_t kvdbTableRereadIndexes(kvdbTable* table)
{
    return kvdbTableReloadIndexes(table, nullptr);
}

int32_t kvdbTablesRestoreAfterTransaction(void* handle, uint32_t deleteFlag)
{
    kvdbSession* session = handle != nullptr ? kvdbGetSession(handle) : nullptr;
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    int32_t result = KVDBRET_OK;
    for (int32_t t = 0; t < PtrArrayCount(session->alteredTables) && result == KVDBRET_OK; ++t) {
        auto* table = static_cast<kvdbTable*>(PtrArrayGet(session->alteredTables, t));
        result = restore_table(table, deleteFlag);
    }
    if (result != KVDBRET_OK)
        return kvdbSessionFail(session, result);
    for (int32_t t = 0; t < PtrArrayCount(session->alteredTables); ++t)
        kvdbTableFreeFileStates(static_cast<kvdbTable*>(PtrArrayGet(session->alteredTables, t)));
    PtrArrayClear(session->alteredTables);
    return KVDBRET_OK;
}
