// Tables seen from a database: entries under the path modes, the copy-out
// texts, walks and finds, drop and delete, and the one-call add.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/registry.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "support/engine_call_fault.h"
#include "database_fixture.h"
#include "tableapi/alloc.h"
#include "tableapi/tableload.h"
#include "support/tempdir.h"

namespace {

using dbfix::DatabaseTest;

// The copy-out texts, from entries written here rather than read.
TEST(DatabaseCopyOut, FilePathsOfEntries)
{
    struct Row {
        uint32_t type;
        const char* path;
        const char* physical;
        const char* superExt;
        const char* dataExt;
        char separator;
        const char* want;
    } rows[] = {
        {2, "c:\\data", "orders", "", ".dat", '\\', "c:\\data\\orders.dat"},
        {2, "c:\\data\\", "orders", "", ".dat", '\\', "c:\\data\\orders.dat"},
        {2, "host.fdd!", "orders", "", ".dat", '/', "host.fdd!orders.dat"},
        {2, "", "orders", "", ".dat", '/', "orders.dat"},
        {0x10002, "", "view", "", "", '/', "view"},
        {1, "dir", "sales", ".fdd", ".dat", '/', "dir/sales.fdd"},
        {1, "", "sales", ".fdd", "", '/', "sales.fdd"},
        {1, "dir", "sales", "", "", '/', "dir/sales"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.want);
        kvdbDictEntry entry = {};
        entry.type = row.type;
        std::strcpy(entry.name, "logical");
        std::strcpy(entry.path, row.path);
        std::strcpy(entry.physicalName, row.physical);
        std::strcpy(entry.superExtension, row.superExt);
        std::strcpy(entry.dataExtension, row.dataExt);
        char name[8];
        char path[64];
        ASSERT_EQ(kvdbDatabaseCopyEntry(&entry, row.separator, name, 8, path, 64), 0);
        EXPECT_STREQ(name, "logical");
        EXPECT_STREQ(path, row.want);
        // the room asked for: the pieces, one for a separator after a
        // non-empty PATH, and the terminator
        const auto room = int32_t(std::strlen(row.path) + (row.path[0] != '\0') +
                                  std::strlen(row.physical) +
                                  std::strlen(row.type == 1 ? row.superExt : row.dataExt) + 1);
        std::strcpy(path, "kept");
        EXPECT_EQ(kvdbDatabaseCopyEntry(&entry, row.separator, nullptr, 0, path, room), 0);
        EXPECT_EQ(kvdbDatabaseCopyEntry(&entry, row.separator, nullptr, 0, path, room - 1),
                  KVDBRET_SMALLBUF);
        EXPECT_EQ(kvdbDatabaseCopyEntry(&entry, row.separator, name, 7, nullptr, 0), KVDBRET_SMALLBUF);
    }
}

// Sets made on the session (no database) in directory dir, for entries
// added by hand.
class DatabaseTablesTest : public DatabaseTest {
protected:
    void make_files(const char* dir, const char* name, const char* extension)
    {
        ::mkdir(file(dir).c_str(), 0777);
        kvdbTable* t = table(session_);
        kvdbAddField(t, "id", KV_INT4, 4);
        ASSERT_EQ(kvdbSetTableDataExt(t, extension), 0);
        ASSERT_EQ(kvdbSetTablePath(t, dir), 0);
        ASSERT_EQ(kvdbCreateTable(t, name, 0), 0) << name << kvdbGetError(t);
    }
};

TEST_F(DatabaseTablesTest, PathModesNameTheEntry)
{
    make_files("dir", "orders", ".dbf");
    make_files("dir", "items", ".dat");
    make_files("dir", "plain", " ");
    kvdbDatabase* d = connected("sales");
    struct Row {
        uint32_t mode;
        const char* logical;
        const char* physical;
        const char* path;
        const char* name;
        const char* phy;
        const char* ext;
    } rows[] = {
        {0, "dir/orders.dbf", "dir/orders.dbf", nullptr, "orders", "orders", ".dbf"},
        {0, "items", "dir/items", nullptr, "items", "items", ".dat"},
        {0, "orders", "x/orders.dbf", "dir", "orders", "orders", ".dbf"},
        {1, "dir/plain.t", "dir/plain", nullptr, "plain", "plain", ""},
        {4, "dir/orders", "dir/orders.dbf", nullptr, "dir/orders", "orders", ".dbf"},
        {3, "dir/items.q", "items", "dir", "items", "items", ".dat"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.mode << " " << row.physical);
        ASSERT_EQ(kvdbDatabaseSetPathMode(d, row.mode), 0);
        ASSERT_EQ(kvdbDatabaseAddTable(d, row.logical, row.physical, row.path), 0) << kvdbGetError(d);
        kvdbDictEntry entry = entry_of(d, row.name);
        EXPECT_STREQ(entry.physicalName, row.phy);
        EXPECT_STREQ(entry.dataExtension, row.ext);
        EXPECT_STREQ(entry.path, "dir");
        EXPECT_STREQ(entry.mirrorName, "");
        EXPECT_EQ(kvdbDatabaseDropTable(d, row.name), 0);
    }
    d->dictPathMode = 5;
    EXPECT_EQ(kvdbDatabaseAddTable(d, "items", "dir/items", nullptr), KVDBRET_BADMODE);
    d->dictPathMode = 0;
    EXPECT_EQ(kvdbDatabaseAddTable(d, std::string(128, 'n').c_str(), "dir/items", nullptr),
              KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbDatabaseTableCount(d), 0);
}

TEST_F(DatabaseTablesTest, MirrorDirectoryAfterTheBar)
{
    ::mkdir(file("d1").c_str(), 0777);
    ::mkdir(file("d2").c_str(), 0777);
    kvdbDatabase* d = connected("sales");
    kvdbTable* t = table(d);
    kvdbAddField(t, "id", KV_INT4, 4);
    ASSERT_EQ(kvdbSetTablePath(t, "d1"), 0);
    t->mirrorPath = kvdbStrDup("d2");
    ASSERT_EQ(kvdbCreateTable(t, "m", 0), 0) << kvdbGetError(t);
    kvdbDictEntry entry = entry_of(d, "m");
    EXPECT_STREQ(entry.path, "d1");
    EXPECT_STREQ(entry.mirrorPath, "d2");
    EXPECT_STREQ(entry.mirrorName, "m");
    EXPECT_TRUE(file_exists(file("d2/m.dat")));
    // a delete opens the table with its mirror part and deletes both
    ASSERT_EQ(kvdbDatabaseDeleteTable(d, "m", nullptr), 0) << kvdbGetError(d);
    EXPECT_FALSE(file_exists(file("d1/m.dat")));
    EXPECT_FALSE(file_exists(file("d2/m.dat")));
}

TEST_F(DatabaseTest, WalksFindsAndUids)
{
    kvdbDatabase* d = connected("sales");
    for (const char* name : {"b", "a", "c"})
        create_table(d, name);
    std::string order;
    char name[4];
    char path[256];
    for (int32_t code = kvdbDatabaseFirstTable(d, name, sizeof name, path, sizeof path); code == 0;
         code = kvdbDatabaseNextTable(d, name, sizeof name, path, sizeof path))
        order += std::string(name) + "=" + path + " ";
    EXPECT_EQ(order, "a=a.dat b=b.dat c=c.dat ");
    EXPECT_EQ(kvdbDatabaseFirstTable(d, nullptr, 0, path, sizeof path), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbDatabaseTableCount(d), 3);
    uint32_t uid = 0;
    ASSERT_EQ(kvdbDatabaseGetTableUid(d, "B", &uid), 0);
    EXPECT_EQ(kvdbDatabaseFindTableByUid(d, uid, name, sizeof name, nullptr, 0), 0);
    EXPECT_STREQ(name, "b");
    kvdbDictEntry index = {};
    ASSERT_EQ(kvdbDictionaryFindIndexByName(d, "b_id", &index), 0);
    EXPECT_EQ(kvdbDatabaseFindTableByUid(d, index.uid, name, sizeof name, nullptr, 0),
              KVDBRET_NOTFOUND);
    EXPECT_EQ(kvdbDatabaseFindTable(d, "a", nullptr, 0), 0);
    EXPECT_EQ(kvdbDatabaseFindTable(d, "zz", nullptr, 0), 101);
    // a view on a definition the table does not hold cannot be opened: its
    // entry does not stay
    EXPECT_EQ(kvdbDatabaseAddVirtualTable(d, "v", "a", 1), 408);
    EXPECT_EQ(kvdbDatabaseTableCount(d), 3);
    EXPECT_EQ(kvdbDatabaseAddVirtualTable(nullptr, "v", "a", 1), KVDBRET_NODATABASE);
    EXPECT_EQ(kvdbDatabaseAddVirtualTable(d, "v", nullptr, 1), KVDBRET_NULLARG);
    // index names are the database's: another table cannot take one
    kvdbTable* other = table(d);
    EXPECT_EQ(kvdbAddIndex(other, "B_ID", 0, 0, 0), nullptr);
    EXPECT_EQ(kvdbGetError(other), KVDBRET_DICTINDEXNAME);

    // opening by UID a table that is open already changes nothing
    kvdbTable* t = table(d);
    ASSERT_EQ(kvdbOpenTableByUid(t, uid, 0), 0);
    EXPECT_EQ(kvdbOpenTableByUid(t, uid, 0), 0);
    EXPECT_EQ(kvdbDatabaseGetTableByUid(d, uid), t);
    EXPECT_EQ(kvdbDatabaseGetTableByName(d, "B"), t);
    EXPECT_EQ(kvdbDatabaseGetTableByUid(d, 1), nullptr);
    EXPECT_EQ(kvdbGetError(d), KVDBRET_NOTFOUND);
    uint32_t position = 0;
    EXPECT_EQ(kvdbDatabaseFirstOpenTable(d, &position), t);
    EXPECT_EQ(kvdbDatabaseNextOpenTable(d, &position), nullptr);

    kvdbDatabase* closed = database();
    EXPECT_EQ(kvdbDatabaseTableCount(closed), -1);
    EXPECT_EQ(kvdbDatabaseFindTable(closed, "a", nullptr, 0), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbDatabaseFindTable(session_, "a", nullptr, 0), KVDBRET_NODATABASE);
}

TEST_F(DatabaseTest, DictionaryPathSizeRule)
{
    kvdbDatabase* d = connected("sales");
    ::mkdir(file("data").c_str(), 0777);
    create_table(d, "t", "data");
    char buffer[16];
    EXPECT_EQ(kvdbTableGetDictionaryPath(d, "t", buffer, 4), 0);   // "data": size = length
    EXPECT_STREQ(buffer, "data");
    EXPECT_EQ(kvdbTableGetDictionaryPath(d, "t", buffer, 3), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbDatabaseFindTable(d, "t", buffer, 3), KVDBRET_SMALLBUF);
}

TEST_F(DatabaseTest, DropAndDeleteOfTables)
{
    kvdbDatabase* d = connected("sales");
    create_table(d, "gone");
    kvdbTable* open = create_table(d, "open");
    ASSERT_EQ(kvdbOpenTable(open, "open", 0), 0);
    EXPECT_EQ(kvdbDatabaseDropTable(d, "OPEN"), KVDBRET_ACTIVE);
    EXPECT_EQ(kvdbDatabaseDeleteTable(d, "open", nullptr), KVDBRET_ACTIVE);
    EXPECT_EQ(kvdbDatabaseDeleteTable(d, "none", nullptr), KVDBRET_NOTFOUND);
    EXPECT_EQ(kvdbDatabaseDropTable(d, "none"), 101);
    EXPECT_EQ(kvdbDatabaseDropTable(d, nullptr), KVDBRET_NULLARG);

    // files that cannot be opened keep the entry
    ASSERT_EQ(std::rename(file("gone.dat").c_str(), file("away.dat").c_str()), 0);
    EXPECT_EQ(kvdbDatabaseDeleteTable(d, "gone", nullptr), 12);
    entry_of(d, "gone");
    ASSERT_EQ(std::rename(file("away.dat").c_str(), file("gone.dat").c_str()), 0);
    ASSERT_EQ(kvdbDatabaseDeleteTable(d, "gone", nullptr), 0) << kvdbGetError(d);
    int32_t code = 0;
    entry_of(d, "gone", &code);
    EXPECT_EQ(code, 101);
    kvdbDictEntry index = {};
    EXPECT_EQ(kvdbDictionaryFindIndexByName(d, "gone_id", &index), 101);
    EXPECT_FALSE(file_exists(file("gone.dat")));
    EXPECT_FALSE(file_exists(file("gone.idx")));

    // under tolerate-missing: a missing entry, and missing files
    ASSERT_EQ(kvdbCloseTable(open), 0);
    ASSERT_EQ(std::remove(file("open.dat").c_str()), 0);
    ASSERT_EQ(kvdbDatabaseSetTolerateMissing(d, 1), 0);
    EXPECT_EQ(kvdbDatabaseDeleteTable(d, "none", nullptr), 0);
    EXPECT_EQ(kvdbDatabaseDropTable(d, "none"), 0);
    EXPECT_EQ(kvdbDatabaseDeleteTable(d, "open", nullptr), 0);
    EXPECT_EQ(kvdbDatabaseTableCount(d), 0);
}

// The first removal of a file is refused.
int g_removals = 0;
uint32_t refuse_first_remove(const char* path)
{
    return ++g_removals == 1 ? 5 : plat_defaults().file.remove(path);
}

TEST_F(DatabaseTest, AFailedFileDeleteKeepsTheEntries)
{
    kvdbDatabase* d = connected("sales");
    create_table(d, "orders");
    const kvdbDictEntry before = entry_of(d, "orders");
    kvdbDictEntry index = {};
    ASSERT_EQ(kvdbDictionaryFindIndexByName(d, "orders_id", &index), 0);
    {
        SeamGuard guard;
        g_removals = 0;
        plat().file.remove = refuse_first_remove;
        EXPECT_NE(kvdbDatabaseDeleteTable(d, "orders", nullptr), 0);
    }
    EXPECT_EQ(entry_of(d, "orders").uid, before.uid);
    kvdbDictEntry kept = {};
    ASSERT_EQ(kvdbDictionaryFindIndexByName(d, "orders_id", &kept), 0);
    EXPECT_EQ(kept.uid, index.uid);
    EXPECT_STREQ(kept.link, "orders");
    EXPECT_EQ(kvdbDatabaseTableCount(d), 1);
    ASSERT_EQ(kvdbDatabaseDeleteTable(d, "orders", nullptr), 0) << kvdbGetError(d);
    EXPECT_FALSE(file_exists(file("orders.dat")));
}

// The one-call add in a directory of its own.
class AddTableToDatabaseTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
    }
    void TearDown() override
    {
        cwd_.reset();
        SessionTest::TearDown();
    }
    // Creates the table's files on a session without dictionary.
    void make_files(const char* name)
    {
        kvdbSession* s = kvdbSessionNew(1);
        ASSERT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 0);
        kvdbTable* t = kvdbTableAlloc(s);
        kvdbAddField(t, "id", KV_INT4, 4);
        EXPECT_EQ(kvdbCreateTable(t, name, 0), 0);
        kvdbTableFree(t);
        kvdbSessionFree(s);
    }
    // The entry of the table in database "sales", read on a session of its
    // own; 101 when there is none.
    int32_t entry(const char* name, kvdbDictEntry* out)
    {
        kvdbSession* s = kvdbSessionNew(0);
        EXPECT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 0);
        kvdbDatabase* d = kvdbDatabaseAlloc(s);
        EXPECT_EQ(kvdbDatabaseConnect(d, "sales"), 0);
        const int32_t code = kvdbDictionaryFindTable(d, name, out);
        EXPECT_EQ(kvdbDatabaseTableCount(d), code == 0 ? 1 : 0);
        kvdbDatabaseFree(d);
        kvdbSessionFree(s);
        return code;
    }
    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
};

