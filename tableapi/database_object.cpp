// The database block: allocation, free, the reset a disconnect ends with,
// the stored values and the open-table list. A database always has a
// dictionary object; it is closed and replaced by a fresh one whenever the
// database stops being connected, and freed with the block.
#include <cstring>
#include <initializer_list>

#include "base/ascii_case.h"
#include "base/errors.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/dictionary.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableopen.h"

namespace {

constexpr uint32_t kDefaultDictFileMode = 3;

void free_text(char** slot)
{
    *slot = static_cast<char*>(kvdbFree(*slot));
}

// The database the handle leads to, or null with 4010 stored.
kvdbDatabase* database_or_fail(void* handle)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    if (database == nullptr && handle != nullptr)
        kvdbSessionFail(handle, KVDBRET_NODATABASE);
    return database;
}

// Stores a value on the handle's database: 0, or 4010 stored.
template <typename Store>
int32_t store(void* handle, Store put)
{
    kvdbDatabase* database = database_or_fail(handle);
    if (database == nullptr)
        return KVDBRET_NODATABASE;
    return kvdbSessionFail(database, put(database));
}

// Frees a dictionary object whose session may be gone: the links into the
// freed session are cleared first.
void free_dictionary(kvdbDictionary* dictionary, bool sessionGone)
{
    if (dictionary == nullptr)
        return;
    if (sessionGone) {
        dictionary->session = nullptr;
        if (dictionary->table != nullptr)
            dictionary->table->session = nullptr;
        if (dictionary->record != nullptr)
            dictionary->record->session = nullptr;
    } else {
        kvdbDictionaryClose(dictionary);
    }
    kvdbDictionaryFree(dictionary);
}

// A table whose name (any case) or UID is the one asked for.
template <typename Match>
kvdbTable* find_open(kvdbDatabase* database, Match match)
{
    for (int32_t i = 0; i < PtrArrayCount(database->openTables); ++i) {
        auto* table = static_cast<kvdbTable*>(PtrArrayGet(database->openTables, i));
        if (match(table))
            return table;
    }
    return nullptr;
}

} // namespace

kvdbDatabase* kvdbDatabaseAlloc(void* handle)
{
    kvdbSession* session = handle != nullptr ? kvdbGetSession(handle) : nullptr;
    if (session == nullptr)
        return nullptr;
    auto* database = static_cast<kvdbDatabase*>(kvdbAllocZero(1, sizeof(kvdbDatabase)));
    if (database == nullptr) {
        kvdbSessionFail(session, KVDBRET_NOMEMORY);
        return nullptr;
    }
    database->kind = KVDB_KIND_DATABASE;
    database->session = session;
    database->dictFileMode = kDefaultDictFileMode;
    database->superfile = 1;
    database->openTables = PtrArrayCreate();
    database->tables = PtrArrayCreate();
    database->dictionary = kvdbDictionaryAlloc(session, kvdbDictDatabase);
    int32_t code = database->openTables == nullptr || database->tables == nullptr ||
                           database->dictionary == nullptr
                       ? KVDBRET_NOMEMORY
                       : kvdbHandleRegister(database);
    if (code == KVDBRET_OK)
        code = kvdbCallbackInherit(database, session);
    if (code != KVDBRET_OK) {
        kvdbHandleUnregister(database);
        free_dictionary(database->dictionary, false);
        PtrArrayFree(database->openTables);
        PtrArrayFree(database->tables);
        kvdbFree(database);
        kvdbSessionFail(session, KVDBRET_NOMEMORY);
        return nullptr;
    }
    database->callbacks.userPointer = nullptr;
    return database;
}

void kvdbDatabaseFree(void* handle)
{
    if (handle == nullptr || kvdbHandleKindWord(handle) != KVDB_KIND_DATABASE)
        return;
    auto* database = static_cast<kvdbDatabase*>(handle);
    const bool sessionGone = database->session == nullptr;
    if (!sessionGone && database->connected != 0 && kvdbGetSession(database) != nullptr)
        kvdbHandleCloseAll(database);   // its tables, then the disconnect
    // whatever the disconnect answered, the block leaves every list
    if (!sessionGone) {
        PtrArrayRemove(database->session->connected, database);
        kvdbHandleUnregister(database);
    }
    kvdbHandleDetachChildren(database, KVDB_KIND_DATABASE);
    free_dictionary(database->dictionary, sessionGone);
    for (char** text : {&database->name, &database->path, &database->callerText})
        free_text(text);
    PtrArrayFree(database->openTables);
    PtrArrayFree(database->tables);
    kvdbFree(database);
}

int32_t kvdbDatabaseReset(kvdbDatabase* database)
{
    if (database == nullptr)
        return KVDBRET_NULLARG;
    database->connected = 0;
    database->superfile = 1;
    free_text(&database->name);
    free_text(&database->path);
    PtrArrayClear(database->openTables);
    kvdbDictionary* fresh = kvdbDictionaryAlloc(database, kvdbDictDatabase);
    if (fresh == nullptr)
        return KVDBRET_NOMEMORY;
    free_dictionary(database->dictionary, database->session == nullptr);
    database->dictionary = fresh;
    return KVDBRET_OK;
}

uint32_t kvdbDatabaseIsConnected(void* handle)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    return database != nullptr ? database->connected : 0;
}

const char* kvdbDatabaseName(const kvdbDatabase* database)
{
    return database != nullptr ? database->name : nullptr;
}

