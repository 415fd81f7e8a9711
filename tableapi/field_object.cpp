// A field object's allocation and release.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"

kvdbField* kvdbFieldCheck(void* handle)
{
    return handle == nullptr ? nullptr : kvdbGetField(handle);
}

kvdbField* kvdbFieldAlloc(kvdbTable* table, const char* name, uint32_t type, uint32_t length)
{
    auto* field = static_cast<kvdbField*>(kvdbAllocZero(1, sizeof(kvdbField)));
    char* copy = name == nullptr ? nullptr : kvdbStrDup(name);
    if (field == nullptr || (name != nullptr && copy == nullptr)) {
        kvdbFree(field);
        kvdbFree(copy);
        kvdbFieldStored(table, KVDBRET_NOMEMORY);
        return nullptr;
    }
    field->kind = KVDB_KIND_FIELD;
    field->table = table;
    field->name = copy;
    field->type = type;
    field->length = kvdbFieldNormalLength(type, length);
    field->changeFlags = KVDB_FIELD_NEW;
    field->word = -1;
    field->defaultDateType = 1;
    field->defaultTimeType = 3;
    field->option = 1;
    return field;
}

void kvdbFieldFree(kvdbField* field)
{
    if (field == nullptr)
        return;
    kvdbFree(field->name);
    kvdbFree(field->defaultValue);
    PtrArrayFree(field->segments);
    kvdbFree(field);
}
