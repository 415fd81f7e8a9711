// A field's properties and their change flags: 0x10 name, 0x20 type, 0x40
// length, 0x80 the attributes (status, precision, scale, option). A change
// that a check refuses leaves the field as it was.

#include "base/ascii_case.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"

namespace {

// The hook's answer for kinds 0 and 1 when set and successful, else the value.
uint32_t hooked(kvdbField* field, int32_t kind, uint32_t value)
{
    kvdbFieldHook hook = field->hooks[kind];
    uint32_t answer = value;
    if (hook != nullptr && hook(field, &answer, 0, 0) == KVDBRET_OK)
        return answer;
    return value;
}

// 0, or the code a new name gets: 4136 hidden (loader flag 1), 4016 in use.
int32_t check_new_name(kvdbField* field, const char* name)
{
    if (field->table != nullptr && field->table->loaderFlag == 1 && kvdbIsHiddenName(name))
        return KVDBRET_RESERVEDNAME;
    return kvdbFieldCheckDuplicate(field->table, name, nullptr);
}

void take_name(kvdbField* field, char* copy)
{
    kvdbFree(field->name);
    field->name = copy;
    field->nameHash = kvdbFieldNameHash(copy);
    field->changeFlags |= KVDB_FIELD_NAME;
}

} // namespace

const char* kvdbFieldGetName(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    return field == nullptr ? nullptr : field->name;
}

uint32_t kvdbFieldGetChangeFlags(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    return field == nullptr ? 0 : field->changeFlags;
}

uint32_t kvdbFieldGetStatus(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    return field == nullptr ? 0 : field->status;
}

uint32_t kvdbFieldGetOption(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    return field == nullptr ? 0 : field->option;
}

int32_t kvdbFieldGetRawLength(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    return field == nullptr ? -1 : int32_t(field->length);
}

uint32_t kvdbFieldGetType(void* handle)
{
    kvdbField* field = kvdbFieldCheck(handle);
    return field == nullptr ? 0 : hooked(field, FieldHookType, field->type);
}

int32_t kvdbFieldGetLength(void* handle)
{
    kvdbField* field = kvdbFieldCheck(handle);
    return field == nullptr ? -1 : int32_t(hooked(field, FieldHookLength, field->length));
}

int32_t kvdbFieldGetInfo(void* handle, const char** name, uint32_t* type, int32_t* length)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
    if (name != nullptr)
        *name = field->name;
    if (type != nullptr)
        *type = hooked(field, FieldHookType, field->type);
    if (length != nullptr)
        *length = int32_t(hooked(field, FieldHookLength, field->length));
    return KVDBRET_OK;
}

int32_t kvdbFieldGetPrecision(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return 0;
    if (field->precision > 0)
        return field->precision;
    switch (field->type) {
    case KV_MONEY: return 10;
    case KV_NUMBER: return 32;
    case KV_CURRENCY: return 19;
    default: return int32_t(field->length);
    }
}

int32_t kvdbFieldGetScale(void* handle)
{
    const kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return 0;
    if (field->scale > 0)
        return field->scale;
    switch (field->type) {
    case KV_MONEY: return 2;
    case KV_CURRENCY: return 4;
    default: return 0;
    }
}

int32_t kvdbFieldSetStatus(void* handle, uint32_t value)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
    field->status = value;
    field->changeFlags |= KVDB_FIELD_ATTRIBUTES;
    return KVDBRET_OK;
}

int32_t kvdbFieldSetPrecision(void* handle, int32_t value)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr || value < 0)
        return kvdbFieldStored(handle, field == nullptr ? KVDBRET_NOSUCHFIELD : KVDBRET_UNDERFLOW);
    field->precision = int16_t(value);
    field->changeFlags |= KVDB_FIELD_ATTRIBUTES;
    return KVDBRET_OK;
}

int32_t kvdbFieldSetScale(void* handle, int32_t value)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr || value < 0)
        return kvdbFieldStored(handle, field == nullptr ? KVDBRET_NOSUCHFIELD : KVDBRET_UNDERFLOW);
    field->scale = int16_t(value);
    field->changeFlags |= KVDB_FIELD_ATTRIBUTES;
    return KVDBRET_OK;
}

