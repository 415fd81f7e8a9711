// Tables seen from a connected database: walks and finds over its
// dictionary's table entries, entering a table under the database's path
// mode, and dropping and deleting tables. A delete takes hold of the
// table's files before it touches the dictionary, so that a table whose
// files cannot be opened keeps its entry and its files.
#include <cstring>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/dictionary.h"
#include "tableapi/eng.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"
#include "tableapi/virtualtable.h"

namespace {

constexpr int32_t kDirectorySize = 256;    // longest directory, plus its terminator
constexpr int32_t kExtensionSize = 16;
constexpr int32_t kFileNotFound = 12;
constexpr int32_t kEndOfEntries = 101;
constexpr int32_t kDefinitionMissing = 408;
constexpr uint16_t kDeleteOpenMode = 0x4002;
constexpr int32_t kFreeNumbers = 127;
constexpr uint32_t kVirtualFlag = 0x10000;
constexpr uint32_t kTransactionBits = 0x30;
constexpr const char* kDefaultExtension = ".dat";

// The connected database the handle leads to: 0 and *out; 4010, 4012, or
// 4007 when an argument it needs is not given; stored.
int32_t connected_database(void* handle, kvdbDatabase** out, bool given = true)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    if (database == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NODATABASE);
    if (database->connected == 0)
        return kvdbSessionFail(database, KVDBRET_NOTACTIVE);
    if (!given)
        return kvdbSessionFail(database, KVDBRET_NULLARG);
    *out = database;
    return KVDBRET_OK;
}

template <typename Step>
int32_t walk(void* handle, char* name, int32_t nameSize, char* path, int32_t pathSize, Step step)
{
    kvdbDatabase* database = nullptr;
    if (int32_t code = connected_database(handle, &database, name != nullptr); code != KVDBRET_OK)
        return code;
    kvdbDictEntry entry = {};
    int32_t code = step(database, &entry);
    if (code == KVDBRET_OK)
        code = kvdbDatabaseCopyEntry(&entry, kvdbGetPathSeparator(database), name, nameSize, path,
                                     pathSize);
    return kvdbSessionFail(database, code);
}

// A text that fits size with its terminator: 0 or 4006.
int32_t fits(const char* text, int32_t size)
{
    return std::strlen(text) < size_t(size) ? KVDBRET_OK : KVDBRET_SMALLBUF;
}

// The names and directories kvdbDatabaseAddTable enters.
struct TableNames {
    char logical[kvdbDatabaseNameSize];
    char physical[kvdbDatabaseNameSize];
    char extension[kExtensionSize];
    char mirror[kvdbDatabaseNameSize];
    char directory[kDirectorySize];
    char mirrorDirectory[kDirectorySize];
};

// A name as given, or its base name, into buffer: 0 or 4006.
int32_t take_name(const char* name, bool reduce, char* buffer, char separator)
{
    if (reduce)
        return kvdbSplitBaseName(name, buffer, kvdbDatabaseNameSize, separator);
    if (int32_t code = fits(name, kvdbDatabaseNameSize); code != KVDBRET_OK)
        return code;
    std::strcpy(buffer, name);
    return KVDBRET_OK;
}

// Steps 2 to 4 of entering a table: directories, names by path mode,
// extension and mirror name.
int32_t table_names(const char* logical, const char* physical, const char* path, uint32_t mode,
                    char separator, TableNames* out)
{
    if (mode > kvdbPathModeLogical)
        return KVDBRET_BADMODE;
    char given[kDirectorySize * 2] = {};
    if (path == nullptr) {
        const int32_t code = kvdbSplitDirectory(physical, given, kDirectorySize, separator);
        if (code != KVDBRET_OK)
            return code;
    } else {
        if (int32_t code = fits(path, int32_t(sizeof given)); code != KVDBRET_OK)
            return code;
        std::strcpy(given, path);
    }
    char* bar = std::strrchr(given, '|');
    if (bar != nullptr)
        *bar = '\0';
    if (fits(given, kDirectorySize) != KVDBRET_OK ||
        (bar != nullptr && fits(bar + 1, kDirectorySize) != KVDBRET_OK))
        return KVDBRET_SMALLBUF;
    std::strcpy(out->directory, given);
    std::strcpy(out->mirrorDirectory, bar != nullptr ? bar + 1 : "");

    const bool reduceLogical = mode != kvdbPathModeAsGiven && mode != kvdbPathModeLogical;
    const bool reducePhysical = mode != kvdbPathModeAsGiven && mode != kvdbPathModePhysical;
    int32_t code = take_name(logical, reduceLogical, out->logical, separator);
    if (code == KVDBRET_OK)
        code = take_name(physical, reducePhysical, out->physical, separator);
    if (code != KVDBRET_OK)
        return code;
    out->extension[0] = '\0';
    if (mode == kvdbPathModeBase || mode == kvdbPathModeBaseKeep || mode == kvdbPathModeLogical)
        code = kvdbSplitExtension(physical, out->extension, kExtensionSize, separator);
    if (code != KVDBRET_OK)
        return code;
    if (out->extension[0] == '\0' && mode != kvdbPathModeBaseKeep && mode != kvdbPathModeLogical)
        std::strcpy(out->extension, kDefaultExtension);
    return kvdbSplitMirrorName(physical, out->mirror, kvdbDatabaseNameSize, separator);
}

