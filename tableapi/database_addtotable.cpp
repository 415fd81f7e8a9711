// Entering a table in a database in one call, on an engine instance of its
// own: the calling order of the interface from session to table entry. An
// entry of the table's name that was there before is read first and put
// back, with its index entries and UIDs, when the new entry cannot be made,
// so that a failed call leaves the database dictionary as it found it.
#include <string>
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

// The new entry, or the old ones back when it cannot be made: the add's code.
int32_t replace_entry(kvdbDatabase* database, const char* table, const char* path)
{
    std::vector<kvdbDictEntry> old;
    const bool found = kvdbDatabaseSaveTableEntries(database, table, &old) == KVDBRET_OK;
    kvdbDatabaseDropTable(database, table);
    const int32_t code = kvdbDatabaseAddTableByName(database, table, path);
    if (code != KVDBRET_OK && found)
        kvdbDatabasePutEntriesBack(database->dictionary, old);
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
