// The resolver: every kind of handle against every wanted kind, with the
// objects each one may lead to written out here from the handle table, and
// the session's engine instance made current on the way.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/registry.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/names.h"
#include "tableapi/support.h"
#include "support/handle_builders.h"
#include "support/instance_guard.h"

namespace {

// One graph of every kind, its session on instance "kvTAPI_RES_A".
struct Graph {
    HandleBuilder b;
    kvdbSession* session;
    kvdbDatabase* database;
    kvdbTable* table;
    kvdbRecord* record;
    kvdbIndex* index;
    kvdbField* field;
    kvdbSegment* segment;
    kvdbResource* resource;
    kvdbCriteriaSet* criteria;
    kvdbCriteriaItem* item;
    kvdbSessionAux* sessionAux;
    kvdbTableAux* tableAux;

    explicit Graph(const std::string& instance)
    {
        session = b.session(instance);
        database = b.database(session);
        table = b.table(session, database);
        record = b.record(table);
        index = b.index(table);
        field = b.field(table);
        segment = b.segment(index);
        resource = b.resource();
        criteria = b.criteria(table);
        item = b.criteria_item(criteria, field);
        sessionAux = b.session_aux(session);
        tableAux = b.table_aux(table, sessionAux);
    }

    void* of(uint16_t kind) const
    {
        switch (kind) {
        case KVDB_KIND_SESSION: return session;
        case KVDB_KIND_DATABASE: return database;
        case KVDB_KIND_TABLE: return table;
        case KVDB_KIND_RECORD: return record;
        case KVDB_KIND_INDEX: return index;
        case KVDB_KIND_FIELD: return field;
        case KVDB_KIND_SEGMENT: return segment;
        case KVDB_KIND_RESOURCE: return resource;
        case KVDB_KIND_CRITERIA: return criteria;
        case KVDB_KIND_CRITERIA_ITEM: return item;
        case KVDB_KIND_SESSION_AUX: return sessionAux;
        case KVDB_KIND_TABLE_AUX: return tableAux;
        default: return nullptr;
        }
    }
};

using Kinds = std::set<uint16_t>;
constexpr uint16_t S = KVDB_KIND_SESSION, D = KVDB_KIND_DATABASE, T = KVDB_KIND_TABLE,
                   R = KVDB_KIND_RECORD, I = KVDB_KIND_INDEX, F = KVDB_KIND_FIELD,
                   G = KVDB_KIND_SEGMENT, X = KVDB_KIND_RESOURCE, C = KVDB_KIND_CRITERIA,
                   CI = KVDB_KIND_CRITERIA_ITEM, TA = KVDB_KIND_TABLE_AUX, SA = KVDB_KIND_SESSION_AUX;

// What each kind of handle leads to.
const std::map<uint16_t, Kinds> kLeadsTo = {
    {S, {S}},
    {D, {D, S}},
    {T, {T, D, S}},
    {R, {R, T, D, S}},
    {I, {I, T, D, S}},
    {F, {F, T, D, S}},
    {G, {G, I, T, D, S}},
    {X, {}},
    {C, {C, T, D, S}},
    {CI, {CI, F, C, T, D, S}},
    {TA, {TA, SA, T, D, S}},
    {SA, {SA, S}},
};

const uint16_t kWanted[] = {S, D, T, R, I, F, G, X, C, CI, TA, SA, 0, 3517, 9999};

TEST(Resolver, EveryKindAgainstEveryWantedKindSwitchesToTheSessionsInstance)
{
    ScratchInstance a("kvTAPI_RES_A", false);
    ScratchInstance other("kvTAPI_RES_B", false);
    Graph g("kvTAPI_RES_A");
    for (const auto& [kind, leads] : kLeadsTo) {
        for (uint16_t wanted : kWanted) {
            ASSERT_EQ(kvSwitchInstance("kvTAPI_RES_B"), 0);
            void* got = kvdbHandleResolve(g.of(kind), wanted);
            void* expected = leads.count(wanted) != 0 ? g.of(wanted) : nullptr;
            EXPECT_EQ(got, expected) << "handle " << kind << " wanted " << wanted;
            std::string current = kvCurrentInstanceName();
            EXPECT_EQ(current, leads.count(S) != 0 ? "kvTAPI_RES_A" : "kvTAPI_RES_B")
                << "handle " << kind << " wanted " << wanted;
        }
    }
    EXPECT_EQ(g.session->lastError, 0u);
}

TEST(Resolver, BrokenLinksEndTheRoadWithoutASwitch)
{
    ScratchInstance a("kvTAPI_RES_A", false);
    ScratchInstance other("kvTAPI_RES_B", false);
    HandleBuilder b;
    kvdbSegment* loose = b.segment(nullptr);
    kvdbCriteriaItem* item = b.criteria_item(nullptr, b.field(nullptr));
    for (uint16_t wanted : kWanted) {
        EXPECT_EQ(kvdbHandleResolve(loose, wanted), wanted == G ? loose : nullptr) << wanted;
        void* expected = wanted == CI ? static_cast<void*>(item)
                         : wanted == F ? static_cast<void*>(item->field) : nullptr;
        EXPECT_EQ(kvdbHandleResolve(item, wanted), expected) << wanted;
        EXPECT_STREQ(kvCurrentInstanceName(), "kvTAPI_RES_B");
    }
    EXPECT_EQ(kvdbHandleResolve(nullptr, S), nullptr);
}

TEST(Resolver, UnknownInstanceNameGivesNullAnd517)
{
    ScratchInstance other("kvTAPI_RES_B", false);
    Graph g("kvTAPI_RES_NONE");
    for (uint16_t kind : {S, D, T, R, G, CI, TA, SA}) {
        g.session->lastError = 0;
        EXPECT_EQ(kvdbHandleResolve(g.of(kind), kind), nullptr) << kind;
        EXPECT_EQ(g.session->lastError, 517u) << kind;
        EXPECT_STREQ(kvCurrentInstanceName(), "kvTAPI_RES_B");
    }
}

TEST(Resolver, ASessionWithoutInstanceNameWorksOnTheCurrentOne)
{
    ScratchInstance other("kvTAPI_RES_B", false);
    Graph g("");
    EXPECT_EQ(kvdbGetSession(g.record), g.session);
    EXPECT_EQ(kvdbGetTable(g.item), g.table);
    EXPECT_EQ(kvdbGetDatabase(g.segment), g.database);
    EXPECT_EQ(kvdbGetCriteriaSet(g.item), g.criteria);
    EXPECT_STREQ(kvCurrentInstanceName(), "kvTAPI_RES_B");
}

TEST(HandleKind, MainKindsAndTheKindsNoOneSees)
{
    HandleBuilder b;
    struct Row {
        uint16_t kind;
        uint16_t handleKind;
        uint16_t mainKind;
    };
    const Row rows[] = {
        {S, S, S},   {D, D, D},   {T, T, T},   {R, R, R},     {I, I, I},   {F, F, F},
        {G, G, 0},   {X, 0, 0},   {C, C, 0},   {CI, CI, 0},   {TA, 0, 0},  {SA, 0, 0},
        {0, 0, 0},   {3504, 0, 0}, {3517, 0, 0}, {65535, 0, 0},
    };
    for (const Row& row : rows) {
        void* h = b.raw(row.kind);
        EXPECT_EQ(kvdbHandleKind(h), row.handleKind) << row.kind;
        EXPECT_EQ(kvdbHandleMainKind(h), row.mainKind) << row.kind;
    }
    EXPECT_EQ(kvdbHandleKind(nullptr), 0);
    EXPECT_EQ(kvdbHandleMainKind(nullptr), 0);
}

// An unknown kind is read no further than its kind word: a two-byte block
// is all the resolver and the callback routines may touch (ASan watches).
TEST(HandleKind, AnUnknownKindIsReadNoFurtherThanItsKindWord)
{
    auto* tiny = static_cast<uint16_t*>(kvdbAllocZero(1, 2));
    for (uint16_t kind : {uint16_t(0), X, uint16_t(3600)}) {
        *tiny = kind;
        EXPECT_EQ(kvdbHandleResolve(tiny, S), nullptr);
        EXPECT_EQ(kvdbCallbackSet(tiny, 1, nullptr), KVDBRET_BADHANDLE);
        EXPECT_EQ(kvdbCallbackGet(tiny, 1), nullptr);
        EXPECT_EQ(kvdbSetUserPointer(tiny, tiny), KVDBRET_BADHANDLE);
        EXPECT_EQ(kvdbHandleOwnerList(tiny), nullptr);
        EXPECT_EQ(kvdbHandleCloseAll(tiny), 0);
        EXPECT_EQ(kvdbGetUserPointer(tiny), nullptr);
        EXPECT_EQ(kvdbCallbackClearAll(tiny), KVDBRET_BADHANDLE);
        EXPECT_EQ(kvdbCallbackInherit(tiny, tiny), KVDBRET_BADHANDLE);
        EXPECT_EQ(kvdbHandleRegister(tiny), 0);
        EXPECT_EQ(kvdbHandleUnregister(tiny), 0);
        EXPECT_EQ(kvdbHandleDetachChildren(tiny, S), 0);
        EXPECT_EQ(kvdbHandleKind(tiny), 0);
        EXPECT_EQ(kvdbTableFileNumberOrNone(tiny), 65535);
        char path[kvdbFullPathSize];
        EXPECT_EQ(kvdbFullPath(tiny, "x", path), KVDBRET_NOSESSION);
        EXPECT_EQ(kvdbGetPathSeparator(tiny), '/');
    }
    kvdbFree(tiny);
}

} // namespace
