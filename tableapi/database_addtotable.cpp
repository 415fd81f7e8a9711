// Entering a table in a database in one call, on an engine instance of its
// own: the calling order of the interface from session to table entry. An
// entry of the table's name that was there before is read first and put
// back, with its index entries and UIDs, when the new entry cannot be made,
// so that a failed call leaves the database dictionary as it found it.
#include <string>
#include <strings.h>
#include <vector>

#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/dictionary.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"

namespace {

constexpr const char* kInstanceName = "kvdbAddTableToDatabase";
constexpr int32_t kNoSession = 82;
constexpr int32_t kFilesExist = 19;
constexpr uint32_t kReadAccess = 2;

// The table's entry and its index entries as they were before the call.
struct OldEntries {
    bool found = false;
    std::vector<kvdbDictEntry> entries;   // the table's first, then its indexes
};

// Reads the entry of the name and the index entries linked to it.
OldEntries read_old(kvdbDatabase* database, const char* name)
{
    OldEntries old;
    kvdbDictEntry entry = {};
    if (kvdbDictionaryFindTable(database, name, &entry) != KVDBRET_OK)
        return old;
    old.found = true;
    old.entries.push_back(entry);
    kvdbDictionary* dictionary = database->dictionary;
    if (kvdbDictionaryBeginAccess(dictionary, kReadAccess) != KVDBRET_OK)
        return old;
    for (int32_t code = kvdbDictionaryFirstOfType(dictionary, kvdbDictTypeIndex, kvdbDictEntered);
         code == KVDBRET_OK;
         code = kvdbDictionaryNextOfType(dictionary, kvdbDictTypeIndex, kvdbDictEntered)) {
        if (kvdbDictionaryReadEntry(dictionary, &entry) == KVDBRET_OK &&
            strcasecmp(entry.link, name) == 0)
            old.entries.push_back(entry);
    }
    kvdbDictionaryEndAccess(dictionary);
    return old;
}

// The new entry, or the old ones back when it cannot be made: the add's code.
int32_t replace_entry(kvdbDatabase* database, const char* table, const char* path)
{
    const OldEntries old = read_old(database, table);
    kvdbDatabaseDropTable(database, table);
    const int32_t code = kvdbDatabaseAddTableByName(database, table, path);
    if (code != KVDBRET_OK && old.found)
        for (const kvdbDictEntry& entry : old.entries)
            kvdbDatabasePutEntryBack(database->dictionary, entry);
    return code;
}

// The session's part once it exists: dictionary, logon, database, entry.
int32_t add_with(kvdbSession* session, kvdbDatabase** database, const char* name,
                 const char* databasePath, const char* table, const char* tablePath,
                 uint32_t create)
{
    int32_t code = kvdbSessionCreateDictionary(session, nullptr, nullptr, nullptr);
    if (code != KVDBRET_OK && code != kFilesExist)
        return code;
    if ((code = kvdbSessionLogon(session, nullptr, nullptr, nullptr)) != KVDBRET_OK)
        return code;
    *database = kvdbDatabaseAlloc(session);
    if (*database == nullptr)
        return KVDBRET_NOMEMORY;
    if (create != 0) {
        code = kvdbDatabaseCreate(*database, name, databasePath);
        if (code != KVDBRET_OK && code != kFilesExist && code != KVDBRET_DBEXISTS)
            return code;
    }
    if ((code = kvdbDatabaseConnect(*database, name)) != KVDBRET_OK)
        return code;
    return replace_entry(*database, table, tablePath);
}

} // namespace

int32_t kvdbDatabasePutEntryBack(kvdbDictionary* dictionary, const kvdbDictEntry& entry)
{
    constexpr uint32_t kWriteAccess = 4;
    int32_t code = kvdbDictionaryBeginAccess(dictionary, kWriteAccess);
    if (code == KVDBRET_OK)
        code = kvdbDictionaryClearRecord(dictionary);
    if (code == KVDBRET_OK)
        code = kvdbDictionaryWriteEntry(dictionary, &entry);
    if (code == KVDBRET_OK)
        code = kvdbDictionaryWriteRecord(dictionary);
    const int32_t ended = kvdbDictionaryEndAccess(dictionary);
    return code != KVDBRET_OK ? code : ended;
}

int32_t kvdbAddTableToDatabase(const char* database, const char* databasePath, const char* table,
                               const char* tablePath, void* unused1, void* unused2,
                               uint32_t create)
{
    (void)unused1, (void)unused2;
    // the caller's instance is made current again at the end
    const char* current = kvdbEngCurrentInstanceName();
    const std::string callers = current != nullptr ? current : "";
    int32_t code = kvdbEngRegisterInstance(kInstanceName);
    if (code != KVDBRET_OK)
        return code;
    kvdbSession* session = kvdbSessionNew(0);
    kvdbDatabase* handle = nullptr;
    code = session != nullptr
               ? add_with(session, &handle, database, databasePath, table, tablePath, create)
               : kNoSession;
    if (session != nullptr) {
        if (kvdbSessionIsLoggedOn(session) != 0)
            kvdbSessionLogout(session);
        kvdbDatabaseFree(handle);
        kvdbSessionFree(session);
    }
    kvdbEngSwitchInstance(kInstanceName);
    kvdbEngUnregisterInstance(kInstanceName);
    if (!callers.empty())
        kvdbEngSwitchInstance(callers.c_str());
    return code;
}
