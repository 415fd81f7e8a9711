// Adding fields to a table: appended, inserted by position or before a
// named field, and virtual fields, which need the table's virtual field
// hook. While the table's loader flag is 1 a field may take neither a
// hidden name nor a name already in use; the loader, which rebuilds
// fields from a stored layout, clears the flag and skips both checks.
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"

namespace {

// The checked new field, or null with *code set.
kvdbField* prepare(kvdbTable* table, const char* name, uint32_t type, int64_t length,
                   int32_t* code)
{
    if (name == nullptr) {
        *code = KVDBRET_NULLARG;
        return nullptr;
    }
    const uint32_t hash = kvdbFieldNameHash(name);
    if (table->loaderFlag == 1) {
        if (kvdbIsHiddenName(name)) {
            *code = KVDBRET_RESERVEDNAME;
            return nullptr;
        }
        if (kvdbFieldFind(table, name, hash) >= 0) {
            *code = KVDBRET_DUPFIELD;
            return nullptr;
        }
    }
    *code = kvdbFieldCheckLength(type, length);
    if (*code != KVDBRET_OK)
        return nullptr;
    kvdbField* field = kvdbFieldAlloc(table, name, type, uint32_t(length));
    if (field == nullptr) {
        *code = KVDBRET_NOMEMORY;
        return nullptr;
    }
    field->nameHash = hash;
    return field;
}

// Puts the field at position (the list's count appends); frees it on failure.
kvdbField* place(void* handle, kvdbField* field, PtrArray* list, int32_t position)
{
    const int32_t code = list == nullptr ? KVDBRET_NOMEMORY : PtrArrayInsert(list, position, field);
    if (code != KVDBRET_OK) {
        kvdbFieldFree(field);
        kvdbFieldStored(handle, code);
        return nullptr;
    }
    kvdbTableFieldsEdited(field->table);
    return field;
}

kvdbField* add_at(void* handle, const char* name, uint32_t type, int64_t length, PtrArray* list,
                  int32_t position)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOTABLE);
        return nullptr;
    }
    int32_t code = KVDBRET_OK;
    kvdbField* field = prepare(table, name, type, length, &code);
    if (field == nullptr) {
        kvdbFieldStored(handle, code);
        return nullptr;
    }
    return place(handle, field, list, position < 0 ? PtrArrayCount(list) : position);
}

} // namespace

kvdbField* kvdbFieldAdd(void* handle, const char* name, uint32_t type, int64_t length,
                        PtrArray* list)
{
    return add_at(handle, name, type, length, list, -1);
}

kvdbField* kvdbAddField(void* handle, const char* name, uint32_t type, int64_t length)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOTABLE);
        return nullptr;
    }
    return kvdbFieldAdd(handle, name, type, length, table->fields);
}

kvdbField* kvdbInsertField(void* handle, int32_t position, const char* name, uint32_t type,
                           int64_t length)
{
    kvdbTable* table = kvdbGetTable(handle);
    int32_t code = KVDBRET_OK;
    if (table == nullptr)
        code = KVDBRET_NOTABLE;
    else if (name == nullptr)
        code = KVDBRET_NULLARG;
    else if (position < 0 || position >= PtrArrayCount(table->fields))
        code = KVDBRET_BADPOS;
    if (code != KVDBRET_OK) {
        kvdbFieldStored(handle, code);
        return nullptr;
    }
    return add_at(handle, name, type, length, table->fields, position);
}

kvdbField* kvdbInsertFieldBefore(void* handle, const char* before, const char* name,
                                 uint32_t type, int64_t length)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || before == nullptr || name == nullptr) {
        kvdbFieldStored(handle, table == nullptr ? KVDBRET_NOTABLE : KVDBRET_NULLARG);
        return nullptr;
    }
    const int32_t number = kvdbFieldGetNbrByName(handle, before);
    if (number < 0)
        return nullptr;   // 4014 stored by the look-up
    // a virtual field is numbered past the user fields: the position check refuses it
    return kvdbInsertField(handle, number, name, type, length);
}

kvdbField* kvdbAddVirtualField(void* handle, const char* name, uint32_t type, int64_t length,
                               kvdbFieldHook marker)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || table->virtualFieldHook == nullptr) {
        kvdbFieldStored(handle, table == nullptr ? KVDBRET_NOTABLE : KVDBRET_NOVIRTUALHOOK);
        return nullptr;
    }
    kvdbField* field = kvdbFieldAdd(handle, name, type, length, table->virtualFields);
    if (field != nullptr) {
        field->hooks[FieldHookVirtual] = marker;
        kvdbFieldStored(handle, KVDBRET_OK);
    }
    return field;
}

int32_t kvdbSetVirtualFieldHook(void* handle, kvdbCallback hook)
{
    kvdbTable* table = kvdbGetTable(handle);
    int32_t code = KVDBRET_OK;
    if (table == nullptr)
        code = KVDBRET_NOTABLE;
    else if (PtrArrayCount(table->virtualFields) > 0)
        code = KVDBRET_VIRTUALEXISTS;
    else
        table->virtualFieldHook = hook;
    return kvdbFieldStored(handle, code);
}
