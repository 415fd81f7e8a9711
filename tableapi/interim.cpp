// Least bodies of calls whose modules come later. Nothing can connect a
// database or open a table yet, so the closing calls are unreachable from
// kvdbHandleCloseAll; each answers 454 (not supported) with the code in
// uerr_cod rather than claim work it did not do. The dictionary object is
// a block without table or record: it can be made, freed and closed while
// closed; its open and create answer 454, so a logon or attach that needs
// the session dictionary fails and leaves the session logged off.
#include "base/errors.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/fileobject.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/interim.h"
#include "tableapi/session.h"

namespace {

constexpr int32_t kNotSupported = 454;

int32_t not_supported()
{
    kvSetUserError(kNotSupported);
    return kNotSupported;
}

} // namespace

int32_t kvdbDatabaseDisconnect(void* handle)
{
    (void)handle;
    return not_supported();
}

int32_t kvdbCloseTable(void* handle)
{
    (void)handle;
    return not_supported();
}

int32_t kvdbRecordIndexFileNumber(kvdbRecord* record)
{
    (void)record;
    not_supported();
    return -1;
}

kvdbDictionary* kvdbDictionaryAlloc(void* handle, uint32_t kind)
{
    kvdbSession* session = kvdbSessionBlock(handle);
    if (session == nullptr)
        return nullptr;
    auto* dictionary = static_cast<kvdbDictionary*>(kvdbAllocZero(1, sizeof(kvdbDictionary)));
    kvdbFileObject* host = dictionary != nullptr ? kvdbFileObjectCreate(session) : nullptr;
    if (host == nullptr) {
        kvdbFree(dictionary);
        session->lastError = KVDBRET_NOMEMORY;
        return nullptr;
    }
    host->kind = kind == kvdbDictSession ? 1 : 2;
    host->transactionMode = session->dictFileMode;
    dictionary->session = session;
    dictionary->host = host;
    dictionary->kind = kind;
    return dictionary;
}

void kvdbDictionaryFree(kvdbDictionary* dictionary)
{
    if (dictionary == nullptr)
        return;
    kvdbFileObjectFree(dictionary->host);
    kvdbFree(dictionary->baseName);
    kvdbFree(dictionary);
}

int32_t kvdbDictionaryClose(kvdbDictionary* dictionary)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    return dictionary->isOpen != 0 ? not_supported() : KVDBRET_OK;
}

int32_t kvdbDictionaryOpen(kvdbDictionary* dictionary, const char* baseName, uint32_t openMode,
                           uint32_t superfile)
{
    (void)dictionary;
    (void)baseName;
    (void)openMode;
    (void)superfile;
    return not_supported();
}

int32_t kvdbDictionaryCreate(kvdbDictionary* dictionary, const char* baseName, uint32_t superfile)
{
    (void)dictionary;
    (void)baseName;
    (void)superfile;
    return not_supported();
}

// The table object's own module replaces these two: they give a table the
// members that fields and indexes read and free what those modules hang on it.
kvdbTable* kvdbTableAlloc(void* handle)
{
    kvdbSession* session = handle == nullptr ? nullptr : kvdbGetSession(handle);
    if (session == nullptr)
        return nullptr;
    auto* table = static_cast<kvdbTable*>(kvdbAllocZero(1, sizeof(kvdbTable)));
    if (table == nullptr)
        return nullptr;
    table->kind = KVDB_KIND_TABLE;
    table->session = session;
    table->database = kvdbGetDatabase(handle);
    table->dataFile = -1;
    table->loaderFlag = 1;
    table->partitionBits = -1;
    table->alterPhase = 3;
    table->alignment = 8;
    table->permissionMask = 6366;
    table->dataExtension = kvdbStrDup(".dat");
    table->indexExtension = kvdbStrDup(".idx");
    table->name = kvdbStrDup("table");
    table->physicalName = kvdbStrDup("table");
    table->path = kvdbStrDup("");
    table->fields = PtrArrayCreate();
    table->virtualFields = PtrArrayCreate();
    table->indexes = PtrArrayCreate();
    table->records = PtrArrayCreate();
    table->auxItems = PtrArrayCreate();
    if (table->database != nullptr)
        kvdbCallbackInherit(table, table->database);
    else
        kvdbCallbackInherit(table, session);
    if (table->dataExtension == nullptr || table->indexExtension == nullptr ||
        table->name == nullptr || table->physicalName == nullptr || table->path == nullptr ||
        table->fields == nullptr || table->virtualFields == nullptr || table->indexes == nullptr ||
        table->records == nullptr || table->auxItems == nullptr ||
        kvdbHandleRegister(table) != 0) {
        kvdbTableFree(table);
        return nullptr;
    }
    return table;
}

void kvdbTableFree(void* handle)
{
    kvdbTable* table = handle == nullptr ? nullptr : kvdbGetTable(handle);
    if (table == nullptr)
        return;
    kvdbHandleUnregister(table);
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i)
        kvdbIndexFree(static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i)));
    for (PtrArray* list : {table->fields, table->virtualFields})
        for (int32_t i = 0; i < PtrArrayCount(list); ++i)
            kvdbFieldFree(static_cast<kvdbField*>(PtrArrayGet(list, i)));
    kvdbIndexFree(table->rowidIndex);
    kvdbIndexFree(table->recbytIndex);
    for (PtrArray* list : {table->fields, table->virtualFields, table->indexes, table->records,
                           table->auxItems})
        PtrArrayFree(list);
    for (char* text : {table->dataExtension, table->indexExtension, table->name,
                       table->physicalName, table->path, table->identityField})
        kvdbFree(text);
    kvdbFree(table);
}
