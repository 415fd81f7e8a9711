// The close and reopen that every alter step makes around its work: the
// steps change stored definitions, which the engine takes only on files
// opened exclusively, and the table must read its definition back after.
// A reopen that fails is tried once more with the mode the table had, so
// that a failed step leaves the table open on its files where it can.
#include "base/ascii_case.h"
#include "tableapi/alloc.h"
#include "tableapi/alter.h"
#include "tableapi/eng.h"
#include "tableapi/indexes.h"
#include "tableapi/names.h"
#include "tableapi/codes.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"

namespace {

int32_t close_files(kvdbTable* table)
{
    kvdbTableContextCloseAll(table);
    if (table->dataFile < 0)
        return KVDBRET_OK;
    return kvdbTableCloseFiles(table);
}

} // namespace

int32_t kvdbAlterReopenPlain(kvdbTable* table, uint32_t openMode)
{
    const uint32_t own = table->openMode;
    if (int32_t code = close_files(table); code != KVDBRET_OK)
        return code;
    const int32_t code = kvdbTableReopenFiles(table, openMode);
    if (code != KVDBRET_OK && openMode != own)
        kvdbTableReopenFiles(table, own);
    return code;
}

int32_t kvdbAlterReopen(kvdbTable* table, uint32_t openMode)
{
    if (int32_t code = close_files(table); code != KVDBRET_OK)
        return code;
    return kvdbTableReopen(table, openMode);
}

int32_t kvdbAlterRunReopened(void* handle, uint32_t stepMode, uint32_t openMode,
                             int32_t (*step)(kvdbTable* table))
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    const uint32_t own = table->openMode;
    int32_t code = kvdbAlterReopenPlain(table, stepMode);
    if (code != KVDBRET_OK)
        return code;
    code = step(table);
    const int32_t reopened = kvdbAlterReopenPlain(table, code == KVDBRET_OK ? openMode : own);
    return code != KVDBRET_OK ? code : reopened;
}

int32_t kvdbAlterRefreshLayout(kvdbTable* table)
{
    bool layout = false;
    int32_t code = kvdbTableReadStoredLayout(table, false, &layout);
    if (code == KVDBRET_OK)
        code = kvdbEngGetFileInfo(table->dataFile, 0, &table->fixedLength);
    ++table->layoutStamp;
    return code;
}

int32_t kvdbAlterStoredFileNumber(kvdbTable* table, const kvdbIndex* index)
{
    constexpr int32_t kNone = 65535;
    if (index == nullptr || table->dataFile < 0)
        return kNone;
    const auto* loaded = static_cast<const IIDX*>(index->definitionEntry);
    const char* name = (index->changeFlags & KVDB_INDEX_NEW) == 0 && loaded != nullptr &&
                               loaded->ridxnam != nullptr
                           ? loaded->ridxnam
                           : index->name;
    IFIL* stored = nullptr;
    if (name == nullptr || kvdbReadIfil(table->dataFile, &stored, nullptr) != KVDBRET_OK || stored == nullptr)
        return kNone;
    int32_t found = kNone;
    int32_t position = 0;
    for (int32_t i = 0; i < stored->dnumidx; ++i) {
        const IIDX& entry = stored->iidxarr[i];
        if (entry.ikeylen < 0)
            continue;
        if (entry.ridxnam != nullptr && kvAsciiCaseCmp(entry.ridxnam, name) == 0) {
            found = table->dataFile + 1 + position;
            break;
        }
        ++position;
    }
    kvdbFree(stored);
    // a stored entry without a name: its place in the definition the
    // table was loaded from
    if (found == kNone && loaded != nullptr && (index->changeFlags & KVDB_INDEX_NEW) == 0 &&
        table->ifil != nullptr && loaded >= table->ifil->iidxarr &&
        loaded < table->ifil->iidxarr + table->ifil->dnumidx) {
        position = 0;
        for (const IIDX* entry = table->ifil->iidxarr; entry < loaded; ++entry)
            if (entry->ikeylen >= 0)
                ++position;
        found = table->dataFile + 1 + position;
    }
    return found;
}
