// The full copy's small rules and whole-table file steps: temporary names,
// the data file mode of a create mode, the name-list look-up, the deletion
// of a table's files one by one and the transaction file modes, on tables
// the interface's own create made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "altercopy_fixture.h"
#include "tableapi/alloc.h"
#include "tableapi/altercopy.h"
#include "tableapi/names.h"

namespace {

using acfix::AlterCopyTest;

TEST(AlterCopyNames, TemporaryNameRule)
{
    const struct {
        const char* engine;
        const char* name;
    } rows[] = {
        {"tmp/kv123.tmp", "ckv123dtmp"},   // the separator becomes "c", every "." a "d"
        {"/a/b.c/Z1234567", "cZ1234567"},  // only the last separator counts
        {"kv1.2.3", "kv1d2d3"},            // no separator: the whole text
        {"dir/", "c"},
        {"", ""},
    };
    for (const auto& row : rows) {
        char* name = kvdbTempTableNameOf(row.engine, '/');
        ASSERT_NE(name, nullptr) << row.engine;
        EXPECT_STREQ(name, row.name) << row.engine;
        kvdbFree(name);
    }
    EXPECT_EQ(kvdbTempTableNameOf(nullptr, '/'), nullptr);
}

TEST_F(AlterCopyTest, TemporaryNamesAreFreshFileNames)
{
    kvdbTable* t = make("orders", 0);
    char* a = kvdbTempTableName(t);
    char* b = kvdbTempTableName(t);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(a, b);
    for (const char* name : {a, b}) {
        EXPECT_EQ(std::string(name).find_first_of("./"), std::string::npos) << name;
        EXPECT_GT(std::strlen(name), 1u);
    }
    kvdbFree(a);
    kvdbFree(b);
}

TEST_F(AlterCopyTest, DataFileModeOfCreateMode)
{
    kvdbTable* t = make("orders", 0);
    const struct {
        uint32_t createMode;
        uint32_t recordFormat;
        uint32_t mode;
    } rows[] = {
        {0, 0, 0},
        {KVDB_CREATE_TRANSACTION, 0, 0x10},
        {KVDB_CREATE_TRANSACTION_LOG, 0, 0x30},
        {KVDB_CREATE_TRANSACTION | KVDB_CREATE_TRANSACTION_LOG, 0, 0x30},
        {KVDB_CREATE_MODE_40 | KVDB_CREATE_MODE_80 | KVDB_CREATE_MODE_400, 0, 0x4C0},
        {KVDB_CREATE_NO_ROWID | KVDB_CREATE_VARIABLE, 0, 0},   // bits without a mode
        {0, 1, 0x4},
        {KVDB_CREATE_TRANSACTION, 5, 0x14},
    };
    const uint32_t format = t->recordFormat;
    for (const auto& row : rows) {
        t->recordFormat = row.recordFormat;
        EXPECT_EQ(kvdbTableModeFromCreateMode(t, row.createMode), row.mode) << row.createMode;
    }
    t->recordFormat = format;
    EXPECT_EQ(kvdbTableModeFromCreateMode(nullptr, KVDB_CREATE_TRANSACTION), 0u);
}

TEST_F(AlterCopyTest, FindByFileNameComparesFullPaths)
{
    kvdbTable* t = make("orders", 0);
    char full[kvdbFullPathSize] = {};
    ASSERT_EQ(kvdbFullPath(t, "b.idx", full), 0);
    const char* items[] = {"a.idx", nullptr, "b.idx", "b.idx"};
    const char* names[] = {"A", "skipped", "B", "second"};
    EXPECT_STREQ(kvdbFindByFileName(t, full, items, names, 4), "B");   // the first match
    char a[kvdbFullPathSize] = {};
    ASSERT_EQ(kvdbFullPath(t, "a.idx", a), 0);
    EXPECT_STREQ(kvdbFindByFileName(t, a, items, names, 4), "A");
    EXPECT_EQ(kvdbFindByFileName(t, a, items, names, 0), nullptr);     // beyond count
    EXPECT_EQ(kvdbFindByFileName(t, "c.idx", items, names, 4), nullptr);
    EXPECT_EQ(kvdbFindByFileName(t, full, nullptr, names, 4), nullptr);
    const char* noNames[] = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(kvdbFindByFileName(t, full, items, noNames, 4), nullptr);
}

// With open mode 0x40 only the data file is open: the index files are
// opened one by one, the data file's own index file and one named on its
// own, and every file of the table goes.
TEST_F(AlterCopyTest, RemoveFilesDeletesEveryFileOfTheTable)
{
    const auto before = files();
    kvdbTable* t = make("orders", 5, 0, "ownlabel", KVDB_OPEN_DATA_ONLY | KVDB_OPEN_EXCLUSIVE);
    ASSERT_TRUE(files().count("ownlabel.idx")) << "the index has a file of its own";
    ASSERT_GT(files().size(), before.size() + 1);
    EXPECT_EQ(kvdbTableRemoveFiles(t), 0) << kvdbGetError(t);
    EXPECT_EQ(t->dataFile, -1);
    EXPECT_EQ(files(), before);
    t->isOpen = 0;   // the files are gone; the object is released without closing them
    kvdbTableForget(t);

    kvdbTable* closed = table(session_);
    EXPECT_EQ(kvdbTableRemoveFiles(closed), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbTableRemoveFiles(nullptr), KVDBRET_NOTABLE);
}

// The modes given afterwards are what the table reads back as its create
// mode on the next open, and the files still take records. (Index files
// made without transaction room refuse the transaction modes afterwards:
// the full copy makes its files with that room, FullCopy.TransactionModesKept.)
TEST_F(AlterCopyTest, FileModesReadBackAsCreateMode)
{
    const struct {
        uint32_t createMode;
    } rows[] = {{KVDB_CREATE_MODE_40}, {KVDB_CREATE_MODE_40 | KVDB_CREATE_MODE_80}};
    int n = 0;
    for (const auto& row : rows) {
        const std::string name = "orders" + std::to_string(n++);
        kvdbTable* t = make(name, 3, 0, (name + "own").c_str(), KVDB_OPEN_EXCLUSIVE);
        ASSERT_EQ(kvdbGetTableCreateMode(t) & row.createMode, 0u);
        const uint32_t mode = kvdbTableModeFromCreateMode(t, row.createMode);
        EXPECT_EQ(kvdbTableSetFileModes(t, mode, 1), 0) << row.createMode << " " << kvdbGetError(t);
        reopen(t, name);
        EXPECT_EQ(kvdbGetTableCreateMode(t) & row.createMode, row.createMode) << kvdbGetTableCreateMode(t);
        fill(t, 4, 5);
        EXPECT_EQ(read_all(t).size(), 5u) << row.createMode;
        EXPECT_EQ(count_by_index(t, 1), 5) << row.createMode;
    }
    kvdbTable* closed = table(session_);
    EXPECT_EQ(kvdbTableSetFileModes(closed, 0x10, 0), KVDBRET_NOTACTIVE);
}

} // namespace
