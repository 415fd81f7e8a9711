// The table's identity (auto-number) field: named with its seed and
// increment before a create; the field carries attribute bit 0x100 unless
// an alter is in progress, when the alter marks it itself.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

constexpr uint32_t kFieldIdentity = 0x100;
constexpr uint32_t kAlterIdle = 3;

} // namespace

int32_t kvdbSetTableIdentityField(void* handle, const char* name, uint64_t seed,
                                  uint64_t increment)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOTABLE);
    if (table->identityField != nullptr)
        return kvdbSessionFail(handle, KVDBRET_IDENTITYSET);
    const int32_t number = name != nullptr ? kvdbTableFindFieldByName(table, name) : -1;
    if (number < 0)
        return kvdbSessionFail(handle, KVDBRET_BADFIELD);
    char* copy = kvdbStrDup(name);
    if (copy == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOMEMORY);
    const int32_t users = PtrArrayCount(table->fields);
    auto* field = static_cast<kvdbField*>(number < users
                                              ? PtrArrayGet(table->fields, number)
                                              : PtrArrayGet(table->virtualFields, number - users));
    if (table->alterPhase == kAlterIdle)
        field->status |= kFieldIdentity;
    table->identityField = copy;
    table->identitySeed = seed;
    table->identityIncrement = increment;
    kvdbSetError(handle, KVDBRET_OK);
    return KVDBRET_OK;
}

const char* kvdbGetTableIdentityField(void* handle)
{
    kvdbTable* table = kvdbOpenTableOrFail(handle);
    return table != nullptr ? table->identityField : nullptr;
}

const char* kvdbGetTableIdentityFieldEx(void* handle, uint64_t* seed, uint64_t* increment)
{
    kvdbTable* table = kvdbOpenTableOrFail(handle);
    if (table == nullptr)
        return nullptr;
    if (seed != nullptr)
        *seed = table->identitySeed;
    if (increment != nullptr)
        *increment = table->identityIncrement;
    return table->identityField;
}