int32_t kvdbFieldSetOption(void* handle, uint32_t value)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return KVDBRET_NOSUCHFIELD;
    if (value > 17)
        return kvdbFieldStored(handle, KVDBRET_BADARG);
    if (field->option != value) {
        field->option = value;
        field->changeFlags |= KVDB_FIELD_ATTRIBUTES;
    }
    return KVDBRET_OK;
}

int32_t kvdbFieldSetType(void* handle, uint32_t type)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
    if (field->type == type)
        return KVDBRET_OK;
    // the length must suit the new type: a 152 keeps a one-byte prefix
    const int32_t code = kvdbFieldCheckLength(type, field->length);
    if (code != KVDBRET_OK)
        return kvdbFieldStored(handle, code);
    field->type = type;
    field->length = kvdbFieldNormalLength(type, field->length);
    field->changeFlags |= KVDB_FIELD_TYPE;
    return KVDBRET_OK;
}

int32_t kvdbFieldSetLength(void* handle, int64_t length)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
    const int32_t code = kvdbFieldCheckLength(field->type, length);
    if (code != KVDBRET_OK)
        return kvdbFieldStored(handle, code);
    const uint32_t normal = kvdbFieldNormalLength(field->type, uint32_t(length));
    if (normal != field->length) {
        field->length = normal;
        field->changeFlags |= KVDB_FIELD_LENGTH;
    }
    return KVDBRET_OK;
}

int32_t kvdbFieldRename(void* handle, const char* name)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return KVDBRET_NOSUCHFIELD;
    if (name == nullptr)
        return KVDBRET_NULLARG;
    if (field->name != nullptr && kvAsciiCaseCmp(field->name, name) == 0)
        return KVDBRET_OK;
    const int32_t code = check_new_name(field, name);
    if (code != KVDBRET_OK)
        return code;
    char* copy = kvdbStrDup(name);
    if (copy == nullptr)
        return KVDBRET_NOMEMORY;
    take_name(field, copy);
    return KVDBRET_OK;
}

int32_t kvdbFieldSetProperties(void* handle, const char* name, uint32_t type, int64_t length)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
    if (field->table == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTABLE);
    // every check comes before the first change
    const bool rename = name != nullptr && (field->name == nullptr || kvAsciiCaseCmp(field->name, name) != 0);
    const uint32_t newType = (type != 0 && type != field->type) ? type : field->type;
    int32_t code = rename ? check_new_name(field, name) : KVDBRET_OK;
    if (code == KVDBRET_OK)
        code = kvdbFieldCheckLength(newType, length);
    char* copy = nullptr;
    if (code == KVDBRET_OK && rename && (copy = kvdbStrDup(name)) == nullptr)
        code = KVDBRET_NOMEMORY;
    if (code != KVDBRET_OK)
        return kvdbFieldStored(handle, code);
    if (rename)
        take_name(field, copy);
    if (newType != field->type) {
        field->type = newType;
        field->changeFlags |= KVDB_FIELD_TYPE;
    }
    const uint32_t normal = kvdbFieldNormalLength(newType, uint32_t(length));
    if (normal != field->length) {
        field->length = normal;
        field->changeFlags |= KVDB_FIELD_LENGTH;
    }
    return KVDBRET_OK;
}

int32_t kvdbFieldCheckDuplicate(kvdbTable* table, const char* name, uint32_t* hash)
{
    const uint32_t h = kvdbFieldNameHash(name);
    if (hash != nullptr)
        *hash = h;
    if (table == nullptr || table->loaderFlag != 1)
        return KVDBRET_OK;
    const int32_t found = hash != nullptr ? kvdbFieldFind(table, name, h)
                                          : kvdbTableFindFieldByName(table, name);
    return found >= 0 ? KVDBRET_DUPFIELD : KVDBRET_OK;
}

int32_t kvdbFieldSetHook(void* handle, int32_t kind, kvdbFieldHook function)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_BADHANDLE);
    if (kind < 0 || kind > FieldHookExtDef)
        return kvdbFieldStored(handle, KVDBRET_BADCALLBACK);
    field->hooks[kind] = function;
    return KVDBRET_OK;
}