TEST_F(AddTableToDatabaseTest, FreshDirectoryThenReplaceThenKeep)
{
    make_files("orders");
    ASSERT_EQ(kvdbAddTableToDatabase("sales", nullptr, "orders", nullptr, nullptr, nullptr, 1), 0);
    EXPECT_TRUE(file_exists(dir_.file("kvdbdict.fsd")));
    EXPECT_TRUE(file_exists(dir_.file("sales.fdd")));
    kvdbDictEntry first = {};
    ASSERT_EQ(entry("orders", &first), 0);
    EXPECT_GT(first.uid, 998u);

    ASSERT_EQ(kvdbAddTableToDatabase("sales", nullptr, "orders", nullptr, nullptr, nullptr, 1), 0);
    kvdbDictEntry second = {};
    ASSERT_EQ(entry("orders", &second), 0);
    EXPECT_GT(second.uid, first.uid);   // a new entry in place of the old

    // with the files gone the add fails and the old entry stays as it was
    ASSERT_EQ(std::rename(dir_.file("orders.dat").c_str(), dir_.file("away.dat").c_str()), 0);
    EXPECT_NE(kvdbAddTableToDatabase("sales", nullptr, "orders", nullptr, nullptr, nullptr, 0), 0);
    kvdbDictEntry kept = {};
    ASSERT_EQ(entry("orders", &kept), 0);
    EXPECT_EQ(kept.uid, second.uid);
    EXPECT_STREQ(kept.physicalName, "orders");
    EXPECT_EQ(kvFindInstance("kvdbAddTableToDatabase"), nullptr);   // its instance is gone
}

} // namespace

