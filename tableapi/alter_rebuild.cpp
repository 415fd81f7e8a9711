// Step 0x8 through the rebuild utility: the files closed, the data file
// and its indexes rebuilt from a new definition of every live index, the
// table reopened. A rebuild answer after which the files are valid (bad
// serial numbers rejected, duplicates purged or listed, a mirror copy that
// failed) reopens the table and stays the result, so the caller learns
// that records were set aside.
#include "tableapi/alloc.h"
#include "tableapi/alter.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"

namespace {

constexpr int16_t kUpdateOption = -99;
constexpr int16_t kUpdateAndPurgeOptions = -200;

} // namespace

bool kvdbAlterRebuildValid(int32_t code)
{
    return code == 0 || code == 605 || code == 650 || code == 651 || code == 652 ||
           (code >= 660 && code <= 663);
}

int32_t kvdbTableAlterIndexesByRebuild(void* handle, uint32_t openMode, uint32_t option)
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    kvdbTableContextCloseAll(table);
    IFIL* stored = nullptr;
    int32_t code = kvdbReadIfil(table->dataFile, &stored, nullptr);
    if (code != KVDBRET_OK)
        return code;
    IFIL* ifil = nullptr;
    code = kvdbAlterBuildIfil(table, stored, false, &ifil);
    if (code != KVDBRET_OK) {
        kvdbFree(stored);
        return code;
    }
    const bool active = kvdbIsTransActive(table) != 0;
    if (active)
        code = kvdbTransCommit(table);
    if (code == KVDBRET_OK)
        code = kvdbTableCloseFiles(table);
    if (code == KVDBRET_OK) {
        ifil->dfilno = -1;
        ifil->tfilno = option != 0 ? kUpdateAndPurgeOptions : kUpdateOption;
        code = kvdbEngRebuild(table, ifil, table->dataExtension, table->indexExtension,
                              uint32_t(table->permissionMask), table->group, table->password);
        if (kvdbAlterRebuildValid(code)) {
            const int32_t reopened = kvdbTableReopen(table, openMode & ~uint32_t(KVDB_OPEN_IGNORE_MARK));
            if (reopened != KVDBRET_OK)
                code = reopened;
        }
    }
    if (active) {
        const int32_t begun = kvdbTransBegin(table);
        if (code == KVDBRET_OK && begun != KVDBRET_OK)
            code = begun;
    }
    kvdbIfilFree(ifil);
    kvdbFree(stored);
    return code;
}
