// Callback routing per level, inheritance by copy at allocation, the clear
// of a level's kept kinds, and the application pointer.
#include <gtest/gtest.h>

#include "support/handle_builders.h"
#include "tableapi/codes.h"

namespace {

int32_t cb_a(void*) { return 1; }
int32_t cb_b(void*) { return 2; }

struct Levels {
    HandleBuilder b;
    kvdbSession* session = b.session();
    kvdbDatabase* database = b.database(session);
    kvdbTable* table = b.table(session, database);
    kvdbTable* loneTable = b.table(session, nullptr);
    kvdbRecord* record = b.record(table);
    kvdbIndex* index = b.index(table);
    kvdbField* field = b.field(table);
    kvdbSegment* segment = b.segment(index);
    kvdbCriteriaSet* criteria = b.criteria(table);
};

// Which object's own array a kind set through a handle lands in.
TEST(Callbacks, EachKindLandsOnTheLevelThatKeepsIt)
{
    Levels l;
    struct Row {
        const char* via;
        void* handle;
        int32_t kind;
        int32_t result;
        kvdbCallbackSlots* lands;   // null: nothing stored
    };
    const Row rows[] = {
        {"session", l.session, -1, KVDBRET_BADCALLBACK, nullptr},
        {"session", l.session, 0, 0, &l.session->callbacks},
        {"session", l.session, 26, 0, &l.session->callbacks},
        {"session", l.session, 27, KVDBRET_BADCALLBACK, nullptr},
        {"database", l.database, 22, 0, &l.database->callbacks},
        {"database", l.database, 24, 0, &l.database->callbacks},
        {"database", l.database, 25, 0, &l.session->callbacks},
        {"database", l.database, 26, 0, &l.session->callbacks},
        {"table", l.table, 9, 0, &l.table->callbacks},
        {"table", l.table, 10, 0, &l.table->callbacks},
        {"table", l.table, 22, 0, &l.table->callbacks},
        {"table", l.table, 23, 0, &l.database->callbacks},
        {"table", l.table, 25, 0, &l.session->callbacks},
        {"lone table", l.loneTable, 22, 0, &l.loneTable->callbacks},
        {"lone table", l.loneTable, 23, KVDBRET_BADHANDLE, nullptr},
        {"lone table", l.loneTable, 26, KVDBRET_BADHANDLE, nullptr},
        {"record", l.record, 0, 0, &l.record->callbacks},
        {"record", l.record, 9, 0, &l.record->callbacks},
        {"record", l.record, 10, 0, &l.table->callbacks},
        {"record", l.record, 22, 0, &l.table->callbacks},
        {"record", l.record, 23, 0, &l.database->callbacks},
        {"record", l.record, 27, KVDBRET_BADCALLBACK, nullptr},
        {"index", l.index, 0, 0, &l.table->callbacks},
        {"field", l.field, 24, 0, &l.database->callbacks},
        {"segment", l.segment, 9, 0, &l.table->callbacks},
        {"segment", l.segment, 26, 0, &l.session->callbacks},
        {"criteria set", l.criteria, 5, KVDBRET_BADHANDLE, nullptr},
        {"null", nullptr, 5, KVDBRET_BADHANDLE, nullptr},
    };
    kvdbCallbackSlots* all[] = {&l.session->callbacks, &l.database->callbacks, &l.table->callbacks,
                                &l.loneTable->callbacks, &l.record->callbacks};
    for (const Row& row : rows) {
        for (kvdbCallbackSlots* slots : all)
            *slots = kvdbCallbackSlots{};
        EXPECT_EQ(kvdbCallbackSet(row.handle, row.kind, cb_a), row.result) << row.via << " " << row.kind;
        for (kvdbCallbackSlots* slots : all) {
            bool stored = row.kind >= 0 && row.kind < 27 && slots->slot[row.kind] == cb_a;
            EXPECT_EQ(stored, slots == row.lands) << row.via << " " << row.kind;
        }
        kvdbCallback expected = row.result == 0 ? cb_a : nullptr;
        EXPECT_EQ(kvdbCallbackGet(row.handle, row.kind), expected) << row.via << " " << row.kind;
    }
}

TEST(Callbacks, ATableWithoutDatabaseReadsTheSessionsSlotsAbove22)
{
    Levels l;
    ASSERT_EQ(kvdbCallbackSet(l.session, 23, cb_b), 0);
    EXPECT_EQ(kvdbCallbackSet(l.loneTable, 23, cb_a), KVDBRET_BADHANDLE);
    EXPECT_EQ(kvdbCallbackGet(l.loneTable, 23), cb_b);
    EXPECT_EQ(kvdbCallbackGet(l.b.record(l.loneTable), 23), cb_b);
}

TEST(Callbacks, ChildrenCopyAllSlotsAtAllocationAndNothingLater)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    for (int32_t kind = 0; kind < 27; ++kind)
        ASSERT_EQ(kvdbCallbackSet(s, kind, cb_a), 0);
    ASSERT_EQ(kvdbSetUserPointer(s, s), 0);
    kvdbDatabase* d = b.database(s);
    kvdbTable* t = b.table(s, d);
    kvdbRecord* r = b.record(t);
    for (int32_t kind = 0; kind < 27; ++kind) {
        EXPECT_EQ(d->callbacks.slot[kind], cb_a) << kind;
        EXPECT_EQ(t->callbacks.slot[kind], cb_a) << kind;
        EXPECT_EQ(r->callbacks.slot[kind], cb_a) << kind;
    }
    EXPECT_EQ(d->callbacks.userPointer, nullptr);
    EXPECT_EQ(r->callbacks.userPointer, nullptr);

