// The table's record layout: one zeroed DODA array, the hidden fields
// first. The entries' names point at the fields' own texts.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/tabledef.h"

namespace {

// The hidden names are constant texts; a DODA never frees its names.
char* hidden_name(const char* name)
{
    return const_cast<char*>(name);
}

uint16_t delete_flag_length(const kvdbTable* table, bool longPositions)
{
    if ((table->createMode & KVDB_CREATE_SHORT_DELFLD) != 0)
        return 4;
    return longPositions ? 9 : 5;
}

} // namespace

void kvdbTableFreeDoda(kvdbTable* table)
{
    kvdbFree(table->doda);
    table->doda = nullptr;
    table->dodaSize = 0;
    table->dodaCount = 0;
}

int32_t kvdbTableBuildDoda(kvdbTable* table, int32_t addDelfld, int32_t addNulfld,
                           int32_t longPositions)
{
    kvdbTableFreeDoda(table);
    const int32_t users = PtrArrayCount(table->fields);
    const int32_t hidden = (addDelfld != 0) + (addNulfld != 0) + (table->hasRowid != 0);
    table->hiddenFieldCount += uint32_t(hidden);
    const int32_t count = users + hidden;
    // a table without any field still gets a (zeroed) block
    auto* doda = static_cast<DODA*>(kvdbAllocZero(count > 0 ? count : 1, sizeof(DODA)));
    if (doda == nullptr) {
        kvdbSessionFail(table, KVDBRET_NOMEMORY);
        return 0;
    }
    table->doda = doda;
    table->dodaSize = uint32_t(count) * sizeof(DODA);
    int32_t at = 0;
    if (addDelfld != 0)
        doda[at++] = DODA{hidden_name("$DELFLD$"), 0, KV_ARRAY,
                          delete_flag_length(table, longPositions != 0), 0, {}};
    if (addNulfld != 0) {
        const int32_t bytes = (users + 7) / 8;
        doda[at++] = DODA{hidden_name("$NULFLD$"), 0, KV_ARRAY, uint16_t(bytes > 0 ? bytes : 1), 0, {}};
    }
    if (table->hasRowid != 0) {
        table->rowidFieldNumber = at;
        doda[at++] = DODA{hidden_name("$ROWID$"), 0, KV_INT8, 8, 0, {}};
    }
    table->hasDeleteFlag = addDelfld != 0 ? 1 : 0;
    table->hasNullFlags = addNulfld != 0 ? 1 : 0;
    for (int32_t i = 0; i < users; ++i) {
        const auto* field = static_cast<const kvdbField*>(PtrArrayGet(table->fields, i));
        if (field == nullptr) {
            kvdbTableFreeDoda(table);
            return 0;
        }
        doda[at++] = DODA{field->name, 0, uint16_t(field->type), uint16_t(field->length), 0, {}};
    }
    table->dodaCount = count;
    return 1;
}

int32_t kvdbTableBuildDodaByMode(kvdbTable* table, int32_t checkVariable)
{
    const uint32_t mode = table->createMode;
    const bool nulfld = (mode & KVDB_CREATE_NO_NULFLD) == 0;
    bool delfld = (mode & KVDB_CREATE_NO_DELFLD) == 0;
    if (checkVariable != 0 &&
        (kvdbTableHasVarFields(table) != 0 || (mode & KVDB_CREATE_VARIABLE) != 0))
        delfld = false;
    return kvdbTableBuildDoda(table, delfld ? 1 : 0, nulfld ? 1 : 0,
                              (mode & KVDB_CREATE_LONG_POSITIONS) != 0 ? 1 : 0);
}
