// Step 0x20: the distinct-key statistics of the indexes whose statistics
// flag changed switched on (with per-prefix counts) or off, and the key
// kind stored in the index file's definition.
#include "tableapi/alter.h"
#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/table.h"

namespace {

constexpr int32_t kStatisticsOn = 41;    // on, with prefix counts, kind stored
constexpr int32_t kStatisticsOff = 24;   // off, kind stored

// Switches each flagged index's statistics on its own file: 0, 4025 for
// an index not found in the stored definition, the engine's error when a
// call processed nothing and left one.
int32_t switch_statistics(kvdbTable* table)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (index == nullptr || (index->changeFlags & KVDB_INDEX_DISTINCT) == 0 ||
            (index->changeFlags & (KVDB_INDEX_NEW | KVDB_INDEX_DELETED)) != 0)
            continue;
        const int32_t file = kvdbAlterStoredFileNumber(table, index);
        if (file == 65535)
            return KVDBRET_BADMODE;
        kvdbEngClearUserError();
        const uint32_t done = g_kvdbEngineCalls.kvupddistinct(
            int16_t(file), index->distinctStats != 0 ? kStatisticsOn : kStatisticsOff, 0, nullptr, nullptr);
        const int32_t error = kvdbEngUserError();
        if (done == 0 && error > 0)
            return error;
        index->changeFlags &= ~KVDB_INDEX_DISTINCT;
    }
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbTableUpdateIndexStatistics(void* handle, uint32_t openMode)
{
    return kvdbAlterRunReopened(handle, KVDB_OPEN_EXCLUSIVE, openMode, switch_statistics);
}
