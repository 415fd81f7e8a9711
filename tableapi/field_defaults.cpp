// Field defaults. The table counts its fields that have a default kind:
// a field adds one when it gets its first kind and gives it back when the
// default is cleared; the count never goes below 0. A literal default is
// kept with one extra zero byte.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"

namespace {

// The field and its table, or the code: 4017 not a field, 4013 no table.
kvdbField* with_table(void* handle, int32_t* code)
{
    kvdbField* field = kvdbFieldCheck(handle);
    *code = field == nullptr ? KVDBRET_NOSUCHFIELD
            : field->table == nullptr ? KVDBRET_NOTABLE : KVDBRET_OK;
    return *code == KVDBRET_OK ? field : nullptr;
}

void count_new_default(kvdbField* field)
{
    if (field->defaultKind == KVDB_DEFAULT_NONE)
        ++field->table->defaultCount;
}

void free_literal(kvdbField* field)
{
    field->defaultValue = static_cast<uint8_t*>(kvdbFree(field->defaultValue));
    field->defaultLength = 0;
}

} // namespace

int32_t kvdbFieldSetDefault(void* handle, const uint8_t* bytes, int32_t length)
{
    int32_t code = KVDBRET_OK;
    kvdbField* field = with_table(handle, &code);
    if (field != nullptr && bytes == nullptr)
        code = KVDBRET_NULLARG;
    else if (field != nullptr && length < 1)
        code = KVDBRET_BADARG;
    if (code != KVDBRET_OK)
        return kvdbFieldStored(handle, code);
    auto* copy = static_cast<uint8_t*>(kvdbAllocZero(1, length == INT32_MAX ? 0 : length + 1));
    if (copy == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOMEMORY);
    std::memcpy(copy, bytes, size_t(length));
    free_literal(field);
    count_new_default(field);
    field->defaultValue = copy;
    field->defaultLength = uint32_t(length);
    field->defaultKind = KVDB_DEFAULT_LITERAL;
    return KVDBRET_OK;
}

int32_t kvdbFieldSetDefaultKind(void* handle, uint32_t kind)
{
    int32_t code = KVDBRET_OK;
    kvdbField* field = with_table(handle, &code);
    if (field != nullptr && kind == KVDB_DEFAULT_NONE)
        code = KVDBRET_BADARG;
    if (code != KVDBRET_OK)
        return kvdbFieldStored(handle, code);
    count_new_default(field);
    if (kind != KVDB_DEFAULT_LITERAL)
        free_literal(field);
    field->defaultKind = kind;
    return KVDBRET_OK;
}

uint32_t kvdbFieldGetDefaultKind(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
        return 0;
    }
    return field->defaultKind;
}

const uint8_t* kvdbFieldGetDefault(void* handle, uint32_t* length)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    const bool has = field != nullptr && field->defaultKind != KVDB_DEFAULT_NONE;
    if (length != nullptr)
        *length = has ? field->defaultLength : 0;
    return has ? field->defaultValue : nullptr;
}

int32_t kvdbFieldHasDefault(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    return field != nullptr && field->defaultKind != KVDB_DEFAULT_NONE ? 1 : 0;
}

int32_t kvdbFieldClearDefault(void* handle)
{
    int32_t code = KVDBRET_OK;
    kvdbField* field = with_table(handle, &code);
    if (field == nullptr)
        return kvdbFieldStored(handle, code);
    if (field->defaultKind != KVDB_DEFAULT_NONE && field->table->defaultCount > 0)
        --field->table->defaultCount;
    free_literal(field);
    field->defaultKind = KVDB_DEFAULT_NONE;
    field->defaultDateType = 1;
    field->defaultTimeType = 3;
    return KVDBRET_OK;
}

int32_t kvdbTableClearDefaults(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTABLE);
    int32_t result = KVDBRET_OK;
    for (PtrArray* list : {table->fields, table->virtualFields})
        for (int32_t i = 0; i < PtrArrayCount(list); ++i)
            if (kvdbFieldClearDefault(PtrArrayGet(list, i)) != KVDBRET_OK && result == KVDBRET_OK)
                result = KVDBRET_NOSUCHFIELD;
    return result == KVDBRET_OK ? result : kvdbFieldStored(handle, result);
}

int32_t kvdbFieldSetDefaultDateTimeTypes(void* handle, uint32_t dateType, uint32_t timeType)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
    field->defaultDateType = dateType;
    field->defaultTimeType = timeType;
    return KVDBRET_OK;
}

uint32_t kvdbFieldGetDefaultDateType(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    return field == nullptr ? 1 : field->defaultDateType;
}

uint32_t kvdbFieldGetDefaultTimeType(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    return field == nullptr ? 3 : field->defaultTimeType;
}
