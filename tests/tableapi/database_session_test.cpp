// Databases in the session dictionary: create, add, connect, walks and
// finds, drop and delete, the connected list, and what a free leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "database_fixture.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "support/tempdir.h"
#include "tableapi/lists.h"

namespace {

using dbfix::DatabaseTest;

TEST_F(DatabaseTest, CreateEntersTheCutNameAndConnectReadsIt)
{
    char name[] = "sales.db";
    const std::string dir = dir_.path() + "/";
    ASSERT_EQ(kvdbDatabaseCreate(session_, name, dir.c_str()), 0);
    EXPECT_STREQ(name, "sales.db");   // the caller's text stays
    EXPECT_TRUE(file_exists(file("sales.fdd")));

    kvdbDatabase* d = database();
    EXPECT_EQ(kvdbDatabaseConnect(d, "nosuch"), 101);
    EXPECT_EQ(kvdbDatabaseIsConnected(d), 0u);
    EXPECT_EQ(kvdbDatabaseGetName(d), nullptr);
    EXPECT_EQ(kvdbDatabaseGetPath(d), nullptr);
    ASSERT_EQ(kvdbDatabaseConnect(d, "SALES.x"), 0);   // any case, cut at the "."
    EXPECT_EQ(kvdbDatabaseConnect(d, "sales"), KVDBRET_ACTIVE);
    EXPECT_STREQ(kvdbDatabaseGetName(d), "sales");
    EXPECT_STREQ(kvdbDatabaseGetPath(d), dir_.path().c_str());   // trailing separator cut
    uint32_t uid = 0;
    ASSERT_EQ(kvdbDatabaseGetUid(d, &uid), 0);
    EXPECT_GT(uid, 998u);
    uint32_t listed = 0;
    EXPECT_EQ(kvdbSessionGetDatabaseUid(session_, "sales.db", &listed), 0);
    EXPECT_EQ(listed, uid);
    EXPECT_EQ(kvdbDatabaseHasUid(d, uid), 1u);

    // a second create meets the files; with only the entry left, the entry
    EXPECT_EQ(kvdbDatabaseCreate(session_, "sales", dir.c_str()), 19);
    ASSERT_EQ(kvdbDatabaseDisconnect(d), 0);
    EXPECT_EQ(kvdbDatabaseDisconnect(d), KVDBRET_NOTACTIVE);
    ASSERT_EQ(std::remove(file("sales.fdd").c_str()), 0);
    EXPECT_EQ(kvdbDatabaseCreate(session_, "sales", dir.c_str()), KVDBRET_DBEXISTS);
    EXPECT_FALSE(file_exists(file("sales.fdd")));   // what the failed create made is gone
}

TEST_F(DatabaseTest, NameAndPathLengths)
{
    const std::string longest(127, 'n');
    const std::string tooLong(128, 'n');
    EXPECT_EQ(kvdbDatabaseCreate(session_, tooLong.c_str(), nullptr), KVDBRET_NAMELONG);
    EXPECT_EQ(kvdbDatabaseCreate(session_, (tooLong + ".db").c_str(), nullptr), KVDBRET_NAMELONG);
    EXPECT_EQ(kvdbDatabaseCreate(session_, "p", std::string(255, 'p').c_str()), KVDBRET_NAMELONG);
    EXPECT_EQ(kvdbDatabaseCreate(session_, longest.c_str(), nullptr), 0);
    EXPECT_EQ(kvdbDatabaseCreate(session_, nullptr, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbDatabaseCreate(nullptr, "x", nullptr), KVDBRET_NOSESSION);
    char path[512];
    EXPECT_EQ(kvdbSessionFindDatabase(session_, longest.c_str(), path, sizeof path), 0);
    EXPECT_EQ(path, longest + ".fdd");   // no directory: PHY_NAME and SUPEXT
}

TEST_F(DatabaseTest, WalksFindsAndTheirBuffers)
{
    for (const char* name : {"b", "c", "a"})
        ASSERT_EQ(kvdbDatabaseCreate(session_, name, dir_.path().c_str()), 0);
    std::string order;
    char name[8];
    char path[512];
    for (int32_t code = kvdbSessionFirstDatabase(session_, name, sizeof name, nullptr, 0); code == 0;
         code = kvdbSessionNextDatabase(session_, name, sizeof name, nullptr, 0))
        order += name;
    EXPECT_EQ(order, "abc");
    EXPECT_EQ(kvdbSessionNextDatabase(session_, name, sizeof name, path, sizeof path), 101);
    EXPECT_EQ(kvdbSessionFirstDatabase(session_, nullptr, 0, nullptr, 0), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbSessionFirstDatabase(nullptr, name, sizeof name, nullptr, 0), KVDBRET_NULLHANDLE);

    const std::string want = dir_.path() + "/a.fdd";
    const auto fit = int32_t(want.size());
    EXPECT_EQ(kvdbSessionFindDatabase(session_, "A", path, fit + 1), 0);
    EXPECT_EQ(path, want);
    EXPECT_EQ(kvdbSessionFindDatabase(session_, "a", path, fit), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbSessionFindDatabase(session_, "a", nullptr, fit), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbSessionFindDatabase(session_, "x", path, fit + 1), 101);
    uint32_t uid = 0;
    ASSERT_EQ(kvdbSessionGetDatabaseUid(session_, "c", &uid), 0);
    EXPECT_EQ(kvdbSessionFindDatabaseByUid(session_, uid, name, 2, path, sizeof path), 0);
    EXPECT_STREQ(name, "c");
    EXPECT_EQ(kvdbSessionFindDatabaseByUid(session_, uid, name, 1, path, sizeof path),
              KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbSessionFindDatabaseByUid(session_, uid, name, 2, nullptr, 0), KVDBRET_NULLARG);
}

TEST_F(DatabaseTest, ConnectedListFindsByNameAndUid)
{
    kvdbDatabase* list[3] = {connected("one"), connected("two"), connected("three")};
    uint32_t position = 7;
    std::vector<kvdbDatabase*> walked;
    for (kvdbDatabase* d = kvdbSessionFirstConnected(session_, &position); d != nullptr;
         d = kvdbSessionNextConnected(session_, &position))
        walked.push_back(d);
    EXPECT_EQ(walked, std::vector<kvdbDatabase*>(list, list + 3));
    EXPECT_EQ(kvdbSessionFirstConnected(session_, nullptr), nullptr);
    EXPECT_EQ(kvdbGetError(session_), KVDBRET_NULLARG);
    uint32_t uid = 0;
    ASSERT_EQ(kvdbDatabaseGetUid(list[2], &uid), 0);
    EXPECT_EQ(kvdbSessionFindConnectedByUid(session_, uid), list[2]);
    EXPECT_EQ(kvdbSessionFindConnectedByUid(session_, 1), nullptr);
    EXPECT_EQ(kvdbSessionFindConnected(session_, "TWO"), list[1]);
    EXPECT_EQ(kvdbSessionFindConnected(session_, "four"), nullptr);
    ASSERT_EQ(kvdbDatabaseDisconnectAll(list[0]), 0);
    EXPECT_EQ(PtrArrayCount(session_->connected), 0);
    for (kvdbDatabase* d : list)
        EXPECT_EQ(kvdbDatabaseIsConnected(d), 0u);
}

TEST_F(DatabaseTest, AddFindsTheFilesByTheirCase)
{
    ASSERT_EQ(kvdbDatabaseCreate(session_, "Sales", nullptr), 0);
    EXPECT_TRUE(file_exists(file("Sales.fdd")));
    ASSERT_EQ(kvdbDatabaseDrop(session_, "sales"), 0);
    EXPECT_EQ(kvdbDatabaseDrop(session_, "sales"), 101);
    EXPECT_EQ(kvdbDatabaseAdd(session_, "sales", nullptr), KVDBRET_DBFILEOPEN);
    EXPECT_EQ(kvdbDatabaseAdd(session_, "Sales.fdd", nullptr), 0);
    EXPECT_EQ(kvdbDatabaseAdd(session_, "Sales", nullptr), KVDBRET_DBEXISTS);
    kvdbDatabase* d = database();
    EXPECT_EQ(kvdbDatabaseConnect(d, "SALES"), 0);
    EXPECT_STREQ(kvdbDatabaseGetName(d), "Sales");
}

TEST_F(DatabaseTest, DeleteHoldsTheFilesBeforeItRemovesTheEntry)
{
    kvdbDatabase* d = connected("sales");
    EXPECT_EQ(kvdbDatabaseDelete(session_, "sales"), KVDBRET_ACTIVE);
    ASSERT_EQ(kvdbDatabaseDisconnect(d), 0);
    // files that cannot be opened: nothing changes
    ASSERT_EQ(std::rename(file("sales.fdd").c_str(), file("away").c_str()), 0);
    EXPECT_NE(kvdbDatabaseDelete(session_, "sales"), 0);
    char path[512];
    EXPECT_EQ(kvdbSessionFindDatabase(session_, "sales", path, sizeof path), 0);
    ASSERT_EQ(std::rename(file("away").c_str(), file("sales.fdd").c_str()), 0);
    EXPECT_EQ(kvdbDatabaseDelete(session_, "sales.old"), 0);   // looked up cut
    EXPECT_EQ(kvdbSessionFindDatabase(session_, "sales", path, sizeof path), 101);
    EXPECT_FALSE(file_exists(file("sales.fdd")));
    EXPECT_EQ(kvdbDatabaseDelete(session_, "sales"), 101);
    EXPECT_EQ(kvdbDatabaseConnect(d, "sales"), 101);
}

int g_removals = 0;
int g_refused = 1;
uint32_t refuse_kth_remove(const char* path)
{
    return ++g_removals == g_refused ? 5 : plat_defaults().file.remove(path);
}

// The k-th file removal of a database delete refused: the delete either
// finishes (0, entry and files gone) or leaves both as they were.
TEST_F(DatabaseTest, DatabaseDeleteWithARemovalRefused)
{
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const std::string name = "s" + std::to_string(k);
        ASSERT_EQ(kvdbDatabaseCreate(session_, name.c_str(), nullptr), 0);
        uint32_t uid = 0;
        ASSERT_EQ(kvdbSessionGetDatabaseUid(session_, name.c_str(), &uid), 0);
        int32_t code = 0;
        {
            SeamGuard guard;
            g_removals = 0;
            g_refused = k;
            plat().file.remove = refuse_kth_remove;
            code = kvdbDatabaseDelete(session_, name.c_str());
        }
        uint32_t kept = 0;
        const bool entered = kvdbSessionGetDatabaseUid(session_, name.c_str(), &kept) == 0;
        EXPECT_EQ(entered, file_exists(file(name + ".fdd")));
        EXPECT_EQ(code == 0, !entered);
        if (entered) {
            EXPECT_EQ(kept, uid);
        }
    }
}

int32_t refuse_close(void*)
{
    return 77;
}

TEST_F(DatabaseTest, FreeLeavesTheConnectedListWhateverTheDisconnectAnswers)
{
    kvdbDatabase* d = connected("sales");
    kvdbTable* t = create_table(d, "orders");
    ASSERT_EQ(kvdbOpenTable(t, "orders", 0), 0);
    ASSERT_EQ(kvdbCallbackSet(t, 11, refuse_close), 0);   // the close refuses
    EXPECT_EQ(kvdbDatabaseDisconnect(d), 77);
    EXPECT_EQ(kvdbDatabaseIsConnected(d), 1u);
    databases_.clear();
    kvdbDatabaseFree(d);
    EXPECT_EQ(PtrArrayCount(session_->connected), 0);
    EXPECT_EQ(t->database, nullptr);
    // its dictionary was closed: nothing holds the files any more
    kvdbCallbackSet(t, 11, nullptr);
    EXPECT_EQ(kvdbCloseTable(t), 0);
    EXPECT_EQ(kvdbDatabaseDelete(session_, "sales"), 0);
    EXPECT_FALSE(file_exists(file("sales.fdd")));
}

TEST_F(DatabaseTest, TableFreeLeavesTheOpenListWhateverTheCloseAnswers)
{
    kvdbDatabase* d = connected("sales");
    kvdbTable* t = create_table(d, "orders");
    ASSERT_EQ(kvdbOpenTable(t, "orders", 0), 0);
    ASSERT_EQ(kvdbCallbackSet(t, 11, refuse_close), 0);
    tables_.clear();
    kvdbTableFree(t);
    EXPECT_EQ(PtrArrayCount(d->openTables), 0);
    EXPECT_EQ(kvdbDatabaseDisconnect(d), 0);
}

TEST_F(DatabaseTest, ADatabaseOutlivesItsSession)
{
    kvdbDatabase* d = connected("sales");
    kvdbTable* t = create_table(d, "orders");
    ASSERT_EQ(kvdbOpenTable(t, "orders", 0), 0);
    kvdbSessionFree(session_);
    session_ = nullptr;
    EXPECT_EQ(d->session, nullptr);
    EXPECT_EQ(d->connected, 0u);
    EXPECT_EQ(t->isOpen, 0u);
    EXPECT_EQ(kvdbDatabaseConnect(d, "sales"), KVDBRET_NOSESSION);
}

int g_connects = 0;
int g_disconnects = 0;
int32_t on_connect(void*)
{
    ++g_connects;
    return 9;
}
int32_t on_disconnect(void*)
{
    ++g_disconnects;
    return 8;
}

TEST_F(DatabaseTest, ConnectAndDisconnectCallbacks)
{
    ASSERT_EQ(kvdbDatabaseCreate(session_, "sales", nullptr), 0);
    kvdbDatabase* d = database();
    g_connects = g_disconnects = 0;
    ASSERT_EQ(kvdbCallbackSet(d, 23, on_connect), 0);
    ASSERT_EQ(kvdbCallbackSet(d, 24, on_disconnect), 0);
    EXPECT_EQ(kvdbDatabaseConnect(d, "sales"), 9);   // its answer, the database connected
    EXPECT_EQ(kvdbDatabaseIsConnected(d), 1u);
    EXPECT_EQ(kvdbDatabaseDisconnect(d), 0);         // its answer is not read
    EXPECT_EQ(kvdbDatabaseIsConnected(d), 0u);
    EXPECT_EQ(g_connects, 1);
    EXPECT_EQ(g_disconnects, 1);
}

TEST_F(DatabaseTest, HandleValuesAndTheirCodes)
{
    kvdbDatabase* d = database();
    EXPECT_EQ(kvdbDatabaseSetText(d, "note"), 0);
    EXPECT_STREQ(kvdbDatabaseGetText(d), "note");
    EXPECT_EQ(kvdbDatabaseSetText(d, nullptr), 0);
    EXPECT_EQ(kvdbDatabaseGetText(d), nullptr);
    EXPECT_EQ(kvdbDatabaseSetValue(d, 42), 0);
    EXPECT_EQ(kvdbDatabaseGetValue(d), 42u);
    EXPECT_EQ(kvdbDatabaseSetPathMode(d, 5), KVDBRET_BADMODE);
    EXPECT_EQ(kvdbDatabaseSetPathMode(d, 4), 0);
    EXPECT_EQ(kvdbDatabaseGetPathMode(d), 4);
    uint32_t uid = 0;
    EXPECT_EQ(kvdbDatabaseGetUid(session_, &uid), KVDBRET_NODATABASE);
    EXPECT_EQ(kvdbDatabaseGetUid(d, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbDatabaseGetDictFileMode(session_, &uid), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbDatabaseSetValue(session_, 1), KVDBRET_NODATABASE);
    EXPECT_EQ(kvdbDatabaseConnect(session_, "x"), KVDBRET_NODATABASE);
    EXPECT_EQ(kvdbDatabaseDisconnect(d), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbDatabaseAlloc(nullptr), nullptr);
    // tables allocated on the database find it; one on the session does not
    EXPECT_EQ(kvdbGetDatabase(table(d)), d);
    EXPECT_EQ(kvdbGetDatabase(table(session_)), nullptr);
}

} // namespace

namespace {

// A create and a delete with their k-th write failed: the database is
// entered exactly when its files exist, and the answer is 0 exactly when
// the operation took place.
TEST_F(DatabaseTest, CreateAndDeleteUnderAWriteFault)
{
    int failed = 0;
    int k = 1;
    for (; k < 200; ++k) {
        SCOPED_TRACE(k);
        const std::string name = "s" + std::to_string(k);
        const std::string files = file(name + ".fdd");
        int32_t created = 0;
        int32_t deleted = 0;
        bool fired = false;
        {
            SeamGuard guard;
            countdown_fault::install_writes();
            countdown_fault::arm(k);
            created = kvdbDatabaseCreate(session_, name.c_str(), nullptr);
            fired = countdown_fault::fired;
        }
        bool entered = kvdbSessionGetDatabaseUid(session_, name.c_str(), nullptr) == 0;
        EXPECT_EQ(entered, file_exists(files));
        EXPECT_EQ(created == 0, entered);
        failed += created != 0;
        if (!entered)
            continue;
        {
            SeamGuard guard;
            countdown_fault::install_files();
            countdown_fault::arm(k);
            deleted = kvdbDatabaseDelete(session_, name.c_str());
            fired = fired || countdown_fault::fired;
        }
        entered = kvdbSessionGetDatabaseUid(session_, name.c_str(), nullptr) == 0;
        EXPECT_EQ(entered, file_exists(files));
        EXPECT_EQ(deleted == 0, !entered);
        failed += deleted != 0;
        if (!fired)
            break;
    }
    EXPECT_GT(failed, 0);
    EXPECT_LT(k, 200);   // the sweep reached the writes' end
}

} // namespace

namespace {

// A new session logged on with a session dictionary of the form (1 host
// file, 0 directory) made in the current directory; null when a step fails.
kvdbSession* logged_on(uint32_t superfile)
{
    kvdbSession* s = kvdbSessionNew(0);
    if (s != nullptr && (kvdbDictionarySetSuperfile(s, superfile) != 0 ||
                         kvdbSessionCreateDictionary(s, nullptr, nullptr, nullptr) != 0 ||
                         kvdbSessionLogon(s, nullptr, nullptr, nullptr) != 0)) {
        ADD_FAILURE() << "no session: " << kvdbGetError(s);
        kvdbSessionFree(s);
        return nullptr;
    }
    return s;
}

// The session's dictionary file mode at a database's create is what its
// connect reads back from the dictionary's data file, in either form.
TEST_F(SessionTest, DatabaseDictionaryFileModeReadsBack)
{
    for (uint32_t superfile : {1u, 0u})
        for (uint32_t mode : {0u, 1u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "form " << superfile << ", file mode " << mode);
            TempDir dir;
            ScopedCwd cwd(dir.path());
            kvdbSession* s = logged_on(superfile);
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(kvdbSessionSetDictFileMode(s, mode), 0);
            ASSERT_EQ(kvdbDatabaseCreate(s, "sales", nullptr), 0) << kvdbGetError(s);
            kvdbDatabase* d = kvdbDatabaseAlloc(s);
            ASSERT_EQ(kvdbDatabaseConnect(d, "sales"), 0);
            EXPECT_EQ(d->dictFileMode, mode);
            EXPECT_EQ(kvdbDatabaseDisconnect(d), 0);
            kvdbDatabaseFree(d);
            kvdbSessionFree(s);
        }
}

// The life of a database in either form of its dictionary: a host file
// "<name>.fdd", or a directory of that name holding the table's files.
TEST_F(SessionTest, DatabaseInEitherForm)
{
    for (uint32_t superfile : {1u, 0u}) {
        SCOPED_TRACE(superfile);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        kvdbSession* s = logged_on(superfile);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->superfile, superfile);   // as the session dictionary was found
        ASSERT_EQ(kvdbDatabaseCreate(s, "sales", nullptr), 0);
        struct stat info = {};
        ASSERT_EQ(::stat(dir.file("sales.fdd").c_str(), &info), 0);
        EXPECT_EQ(S_ISDIR(info.st_mode), superfile == 0);
        kvdbDatabase* d = kvdbDatabaseAlloc(s);
        ASSERT_EQ(kvdbDatabaseConnect(d, "sales"), 0);
        EXPECT_EQ(d->superfile, superfile);
        kvdbTable* t = kvdbTableAlloc(d);
        kvdbAddField(t, "id", KV_INT4, 4);
        ASSERT_EQ(kvdbCreateTable(t, "orders", 0), 0) << kvdbGetError(t);
        EXPECT_EQ(kvdbDatabaseTableCount(d), 1);
        kvdbTableFree(t);
        ASSERT_EQ(kvdbDatabaseDisconnect(d), 0);
        ASSERT_EQ(kvdbDatabaseConnect(d, "sales"), 0);
        EXPECT_EQ(kvdbDatabaseTableCount(d), 1);
        ASSERT_EQ(kvdbDatabaseDisconnect(d), 0);
        EXPECT_EQ(kvdbDatabaseDelete(s, "sales"), 0) << kvdbGetError(s);
        EXPECT_FALSE(file_exists(dir.file("sales.fdd")));
        kvdbDatabaseFree(d);
        kvdbSessionFree(s);
    }
}

} // namespace
