// Stand-ins for the dictionary's entry operations until they land: each
// answers 454 (not supported) with the code in uerr_cod.
#include "base/errors.h"
#include "tableapi/dictionary.h"

namespace {

int32_t not_yet()
{
    kvSetUserError(454);
    return 454;
}

} // namespace

int32_t kvdbDictionaryAddDatabase(void*, const char*, const char*, uint32_t) { return not_yet(); }
int32_t kvdbDictionaryRemoveDatabase(void*, const char*) { return not_yet(); }
int32_t kvdbDictionaryFirstDatabase(void*, kvdbDictEntry*) { return not_yet(); }
int32_t kvdbDictionaryNextDatabase(void*, kvdbDictEntry*) { return not_yet(); }
int32_t kvdbDictionaryFindDatabase(void*, const char*, kvdbDictEntry*) { return not_yet(); }
int32_t kvdbDictionaryFindDatabaseByUid(void*, uint32_t, kvdbDictEntry*) { return not_yet(); }
int32_t kvdbDictionaryAddTable(void*, const char*, const char*, const char*, const char*,
                               const char*, const char*) { return not_yet(); }
int32_t kvdbDictionaryRemoveTable(void*, const char*) { return not_yet(); }
int32_t kvdbDictionaryFirstTable(void*, kvdbDictEntry*) { return not_yet(); }
int32_t kvdbDictionaryNextTable(void*, kvdbDictEntry*) { return not_yet(); }
int32_t kvdbDictionaryTableCount(void*) { return -1; }
int32_t kvdbDictionaryTableUid(void*, const char*, uint32_t*) { return not_yet(); }
int32_t kvdbDictionaryAddVirtualTable(void*, const char*, const char*, uint32_t, uint32_t) { return not_yet(); }
int32_t kvdbDictionaryDeleteFiles(kvdbDictionary*) { return not_yet(); }
int32_t kvdbDictionaryClearRecord(kvdbDictionary*) { return not_yet(); }
int32_t kvdbDictionaryWriteRecord(kvdbDictionary*) { return not_yet(); }
int32_t kvdbDictionaryWriteEntry(kvdbDictionary*, const kvdbDictEntry*) { return not_yet(); }
int32_t kvdbDictionaryBeginAccess(kvdbDictionary*, uint32_t) { return not_yet(); }
int32_t kvdbDictionaryEndAccess(kvdbDictionary*) { return not_yet(); }
int32_t kvdbDictionaryFirstOfType(kvdbDictionary*, uint32_t, uint32_t) { return not_yet(); }
int32_t kvdbDictionaryNextOfType(kvdbDictionary*, uint32_t, uint32_t) { return not_yet(); }
int32_t kvdbDictionaryReadEntry(kvdbDictionary*, kvdbDictEntry*) { return not_yet(); }