// A transaction begun by the operation when none is active: the first
// failure of the work and of its end.
template <typename Work>
int32_t in_transaction(kvdbSession* session, Work work)
{
    const bool began = kvdbIsTransActive(session) == 0 && kvdbTransBegin(session) == KVDBRET_OK;
    int32_t code = work();
    if (began) {
        const int32_t ended = code != KVDBRET_OK ? kvdbTransAbort(session) : kvdbTransCommit(session);
        if (code == KVDBRET_OK)
            code = ended;
    }
    return code;
}

// The first checks of a drop or delete: 0 and *out; 4007 null name, 4010,
// 4011 a table of the name open in the database, 4012; stored.
int32_t table_leaving(void* handle, const char* name, kvdbDatabase** out)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    if (name == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    if (database == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NODATABASE);
    if (kvdbDatabaseGetTableByName(database, name) != nullptr)
        return kvdbSessionFail(database, KVDBRET_ACTIVE);
    if (database->connected == 0)
        return kvdbSessionFail(database, KVDBRET_NOTACTIVE);
    *out = database;
    return KVDBRET_OK;
}

// The entry removed with its index entries, or all of them kept; a
// missing one counts as success under the tolerate-missing flag.
int32_t remove_entry(kvdbDatabase* database, const char* name)
{
    // a removal that fails part of the way puts back what it took
    std::vector<kvdbDictEntry> saved;
    int32_t code = kvdbDatabaseSaveTableEntries(database, name, &saved);
    if (code == KVDBRET_OK) {
        code = kvdbDictionaryRemoveTable(database, name);
        if (code != KVDBRET_OK)
            kvdbDatabasePutEntriesBack(database->dictionary, saved);
    }
    return code == kEndOfEntries && database->tolerateMissing != 0 ? KVDBRET_OK : code;
}

// The name a plain table entry's data file opens under: PATH joined with
// PHY_NAME, followed by "|" and the mirror's directory and name when the
// entry has a mirror. Null with *code on failure.
char* file_name_of(kvdbDatabase* database, const kvdbDictEntry& entry, int32_t* code)
{
    const char separator = kvdbGetPathSeparator(database);
    char* data = kvdbPathJoin(entry.path, entry.physicalName, separator, code);
    if (data == nullptr || entry.mirrorName[0] == '\0')
        return data;
    char* mirror = kvdbPathJoin(entry.mirrorPath, entry.mirrorName, separator, code);
    const size_t length = mirror != nullptr ? std::strlen(data) + std::strlen(mirror) + 1 : 0;
    char* both = mirror != nullptr ? kvdbAllocString(int32_t(length)) : nullptr;
    if (both != nullptr) {
        std::strcpy(both, data);
        std::strcat(both, "|");
        std::strcat(both, mirror);
    } else if (*code == KVDBRET_OK) {
        *code = KVDBRET_NOMEMORY;
    }
    kvdbFree(data);
    kvdbFree(mirror);
    return both;
}

// The physical index files of an open data file, from its stored
// definition: index n has the number data file + 1 + n, and an index
// without a file name of its own lives in the previous one's file.
int32_t index_files_of(int16_t file, std::vector<int16_t>* out)
{
    IFIL* ifil = nullptr;
    const int32_t code = kvdbReadIfil(file, &ifil, nullptr);
    if (code != KVDBRET_OK)
        return code;
    for (int16_t i = 0; i < ifil->dnumidx; ++i)
        if (i == 0 || ifil->iidxarr[i].aidxnam != nullptr)
            out->push_back(int16_t(file + 1 + i));
    kvdbFree(ifil);
    return KVDBRET_OK;
}

// After a failed delete: the data file and its index files closed, as far
// as the delete left them open.
void close_left_open(int16_t file, const std::vector<int16_t>& indexFiles)
{
    if (kvdbEngCloseFiles(file) == KVDBRET_OK)
        return;
    for (int16_t index : indexFiles)
        kvdbEngCloseFile(index);
}