const char* kvdbDatabasePath(const kvdbDatabase* database)
{
    return database != nullptr ? database->path : nullptr;
}

const char* kvdbDatabaseGetName(void* handle)
{
    return kvdbDatabaseName(handle != nullptr ? kvdbGetDatabase(handle) : nullptr);
}

const char* kvdbDatabaseGetPath(void* handle)
{
    return kvdbDatabasePath(handle != nullptr ? kvdbGetDatabase(handle) : nullptr);
}

int32_t kvdbDatabaseGetUid(void* handle, uint32_t* out)
{
    kvdbDatabase* database = database_or_fail(handle);
    if (database == nullptr)
        return KVDBRET_NODATABASE;
    if (out == nullptr)
        return kvdbSessionFail(database, KVDBRET_NULLARG);
    *out = database->uid;
    return KVDBRET_OK;
}

uint32_t kvdbDatabaseHasUid(void* handle, uint32_t uid)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    return database != nullptr && database->uid == uid ? 1 : 0;
}

int32_t kvdbDatabaseSetValue(void* handle, uint64_t value)
{
    return store(handle, [&](kvdbDatabase* d) { return d->callerValue = value, KVDBRET_OK; });
}

uint64_t kvdbDatabaseGetValue(void* handle)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    return database != nullptr ? database->callerValue : 0;
}

int32_t kvdbDatabaseSetText(void* handle, const char* text)
{
    return store(handle,
                 [&](kvdbDatabase* d) { return kvdbSessionReplaceText(&d->callerText, text); });
}

const char* kvdbDatabaseGetText(void* handle)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    return database != nullptr ? database->callerText : nullptr;
}

int32_t kvdbDatabaseSetDictOpenMode(void* handle, uint32_t mode)
{
    return store(handle, [&](kvdbDatabase* d) { return d->dictOpenMode = mode, KVDBRET_OK; });
}

uint32_t kvdbDatabaseGetDictOpenMode(void* handle)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    return database != nullptr ? database->dictOpenMode : 0;
}

int32_t kvdbDatabaseGetDictFileMode(void* handle, uint32_t* out)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    if (database == nullptr || out == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    *out = database->dictFileMode;
    return KVDBRET_OK;
}

int32_t kvdbDatabaseSetTolerateMissing(void* handle, uint8_t flag)
{
    return store(handle, [&](kvdbDatabase* d) { return d->tolerateMissing = flag, KVDBRET_OK; });
}

int32_t kvdbDatabaseSetDeleteLinked(void* handle, uint8_t flag)
{
    return store(handle, [&](kvdbDatabase* d) { return d->deleteLinked = flag, KVDBRET_OK; });
}

int32_t kvdbDatabaseSetPathMode(void* handle, uint32_t mode)
{
    return store(handle, [&](kvdbDatabase* d) {
        if (mode > kvdbPathModeLogical)
            return KVDBRET_BADMODE;
        d->dictPathMode = mode;
        return KVDBRET_OK;
    });
}

int32_t kvdbDatabaseGetPathMode(void* handle)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    if (database == nullptr) {
        kvSetUserError(KVDBRET_NODATABASE);
        return -1;
    }
    return static_cast<int32_t>(database->dictPathMode);
}

// ---- the open-table list

int32_t kvdbDatabaseAddOpenTable(kvdbDatabase* database, kvdbTable* table)
{
    if (database == nullptr || table == nullptr)
        return KVDBRET_NULLARG;
    if (database->openTables == nullptr && (database->openTables = PtrArrayCreate()) == nullptr)
        return KVDBRET_NOMEMORY;
    if (PtrArrayIndexOf(database->openTables, table) >= 0)
        return KVDBRET_OK;
    return PtrArrayAppend(database->openTables, table);
}

int32_t kvdbDatabaseRemoveOpenTable(kvdbDatabase* database, kvdbTable* table)
{
    if (database == nullptr || table == nullptr)
        return KVDBRET_NULLARG;
    const int32_t at = PtrArrayIndexOf(database->openTables, table);
    return at >= 0 ? PtrArrayRemoveAt(database->openTables, at) : KVDBRET_OK;
}

// Open tables by position, as the session's connected databases.
kvdbTable* kvdbDatabaseFirstOpenTable(void* handle, uint32_t* position)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    if (database == nullptr || position == nullptr)
        return nullptr;
    return static_cast<kvdbTable*>(kvdbPositionedItem(database->openTables, position, true));
}

kvdbTable* kvdbDatabaseNextOpenTable(void* handle, uint32_t* position)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    if (database == nullptr || position == nullptr)
        return nullptr;
    return static_cast<kvdbTable*>(kvdbPositionedItem(database->openTables, position, false));
}

kvdbTable* kvdbDatabaseGetTableByName(void* handle, const char* name)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    if (database == nullptr || name == nullptr)
        return nullptr;
    return find_open(database, [&](const kvdbTable* table) {
        return table->name != nullptr && kvAsciiCaseCmp(table->name, name) == 0;
    });
}

kvdbTable* kvdbDatabaseGetTableByUid(void* handle, uint32_t uid)
{
    kvdbDatabase* database = database_or_fail(handle);
    if (database == nullptr)
        return nullptr;
    kvdbTable* table = find_open(database, [&](const kvdbTable* t) { return t->uid == uid; });
    if (table == nullptr)
        kvdbSessionFail(database, KVDBRET_NOTFOUND);
    return table;
}
