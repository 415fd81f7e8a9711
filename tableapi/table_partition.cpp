// The partition designations of a table before its create: the index the
// data file is partitioned on, the bit count of the raw partition number and
// the rule. The rule member holds the marker 1 while none is set and 0
// while it is not yet known. These setters return their codes without
// storing them.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

constexpr uint32_t kCreatePartition = 0x800;
constexpr uint16_t kAdminByName = 1;
constexpr uint16_t kAdminByKey = 2;
constexpr uint16_t kAdminByNumber = 4;
constexpr int16_t kNoFile = -1;   // 65535 as the engine reads it
char* const kNoRule = reinterpret_cast<char*>(1);

// The engine's partition administration on the table's data file; without
// an open table 4013 or 4012 is stored and the engine is called with no
// file, where it fails in turn.
int32_t partition_admin(void* handle, const char* text, int32_t number, uint16_t mode,
                        uint16_t* status)
{
    kvdbTable* table = kvdbOpenTableOrFail(handle);
    const int16_t file = table != nullptr ? table->dataFile : kNoFile;
    return kvdbEngPartitionAdmin(file, text, number, int16_t(mode), status);
}

} // namespace

int32_t kvdbSetTablePartitionIndex(void* handle, int32_t n)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (n == -1 || n == -2) {
        table->createMode &= ~kCreatePartition;
        table->partitionIndex = nullptr;
        return KVDBRET_OK;
    }
    if (table->partitionIndex != nullptr)
        return KVDBRET_ALREADYSET;
    // a position out of range names none; the create then refuses the table
    table->partitionIndex = n >= 0 && n < PtrArrayCount(table->indexes)
                                ? static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, n))
                                : nullptr;
    table->createMode |= kCreatePartition;
    table->partitionBits = 0;
    if (table->partitionRule == nullptr)
        table->partitionRule = kNoRule;
    return KVDBRET_OK;
}

int32_t kvdbGetTablePartitionIndexNbr(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || table->partitionIndex == nullptr)
        return -1;
    return PtrArrayIndexOf(table->indexes, table->partitionIndex);
}

int32_t kvdbSetTablePartitionBits(void* handle, uint16_t bits)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || table->partitionBits == -1)
        return KVDBRET_NOTABLE;
    table->partitionBits = bits;
    return KVDBRET_OK;
}

int32_t kvdbSetTablePartitionRule(void* handle, const char* text)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (text == nullptr) {
        kvdbFreeOrMarker(table->partitionRule, 2);
        table->partitionRule = kNoRule;
        return KVDBRET_OK;
    }
    if (table->partitionRule != nullptr && table->partitionRule != kNoRule)
        return KVDBRET_ALREADYSET;
    char* copy = kvdbStrDup(text);
    if (copy == nullptr)
        return KVDBRET_NOMEMORY;
    table->partitionRule = copy;
    return KVDBRET_OK;
}

int32_t kvdbPartitionAdminByName(void* handle, const char* name, uint16_t mode, uint16_t* status)
{
    return partition_admin(handle, name, 0, mode | kAdminByName, status);
}

int32_t kvdbPartitionAdminByKey(void* handle, const char* key, uint16_t mode, uint16_t* status)
{
    return partition_admin(handle, key, 0, mode | kAdminByKey, status);
}

int32_t kvdbPartitionAdminByNumber(void* handle, uint32_t number, uint16_t mode,
                                   uint16_t* status)
{
    return partition_admin(handle, nullptr, int32_t(number), mode | kAdminByNumber, status);
}