// Deletes a plain table: its files opened exclusively first (a missing file
// accepted under the tolerate-missing flag, the entry then removed alone),
// then the entry removed and the files deleted. A failure after the open
// closes the files again; a failed delete puts the entries back.
int32_t delete_plain(kvdbDatabase* database, kvdbSession* session, const kvdbDictEntry& entry,
                     const char* password)
{
    int32_t code = KVDBRET_OK;
    char* name = file_name_of(database, entry, &code);
    if (name == nullptr)
        return code != KVDBRET_OK ? code : KVDBRET_NOMEMORY;
    int16_t file = -1;
    code = kvdbOpenDataFile(database, name, kDeleteOpenMode, password, entry.dataExtension, &file,
                            kFreeNumbers);
    if (code == kFileNotFound && database->tolerateMissing != 0) {
        kvdbFree(name);
        return in_transaction(session, [&] { return remove_entry(database, entry.name); });
    }
    if (code != KVDBRET_OK) {
        kvdbFree(name);
        return code;
    }
    uint32_t word = 0;
    bool listed = false;
    std::vector<int16_t> indexFiles;
    code = kvdbEngFileModeWord(file, &word);
    if (code == KVDBRET_OK)
        code = index_files_of(file, &indexFiles);
    const uint32_t logged = word & kTransactionBits;
    if (code == KVDBRET_OK && (logged == 0x10 || logged == 0x30)) {
        code = kvdbSessionAddDeletedFile(session, uint16_t(file), name, 0);
        listed = code == KVDBRET_OK;
    }
    // what the removal takes goes back when the files cannot be deleted
    std::vector<kvdbDictEntry> saved;
    if (code == KVDBRET_OK)
        code = kvdbDatabaseSaveTableEntries(database, entry.name, &saved);
    if (code == KVDBRET_OK)
        code = in_transaction(session, [&] {
            int32_t done = remove_entry(database, entry.name);
            if (done != KVDBRET_OK)
                return done;
            if ((done = kvdbEngDeleteFiles(file)) == KVDBRET_OK)
                file = -1;
            else
                kvdbDatabasePutEntriesBack(database->dictionary, saved);
            return done;
        });
    if (code != KVDBRET_OK) {
        if (listed)
            kvdbSessionRemoveDeletedFile(session, uint16_t(file), name);
        if (file >= 0)
            close_left_open(file, indexFiles);
    }
    kvdbFree(name);
    return code;
}

// Deletes a virtual table: its definition taken from the table it links
// to (a missing definition accepted), then its entry; with the
// delete-linked flag the linked table goes too unless another virtual
// table still links to it.
int32_t delete_virtual(kvdbDatabase* database, kvdbSession* session, const kvdbDictEntry& entry,
                       const char* password)
{
    kvdbTable* linked = kvdbTableAlloc(database);
    if (linked == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t code = kvdbOpenTable(linked, entry.link, 0);
    if (code != KVDBRET_OK)
        code = kvdbOpenTable(linked, entry.link, 1);
    const bool skip = code == kFileNotFound && database->tolerateMissing != 0;
    if (code == KVDBRET_OK) {
        code = kvdbVirtualTableRemoveDef(linked, entry.counter);
        if (code == kDefinitionMissing)
            code = KVDBRET_OK;
        kvdbCloseTable(linked);
    }
    kvdbTableFree(linked);
    if (skip)
        code = KVDBRET_OK;
    if (code == KVDBRET_OK)
        code = in_transaction(session, [&] { return remove_entry(database, entry.name); });
    if (code == KVDBRET_OK && !skip && database->deleteLinked != 0) {
        code = kvdbDatabaseDeleteTable(database, entry.link, password);
        if (code == KVDBRET_TABLELINKED)
            code = KVDBRET_OK;
    }
    return code;
}

} // namespace

int32_t kvdbDatabaseFirstTable(void* handle, char* name, int32_t nameSize, char* path,
                               int32_t pathSize)
{
    return walk(handle, name, nameSize, path, pathSize, [](kvdbDatabase* d, kvdbDictEntry* e) {
        return kvdbDictionaryFirstTable(d, e);
    });
}

int32_t kvdbDatabaseNextTable(void* handle, char* name, int32_t nameSize, char* path,
                              int32_t pathSize)
{
    return walk(handle, name, nameSize, path, pathSize, [](kvdbDatabase* d, kvdbDictEntry* e) {
        return kvdbDictionaryNextTable(d, e);
    });
}

