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

} // namespace

int32_t kvdbTableUpdateIndexStatistics(void* handle, uint32_t openMode)
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    const uint32_t own = table->openMode;
    int32_t code = kvdbAlterReopenPlain(table, KVDB_OPEN_EXCLUSIVE);
    if (code != KVDBRET_OK)
        return code;
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (index == nullptr || (index->changeFlags & KVDB_INDEX_DISTINCT) == 0 ||
            (index->changeFlags & (KVDB_INDEX_NEW | KVDB_INDEX_DELETED)) != 0)
            continue;
        const int32_t file = kvdbAlterStoredFileNumber(table, index);
        if (file == 65535) {
            code = KVDBRET_BADMODE;
            break;
        }
        kvdbEngClearUserError();
        const uint32_t done = g_kvdbEngineCalls.kvupddistinct(
            int16_t(file), index->distinctStats != 0 ? kStatisticsOn : kStatisticsOff, 0, nullptr, nullptr);
        const int32_t error = kvdbEngUserError();
        if (done == 0 && error > 0) {
            code = error;
            break;
        }
        index->changeFlags &= ~KVDB_INDEX_DISTINCT;
    }
    const int32_t reopened = kvdbAlterReopenPlain(table, code == KVDBRET_OK ? openMode : own);
    return code != KVDBRET_OK ? code : reopened;
}
