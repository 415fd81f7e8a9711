// The dictionary object and its files: allocation, the file names, create,
// open (with the UID repair), reopen, close and deletion. The table and
// record of a dictionary live on the session but are kept off its handle
// list, so that the session's logout and free leave them to the dictionary.
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "platform/seam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/eng.h"
#include "tableapi/fileobject.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableopen.h"

namespace {

constexpr int32_t kNotHost = 920;
constexpr int32_t kNoRecord = 101;
constexpr int32_t kFileNameSize = 512;
constexpr uint32_t kDirectoryForm = 0x80000;
constexpr uint32_t kExclusiveOpen = 3;    // exclusive and 0x2
constexpr uint16_t kSerialItem = 1;

// The table create mode's bits for the dictionary file mode; false for a
// mode without one.
bool file_mode_bits(uint32_t fileMode, uint32_t* bits)
{
    switch (fileMode) {
    case 0: *bits = 0; return true;
    case 1: *bits = 0x1; return true;
    case 3: *bits = 0x2; return true;
    default: return false;
    }
}

int32_t keep_base(kvdbDictionary* d, const char* base)
{
    if (d->baseName == base)
        return KVDBRET_OK;
    char* copy = kvdbStrDup(base);
    if (copy == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(d->baseName);
    d->baseName = copy;
    return KVDBRET_OK;
}

// Closes what an open or create left open: the table, then its host.
void close_parts(kvdbDictionary* d)
{
    if (d->table->isOpen != 0)
        kvdbCloseTable(d->table);
    if (kvdbFileObjectIsOpen(d->host) != 0)
        kvdbFileObjectClose(d->host);
}

// The invariant: the data file's serial + 998 above the highest UID. 0, or
// 4129 with the table and host closed when it cannot be restored.
int32_t restore_uid_invariant(kvdbDictionary* d)
{
    uint64_t serial = 0;
    int32_t code = kvdbTableGetSerial(d->table, &serial);
    if (code == KVDBRET_OK)
        code = kvdbRecordSetIndex(d->record, kvdbDictIndexUid);
    if (code == KVDBRET_OK) {
        code = kvdbRecordLast(d->record);
        if (code == kNoRecord)
            return KVDBRET_OK;
    }
    uint32_t highest = 0;
    if (code == KVDBRET_OK)
        code = kvdbDictionaryGetNumber(d, kvdbDictFieldUid, &highest);
    if (code == KVDBRET_OK && serial + kvdbDictUidBase <= highest)
        code = kvdbEngSetFileInfo(d->table->dataFile, kSerialItem, highest - (kvdbDictUidBase - 1));
    if (code == KVDBRET_OK)
        return KVDBRET_OK;
    close_parts(d);
    d->isOpen = 0;
    return KVDBRET_DICTUIDFIX;
}

// Opens host and table as an open does, without the UID check.
int32_t open_files(kvdbDictionary* d, uint32_t openMode, uint32_t superfile, const char* file)
{
    bool fallback = false;
    int32_t code = KVDBRET_OK;
    if (superfile != 0) {
        code = kvdbFileObjectOpen(d->host, openMode == 1 ? 1 : 0);
        if (code == kNotHost)
            fallback = true;
        else if (code != KVDBRET_OK)
            return code;
        else if ((code = kvdbSetTableHostFile(d->table, d->host)) != KVDBRET_OK) {
            kvdbFileObjectClose(d->host);
            return code;
        }
    }
    if (superfile == 0 || fallback)
        code = kvdbSetTablePath(d->table, file);
    if (code == KVDBRET_OK)
        code = kvdbOpenTable(d->table, kvdbDictionaryName, openMode == 1 ? kExclusiveOpen : 0);
    // the record's slots name the fields of the last open: lay it out again
    d->record->layoutStamp = UINT32_MAX;
    if (code != KVDBRET_OK) {
        close_parts(d);
        return fallback ? kNotHost : code;
    }
    return KVDBRET_OK;
}

// The directory form's directory, once its files are gone.
int32_t remove_directory(kvdbDictionary* d, const char* file)
{
    char path[kvdbFullPathSize];
    int32_t code = kvdbFullPath(d->session, file, path);
    if (code != KVDBRET_OK)
        return code;
    const uint32_t error = plat().dirs.remove_dir(path);
    return error == 0 || error == 2 ? KVDBRET_OK : int32_t(error);
}

} // namespace

kvdbDictionary* kvdbDictionaryAlloc(void* handle, uint32_t kind)
{
    kvdbSession* session = kvdbSessionBlock(handle);
    if (session == nullptr)
        return nullptr;
    // the table's allocation reaches the session and would make its
    // instance current: an allocation leaves the current instance alone
    EngineInstanceState* current = kvGetCurrentInstance();
    auto* d = static_cast<kvdbDictionary*>(kvdbAllocZero(1, sizeof(kvdbDictionary)));
    if (d != nullptr) {
        d->session = session;
        d->kind = kind;
        d->host = kvdbFileObjectCreate(session);
    }
    if (d != nullptr && d->host != nullptr) {
        d->host->kind = kind == kvdbDictSession ? 1 : 2;
        d->host->transactionMode = session->dictFileMode;
        d->table = kvdbTableAlloc(session);
    }
    if (d != nullptr && d->table != nullptr) {
        kvdbHandleUnregister(d->table);
        d->record = kvdbRecordAlloc(d->table);
    }
    if (d == nullptr || d->record == nullptr) {
        kvdbDictionaryFree(d);
        session->lastError = KVDBRET_NOMEMORY;
        d = nullptr;
    }
    kvSetCurrentInstance(current);
    return d;
}

void kvdbDictionaryFree(kvdbDictionary* dictionary)
{
    if (dictionary == nullptr)
        return;
    // a session whose instance is gone cannot be made current: the table and
    // record are then freed without reaching it
    if (dictionary->record != nullptr && kvdbGetRecord(dictionary->record) == nullptr) {
        dictionary->record->session = nullptr;
        dictionary->table->session = nullptr;
    }
    if (dictionary->record != nullptr)
        kvdbRecordFree(dictionary->record);
    if (dictionary->table != nullptr)
        kvdbTableFree(dictionary->table);
    kvdbFileObjectFree(dictionary->host);
    kvdbFree(dictionary->baseName);
    kvdbFree(dictionary);
}

int32_t kvdbDictionaryFileNames(kvdbDictionary* dictionary, const char* baseName, char* fileName,
                                char* tableName)
{
    if (dictionary == nullptr || baseName == nullptr || fileName == nullptr || tableName == nullptr)
        return KVDBRET_NULLARG;
    const char* extension = dictionary->kind == kvdbDictSession ? ".fsd" : ".fdd";
    const int written = std::snprintf(fileName, kFileNameSize, "%s%s", baseName, extension);
    if (written < 0 || written >= kFileNameSize)
        return KVDBRET_NAMELONG;
    std::strcpy(tableName, kvdbDictionaryName);
    return kvdbFileObjectSetName(dictionary->host, fileName) == KVDBRET_OK ? KVDBRET_OK
                                                                           : KVDBRET_NOMEMORY;
}

int32_t kvdbDictionaryCreate(kvdbDictionary* dictionary, const char* baseName, uint32_t superfile)
{
    if (dictionary == nullptr || baseName == nullptr)
        return KVDBRET_NULLVALUE;
    kvdbDictionary* d = dictionary;
    char file[kFileNameSize];
    char tableName[16];
    int32_t code = keep_base(d, baseName);
    if (code == KVDBRET_OK)
        code = kvdbDictionaryFileNames(d, d->baseName, file, tableName);
    uint32_t modeBits = 0;
    if (code == KVDBRET_OK && !file_mode_bits(d->host->transactionMode, &modeBits))
        code = KVDBRET_BADMODE;
    bool madeHost = false;
    if (code == KVDBRET_OK && superfile != 0) {
        code = kvdbFileObjectCreateFile(d->host);
        madeHost = code == KVDBRET_OK;
    }
    if (code == KVDBRET_OK && PtrArrayCount(d->table->fields) > 0)
        code = kvdbTableDropDefinition(d->table);
    if (code == KVDBRET_OK)
        code = kvdbDictionaryDefineTable(d->table, kvdbDictDefinition);
    if (code == KVDBRET_OK)
        code = superfile != 0 ? kvdbSetTableHostFile(d->table, d->host)
                              : kvdbSetTablePath(d->table, file);
    if (code == KVDBRET_OK)
        code = kvdbSetTablePermission(d->table, kvdbDictPermission);
    if (code == KVDBRET_OK)
        code = kvdbCreateTable(d->table, tableName,
                               kvdbDictCreateMode | modeBits | (superfile != 0 ? 0 : kDirectoryForm));
    close_parts(d);
    if (code != KVDBRET_OK && madeHost)
        kvdbFileObjectDelete(d->host);
    kvdbFileObjectClose(d->host);
    if (code != KVDBRET_OK && PtrArrayCount(d->table->fields) > 0)
        kvdbTableDropDefinition(d->table);
    return kvdbSessionFail(d->session, code);
}

int32_t kvdbDictionaryOpen(kvdbDictionary* dictionary, const char* baseName, uint32_t openMode,
                           uint32_t superfile)
{
    if (dictionary == nullptr || baseName == nullptr || dictionary->table == nullptr ||
        dictionary->record == nullptr)
        return KVDBRET_NULLVALUE;
    kvdbDictionary* d = dictionary;
    if (d->isOpen != 0) {
        if (int32_t code = kvdbDictionaryClose(d); code != KVDBRET_OK)
            return code;
    }
    d->openMode = openMode;
    char file[kFileNameSize];
    char tableName[16];
    int32_t code = keep_base(d, baseName);
    if (code == KVDBRET_OK)
        code = kvdbDictionaryFileNames(d, d->baseName, file, tableName);
    if (code == KVDBRET_OK)
        code = open_files(d, openMode, superfile, file);
    if (code == KVDBRET_OK) {
        d->isOpen = 1;
        code = restore_uid_invariant(d);
    }
    return kvdbSessionFail(d->session, code);
}

int32_t kvdbDictionaryReopen(kvdbDictionary* dictionary, uint32_t openMode)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    if (dictionary->isOpen == 0)
        return kvdbSessionFail(dictionary->session, KVDBRET_NOTACTIVE);
    if (dictionary->openMode == openMode)
        return KVDBRET_OK;
    if (int32_t code = kvdbDictionaryClose(dictionary); code != KVDBRET_OK)
        return code;
    return kvdbDictionaryOpen(dictionary, dictionary->baseName, openMode, 1);
}

