// The rebuild and the compaction of an open table's files. The maintenance
// layer replaces the files, so the table's own are closed for it and opened
// again afterwards; a rebuild that answers one of its results with valid
// rebuilt files (rejects set aside, a purge or a mirror that failed) is a
// success too, and the table reopens after it. After a real failure the
// files may be gone or half made: the table is left not open, as a close
// leaves it, rather than naming a file number that is closed.
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablemaint.h"
#include "tableapi/tableopen.h"

namespace {

constexpr int16_t kPurgeOption = 101;
constexpr int16_t kUpdateOption = 99;

// The answers of a rebuild (or compaction) after which the files are valid.
bool rebuilt(int32_t code)
{
    return code == 0 || code == 650 || code == 651 || code == 652 || (code >= 660 && code <= 663);
}

int32_t rebuild_files(kvdbTable* table, uint32_t options)
{
    int32_t code = KVDBRET_OK;
    char* joined = kvdbPathJoin(table->path, table->physicalName, kvdbGetPathSeparator(table), &code);
    if (joined == nullptr)
        return code;
    IFIL* ifil = nullptr;
    if (kvdbReadIfil(table->dataFile, &ifil, nullptr) != KVDBRET_OK || ifil == nullptr) {
        kvdbFree(joined);
        return KVDBRET_NOMEMORY;
    }
    code = kvdbTableCloseFiles(table);
    if (code == KVDBRET_OK) {
        ifil->pfilnam = joined;
        ifil->dfilno = -1;
        ifil->tfilno = 0;
        if ((options & KVDB_REBUILD_PURGE) != 0)
            ifil->tfilno = int16_t(ifil->tfilno - kPurgeOption);
        if ((options & KVDB_REBUILD_UPDATE) != 0)
            ifil->tfilno = int16_t(ifil->tfilno - kUpdateOption);
        auto run = (options & KVDB_REBUILD_COMPACT) != 0 ? kvdbEngCompact : kvdbEngRebuild;
        code = run(table, ifil, table->dataExtension, table->indexExtension,
                   uint32_t(table->permissionMask), table->group, table->password);
        if (rebuilt(code)) {
            const uint32_t mode = table->openMode & ~uint32_t(KVDB_OPEN_IGNORE_MARK | KVDB_OPEN_DATA_ONLY);
            if (int32_t reopened = kvdbTableReopenFiles(table, mode); reopened != KVDBRET_OK)
                code = reopened;
        }
    }
    // also after a close that failed once the engine had closed the files
    if (table->dataFile < 0)
        kvdbTableForget(table);
    kvdbFree(ifil);
    kvdbFree(joined);
    return code;
}

} // namespace

int32_t kvdbRebuildTable(void* handle, uint32_t options)
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (table->isOpen == 0)
        return kvdbSessionFail(table, KVDBRET_NOTACTIVE);
    const bool active = kvdbIsTransActive(table) != 0;
    if (active) {
        if (int32_t committed = kvdbTransCommit(table); committed != KVDBRET_OK)
            return kvdbSessionFail(table, committed);
    }
    int32_t code = rebuild_files(table, options);
    if (active) {
        const int32_t begun = kvdbTransBegin(table);
        if (code == KVDBRET_OK && begun != KVDBRET_OK)
            code = begun;
    }
    return code != KVDBRET_OK ? kvdbSessionFail(table, code) : KVDBRET_OK;
}
