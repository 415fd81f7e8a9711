// An index's properties and their change flags: 0x10 key type, 0x20 empty
// character, 0x40 duplicates, 0x80 null key, 0x100 file name, 0x200 name,
// 0x400 distinct statistics (index_engine.cpp).
#include <string>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"

namespace {

// Sets the word and the flag when the value changes.
void change(uint32_t* word, uint32_t value, kvdbIndex* index, uint32_t flag)
{
    if (*word != value) {
        *word = value;
        index->changeFlags |= flag;
    }
}

} // namespace

int32_t kvdbIndexGetSegmentCount(void* handle)
{
    const kvdbIndex* index = kvdbIndexChecked(handle);
    return index == nullptr ? -1 : PtrArrayCount(index->segments);
}

int32_t kvdbIndexGetKeyLength(void* handle)
{
    const kvdbIndex* index = kvdbIndexChecked(handle);
    return index == nullptr ? -1 : index->keyLength;
}

uint32_t kvdbIndexGetKeyType(void* handle)
{
    const kvdbIndex* index = kvdbIndexChecked(handle);
    return index == nullptr ? 0x7FFFFFFF : index->keyType;
}

uint32_t kvdbIndexGetEmptyChar(void* handle)
{
    const kvdbIndex* index = kvdbIndexChecked(handle);
    return index == nullptr ? 0x7FFFFFFF : index->emptyChar;
}

uint32_t kvdbIndexGetDuplicates(void* handle)
{
    const kvdbIndex* index = kvdbIndexChecked(handle);
    return index == nullptr ? 0 : index->duplicates;
}

uint32_t kvdbIndexGetNullKey(void* handle)
{
    const kvdbIndex* index = kvdbIndexChecked(handle);
    return index == nullptr ? 0 : index->nullKey;
}

uint32_t kvdbIndexGetDistinctStats(void* handle)
{
    const kvdbIndex* index = kvdbIndexChecked(handle);
    return index == nullptr ? 0 : index->distinctStats;
}

int32_t kvdbIndexGetFileModeFlag(void* handle)
{
    return kvdbIndexChecked(handle) == nullptr ? 0 : kvdbIndexFileModeFlag(handle);
}

const char* kvdbIndexGetName(void* handle)
{
    const kvdbIndex* index = kvdbIndexCheck(handle);
    return index == nullptr ? nullptr : index->name;
}

const char* kvdbIndexGetFileName(void* handle)
{
    const kvdbIndex* index = kvdbIndexCheck(handle);
    return index == nullptr ? nullptr : index->fileName;
}

uint32_t kvdbIndexGetChangeFlags(void* handle)
{
    const kvdbIndex* index = kvdbIndexCheck(handle);
    return index == nullptr ? 0 : index->changeFlags;
}

int32_t kvdbIndexGetFileNumber(void* handle)
{
    const kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return -1;
    if (index->table == nullptr || index->table->isOpen == 0) {
        kvdbFieldStored(handle, KVDBRET_NOTACTIVE);
        return -1;
    }
    return index->fileNumber;
}

uint32_t kvdbIndexGetStoredKeyType(void* handle)
{
    const kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return 65535;
    if (index->definitionEntry == nullptr) {
        kvdbFieldStored(handle, KVDBRET_BADMODE);
        return 65535;
    }
    kvdbFieldStored(handle, KVDBRET_OK);
    return uint16_t(static_cast<const IIDX*>(index->definitionEntry)->ikeytyp);
}

int32_t kvdbIndexSetKeyType(void* handle, uint32_t type)
{
    kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return KVDBRET_NOTINDEX;
    if ((type & ~kvdbIndexKeyTypeBits) != 0)
        return kvdbFieldStored(handle, KVDBRET_BADCODE);
    change(&index->keyType, type, index, KVDB_INDEX_KEYTYPE);
    return KVDBRET_OK;
}

int32_t kvdbIndexSetEmptyChar(void* handle, uint32_t c)
{
    kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return KVDBRET_NOTINDEX;
    change(&index->emptyChar, c, index, KVDB_INDEX_EMPTYCHAR);
    return KVDBRET_OK;
}

