// Registration on owners, closing what hangs below an object, and the
// clearing of children's links before an object is freed.
#include <gtest/gtest.h>

#include "base/instance.h"
#include "support/handle_builders.h"
#include "support/instance_guard.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"

namespace {

TEST(HandleLinks, OwnerListsAndRegistration)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    kvdbDatabase* d = b.database(s);
    kvdbTable* onDatabase = b.table(s, d);
    kvdbTable* onSession = b.table(s, nullptr);
    kvdbRecord* r = b.record(onDatabase);
    EXPECT_EQ(kvdbHandleOwnerList(d), s->handles);
    EXPECT_EQ(kvdbHandleOwnerList(onDatabase), d->tables);
    EXPECT_EQ(kvdbHandleOwnerList(onSession), s->handles);
    EXPECT_EQ(kvdbHandleOwnerList(r), onDatabase->records);
    EXPECT_EQ(kvdbHandleOwnerList(s), nullptr);
    EXPECT_EQ(kvdbHandleOwnerList(b.index(onDatabase)), nullptr);
    EXPECT_EQ(kvdbHandleOwnerList(b.database(nullptr)), nullptr);
    EXPECT_EQ(kvdbHandleOwnerList(nullptr), nullptr);

    // the builder registered each once; a second register adds nothing
    EXPECT_EQ(PtrArrayCount(s->handles), 2);
    EXPECT_EQ(kvdbHandleRegister(onSession), 0);
    EXPECT_EQ(PtrArrayCount(s->handles), 2);
    EXPECT_EQ(kvdbHandleUnregister(onSession), 0);
    EXPECT_EQ(PtrArrayIndexOf(s->handles, onSession), -1);
    EXPECT_EQ(kvdbHandleUnregister(onSession), 0);   // not there: nothing
    EXPECT_EQ(kvdbHandleRegister(b.record(nullptr)), 0);
}

TEST(HandleLinks, CloseAllOfInactiveObjectsDoesNothing)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    kvdbDatabase* d = b.database(s);
    kvdbTable* t = b.table(s, d);
    for (void* h : {static_cast<void*>(s), static_cast<void*>(d), static_cast<void*>(t),
                    static_cast<void*>(b.record(t))})
        EXPECT_EQ(kvdbHandleCloseAll(h), 0);
    EXPECT_EQ(kvdbHandleCloseAll(nullptr), KVDBRET_NULLARG);
}

// An open table below a connected database below a logged-on session: the
// walk closes the table first, then stops at the database's disconnect.
TEST(HandleLinks, CloseAllWalksDownAndStopsAtTheFirstFailure)
{
    ScratchInstance inst("kvTAPI_LINKS", false);
    HandleBuilder b;
    kvdbSession* s = b.session();
    kvdbDatabase* d = b.database(s);
    kvdbTable* t = b.table(s, d);
    s->loggedOn = 1;
    d->connected = 1;
    t->isOpen = 1;
    // the builder's database has no dictionary object: its disconnect
    // fails at the dictionary's close, after the table's, before the logout
    EXPECT_EQ(kvdbHandleCloseAll(s), KVDBRET_NULLARG);
    EXPECT_EQ(s->loggedOn, 1u);
    EXPECT_EQ(t->isOpen, 0u);
    // the close gave the builder's table the default texts: the test frees them
    for (char* text : {t->name, t->physicalName, t->path, t->dataExtension, t->indexExtension})
        kvdbFree(text);
}

TEST(HandleLinks, DetachClearsTheChildrensLinkOfThatKind)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    kvdbDatabase* d = b.database(s);
    kvdbTable* t = b.table(s, d);
    kvdbTable* lone = b.table(s, nullptr);
    kvdbRecord* r = b.record(t);
    EXPECT_EQ(kvdbHandleDetachChildren(t, KVDB_KIND_TABLE), 0);
    EXPECT_EQ(r->table, nullptr);
    EXPECT_EQ(r->session, s);
    EXPECT_EQ(kvdbHandleDetachChildren(d, KVDB_KIND_DATABASE), 0);
    EXPECT_EQ(t->database, nullptr);
    EXPECT_EQ(t->session, s);
    EXPECT_EQ(kvdbHandleDetachChildren(s, KVDB_KIND_SESSION), 0);
    EXPECT_EQ(d->session, nullptr);
    EXPECT_EQ(lone->session, nullptr);
    EXPECT_EQ(kvdbHandleDetachChildren(nullptr, KVDB_KIND_SESSION), KVDBRET_NULLARG);

    // a session free clears the session link all the way down
    HandleBuilder c;
    kvdbSession* s2 = c.session();
    kvdbDatabase* d2 = c.database(s2);
    kvdbTable* t2 = c.table(s2, d2);
    kvdbRecord* r2 = c.record(t2);
    EXPECT_EQ(kvdbHandleDetachChildren(s2, KVDB_KIND_SESSION), 0);
    EXPECT_EQ(d2->session, nullptr);
    EXPECT_EQ(t2->session, nullptr);
    EXPECT_EQ(r2->session, nullptr);
    EXPECT_EQ(r2->table, t2);
}

} // namespace
