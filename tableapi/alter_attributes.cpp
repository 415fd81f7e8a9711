// Steps 0x2 and 0x40: the field attributes and defaults ("QZ!DFLD" and
// "QZ!DFL2") and the identity definition written again into the data file.
// The resources are rewritten by the one writer the create uses, so their
// layout cannot drift apart: both are removed and written anew for the
// user fields that stay (a field marked deleted has no stored column left
// once the alter is done, and gets no entry).
#include "tableapi/alter.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fieldres.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/table.h"

#include "files/header.h"

namespace {

constexpr int32_t kNoResource = 408;

// Removes the resource type 1 number n when the file has it: 0 or the
// engine's code.
int32_t remove_resource(int16_t file, uint32_t number, const char* name)
{
    uint8_t key[kvdbFieldResHead] = {};
    wr32(key, kvdbFieldResType);
    wr32(key + 4, number);
    for (int32_t i = 0; name[i] != '\0' && i < 7; ++i)
        key[8 + i] = uint8_t(name[i]);
    const int32_t code = kvdbEngDeleteResource(file, key);
    return code == kNoResource ? KVDBRET_OK : code;
}

} // namespace

int32_t kvdbTableWriteFieldAttributes(void* handle)
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    PtrArray* staying = PtrArrayCreate();
    if (staying == nullptr)
        return KVDBRET_NOMEMORY;
    for (int32_t f = 0; f < PtrArrayCount(table->fields); ++f) {
        auto* field = static_cast<kvdbField*>(PtrArrayGet(table->fields, f));
        if (field == nullptr) {
            PtrArrayFree(staying);
            return KVDBRET_NOSUCHFIELD;
        }
        if ((field->changeFlags & KVDB_FIELD_DELETED) == 0 && PtrArrayAppend(staying, field) != 0) {
            PtrArrayFree(staying);
            return KVDBRET_NOMEMORY;
        }
    }
    int32_t code = remove_resource(table->dataFile, kvdbFieldLiteralsNumber, "QZ!DFL2");
    if (code == KVDBRET_OK)
        code = remove_resource(table->dataFile, kvdbFieldResNumber, "QZ!DFLD");
    if (code == KVDBRET_OK) {
        // the writer walks the table's list: it sees the staying fields only
        PtrArray* all = table->fields;
        table->fields = staying;
        code = kvdbWriteFieldDefaults(table);
        table->fields = all;
    }
    PtrArrayFree(staying);
    return code;
}

int32_t kvdbTableAlterFieldAttributes(void* handle, uint32_t openMode)
{
    return kvdbAlterRunReopened(handle, openMode | KVDB_OPEN_EXCLUSIVE, openMode,
                                [](kvdbTable* table) { return kvdbTableWriteFieldAttributes(table); });
}

int32_t kvdbTableAlterIdentity(void* handle, uint32_t openMode)
{
    return kvdbAlterRunReopened(handle, openMode | KVDB_OPEN_EXCLUSIVE, openMode, [](kvdbTable* table) {
        for (int32_t f = 0; f < PtrArrayCount(table->fields); ++f)
            if (auto* field = static_cast<kvdbField*>(PtrArrayGet(table->fields, f)))
                field->changeFlags &= ~KVDB_FIELD_IDENTITY;
        return kvdbTableAddIdentityField(table);
    });
}
