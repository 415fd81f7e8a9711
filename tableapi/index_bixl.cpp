// The table's entry in the data file's BGLD list: the 120 bytes stored
// under "$BIXL$" followed by the table's name.
#include <string>

#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/tablesup.h"

namespace {

constexpr uint32_t kEntryBytes = 120;

} // namespace

int32_t kvdbTableGetBixlEntry(void* handle, uint8_t* out)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTABLE);
    if (out == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NULLARG);
    const std::string name = std::string("$BIXL$") + (table->name != nullptr ? table->name : "");
    const int32_t code = kvdbTableBgldEntry(table, name.c_str(), out, kEntryBytes);
    return code == KVDBRET_OK ? code : kvdbFieldStored(handle, code);
}
