// Databases in the session dictionary: create, add, delete and drop, and
// the walks and finds that copy entries out. Every operation looks names
// up cut at their first "." on a copy. Each one changes the session
// dictionary and the files together or not at all: the files a create
// made are deleted again when the entry cannot be written, and a delete
// opens the dictionary exclusively before it removes the entry, putting
// the entry back when the files cannot be deleted.
#include <cstring>
#include <string>

#include "platform/seam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/dictionary.h"
#include "tableapi/fileobject.h"
#include "tableapi/names.h"
#include "tableapi/session.h"

namespace {

constexpr int32_t kPathSize = 255;   // longest path, plus its terminator
constexpr uint32_t kNotThere = 2;    // the platform's answer for a missing file
constexpr const char* kDictionaryExtension = ".fdd";

// A transaction begun by the operation when none is active.
struct OwnTransaction {
    kvdbSession* session;
    bool began;

    explicit OwnTransaction(kvdbSession* s) : session(s), began(kvdbIsTransActive(s) == 0)
    {
        if (began && kvdbTransBegin(s) != KVDBRET_OK)
            began = false;
    }
    // Commits after success, aborts after a failure: the first failure.
    int32_t end(int32_t code)
    {
        if (!began)
            return code;
        began = false;
        const int32_t ended = code != KVDBRET_OK ? kvdbTransAbort(session) : kvdbTransCommit(session);
        return code != KVDBRET_OK ? code : ended;
    }
    ~OwnTransaction()
    {
        if (began)
            kvdbTransAbort(session);
    }
};

// The caller's path copied with one trailing separator cut: 0; 4043 when
// it has 255 characters or more.
int32_t cut_path(const char* path, char separator, char* buffer)
{
    const size_t length = path != nullptr ? std::strlen(path) : 0;
    if (length >= size_t(kPathSize))
        return KVDBRET_NAMELONG;
    std::memcpy(buffer, path != nullptr ? path : "", length + 1);
    if (length > 0 && buffer[length - 1] == separator)
        buffer[length - 1] = '\0';
    return KVDBRET_OK;
}

// The session of a logged-on handle, or null with *code 4003 or 4012
// (stored).
kvdbSession* logged_on(void* handle, int32_t* code)
{
    kvdbSession* session = handle != nullptr ? kvdbGetSession(handle) : nullptr;
    if (session == nullptr) {
        *code = KVDBRET_NOSESSION;
        return nullptr;
    }
    if (session->loggedOn == 0) {
        *code = kvdbSessionFail(session, KVDBRET_NOTACTIVE);
        return nullptr;
    }
    return session;
}

// The superfile flag that creates a database: the handle's database's,
// else the session's.
uint32_t superfile_of(void* handle, kvdbSession* session)
{
    kvdbDatabase* database = kvdbGetDatabase(handle);
    return database != nullptr ? database->superfile : session->superfile;
}

// A database-kind dictionary object for a create, add or delete, freed
// (closed first) at the end of the scope.
struct WorkDictionary {
    kvdbDictionary* dictionary;
    explicit WorkDictionary(kvdbSession* s) : dictionary(kvdbDictionaryAlloc(s, kvdbDictDatabase)) {}
    ~WorkDictionary()
    {
        if (dictionary != nullptr) {
            kvdbDictionaryClose(dictionary);
            kvdbDictionaryFree(dictionary);
        }
    }
};

// Enters the database in a transaction of its own when none is active.
int32_t enter(kvdbSession* session, const char* name, const char* path, uint32_t superfile)
{
    OwnTransaction transaction(session);
    return transaction.end(kvdbDictionaryAddDatabase(session, name, path, superfile));
}

// Removes a file or an empty directory by its full name: true when it is
// gone (also when it was not there).
bool remove_path(const std::string& path, bool directory)
{
    const uint32_t error =
        directory ? plat().dirs.remove_dir(path.c_str()) : plat().file.remove(path.c_str());
    return error == 0 || error == kNotThere;
}

// After a failed delete of a database's dictionary files: 0 when none of
// them is left now, what the delete left removed by name; else the
// delete's code, the files as they were when the dictionary still opens.
int32_t finish_delete(kvdbSession* session, const char* base, int32_t code)
{
    {
        WorkDictionary check(session);
        if (check.dictionary == nullptr ||
            kvdbDictionaryOpen(check.dictionary, base, 1, 1) == KVDBRET_OK)
            return code;   // nothing of it went
    }
    char full[kvdbFullPathSize];
    const std::string file = std::string(base) + kDictionaryExtension;
    if (kvdbFullPath(session, file.c_str(), full) != KVDBRET_OK)
        return code;
    OsPathInfo info = {};
    if (plat().dirs.path_info(full, &info) != 0)
        return KVDBRET_OK;
    bool gone = true;
    if (info.kind == OsPathKind::Directory) {
        for (const char* member : {"/kvdbdict.dat", "/kvdbdict.idx"})
            gone = remove_path(full + std::string(member), false) && gone;
        gone = gone && remove_path(full, true);
    } else {
        gone = remove_path(full, false);
    }
    return gone ? KVDBRET_OK : code;
}

// Copies a walk's or find's entry out, or passes its code on; stored.
int32_t copied_out(kvdbSession* session, int32_t code, const kvdbDictEntry& entry, char* name,
                   int32_t nameSize, char* path, int32_t pathSize)
{
    if (code == KVDBRET_OK)
        code = kvdbDatabaseCopyEntry(&entry, kvdbGetPathSeparator(session), name, nameSize, path,
                                     pathSize);
    return kvdbSessionFail(session, code);
}

// The session of a find whose buffers are given: 0 and *out; 4002 null
// handle; 4003; 4007 stored.
int32_t find_session(void* handle, bool given, kvdbSession** out)
{
    kvdbSession* session = handle != nullptr ? kvdbGetSession(handle) : nullptr;
    if (session == nullptr)
        return handle == nullptr ? KVDBRET_NULLHANDLE : KVDBRET_NOSESSION;
    if (!given)
        return kvdbSessionFail(session, KVDBRET_NULLARG);
    *out = session;
    return KVDBRET_OK;
}

template <typename Walk>
int32_t walk(void* handle, char* name, int32_t nameSize, char* path, int32_t pathSize, Walk step)
{
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    kvdbSession* session = kvdbGetSession(handle);
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    if (name == nullptr && path == nullptr)
        return kvdbSessionFail(session, KVDBRET_NULLARG);
    kvdbDictEntry entry = {};
    return copied_out(session, step(session, &entry), entry, name, nameSize, path, pathSize);
}

} // namespace

