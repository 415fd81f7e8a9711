// Kinds and the resolver: what a handle is, and which session, database and
// table it leads to. Resolution makes the session's engine instance current
// before the caller touches the engine.
#include <cstring>

#include "base/registry.h"
#include "tableapi/handles.h"

namespace {

// The objects one handle leads to; null where the road ends.
struct Collected {
    kvdbSession* session = nullptr;
    kvdbDatabase* database = nullptr;
    kvdbTable* table = nullptr;
    kvdbRecord* record = nullptr;
    kvdbIndex* index = nullptr;
    kvdbField* field = nullptr;
    kvdbSegment* segment = nullptr;
    kvdbCriteriaSet* criteria = nullptr;
    kvdbCriteriaItem* item = nullptr;
    kvdbTableAux* tableAux = nullptr;
    kvdbSessionAux* sessionAux = nullptr;
};

void through_table(Collected& c, kvdbTable* table)
{
    c.table = table;
    if (table != nullptr) {
        c.database = table->database;
        c.session = table->session;
    }
}

// Inlined, so that a caller wanting one member builds no whole block.
[[gnu::always_inline]] inline Collected collect(void* handle)
{
    Collected c;
    switch (kvdbHandleKindWord(handle)) {
    case KVDB_KIND_SESSION:
        c.session = static_cast<kvdbSession*>(handle);
        break;
    case KVDB_KIND_DATABASE:
        c.database = static_cast<kvdbDatabase*>(handle);
        c.session = c.database->session;
        break;
    case KVDB_KIND_TABLE:
        through_table(c, static_cast<kvdbTable*>(handle));
        break;
    case KVDB_KIND_RECORD:
        c.record = static_cast<kvdbRecord*>(handle);
        through_table(c, c.record->table);
        break;
    case KVDB_KIND_INDEX:
        c.index = static_cast<kvdbIndex*>(handle);
        through_table(c, c.index->table);
        break;
    case KVDB_KIND_FIELD:
        c.field = static_cast<kvdbField*>(handle);
        through_table(c, c.field->table);
        break;
    case KVDB_KIND_SEGMENT:
        c.segment = static_cast<kvdbSegment*>(handle);
        c.index = c.segment->index;
        if (c.index != nullptr)
            through_table(c, c.index->table);
        break;
    case KVDB_KIND_CRITERIA:
        c.criteria = static_cast<kvdbCriteriaSet*>(handle);
        through_table(c, c.criteria->table);
        break;
    case KVDB_KIND_CRITERIA_ITEM:
        c.item = static_cast<kvdbCriteriaItem*>(handle);
        c.field = c.item->field;
        c.criteria = c.item->set;
        if (c.criteria != nullptr)
            through_table(c, c.criteria->table);
        break;
    case KVDB_KIND_TABLE_AUX:
        c.tableAux = static_cast<kvdbTableAux*>(handle);
        c.sessionAux = c.tableAux->sessionAux;
        through_table(c, c.tableAux->table);
        break;
    case KVDB_KIND_SESSION_AUX:
        c.sessionAux = static_cast<kvdbSessionAux*>(handle);
        c.session = c.sessionAux->session;
        break;
    default:
        break;
    }
    return c;
}

void* pick(const Collected& c, uint16_t wanted)
{
    switch (wanted) {
    case KVDB_KIND_SESSION: return c.session;
    case KVDB_KIND_DATABASE: return c.database;
    case KVDB_KIND_TABLE: return c.table;
    case KVDB_KIND_RECORD: return c.record;
    case KVDB_KIND_INDEX: return c.index;
    case KVDB_KIND_FIELD: return c.field;
    case KVDB_KIND_SEGMENT: return c.segment;
    case KVDB_KIND_CRITERIA: return c.criteria;
    case KVDB_KIND_CRITERIA_ITEM: return c.item;
    case KVDB_KIND_TABLE_AUX: return c.tableAux;
    case KVDB_KIND_SESSION_AUX: return c.sessionAux;
    default: return nullptr;
    }
}

// The switch walks the instance ring; a session used twice in a row skips it.
bool already_current(const char* name)
{
    const char* current = kvCurrentInstanceName();
    return current != nullptr && std::strcmp(current, name) == 0;
}

// Makes the session's instance current: true, or false with the switch's
// code stored. The instance found by name is kept; while no instance has
// been made or removed since, it is the one of that name still (names are
// fixed at registration), so the name is not looked up again.
[[gnu::always_inline]] inline bool make_current(kvdbSession* session)
{
    // kept only after a switch by a non-empty name, dropped when it changes
    EngineInstanceState* current = kvGetCurrentInstance();
    auto* bound = static_cast<EngineInstanceState*>(session->boundInstance);
    if (bound != nullptr && current != nullptr && session->boundChanges == kvInstanceChanges()) {
        if (bound != current)
            kvSetCurrentInstance(bound);
        return true;
    }
    const char* name = session->instanceName;
    if (name == nullptr || name[0] == '\0')
        return true;
    if (!already_current(name)) {
        int16_t code = kvSwitchInstance(name);
        if (code != 0) {
            session->lastError = static_cast<uint32_t>(code);
            return false;
        }
    }
    session->boundInstance = kvGetCurrentInstance();
    session->boundChanges = kvInstanceChanges();
    return true;
}

} // namespace

