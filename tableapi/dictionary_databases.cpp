// The database entries of the session dictionary: TYPE 1, STATUS 0, NAME
// and PHY_NAME the database name, PATH its directory, SUPEXT ".fdd" when
// its dictionary is a superfile. Names are case-blind keys: "SALES" finds
// the entry of "Sales".
#include "tableapi/codes.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/session.h"

namespace {

constexpr const char* kSuperExtension = ".fdd";

} // namespace

int32_t kvdbDictionaryAddDatabase(void* handle, const char* name, const char* path, uint32_t superfile)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, false, name, name, &d); code != KVDBRET_OK)
        return code;
    if (int32_t code = kvdbDictNameFits(name); code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    return kvdbDictBracketed(d, kvdbDictWriteLock, [&] {
        int32_t code = kvdbDictionaryFind(d, kvdbDictTypeDatabase, kvdbDictEntered, name);
        if (code != kvdbDictNotFound)
            return code == KVDBRET_OK ? KVDBRET_DBEXISTS : code;
        kvdbDictEntry entry;
        code = kvdbDictNewEntry(d, kvdbDictTypeDatabase, kvdbDictEntered, name, name, &entry);
        kvdbDictCopy(entry.path, sizeof entry.path, path);
        if (superfile != 0)
            kvdbDictCopy(entry.superExtension, sizeof entry.superExtension, kSuperExtension);
        return code == KVDBRET_OK ? kvdbDictAddEntry(d, &entry) : code;
    });
}

int32_t kvdbDictionaryRemoveDatabase(void* handle, const char* name)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, false, name, name, &d); code != KVDBRET_OK)
        return code;
    return kvdbDictBracketed(d, kvdbDictWriteLock, [&] {
        return kvdbDictionaryDeleteEntry(d, kvdbDictTypeDatabase, kvdbDictEntered, name);
    });
}

int32_t kvdbDictionaryFirstDatabase(void* handle, kvdbDictEntry* entry)
{
    return kvdbDictWalk(handle, false, kvdbDictTypeDatabase, true, entry);
}

int32_t kvdbDictionaryNextDatabase(void* handle, kvdbDictEntry* entry)
{
    return kvdbDictWalk(handle, false, kvdbDictTypeDatabase, false, entry);
}

int32_t kvdbDictionaryFindDatabase(void* handle, const char* name, kvdbDictEntry* entry)
{
    return kvdbDictLookUp(handle, false, kvdbDictTypeDatabase, name, entry);
}

int32_t kvdbDictionaryFindDatabaseByUid(void* handle, uint32_t uid, kvdbDictEntry* entry)
{
    return kvdbDictLookUpUid(handle, false, uid, 0, KVDBRET_OK, entry);
}

int32_t kvdbDictionaryDatabaseCount(void* handle)
{
    kvdbDictionary* d = nullptr;
    if (kvdbDictResolve(handle, false, &d) != KVDBRET_OK)
        return -1;
    int32_t count = -1;
    const int32_t code = kvdbDictBracketed(d, kvdbDictReadLock, [&] {
        count = kvdbDictionaryCount(d, kvdbDictTypeDatabase, kvdbDictEntered);
        return count >= 0 ? KVDBRET_OK : int32_t(d->session->lastError);
    });
    return code == KVDBRET_OK ? count : -1;
}

int32_t kvdbDictionaryDatabaseUid(void* handle, const char* name, uint32_t* uid)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, false, name, uid, &d); code != KVDBRET_OK)
        return code;
    return kvdbDictBracketed(d, kvdbDictReadLock, [&] {
        kvdbDictEntry entry;
        int32_t code = kvdbDictFindEntry(d, kvdbDictTypeDatabase, kvdbDictEntered, name, &entry);
        if (code == KVDBRET_OK)
            *uid = entry.uid;
        return code;
    });
}
