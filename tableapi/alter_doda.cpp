// Step 0x1: the stored record layout rewritten where an edit keeps every
// stored byte in its place: a field's new name, a compatible new type, the
// new length of a variable-length field. The records are not touched.
#include <vector>

#include "tableapi/alter.h"
#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/table.h"

int32_t kvdbTableAlterDoda(void* handle, uint32_t openMode)
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    const uint32_t own = table->openMode;
    if (table->doda == nullptr || table->dodaCount <= 0)
        return KVDBRET_BADMODE;
    // the entries as stored, then each edit laid over its own entry
    std::vector<DODA> doda(table->doda, table->doda + table->dodaCount);
    for (int32_t f = 0; f < PtrArrayCount(table->fields); ++f) {
        const auto* field = static_cast<const kvdbField*>(PtrArrayGet(table->fields, f));
        const int32_t at = kvdbTableStoredEntryOf(table, f);
        if (field == nullptr || at < 0)
            continue;
        if ((field->changeFlags & KVDB_FIELD_NAME) != 0)
            doda[size_t(at)].fsymb = field->name;
        if ((field->changeFlags & KVDB_FIELD_TYPE) != 0)
            doda[size_t(at)].ftype = uint16_t(field->type);
        if ((field->changeFlags & KVDB_FIELD_LENGTH) != 0)
            doda[size_t(at)].flen = uint16_t(field->length);
    }
    int32_t code = kvdbAlterReopenPlain(table, openMode | KVDB_OPEN_EXCLUSIVE);
    if (code != KVDBRET_OK)
        return code;
    code = kvdbEngCode(g_kvdbEngineCalls.kvPutDoda(table->dataFile, doda.data(), table->dodaCount));
    if (code != KVDBRET_OK) {
        kvdbAlterReopenPlain(table, own);
        return code;
    }
    code = kvdbAlterReopenPlain(table, openMode);
    return code != KVDBRET_OK ? code : kvdbAlterRefreshLayout(table);
}
