// Finding fields by number and by name: the user fields first, then the
// virtual fields numbered after them. Names compare without regard to
// case; a stored hash of 0 matches every hash.

#include "base/ascii_case.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"

namespace {

int32_t find(const kvdbTable* table, const char* name, bool byHash, uint32_t hash)
{
    if (table == nullptr || name == nullptr)
        return -1;
    int32_t number = 0;
    for (const PtrArray* list : {table->fields, table->virtualFields}) {
        for (int32_t i = 0; i < PtrArrayCount(list); ++i, ++number) {
            const auto* field = static_cast<const kvdbField*>(PtrArrayGet(list, i));
            if (byHash && field->nameHash != 0 && field->nameHash != hash)
                continue;
            if (field->name != nullptr && kvAsciiCaseCmp(field->name, name) == 0)
                return number;
        }
    }
    return -1;
}

} // namespace

int32_t kvdbFieldFind(kvdbTable* table, const char* name, uint32_t hash)
{
    return find(table, name, true, hash);
}

int32_t kvdbTableFindFieldByName(kvdbTable* table, const char* name)
{
    return find(table, name, false, 0);
}

kvdbField* kvdbFieldGet(void* handle, int32_t number)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOTABLE);
        return nullptr;
    }
    const int32_t users = PtrArrayCount(table->fields);
    if (number < 0 || number >= users + PtrArrayCount(table->virtualFields)) {
        kvdbFieldStored(handle, KVDBRET_BADPOS);
        return nullptr;
    }
    void* field = number < users ? PtrArrayGet(table->fields, number)
                                 : PtrArrayGet(table->virtualFields, number - users);
    if (field == nullptr)
        kvdbFieldStored(handle, KVDBRET_BADFIELD);
    return static_cast<kvdbField*>(field);
}

int32_t kvdbFieldGetNbrByName(void* handle, const char* name)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || name == nullptr) {
        kvdbFieldStored(handle, table == nullptr ? KVDBRET_NOTABLE : KVDBRET_NULLARG);
        return -1;
    }
    const int32_t number = kvdbFieldFind(table, name, kvdbFieldNameHash(name));
    if (number < 0)
        kvdbFieldStored(handle, KVDBRET_BADFIELD);
    return number;
}

kvdbField* kvdbFieldGetByName(void* handle, const char* name)
{
    const int32_t number = kvdbFieldGetNbrByName(handle, name);
    return number < 0 ? nullptr : kvdbFieldGet(handle, number);
}

int32_t kvdbFieldGetNbr(void* handle)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr || field->table == nullptr)
        return -1;
    const int32_t at = PtrArrayIndexOf(field->table->fields, field);
    if (at >= 0)
        return at;
    const int32_t virt = PtrArrayIndexOf(field->table->virtualFields, field);
    return virt < 0 ? -1 : PtrArrayCount(field->table->fields) + virt;
}
