// Registration of objects on their owners, closing what hangs below an
// object, and clearing the children's links before an object is freed.
// A database is registered in its session's handle list; a table in its
// database's table list, or its session's handle list without a database; a
// record in its table's record list.
#include <cstring>

#include "tableapi/codes.h"
#include "tableapi/handles.h"
#include "tableapi/database.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableopen.h"
#include "tableapi/lists.h"

namespace {

// The list of a session's, database's or table's children; null for other
// kinds.
PtrArray* children_of(void* handle)
{
    switch (kvdbHandleKindWord(handle)) {
    case KVDB_KIND_SESSION: return static_cast<kvdbSession*>(handle)->handles;
    case KVDB_KIND_DATABASE: return static_cast<kvdbDatabase*>(handle)->tables;
    case KVDB_KIND_TABLE: return static_cast<kvdbTable*>(handle)->records;
    default: return nullptr;
    }
}

// Closes every child of the list the same way; the first failure ends it.
int32_t close_children(PtrArray* list)
{
    for (int32_t i = 0; i < PtrArrayCount(list); ++i) {
        int32_t code = kvdbHandleCloseAll(PtrArrayGet(list, i));
        if (code != KVDBRET_OK)
            return code;
    }
    return KVDBRET_OK;
}

} // namespace

PtrArray* kvdbHandleOwnerList(void* handle)
{
    if (handle == nullptr)
        return nullptr;
    switch (kvdbHandleKindWord(handle)) {
    case KVDB_KIND_DATABASE: {
        kvdbSession* session = static_cast<kvdbDatabase*>(handle)->session;
        return session != nullptr ? session->handles : nullptr;
    }
    case KVDB_KIND_TABLE: {
        auto* table = static_cast<kvdbTable*>(handle);
        if (table->database != nullptr)
            return table->database->tables;
        return table->session != nullptr ? table->session->handles : nullptr;
    }
    case KVDB_KIND_RECORD: {
        kvdbTable* table = static_cast<kvdbRecord*>(handle)->table;
        return table != nullptr ? table->records : nullptr;
    }
    default:
        return nullptr;
    }
}

int32_t kvdbHandleRegister(void* handle)
{
    PtrArray* list = kvdbHandleOwnerList(handle);
    if (list == nullptr || PtrArrayIndexOf(list, handle) >= 0)
        return KVDBRET_OK;
    return PtrArrayAppend(list, handle);
}

int32_t kvdbHandleUnregister(void* handle)
{
    PtrArray* list = kvdbHandleOwnerList(handle);
    if (list != nullptr && PtrArrayIndexOf(list, handle) >= 0)
        PtrArrayRemove(list, handle);
    return KVDBRET_OK;
}

int32_t kvdbHandleCloseAll(void* handle)
{
    if (handle == nullptr)
        return KVDBRET_NULLARG;
    switch (kvdbHandleKindWord(handle)) {
    case KVDB_KIND_SESSION: {
        auto* session = static_cast<kvdbSession*>(handle);
        if (session->loggedOn == 0)
            return KVDBRET_OK;
        int32_t code = close_children(session->handles);
        return code != KVDBRET_OK ? code : kvdbSessionLogout(handle);
    }
    case KVDB_KIND_DATABASE: {
        auto* database = static_cast<kvdbDatabase*>(handle);
        if (database->connected == 0)
            return KVDBRET_OK;
        int32_t code = close_children(database->tables);
        return code != KVDBRET_OK ? code : kvdbDatabaseDisconnect(handle);
    }
    case KVDB_KIND_TABLE:
        return static_cast<kvdbTable*>(handle)->isOpen != 0 ? kvdbCloseTable(handle) : KVDBRET_OK;
    default:
        return KVDBRET_OK;
    }
}

int32_t kvdbHandleDetachChildren(void* handle, uint16_t kind)
{
    if (handle == nullptr)
        return KVDBRET_NULLARG;
    int32_t result = KVDBRET_OK;
    uint16_t own = kvdbHandleKindWord(handle);
    PtrArray* list = children_of(handle);
    for (int32_t i = 0; i < PtrArrayCount(list); ++i) {
        void* child = PtrArrayGet(list, i);
        if (own != KVDB_KIND_TABLE)
            result = kvdbHandleDetachChildren(child, kind);
        switch (kvdbHandleKindWord(child)) {
        case KVDB_KIND_DATABASE:
            if (kind == KVDB_KIND_SESSION)
                static_cast<kvdbDatabase*>(child)->session = nullptr;
            break;
        case KVDB_KIND_TABLE: {
            auto* table = static_cast<kvdbTable*>(child);
            if (kind == KVDB_KIND_SESSION)
                table->session = nullptr;
            else if (kind == KVDB_KIND_DATABASE)
                table->database = nullptr;
            break;
        }
        case KVDB_KIND_RECORD: {
            auto* record = static_cast<kvdbRecord*>(child);
            if (kind == KVDB_KIND_SESSION)
                record->session = nullptr;
            else if (kind == KVDB_KIND_DATABASE)
                record->database = nullptr;
            else if (kind == KVDB_KIND_TABLE)
                record->table = nullptr;
            break;
        }
        default:
            break;
        }
    }
    return result;
}