int32_t kvdbIndexSetDuplicates(void* handle, uint32_t flag)
{
    kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return KVDBRET_NOTINDEX;
    if (index->table == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTABLE);
    const bool on = flag != 0;
    if (on == (index->duplicates != 0)) {
        index->duplicates = flag;
        return KVDBRET_OK;
    }
    const int32_t suffix = kvdbIndexDuplicateSuffix(index->table);
    if (on) {
        index->keyLength += suffix;
    } else {
        index->keyLength = index->keyLength > suffix ? index->keyLength - suffix : 0;
        index->distinctStats = 0;
    }
    index->duplicates = flag;
    index->changeFlags |= KVDB_INDEX_DUPLICATES;
    return KVDBRET_OK;
}

int32_t kvdbIndexSetNullKey(void* handle, uint32_t value)
{
    kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return KVDBRET_NOTINDEX;
    change(&index->nullKey, value, index, KVDB_INDEX_NULLKEY);
    return KVDBRET_OK;
}

int32_t kvdbIndexSetFileModeFlag(void* handle, int32_t value)
{
    kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return KVDBRET_NOTINDEX;
    index->fileModeFlag = value;
    return KVDBRET_OK;
}

int32_t kvdbIndexSetCondition(void* handle, const char* text)
{
    kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return KVDBRET_NOTINDEX;
    char* copy = kvdbStrDup(text == nullptr ? "" : text);
    if (copy == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOMEMORY);
    kvdbFree(index->conditionText);
    index->conditionText = copy;
    index->conditionState = 1;
    return KVDBRET_OK;
}

namespace {

char* join_file_name(kvdbTable* table, const char* path, const char* name, int32_t* code)
{
    std::string file = name != nullptr ? name : (table->physicalName != nullptr ? table->physicalName : "");
    file += table->indexExtension != nullptr ? table->indexExtension : ".idx";
    const char* directory = path != nullptr ? path : (table->path != nullptr ? table->path : "");
    return kvdbPathJoin(directory, file.c_str(), kvdbGetPathSeparator(table), code);
}

} // namespace

char* kvdbIndexDefaultFileName(kvdbTable* table, const char* path, const char* name)
{
    if (table == nullptr)
        return nullptr;
    int32_t code = KVDBRET_OK;
    return join_file_name(table, path, name, &code);
}

int32_t kvdbIndexSetFileName(void* handle, const char* path, const char* name)
{
    kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return KVDBRET_NOTINDEX;
    if (index->fileName != nullptr) {
        index->fileName = static_cast<char*>(kvdbFree(index->fileName));
        index->changeFlags |= KVDB_INDEX_FILENAME;
    }
    if (path == nullptr && name == nullptr)
        return KVDBRET_OK;
    if (index->table == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTABLE);
    int32_t code = KVDBRET_NOMEMORY;
    index->fileName = join_file_name(index->table, path, name, &code);
    if (index->fileName == nullptr)
        return kvdbFieldStored(handle, code == KVDBRET_OK ? KVDBRET_NOMEMORY : code);
    index->changeFlags |= KVDB_INDEX_FILENAME;
    return KVDBRET_OK;
}

int32_t kvdbIndexSetName(void* handle, const char* name)
{
    kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return KVDBRET_NOTINDEX;
    int32_t code = KVDBRET_OK;
    if (name == nullptr)
        code = KVDBRET_NULLARG;
    else if (name[0] == '\0')
        code = KVDBRET_BADARG;
    else if (index->table == nullptr)
        code = KVDBRET_NOTABLE;
    else if ((code = kvdbIndexNameFree(index->table, name, index)) == KVDBRET_OK)
        code = kvdbIndexDictionaryCheck(index->table, name);
    char* copy = nullptr;
    if (code == KVDBRET_OK && (copy = kvdbStrDup(name)) == nullptr)
        code = KVDBRET_NOMEMORY;
    if (code != KVDBRET_OK)
        return kvdbFieldStored(handle, code);
    kvdbFree(index->name);
    index->name = copy;
    index->changeFlags |= KVDB_INDEX_NAME;
    return KVDBRET_OK;
}