uint16_t kvdbHandleKind(const void* handle)
{
    if (handle == nullptr)
        return 0;
    uint16_t kind = kvdbHandleKindWord(handle);
    if (kind < KVDB_KIND_SESSION || kind > KVDB_KIND_CRITERIA_ITEM || kind == KVDB_KIND_RESOURCE)
        return 0;
    return kind;
}

uint16_t kvdbHandleMainKind(const void* handle)
{
    uint16_t kind = kvdbHandleKind(handle);
    return kind <= KVDB_KIND_FIELD ? kind : 0;
}

void* kvdbHandleResolve(void* handle, uint16_t wanted)
{
    if (handle == nullptr)
        return nullptr;
    Collected c = collect(handle);
    if (c.session != nullptr && !make_current(c.session))
        return nullptr;
    return pick(c, wanted);
}

kvdbSession* kvdbGetSession(void* handle)
{
    // the resolver with the session wanted, for the calls that only need it
    if (handle == nullptr)
        return nullptr;
    kvdbSession* session = kvdbHandleKindWord(handle) == KVDB_KIND_SESSION
                               ? static_cast<kvdbSession*>(handle)
                               : collect(handle).session;
    return session != nullptr && make_current(session) ? session : nullptr;
}

kvdbDatabase* kvdbGetDatabase(void* handle)
{
    return static_cast<kvdbDatabase*>(kvdbHandleResolve(handle, KVDB_KIND_DATABASE));
}

kvdbTable* kvdbGetTable(void* handle)
{
    return static_cast<kvdbTable*>(kvdbHandleResolve(handle, KVDB_KIND_TABLE));
}

kvdbRecord* kvdbGetRecord(void* handle)
{
    // a record handle, the common case, goes straight to its session
    if (handle != nullptr && kvdbHandleKindWord(handle) == KVDB_KIND_RECORD) {
        auto* record = static_cast<kvdbRecord*>(handle);
        kvdbSession* session = record->table != nullptr ? record->table->session : nullptr;
        return session == nullptr || make_current(session) ? record : nullptr;
    }
    return static_cast<kvdbRecord*>(kvdbHandleResolve(handle, KVDB_KIND_RECORD));
}

kvdbIndex* kvdbGetIndex(void* handle)
{
    return static_cast<kvdbIndex*>(kvdbHandleResolve(handle, KVDB_KIND_INDEX));
}

kvdbField* kvdbGetField(void* handle)
{
    return static_cast<kvdbField*>(kvdbHandleResolve(handle, KVDB_KIND_FIELD));
}

kvdbSegment* kvdbGetSegment(void* handle)
{
    return static_cast<kvdbSegment*>(kvdbHandleResolve(handle, KVDB_KIND_SEGMENT));
}

kvdbCriteriaSet* kvdbGetCriteriaSet(void* handle)
{
    return static_cast<kvdbCriteriaSet*>(kvdbHandleResolve(handle, KVDB_KIND_CRITERIA));
}