    // set on the session after the table exists: the table keeps its copy,
    // a table allocated afterwards inherits the new one
    ASSERT_EQ(kvdbCallbackSet(s, 12, cb_b), 0);
    kvdbTable* before = b.table(s, nullptr);
    ASSERT_EQ(kvdbCallbackSet(s, 11, cb_b), 0);
    EXPECT_EQ(kvdbCallbackGet(t, 11), cb_a);
    EXPECT_EQ(kvdbCallbackGet(before, 11), cb_a);
    EXPECT_EQ(kvdbCallbackGet(before, 12), cb_b);
    EXPECT_EQ(kvdbCallbackGet(b.table(s, nullptr), 11), cb_b);
}

TEST(Callbacks, ClearAllEmptiesOnlyTheKeptRange)
{
    struct Row {
        const char* level;
        int32_t kept;
    };
    for (const Row& row : {Row{"session", 27}, Row{"database", 25}, Row{"table", 23}, Row{"record", 10}}) {
        Levels l;
        kvdbCallbackSlots* own = nullptr;
        void* h = nullptr;
        std::string level = row.level;
        if (level == "session") { h = l.session; own = &l.session->callbacks; }
        if (level == "database") { h = l.database; own = &l.database->callbacks; }
        if (level == "table") { h = l.table; own = &l.table->callbacks; }
        if (level == "record") { h = l.record; own = &l.record->callbacks; }
        for (int32_t kind = 0; kind < 27; ++kind)
            own->slot[kind] = cb_a;
        l.session->callbacks.slot[26] = cb_b;
        EXPECT_EQ(kvdbCallbackClearAll(h), 0) << level;
        for (int32_t kind = 0; kind < 27; ++kind)
            EXPECT_EQ(own->slot[kind] == nullptr, kind < row.kept) << level << " " << kind;
        if (level != "session") {
            EXPECT_EQ(l.session->callbacks.slot[26], cb_b) << level;
        }
    }
    Levels l;
    void* others[] = {l.index, l.field, l.segment, l.criteria, nullptr};
    for (void* h : others)
        EXPECT_EQ(kvdbCallbackClearAll(h), KVDBRET_BADHANDLE);
}

TEST(UserPointer, StoredOnTheFourLevelsAndPassedUpByTheOthers)
{
    Levels l;
    int a = 0, b = 0;
    EXPECT_EQ(kvdbSetUserPointer(l.session, &a), 0);
    EXPECT_EQ(kvdbSetUserPointer(l.table, &b), 0);
    EXPECT_EQ(kvdbGetUserPointer(l.session), &a);
    EXPECT_EQ(kvdbGetUserPointer(l.database), nullptr);
    EXPECT_EQ(kvdbGetUserPointer(l.segment), &b);
    EXPECT_EQ(kvdbSetUserPointer(l.field, &a), 0);
    EXPECT_EQ(kvdbGetUserPointer(l.table), &a);
    EXPECT_EQ(kvdbSetUserPointer(l.record, &b), 0);
    EXPECT_EQ(l.record->callbacks.userPointer, &b);
    EXPECT_EQ(kvdbSetUserPointer(l.criteria, &a), KVDBRET_BADHANDLE);
    EXPECT_EQ(kvdbGetUserPointer(l.criteria), nullptr);
    EXPECT_EQ(kvdbSetUserPointer(nullptr, &a), KVDBRET_BADHANDLE);
    EXPECT_EQ(kvdbSetUserPointer(l.b.segment(nullptr), &a), KVDBRET_BADHANDLE);
}

} // namespace
