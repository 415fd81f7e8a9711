// The table's identity (auto-number) field: named with its seed and
// increment before a create; the field carries attribute bit 0x100 unless
// an alter is in progress, when the alter marks it itself.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "isam/isam.h"
#include "tableapi/table.h"

namespace {

constexpr uint32_t kFieldIdentity = 0x100;
constexpr uint32_t kAlterIdle = 3;
constexpr int32_t kIdentityNext = 2;
constexpr int32_t kIdentityIncrement = 3;
constexpr int32_t kIdentitySeed = 4;

// The engine's answers for a data file without identity field.
bool no_identity(int32_t code)
{
    return code == 914 || code == 170 || code == 454;
}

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

int32_t kvdbGetTableIdentityLast(void* handle, uint64_t* out)
{
    kvdbTable* table = kvdbOpenTableOrFail(handle);
    if (table == nullptr)
        return kvdbGetTable(handle) == nullptr ? KVDBRET_NOTABLE : KVDBRET_NOTACTIVE;
    if (table->identityField == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOIDENTITY);
    if (out == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    int64_t next = 0;
    const int32_t code = kvdbEngIdentityValue(table->dataFile, kIdentityNext, &next);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    *out = uint64_t(next) - table->identityIncrement;
    return KVDBRET_OK;
}

int32_t kvdbTableLoadIdentity(void* handle)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    int32_t number = -1;
    int32_t code = kvdbEngIdentityField(table->dataFile, &number);
    if (code != KVDBRET_OK)
        return no_identity(code) ? KVDBRET_OK : kvdbSessionFail(handle, code);
    int64_t increment = 0;
    int64_t seed = 0;
    code = kvdbEngIdentityValue(table->dataFile, kIdentityIncrement, &increment);
    if (code == KVDBRET_OK)
        code = kvdbEngIdentityValue(table->dataFile, kIdentitySeed, &seed);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    if (table->doda == nullptr || number >= table->dodaCount ||
        table->doda[number].fsymb == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOSUCHFIELD);
    char* name = kvdbStrDup(table->doda[number].fsymb);
    if (name == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOMEMORY);
    kvdbFree(table->identityField);
    table->identityField = name;
    table->identitySeed = uint64_t(seed);
    table->identityIncrement = uint64_t(increment);
    return KVDBRET_OK;
}
