// Connecting and disconnecting a database, and the session's list of
// connected databases. A database is in that list exactly while its
// connected flag is 1, and its dictionary is open exactly then: a failed
// connect leaves it disconnected with its dictionary closed, and a
// disconnect always ends with a fresh, closed dictionary object.
#include <cstring>

#include "base/ascii_case.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/dictionary.h"
#include "tableapi/eng.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/tableopen.h"

namespace {

constexpr int32_t kCallbackConnect = 23;
constexpr int32_t kCallbackDisconnect = 24;
constexpr uint32_t kTransactionBits = 0x30;

// The dictionary file mode of a data file's mode word: 0x10 gives 1, 0x30
// gives 3, anything else 0.
uint32_t file_mode_of(uint32_t word)
{
    switch (word & kTransactionBits) {
    case 0x10: return 1;
    case 0x30: return 3;
    default: return 0;
    }
}

int32_t call_callback(kvdbDatabase* database, int32_t kind)
{
    kvdbCallback function = database->callbacks.slot[kind];
    return function != nullptr ? function(database) : KVDBRET_OK;
}

// Steps 3 to 6 of a connect once the entry is found: 0 or the failing
// step's code, everything that step and the ones before made undone.
int32_t connect_entry(kvdbSession* session, kvdbDatabase* database, const kvdbDictEntry& entry)
{
    database->superfile = entry.superExtension[0] != '\0' ? 1 : 0;
    database->uid = entry.uid;
    if (kvdbSessionReplaceText(&database->name, entry.name) != KVDBRET_OK ||
        kvdbSessionReplaceText(&database->path, entry.path) != KVDBRET_OK)
        return KVDBRET_NOMEMORY;
    char* base = kvdbPathJoin(entry.path, entry.physicalName, kvdbGetPathSeparator(session));
    if (base == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t code = kvdbOpenDictionaryOrExclusive(database->dictionary, base, &database->dictOpenMode,
                                              database->superfile);
    kvdbFree(base);
    if (code != KVDBRET_OK)
        return code;
    uint32_t word = 0;
    const int16_t dataFile = database->dictionary->table != nullptr
                                 ? database->dictionary->table->dataFile
                                 : int16_t(-1);
    code = kvdbEngFileModeWord(dataFile, &word);
    if (code == KVDBRET_OK) {
        database->dictFileMode = file_mode_of(word);
        code = PtrArrayAppend(session->connected, database);
    }
    if (code != KVDBRET_OK)
        kvdbDictionaryClose(database->dictionary);
    return code;
}

// The session and database of the handle: 0; 4003; 4010 stored.
int32_t session_and_database(void* handle, kvdbSession** session, kvdbDatabase** database)
{
    *session = handle != nullptr ? kvdbGetSession(handle) : nullptr;
    if (*session == nullptr)
        return KVDBRET_NOSESSION;
    *database = kvdbGetDatabase(handle);
    return *database == nullptr ? kvdbSessionFail(*session, KVDBRET_NODATABASE) : KVDBRET_OK;
}

// The connected database at *position, or null at the end.
kvdbDatabase* connected_at(void* handle, uint32_t* position, bool first)
{
    kvdbSession* session = handle != nullptr ? kvdbGetSession(handle) : nullptr;
    if (session == nullptr) {
        kvdbSessionFail(handle, KVDBRET_NOSESSION);
        return nullptr;
    }
    if (position == nullptr) {
        kvdbSessionFail(session, KVDBRET_NULLARG);
        return nullptr;
    }
    return static_cast<kvdbDatabase*>(kvdbPositionedItem(session->connected, position, first));
}

} // namespace

void* kvdbPositionedItem(const PtrArray* list, uint32_t* position, bool first)
{
    if (first)
        *position = 0;
    else
        ++*position;
    if (*position >= static_cast<uint32_t>(PtrArrayCount(list)))
        return nullptr;
    return PtrArrayGet(list, static_cast<int32_t>(*position));
}

int32_t kvdbOpenDictionaryOrExclusive(kvdbDictionary* dictionary, const char* base,
                                      uint32_t* openMode, uint32_t superfile)
{
    int32_t first = kvdbDictionaryOpen(dictionary, base, *openMode, superfile);
    if (first != KVDBRET_OK && *openMode == 0 &&
        kvdbDictionaryOpen(dictionary, base, 1, superfile) == KVDBRET_OK) {
        *openMode = 1;
        first = KVDBRET_OK;
    }
    return first;
}

int32_t kvdbDatabaseConnect(void* handle, const char* name)
{
    kvdbSession* session = nullptr;
    kvdbDatabase* database = nullptr;
    if (int32_t code = session_and_database(handle, &session, &database); code != KVDBRET_OK)
        return code;
    if (database->connected != 0)
        return kvdbSessionFail(session, KVDBRET_ACTIVE);
    if (name == nullptr)
        return kvdbSessionFail(session, KVDBRET_NULLARG);
    kvdbDictEntry entry = {};
    int32_t code = kvdbDatabaseFindEntry(session, name, &entry);
    if (code == KVDBRET_OK)
        code = connect_entry(session, database, entry);
    if (code != KVDBRET_OK) {
        database->name = static_cast<char*>(kvdbFree(database->name));
        database->path = static_cast<char*>(kvdbFree(database->path));
        database->superfile = 1;
        return kvdbSessionFail(session, code);
    }
    database->connected = 1;
    return kvdbSessionFail(session, call_callback(database, kCallbackConnect));
}

int32_t kvdbDatabaseDisconnect(void* handle)
{
    kvdbSession* session = nullptr;
    kvdbDatabase* database = nullptr;
    if (int32_t code = session_and_database(handle, &session, &database); code != KVDBRET_OK)
        return code;
    if (database->connected == 0)
        return kvdbSessionFail(session, KVDBRET_NOTACTIVE);
    call_callback(database, kCallbackDisconnect);
    // a failed close leaves it connected, listed and with its dictionary open
    int32_t code = kvdbCloseAllTables(database);
    if (code == KVDBRET_OK)
        code = kvdbDictionaryClose(database->dictionary);
    if (code == KVDBRET_OK) {
        PtrArrayRemove(session->connected, database);
        code = kvdbDatabaseReset(database);
    }
    if (code != KVDBRET_OK) {
        database->lastError = static_cast<uint32_t>(code);
        return kvdbSessionFail(session, code);
    }
    return KVDBRET_OK;
}

int32_t kvdbDatabaseDisconnectAll(void* handle)
{
    kvdbSession* session = handle != nullptr ? kvdbGetSession(handle) : nullptr;
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    while (PtrArrayCount(session->connected) > 0) {
        void* database = PtrArrayGet(session->connected, 0);
        if (int32_t code = kvdbDatabaseDisconnect(database); code != KVDBRET_OK)
            return code;
    }
    return KVDBRET_OK;
}

kvdbDatabase* kvdbSessionFirstConnected(void* handle, uint32_t* position)
{
    return connected_at(handle, position, true);
}

kvdbDatabase* kvdbSessionNextConnected(void* handle, uint32_t* position)
{
    return connected_at(handle, position, false);
}

kvdbDatabase* kvdbSessionFindConnected(void* handle, const char* name)
{
    kvdbSession* session = handle != nullptr ? kvdbGetSession(handle) : nullptr;
    if (session == nullptr || name == nullptr)
        return nullptr;
    for (int32_t i = 0; i < PtrArrayCount(session->connected); ++i) {
        auto* database = static_cast<kvdbDatabase*>(PtrArrayGet(session->connected, i));
        if (database->name != nullptr && kvAsciiCaseCmp(database->name, name) == 0)
            return database;
    }
    return nullptr;
}

kvdbDatabase* kvdbSessionFindConnectedByUid(void* handle, uint32_t uid)
{
    kvdbSession* session = handle != nullptr ? kvdbGetSession(handle) : nullptr;
    if (session == nullptr) {
        kvdbSessionFail(handle, KVDBRET_NOSESSION);
        return nullptr;
    }
    for (int32_t i = 0; i < PtrArrayCount(session->connected); ++i) {
        auto* database = static_cast<kvdbDatabase*>(PtrArrayGet(session->connected, i));
        if (database->uid == uid)
            return database;
    }
    return nullptr;
}