int32_t kvdbDatabaseFindTable(void* handle, const char* name, char* path, int32_t size)
{
    if (path != nullptr)
        return kvdbTableGetDictionaryPath(handle, name, path, size);
    kvdbDatabase* database = nullptr;
    if (int32_t code = connected_database(handle, &database, name != nullptr); code != KVDBRET_OK)
        return code;
    kvdbDictEntry entry = {};
    return kvdbSessionFail(database, kvdbDictionaryFindTable(database, name, &entry));
}

int32_t kvdbDatabaseFindTableByUid(void* handle, uint32_t uid, char* name, int32_t nameSize,
                                   char* path, int32_t pathSize)
{
    return walk(handle, name, nameSize, path, pathSize, [uid](kvdbDatabase* d, kvdbDictEntry* e) {
        return kvdbDictionaryFindTableByUid(d, uid, e);
    });
}

int32_t kvdbDatabaseTableCount(void* handle)
{
    kvdbDatabase* database = nullptr;
    if (connected_database(handle, &database) != KVDBRET_OK)
        return -1;
    return kvdbDictionaryTableCount(database);
}

int32_t kvdbDatabaseGetTableUid(void* handle, const char* name, uint32_t* uid)
{
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    kvdbDatabase* database = nullptr;
    if (int32_t code = connected_database(handle, &database, name != nullptr); code != KVDBRET_OK)
        return code;
    return kvdbSessionFail(database, kvdbDictionaryTableUid(database, name, uid));
}

int32_t kvdbDatabaseAddTable(void* handle, const char* logical, const char* physical,
                             const char* path)
{
    kvdbDatabase* database = handle != nullptr ? kvdbGetDatabase(handle) : nullptr;
    if (database == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NODATABASE);
    if (logical == nullptr || physical == nullptr)
        return kvdbSessionFail(database, KVDBRET_NULLARG);
    if (database->connected == 0)
        return kvdbSessionFail(database, KVDBRET_NOTACTIVE);
    TableNames names = {};
    int32_t code = table_names(logical, physical, path, database->dictPathMode,
                               kvdbGetPathSeparator(database), &names);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(database, code);
    const bool mirrored = names.mirror[0] != '\0';
    code = in_transaction(database->session, [&] {
        return kvdbDictionaryAddTable(database, names.logical, names.physical, names.directory,
                                      names.extension, mirrored ? names.mirror : nullptr,
                                      names.mirrorDirectory[0] != '\0' ? names.mirrorDirectory
                                                                       : nullptr);
    });
    return kvdbSessionFail(database, code);
}

int32_t kvdbDatabaseAddTableByName(void* handle, const char* name, const char* path)
{
    return kvdbDatabaseAddTable(handle, name, name, path);
}

int32_t kvdbDatabaseAddVirtualTable(kvdbDatabase* database, const char* name, const char* linked,
                                    uint32_t number)
{
    if (database == nullptr || kvdbHandleKindWord(database) != KVDB_KIND_DATABASE)
        return KVDBRET_NODATABASE;
    if (name == nullptr || linked == nullptr)
        return kvdbSessionFail(database, KVDBRET_NULLARG);
    if (database->connected == 0)
        return kvdbSessionFail(database, KVDBRET_NOTACTIVE);
    const int32_t code = kvdbDictionaryAddVirtualTable(database, linked, name, number, kVirtualFlag);
    return kvdbSessionFail(database, code);
}

int32_t kvdbDatabaseDropTable(void* handle, const char* name)
{
    kvdbDatabase* database = nullptr;
    if (int32_t code = table_leaving(handle, name, &database); code != KVDBRET_OK)
        return code;
    return kvdbSessionFail(database, in_transaction(database->session, [&] {
                               return remove_entry(database, name);
                           }));
}

int32_t kvdbDatabaseDeleteTable(void* handle, const char* name, const char* password)
{
    kvdbDatabase* database = nullptr;
    if (int32_t code = table_leaving(handle, name, &database); code != KVDBRET_OK)
        return code;
    kvdbDictEntry entry = {};
    int32_t code = kvdbDictionaryFindTable(database, name, &entry);
    if (code == kEndOfEntries)
        return database->tolerateMissing != 0 ? KVDBRET_OK
                                              : kvdbSessionFail(database, KVDBRET_NOTFOUND);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(database, code);
    kvdbSession* session = database->session;
    code = entry.type == kvdbDictTypeVirtual ? delete_virtual(database, session, entry, password)
                                             : delete_plain(database, session, entry, password);
    return kvdbSessionFail(database, code);
}
