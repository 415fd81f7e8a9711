// Callback slots and the application pointer. A kind is stored on the
// lowest level whose range holds it (record 0..9, table 0..22, database
// 0..24, session 0..26); a handle of a lower level passes the rest up,
// index, field and segment pass everything to their parent.
#include <cstring>

#include "tableapi/codes.h"
#include "tableapi/handles.h"

namespace {

// The slots a handle of the session, database, table or record level owns,
// with the number of kinds it keeps; null for the other kinds.
kvdbCallbackSlots* own_slots(const void* handle, int32_t* kept)
{
    switch (kvdbHandleKindWord(handle)) {
    case KVDB_KIND_SESSION:
        *kept = kvdbSessionCallbackKinds;
        return &static_cast<kvdbSession*>(const_cast<void*>(handle))->callbacks;
    case KVDB_KIND_DATABASE:
        *kept = kvdbDatabaseCallbackKinds;
        return &static_cast<kvdbDatabase*>(const_cast<void*>(handle))->callbacks;
    case KVDB_KIND_TABLE:
        *kept = kvdbTableCallbackKinds;
        return &static_cast<kvdbTable*>(const_cast<void*>(handle))->callbacks;
    case KVDB_KIND_RECORD:
        *kept = kvdbRecordCallbackKinds;
        return &static_cast<kvdbRecord*>(const_cast<void*>(handle))->callbacks;
    default:
        return nullptr;
    }
}

// Where a handle passes what it does not keep itself; null at the top or
// for a handle outside 3505..3511. With reading set, a table without a
// database passes to its session.
void* parent_of(void* handle, bool reading)
{
    switch (kvdbHandleKindWord(handle)) {
    case KVDB_KIND_DATABASE:
        return static_cast<kvdbDatabase*>(handle)->session;
    case KVDB_KIND_TABLE: {
        auto* table = static_cast<kvdbTable*>(handle);
        if (table->database != nullptr)
            return table->database;
        return reading ? table->session : nullptr;
    }
    case KVDB_KIND_RECORD:
        return static_cast<kvdbRecord*>(handle)->table;
    case KVDB_KIND_INDEX:
        return static_cast<kvdbIndex*>(handle)->table;
    case KVDB_KIND_FIELD:
        return static_cast<kvdbField*>(handle)->table;
    case KVDB_KIND_SEGMENT:
        return static_cast<kvdbSegment*>(handle)->index;
    default:
        return nullptr;
    }
}

bool routable(const void* handle)
{
    uint16_t kind = kvdbHandleKindWord(handle);
    return kind >= KVDB_KIND_SESSION && kind <= KVDB_KIND_SEGMENT;
}

// The slots that hold kind for this handle, following the parents; null when
// the road ends.
kvdbCallbackSlots* slots_for(void* handle, int32_t kind, bool reading)
{
    while (handle != nullptr && routable(handle)) {
        int32_t kept = 0;
        kvdbCallbackSlots* slots = own_slots(handle, &kept);
        if (slots != nullptr && kind < kept)
            return slots;
        handle = parent_of(handle, reading);
    }
    return nullptr;
}

// The slots that hold the application pointer for this handle.
kvdbCallbackSlots* pointer_slots(void* handle)
{
    while (handle != nullptr && routable(handle)) {
        int32_t kept = 0;
        kvdbCallbackSlots* slots = own_slots(handle, &kept);
        if (slots != nullptr)
            return slots;
        handle = parent_of(handle, false);
    }
    return nullptr;
}

} // namespace

int32_t kvdbCallbackSet(void* handle, int32_t kind, kvdbCallback function)
{
    if (kind < 0 || kind >= kvdbCallbackKinds)
        return KVDBRET_BADCALLBACK;
    kvdbCallbackSlots* slots = handle != nullptr ? slots_for(handle, kind, false) : nullptr;
    if (slots == nullptr)
        return KVDBRET_BADHANDLE;
    slots->slot[kind] = function;
    return KVDBRET_OK;
}

kvdbCallback kvdbCallbackGet(void* handle, int32_t kind)
{
    if (handle == nullptr || kind < 0 || kind >= kvdbCallbackKinds)
        return nullptr;
    kvdbCallbackSlots* slots = slots_for(handle, kind, true);
    return slots != nullptr ? slots->slot[kind] : nullptr;
}

int32_t kvdbCallbackClearAll(void* handle)
{
    int32_t kept = 0;
    if (handle == nullptr || own_slots(handle, &kept) == nullptr)
        return KVDBRET_BADHANDLE;
    for (int32_t kind = 0; kind < kept; ++kind) {
        int32_t code = kvdbCallbackSet(handle, kind, nullptr);
        if (code != KVDBRET_OK)
            return code;
    }
    return KVDBRET_OK;
}

int32_t kvdbCallbackInherit(void* child, const void* parent)
{
    int32_t kept = 0;
    if (child == nullptr || parent == nullptr || kvdbHandleKindWord(child) == KVDB_KIND_SESSION)
        return KVDBRET_BADHANDLE;
    kvdbCallbackSlots* to = own_slots(child, &kept);
    const kvdbCallbackSlots* from = own_slots(parent, &kept);
    if (to == nullptr || from == nullptr)
        return KVDBRET_BADHANDLE;
    std::memcpy(to->slot, from->slot, sizeof to->slot);
    return KVDBRET_OK;
}

int32_t kvdbSetUserPointer(void* handle, void* pointer)
{
    kvdbCallbackSlots* slots = handle != nullptr ? pointer_slots(handle) : nullptr;
    if (slots == nullptr)
        return KVDBRET_BADHANDLE;
    slots->userPointer = pointer;
    return KVDBRET_OK;
}

void* kvdbGetUserPointer(void* handle)
{
    kvdbCallbackSlots* slots = handle != nullptr ? pointer_slots(handle) : nullptr;
    return slots != nullptr ? slots->userPointer : nullptr;
}