namespace {

// A table delete or drop with its k-th file call, or its k-th record or
// key call of the ISAM level, failed: the entry and its index entry stay or
// go together (a delete's files with them), and the answer is 0 exactly
// when they went.
TEST_F(DatabaseTest, TableDeleteAndDropUnderAFault)
{
    kvdbDatabase* d = connected("sales");
    int serial = 0;
    for (bool drop : {false, true}) {
        for (bool files : {true, false}) {
            int failed = 0;
            int k = 1;
            for (; k < 300; ++k) {
                SCOPED_TRACE(testing::Message() << (drop ? "drop " : "delete ")
                                                << (files ? "file call " : "engine call ") << k);
                const std::string name = "t" + std::to_string(++serial);
                create_table(d, name.c_str());
                int32_t code = 0;
                bool fired = false;
                {
                    SeamGuard guard;
                    EngineCallFault engine(EngineCall::Any, files ? 0 : uint32_t(k), 5);
                    if (files) {
                        countdown_fault::install_files();
                        countdown_fault::arm(k);
                    }
                    code = drop ? kvdbDatabaseDropTable(d, name.c_str())
                                : kvdbDatabaseDeleteTable(d, name.c_str(), nullptr);
                    fired = files ? countdown_fault::fired : engine.failures() > 0;
                }
                int32_t found = 0;
                entry_of(d, name.c_str(), &found);
                kvdbDictEntry index = {};
                const bool indexed =
                    kvdbDictionaryFindIndexByName(d, (name + "_id").c_str(), &index) == 0;
                EXPECT_EQ(found == 0, indexed);
                if (!drop) {
                    EXPECT_EQ(found == 0, file_exists(file(name + ".dat")));
                }
                EXPECT_EQ(code == 0, found == 101);
                failed += code != 0;
                if (found == 0) {
                    EXPECT_EQ(kvdbDatabaseDeleteTable(d, name.c_str(), nullptr), 0)
                        << kvdbGetError(d);
                }
                if (!fired)
                    break;
            }
            EXPECT_LT(k, 300);
            if (!drop || !files) {   // a drop's writes stay in the cache: no file call
                EXPECT_GT(failed, 0);
            }
        }
    }
}

} // namespace
