// Finding indexes: by position in the table's index list (10003 names the
// partition index, 10000 and 10001 the hidden ones when asked for), by
// name without regard to case, and by dictionary uid.

#include "base/ascii_case.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"

namespace {

constexpr int32_t kDictionaryMiss = 101;

} // namespace

kvdbIndex* kvdbIndexGet(void* handle, int32_t number)
{
    return kvdbIndexGetEx(handle, number, 0);
}

kvdbIndex* kvdbIndexGetEx(void* handle, int32_t number, int32_t hidden)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOTABLE);
        return nullptr;
    }
    if (hidden != 0 && (number == kvdbRecbytIndexNumber || number == kvdbRowidIndexNumber)) {
        kvdbIndex* index = number == kvdbRecbytIndexNumber ? table->recbytIndex : table->rowidIndex;
        if (index == nullptr)
            kvdbFieldStored(handle, KVDBRET_NOINDEX);
        return index;
    }
    if (number == kvdbPartitionIndexNumber)
        number = PtrArrayIndexOf(table->indexes, table->partitionIndex);
    if (number < 0 || number >= PtrArrayCount(table->indexes)) {
        kvdbFieldStored(handle, KVDBRET_BADPOS);
        return nullptr;
    }
    auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, number));
    if (index == nullptr)
        kvdbFieldStored(handle, KVDBRET_NOINDEX);
    return index;
}

int32_t kvdbIndexFindByName(void* handle, const char* name)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || name == nullptr) {
        kvdbFieldStored(handle, table == nullptr ? KVDBRET_NOTABLE : KVDBRET_NULLARG);
        return -1;
    }
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        const auto* index = static_cast<const kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (index->name != nullptr && kvAsciiCaseCmp(index->name, name) == 0)
            return i;
    }
    kvdbFieldStored(handle, KVDBRET_NOINDEX);
    return -1;
}

kvdbIndex* kvdbIndexGetByName(void* handle, const char* name)
{
    const int32_t number = kvdbIndexFindByName(handle, name);
    return number < 0 ? nullptr : kvdbIndexGet(handle, number);
}

kvdbIndex* kvdbIndexGetByUid(void* handle, uint32_t uid)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table != nullptr && table->database != nullptr && table->isOpen != 0)
        for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
            auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
            if (index->uid == uid)
                return index;
        }
    // a closed table's indexes are found through the database dictionary,
    // which this layer cannot read yet
    kvdbFieldStored(handle, table == nullptr || table->database == nullptr ? KVDBRET_NOINDEX : 454);
    return nullptr;
}

int32_t kvdbIndexGetUidByName(void* handle, const char* name, uint32_t* uid)
{
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    if (name == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NULLARG);
    (void)uid;
    kvdbTable* table = kvdbGetTable(handle);
    const bool database = table != nullptr ? table->database != nullptr : kvdbGetDatabase(handle) != nullptr;
    return kvdbFieldStored(handle, database ? 454 : kDictionaryMiss);
}

int32_t kvdbIndexGetNbr(void* handle, uint32_t* number)
{
    kvdbIndex* index = kvdbIndexCheck(handle);
    int32_t code = KVDBRET_OK;
    if (index == nullptr)
        code = KVDBRET_NOTINDEX;
    else if (number == nullptr)
        code = KVDBRET_NULLARG;
    else if (index->table == nullptr)
        code = KVDBRET_NOTABLE;
    if (code != KVDBRET_OK)
        return kvdbFieldStored(handle, code);
    const int32_t at = PtrArrayIndexOf(index->table->indexes, index);
    if (at < 0)
        return kvdbFieldStored(handle, KVDBRET_NOINDEX);
    *number = uint32_t(at);
    return KVDBRET_OK;
}