int32_t kvdbDictionaryClose(kvdbDictionary* dictionary)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    kvdbDictionary* d = dictionary;
    if (d->isOpen == 0)
        return KVDBRET_OK;
    const int32_t table = d->table->isOpen != 0 ? kvdbCloseTable(d->table) : KVDBRET_OK;
    const int32_t host = kvdbFileObjectClose(d->host);
    if (table == KVDBRET_OK && host == KVDBRET_OK) {
        d->isOpen = 0;
        d->accessActive[0] = d->accessActive[1] = 0;
        return KVDBRET_OK;
    }
    return kvdbSessionFail(d->session, table != KVDBRET_OK ? table : host);
}

int32_t kvdbDictionaryDeleteFiles(kvdbDictionary* dictionary)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    kvdbDictionary* d = dictionary;
    if (d->baseName == nullptr)
        return kvdbSessionFail(d->session, KVDBRET_NULLVALUE);
    int32_t code = kvdbDictionaryClose(d);
    char file[kFileNameSize];
    char tableName[16];
    if (code == KVDBRET_OK)
        code = kvdbDictionaryFileNames(d, d->baseName, file, tableName);
    if (code == KVDBRET_OK)
        code = open_files(d, 1, 1, file);
    if (code == kNotHost)
        code = open_files(d, 1, 0, file);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(d->session, code);
    const bool hosted = kvdbFileObjectIsOpen(d->host) != 0;
    code = kvdbEngDeleteFiles(d->table->dataFile);
    if (code != KVDBRET_OK) {
        close_parts(d);
        return kvdbSessionFail(d->session, code);
    }
    kvdbTableForget(d->table);
    code = hosted ? kvdbFileObjectDelete(d->host) : remove_directory(d, file);
    d->isOpen = 0;
    return kvdbSessionFail(d->session, code);
}

int32_t kvdbDictionarySetSuperfile(void* handle, uint32_t flag)
{
    if (kvdbDatabase* database = kvdbGetDatabase(handle); database != nullptr) {
        database->superfile = flag;
        return KVDBRET_OK;
    }
    kvdbSession* session = kvdbGetSession(handle);
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    session->superfile = flag;
    return KVDBRET_OK;
}
