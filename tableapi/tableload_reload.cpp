// The reload of an open table whose files were replaced or created while it
// was open, and the reopen of its files with their full reload. Both run
// with the loader flag 0, which lets the field objects be rebuilt without
// the checks a caller's definition gets, and put it back as they found it.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/tableopen.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"

namespace {

char* const kNoRule = reinterpret_cast<char*>(1);

// What reload and reopen do once fields and indexes are back: create mode,
// partition index and bits, hidden-part bits, fixed length, callback 15,
// extent sizes.
int32_t reload_settings(kvdbTable* table)
{
    if (int32_t code = kvdbTableReadCreateMode(table); code != KVDBRET_OK)
        return code;
    // the file's mode words do not hold the 4-byte "$DELFLD$": kept from the
    // DODA, so that a later alter keeps that form
    if (kvdbTableHasShortDelete(table))
        table->createMode |= KVDB_CREATE_SHORT_DELFLD;
    if (table->partitionRule != kNoRule)
        table->partitionRule = static_cast<char*>(kvdbFree(table->partitionRule));
    kvdbTableFindPartitionIndex(table);
    if (table->partitionIndex != nullptr) {
        const int64_t bits = kvdbEngPartitionBits(table->dataFile);
        table->partitionBits = bits >= 0 ? int32_t(bits) : 0;
        table->createMode |= KVDB_CREATE_PARTITION;
    } else {
        table->partitionBits = 0;
        table->createMode &= ~uint32_t(KVDB_CREATE_PARTITION);
    }
    kvdbTableMarkMissingHidden(table);
    return kvdbTableLoadFileFacts(table);
}

} // namespace

int32_t kvdbTableReloadDefinition(kvdbTable* table)
{
    if (table == nullptr)
        return KVDBRET_NULLARG;
    const uint32_t loader = table->loaderFlag;
    table->loaderFlag = 0;
    table->isOpen = 1;
    int32_t code = kvdbTableLoadFields(table, 0, nullptr);
    if (code == KVDBRET_OK)
        code = kvdbTableReloadIndexes(table, nullptr);
    if (code == KVDBRET_OK)
        code = reload_settings(table);
    table->loaderFlag = loader;
    return code != KVDBRET_OK ? kvdbSessionFail(table, code) : KVDBRET_OK;
}

int32_t kvdbTableReopen(kvdbTable* table, uint32_t openMode)
{
    if (table == nullptr)
        return KVDBRET_NULLARG;
    const uint32_t loader = table->loaderFlag;
    table->loaderFlag = 0;
    table->dataFile = -1;
    int32_t code = kvdbTableReopenFiles(table, openMode);
    if (code == KVDBRET_OK)
        code = kvdbTableLoadFields(table, 0, nullptr);
    if (code == KVDBRET_OK)
        code = kvdbTableReloadIndexes(table, nullptr);
    if (code == KVDBRET_OK)
        code = kvdbTableLoadIdentity(table);
    if (code == KVDBRET_OK) {
        table->openMode = openMode;
        code = reload_settings(table);
    }
    table->loaderFlag = loader;
    if (code != KVDBRET_OK) {
        kvdbTableReleaseLayout(table);
        return kvdbSessionFail(table, code);
    }
    table->isOpen = 1;
    return KVDBRET_OK;
}
