// The dictionary table's definition: 15 fields, then DICTNAME (no
// duplicates) on TYPE, STATUS, NAME, DICTUID (no duplicates) on UID and
// DICTLINK (duplicates) on TYPE, STATUS, LINK, every segment of mode 13.
// Field 13 is PHY_NAME; a dictionary made before it existed has RESERVED
// there and no field 14.
#include "isam/isam.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/session.h"

namespace {

constexpr uint32_t F = 'F';
constexpr uint32_t I = 'I';
constexpr uint32_t S = 'S';
constexpr uint32_t X = 'X';

} // namespace

const kvdbDictDefRow kvdbDictDefinition[26] = {
    {F, "TYPE", KV_INT4, 0, 0, 4},
    {F, "STATUS", KV_INT4, 0, 1, 4},
    {F, "NAME", KV_FSTRING, 0, 2, 128},
    {F, "LINK", KV_FSTRING, 0, 3, 128},
    {F, "LINKNBR", KV_INT4, 0, 4, 4},
    {F, "PATH", KV_FSTRING, 0, 5, 255},
    {F, "SUPEXT", KV_FSTRING, 0, 6, 16},
    {F, "DATEXT", KV_FSTRING, 0, 7, 16},
    {F, "IDXEXT", KV_FSTRING, 0, 8, 16},
    {F, "VERSION", KV_INT4, 0, 9, 4},
    {F, "COUNTER", KV_INT4, 0, 10, 4},
    {F, "UID", KV_INT4, 0, 11, 4},
    {F, "OWNER", KV_FSTRING, 0, 12, 128},
    {F, "PHY_NAME", KV_FSTRING, 0, 13, 128},
    {F, "RESERVED", KV_ARRAY, 0, 14, 3257},
    {I, "DICTNAME", 0, 0, 0, 0},
    {S, "", 0, 0, 0, 0},
    {S, "", 0, 0, 1, 0},
    {S, "", 0, 0, 2, 0},
    {I, "DICTUID", 0, 0, 0, 0},
    {S, "", 0, 1, 11, 0},
    {I, "DICTLINK", 0, 1, 0, 0},
    {S, "", 0, 2, 0, 0},
    {S, "", 0, 2, 1, 0},
    {S, "", 0, 2, 3, 0},
    {X, "", 0, 0, 0, 0},
};

int32_t kvdbDictionaryDefineTable(kvdbTable* table, const kvdbDictDefRow* rows)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (rows == nullptr)
        return KVDBRET_NULLARG;
    for (const kvdbDictDefRow* row = rows; row->kind != X; ++row) {
        bool made = true;
        if (row->kind == F)
            made = kvdbAddField(table, row->name, row->fieldType, row->length) != nullptr;
        else if (row->kind == I)
            made = kvdbAddIndex(table, row->name, 0, row->indexNumber, 0) != nullptr;
        else if (row->kind == S)
            made = kvdbAddSegmentByNbr(table, int32_t(row->indexNumber), int32_t(row->fieldNumber),
                                       kvdbDictSegmentMode) != nullptr;
        if (!made) {
            const int32_t code = kvdbGetError(table);
            return code != KVDBRET_OK ? code : KVDBRET_NOMEMORY;
        }
    }
    return KVDBRET_OK;
}