int32_t kvdbDatabaseCutName(const char* name, char* buffer)
{
    if (name == nullptr)
        return KVDBRET_NULLARG;
    const char* dot = std::strchr(name, '.');
    const size_t length = dot != nullptr ? size_t(dot - name) : std::strlen(name);
    if (length >= size_t(kvdbDatabaseNameSize))
        return KVDBRET_NAMELONG;
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
    return KVDBRET_OK;
}

int32_t kvdbDatabaseFindEntry(kvdbSession* session, const char* name, kvdbDictEntry* entry)
{
    char cut[kvdbDatabaseNameSize];
    int32_t code = kvdbDatabaseCutName(name, cut);
    return code != KVDBRET_OK ? code : kvdbDictionaryFindDatabase(session, cut, entry);
}

int32_t kvdbDatabaseCreate(void* handle, const char* name, const char* path)
{
    kvdbSession* session = handle != nullptr ? kvdbGetSession(handle) : nullptr;
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    if (name == nullptr)
        return kvdbSessionFail(session, KVDBRET_NULLARG);
    WorkDictionary work(session);
    if (work.dictionary == nullptr)
        return kvdbSessionFail(session, KVDBRET_NOMEMORY);
    char cut[kvdbDatabaseNameSize];
    char directory[kPathSize];
    const char separator = kvdbGetPathSeparator(session);
    int32_t code = kvdbDatabaseCutName(name, cut);
    if (code == KVDBRET_OK)
        code = cut_path(path, separator, directory);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(session, code);
    char* base = kvdbPathJoin(directory, cut, separator, &code);
    if (base == nullptr)
        return kvdbSessionFail(session, code != KVDBRET_OK ? code : KVDBRET_NOMEMORY);
    const uint32_t superfile = superfile_of(handle, session);
    OwnTransaction transaction(session);
    code = kvdbDictionaryCreate(work.dictionary, base, superfile);
    kvdbFree(base);
    if (code == KVDBRET_OK) {
        code = kvdbDictionaryAddDatabase(session, cut, directory, superfile);
        // the files made here go again: nothing is left of a failed create
        if (code != KVDBRET_OK)
            kvdbDictionaryDeleteFiles(work.dictionary);
    }
    return kvdbSessionFail(session, transaction.end(code));
}

int32_t kvdbDatabaseAdd(void* handle, const char* name, const char* path)
{
    int32_t code = KVDBRET_OK;
    kvdbSession* session = logged_on(handle, &code);
    if (session == nullptr)
        return code;
    if (name == nullptr)
        return kvdbSessionFail(session, KVDBRET_NULLARG);
    char cut[kvdbDatabaseNameSize];
    char directory[kPathSize];
    const char separator = kvdbGetPathSeparator(session);
    code = kvdbDatabaseCutName(name, cut);
    if (code == KVDBRET_OK)
        code = session->dictionary == nullptr ? KVDBRET_NODICT
                                              : kvdbDictionaryClearRecord(session->dictionary);
    if (code == KVDBRET_OK)
        code = cut_path(path, separator, directory);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(session, code);
    WorkDictionary work(session);
    if (work.dictionary == nullptr)
        return kvdbSessionFail(session, KVDBRET_NOMEMORY);
    char* base = kvdbPathJoin(directory, cut, separator, &code);
    if (base == nullptr)
        return kvdbSessionFail(session, code != KVDBRET_OK ? code : KVDBRET_NOMEMORY);
    uint32_t openMode = 0;
    code = kvdbOpenDictionaryOrExclusive(work.dictionary, base, &openMode, 1);
    kvdbFree(base);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(session, KVDBRET_DBFILEOPEN);
    const uint32_t superfile = kvdbFileObjectIsOpen(work.dictionary->host);
    kvdbDictionaryClose(work.dictionary);
    return kvdbSessionFail(session, enter(session, cut, directory, superfile));
}

