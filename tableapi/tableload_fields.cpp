// The user fields of an open table, made from its DODA: the hidden entries
// ("$DELFLD$", "$NULFLD$", "$ROWID$") set the table's flags instead.
#include <strings.h>

#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableload_open.h"

namespace {

constexpr uint16_t kShortDeleteFlag = 4;

bool is_name(const char* text, const char* name)
{
    return strcasecmp(text, name) == 0;
}

} // namespace

int32_t kvdbTableFieldsFromDoda(kvdbTable* table, bool shortDelete)
{
    table->hasDeleteFlag = table->hasNullFlags = 0;
    for (int32_t i = 0; table->doda != nullptr && i < table->dodaCount; ++i) {
        const DODA& entry = table->doda[i];
        if (entry.fsymb == nullptr)
            continue;
        if (is_name(entry.fsymb, "$DELFLD$")) {
            table->hasDeleteFlag = 1;
            if (shortDelete && entry.flen == kShortDeleteFlag)
                table->createMode |= KVDB_CREATE_SHORT_DELFLD;
        } else if (is_name(entry.fsymb, "$NULFLD$")) {
            table->hasNullFlags = 1;
        } else if (is_name(entry.fsymb, "$ROWID$")) {
            table->hasRowid = 1;
            table->rowidFieldNumber = i;
        } else {
            kvdbField* field = kvdbAddField(table, entry.fsymb, entry.ftype, entry.flen);
            if (field == nullptr) {
                const int32_t code = kvdbGetError(table);
                return code != KVDBRET_OK ? code : KVDBRET_NOMEMORY;
            }
            field->changeFlags = 0;
            continue;
        }
        ++table->hiddenFieldCount;
    }
    return KVDBRET_OK;
}
