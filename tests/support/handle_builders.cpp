#include "handle_builders.h"

#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/lists.h"

HandleBuilder::~HandleBuilder()
{
    for (PtrArray* list : lists_)
        PtrArrayFree(list);
    for (char* text : texts_)
        kvdbFree(text);
    for (void* b : blocks_)
        kvdbFree(b);
}

void* HandleBuilder::block(int32_t size, uint16_t kind)
{
    void* b = kvdbAllocZero(1, size);
    std::memcpy(b, &kind, sizeof kind);
    blocks_.push_back(b);
    return b;
}

char* HandleBuilder::text(const std::string& value)
{
    char* copy = kvdbStrDup(value.c_str());
    texts_.push_back(copy);
    return copy;
}

kvdbSession* HandleBuilder::session(const std::string& instance)
{
    auto* s = static_cast<kvdbSession*>(block(sizeof(kvdbSession), KVDB_KIND_SESSION));
    s->defaultDateFormat = kvdbDefaultDateFormat;
    s->defaultTimeFormat = kvdbDefaultTimeFormat;
    if (!instance.empty()) {
        s->instanceName = text(instance);
        s->instanceNameCapacity = 33;
    }
    s->handles = PtrArrayCreate();
    lists_.push_back(s->handles);
    // the key-set numbers its freed records give back
    s->freeSetNumbers = PtrArrayCreate();
    lists_.push_back(s->freeSetNumbers);
    return s;
}

kvdbDatabase* HandleBuilder::database(kvdbSession* session)
{
    auto* d = static_cast<kvdbDatabase*>(block(sizeof(kvdbDatabase), KVDB_KIND_DATABASE));
    d->session = session;
    d->tables = PtrArrayCreate();
    lists_.push_back(d->tables);
    if (session != nullptr)
        kvdbCallbackInherit(d, session);
    kvdbHandleRegister(d);
    return d;
}

kvdbTable* HandleBuilder::table(kvdbSession* session, kvdbDatabase* database)
{
    auto* t = static_cast<kvdbTable*>(block(sizeof(kvdbTable), KVDB_KIND_TABLE));
    t->session = session;
    t->database = database;
    t->dataFile = -1;
    t->records = PtrArrayCreate();
    lists_.push_back(t->records);
    if (database != nullptr)
        kvdbCallbackInherit(t, database);
    else if (session != nullptr)
        kvdbCallbackInherit(t, session);
    kvdbHandleRegister(t);
    return t;
}

kvdbRecord* HandleBuilder::record(kvdbTable* table)
{
    auto* r = static_cast<kvdbRecord*>(block(sizeof(kvdbRecord), KVDB_KIND_RECORD));
    r->table = table;
    if (table != nullptr) {
        r->session = table->session;
        r->database = table->database;
        kvdbCallbackInherit(r, table);
    }
    kvdbHandleRegister(r);
    return r;
}

kvdbIndex* HandleBuilder::index(kvdbTable* table)
{
    auto* i = static_cast<kvdbIndex*>(block(sizeof(kvdbIndex), KVDB_KIND_INDEX));
    i->table = table;
    return i;
}

kvdbField* HandleBuilder::field(kvdbTable* table)
{
    auto* f = static_cast<kvdbField*>(block(sizeof(kvdbField), KVDB_KIND_FIELD));
    f->table = table;
    return f;
}

kvdbSegment* HandleBuilder::segment(kvdbIndex* index)
{
    auto* s = static_cast<kvdbSegment*>(block(sizeof(kvdbSegment), KVDB_KIND_SEGMENT));
    s->index = index;
    return s;
}

kvdbResource* HandleBuilder::resource()
{
    return static_cast<kvdbResource*>(block(sizeof(kvdbResource), KVDB_KIND_RESOURCE));
}

kvdbCriteriaSet* HandleBuilder::criteria(kvdbTable* table)
{
    auto* c = static_cast<kvdbCriteriaSet*>(block(sizeof(kvdbCriteriaSet), KVDB_KIND_CRITERIA));
    c->table = table;
    return c;
}

kvdbCriteriaItem* HandleBuilder::criteria_item(kvdbCriteriaSet* set, kvdbField* field)
{
    auto* c = static_cast<kvdbCriteriaItem*>(block(sizeof(kvdbCriteriaItem), KVDB_KIND_CRITERIA_ITEM));
    c->set = set;
    c->field = field;
    return c;
}

kvdbSessionAux* HandleBuilder::session_aux(kvdbSession* session)
{
    auto* a = static_cast<kvdbSessionAux*>(block(sizeof(kvdbSessionAux), KVDB_KIND_SESSION_AUX));
    a->session = session;
    return a;
}

kvdbTableAux* HandleBuilder::table_aux(kvdbTable* table, kvdbSessionAux* aux)
{
    auto* a = static_cast<kvdbTableAux*>(block(sizeof(kvdbTableAux), KVDB_KIND_TABLE_AUX));
    a->table = table;
    a->sessionAux = aux;
    a->pairs = PtrArrayCreate();
    lists_.push_back(a->pairs);
    return a;
}

void* HandleBuilder::raw(uint16_t kind)
{
    return block(16, kind);
}