int32_t kvdbDatabaseDelete(void* handle, const char* name)
{
    int32_t code = KVDBRET_OK;
    kvdbSession* session = logged_on(handle, &code);
    if (session == nullptr)
        return code;
    kvdbDictEntry entry = {};
    code = kvdbDatabaseFindEntry(session, name, &entry);
    if (code == KVDBRET_OK && kvdbSessionFindConnected(session, entry.name) != nullptr)
        code = KVDBRET_ACTIVE;
    if (code != KVDBRET_OK)
        return kvdbSessionFail(session, code);
    WorkDictionary work(session);
    if (work.dictionary == nullptr)
        return kvdbSessionFail(session, KVDBRET_NOMEMORY);
    // the files are held exclusively before anything changes
    char* joined = kvdbPathJoin(entry.path, entry.physicalName, kvdbGetPathSeparator(session), &code);
    if (joined == nullptr)
        return kvdbSessionFail(session, code != KVDBRET_OK ? code : KVDBRET_NOMEMORY);
    const std::string base = joined;
    kvdbFree(joined);
    code = kvdbDictionaryOpen(work.dictionary, base.c_str(), 1, 1);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(session, code);
    OwnTransaction transaction(session);
    code = kvdbDictionaryRemoveDatabase(session, entry.name);
    if (code == KVDBRET_OK) {
        code = kvdbDictionaryDeleteFiles(work.dictionary);
        // files that began to go are finished; files left whole keep the entry
        if (code != KVDBRET_OK)
            code = finish_delete(session, base.c_str(), code);
        if (code != KVDBRET_OK)
            kvdbDatabasePutEntriesBack(session->dictionary, {entry});
    }
    return kvdbSessionFail(session, transaction.end(code));
}

int32_t kvdbDatabaseDrop(void* handle, const char* name)
{
    int32_t code = KVDBRET_OK;
    kvdbSession* session = logged_on(handle, &code);
    if (session == nullptr)
        return code;
    char cut[kvdbDatabaseNameSize];
    code = kvdbDatabaseCutName(name, cut);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(session, code);
    OwnTransaction transaction(session);
    return kvdbSessionFail(session, transaction.end(kvdbDictionaryRemoveDatabase(session, cut)));
}

int32_t kvdbSessionFirstDatabase(void* handle, char* name, int32_t nameSize, char* path,
                                 int32_t pathSize)
{
    return walk(handle, name, nameSize, path, pathSize,
                [](kvdbSession* s, kvdbDictEntry* e) { return kvdbDictionaryFirstDatabase(s, e); });
}

int32_t kvdbSessionNextDatabase(void* handle, char* name, int32_t nameSize, char* path,
                                int32_t pathSize)
{
    return walk(handle, name, nameSize, path, pathSize,
                [](kvdbSession* s, kvdbDictEntry* e) { return kvdbDictionaryNextDatabase(s, e); });
}

int32_t kvdbSessionFindDatabase(void* handle, const char* name, char* path, int32_t pathSize)
{
    kvdbSession* session = nullptr;
    if (int32_t code = find_session(handle, name != nullptr && path != nullptr, &session); code != 0)
        return code;
    kvdbDictEntry entry = {};
    const int32_t code = kvdbDatabaseFindEntry(session, name, &entry);
    return copied_out(session, code, entry, nullptr, 0, path, pathSize);
}

int32_t kvdbSessionFindDatabaseByUid(void* handle, uint32_t uid, char* name, int32_t nameSize,
                                     char* path, int32_t pathSize)
{
    kvdbSession* session = nullptr;
    if (int32_t code = find_session(handle, name != nullptr && path != nullptr, &session); code != 0)
        return code;
    kvdbDictEntry entry = {};
    const int32_t code = kvdbDictionaryFindDatabaseByUid(session, uid, &entry);
    return copied_out(session, code, entry, name, nameSize, path, pathSize);
}

int32_t kvdbSessionGetDatabaseUid(void* handle, const char* name, uint32_t* uid)
{
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    kvdbSession* session = kvdbGetSession(handle);
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    kvdbDictEntry entry = {};
    const int32_t code = kvdbDatabaseFindEntry(session, name, &entry);
    if (code == KVDBRET_OK && uid != nullptr)
        *uid = entry.uid;
    return kvdbSessionFail(session, code);
}
