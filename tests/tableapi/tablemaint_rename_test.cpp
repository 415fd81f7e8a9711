// Rename and move of a table with the index files named after it, with and
// without a database, the codes of bad input, and the rename under
// injected failures: the dictionary never names files that do not exist.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "database_fixture.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "support/engine_call_fault.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fieldset.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/tablemaint.h"

namespace {

class TableRename : public dbfix::DatabaseTest {
protected:
    // Table "name" of parent with three records and four indexes: "<name>_id"
    // in the data file's index file, "<name>_cust" in "<name>_cust.idx",
    // "<name>.x" in "<name>.x.idx" and "<name>Total" in "misc_<name>.idx"
    // (the name after a "_", not a separator: not named after the table).
    void make(void* parent, const std::string& name, const char* path = nullptr)
    {
        kvdbTable* t = table(parent);
        if (path != nullptr) {
            ASSERT_EQ(kvdbSetTablePath(t, path), 0);
        }
        kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
        kvdbField* cust = kvdbAddField(t, "cust", KV_INT4U, 4);
        struct {
            std::string index, file;
            kvdbField* field;
        } rows[] = {{name + "_id", "", id},
                    {name + "_cust", name + "_cust", cust},
                    {name + ".x", name + ".x", cust},
                    {name + "Total", "misc_" + name, id}};
        for (const auto& row : rows) {
            kvdbIndex* index = kvdbAddIndex(t, row.index.c_str(), 0, row.field == cust ? 1 : 0, 0);
            ASSERT_NE(kvdbAddSegment(index, row.field, 1), nullptr);
            if (!row.file.empty()) {
                ASSERT_EQ(kvdbIndexSetFileName(index, path, row.file.c_str()), 0);
            }
        }
        ASSERT_EQ(kvdbCreateTable(t, name.c_str(), 0), 0) << kvdbGetError(t);
        ASSERT_EQ(kvdbOpenTable(t, name.c_str(), 0), 0) << kvdbGetError(t);
        kvdbRecord* r = kvdbRecordAlloc(t);
        for (uint32_t k = 1; k <= 3; ++k) {
            EXPECT_EQ(kvdbRecordClear(r), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsUnsigned(r, 0, k), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsUnsigned(r, 1, 10 * k), 0);
            EXPECT_EQ(kvdbRecordWrite(r), 0) << kvdbGetError(t);
        }
        kvdbRecordFree(r);
        ASSERT_EQ(kvdbCloseTable(t), 0);
    }
    // Opens name on parent (with path) and counts its records by every
    // index; -1 when it does not open or an index cannot be read.
    int32_t opens_with_records(void* parent, const char* name, const char* path = nullptr)
    {
        kvdbTable* t = table(parent);
        if (path != nullptr && kvdbSetTablePath(t, path) != 0)
            return -1;
        if (kvdbOpenTable(t, name, 0) != 0)
            return -1;
        int32_t result = kvdbGetTableIndexCount(t) == 4 ? 0 : -1;
        kvdbRecord* r = kvdbRecordAlloc(t);
        for (int32_t n = 0; result >= 0 && n < 4; ++n) {
            int32_t count = 0;
            int32_t code = kvdbRecordSetIndex(r, n);
            for (code = code == 0 ? kvdbRecordFirst(r) : code; code == 0; code = kvdbRecordNext(r))
                ++count;
            result = code == 101 && (n == 0 || count == result) ? count : -1;
        }
        kvdbRecordFree(r);
        kvdbCloseTable(t);
        return result;
    }
    // The files of the directory.
    static std::set<std::string> files_in(const std::string& directory)
    {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            if (entry.is_regular_file())
                out.insert(entry.path().filename().string());
        return out;
    }
    static std::set<std::string> table_files(const std::string& base)
    {
        return {base + ".dat", base + ".idx", base + "_cust.idx", base + ".x.idx"};
    }
    // The table files of the directory: its ".dat" and ".idx" files.
    std::set<std::string> table_files_in(const std::string& directory)
    {
        std::set<std::string> out;
        for (const std::string& name : files_in(directory))
            if (name.size() > 4 && (name.ends_with(".dat") || name.ends_with(".idx")))
                out.insert(name);
        return out;
    }
    std::string index_link(kvdbDatabase* d, const char* index)
    {
        kvdbDictEntry e = {};
        return kvdbDictionaryFindIndexByName(d, index, &e) == 0 ? e.link : "-";
    }
};

TEST_F(TableRename, NewNameRenamesTheFilesNamedAfterTheTable)
{
    kvdbDatabase* d = connected("sales");
    make(d, "orders");
    std::set<std::string> expected = table_files("orders");
    expected.insert("misc_orders.idx");
    ASSERT_EQ(table_files_in(dir_.path()), expected);
    const uint32_t uid = entry_of(d, "orders").uid;

    ASSERT_EQ(kvdbRenameTable(d, "orders", nullptr, "clients"), 0) << kvdbGetError(d);
    expected = table_files("clients");
    expected.insert("misc_orders.idx");   // named after something else: stays
    EXPECT_EQ(table_files_in(dir_.path()), expected);
    const kvdbDictEntry e = entry_of(d, "clients");
    EXPECT_EQ(e.uid, uid);
    EXPECT_STREQ(e.physicalName, "clients");
    int32_t found = 0;
    entry_of(d, "orders", &found);
    EXPECT_EQ(found, 101);
    // own-file indexes named after the table take their new file names
    EXPECT_EQ(index_link(d, "clients_cust"), "clients");
    EXPECT_EQ(index_link(d, "clients.x"), "clients");
    EXPECT_EQ(index_link(d, "orders.x"), "-");
    EXPECT_EQ(index_link(d, "orders_cust"), "-");
    EXPECT_EQ(index_link(d, "orders_id"), "clients");   // in the data file's index file
    EXPECT_EQ(index_link(d, "ordersTotal"), "clients");   // its file stays: so does its name
    EXPECT_EQ(opens_with_records(d, "clients"), 3);
}

TEST_F(TableRename, NewPathMovesTheFilesAndKeepsTheName)
{
    kvdbDatabase* d = connected("sales");
    make(d, "orders");
    const std::string moved = dir_.file("moved");
    ASSERT_EQ(mkdir(moved.c_str(), 0700), 0);
    ASSERT_EQ(kvdbRenameTable(d, "orders", moved.c_str(), nullptr), 0) << kvdbGetError(d);
    EXPECT_EQ(table_files_in(moved), table_files("orders"));
    EXPECT_EQ(table_files_in(dir_.path()), std::set<std::string>{"misc_orders.idx"});
    EXPECT_EQ(std::string(entry_of(d, "orders").path), moved);
    EXPECT_EQ(index_link(d, "orders_cust"), "orders");
    EXPECT_EQ(opens_with_records(d, "orders"), 3);

    // both at once, back into the first directory
    ASSERT_EQ(kvdbRenameTable(d, "orders", dir_.path().c_str(), "clients"), 0) << kvdbGetError(d);
    std::set<std::string> expected = table_files("clients");
    expected.insert("misc_orders.idx");
    EXPECT_EQ(table_files_in(dir_.path()), expected);
    EXPECT_TRUE(table_files_in(moved).empty());
    EXPECT_EQ(opens_with_records(d, "clients"), 3);

    // the handle may be a closed table object of the database
    ASSERT_EQ(kvdbRenameTable(table(d), "clients", nullptr, "orders"), 0) << kvdbGetError(d);
    EXPECT_EQ(opens_with_records(d, "orders"), 3);
}

TEST_F(TableRename, WithoutDatabase)
{
    make(session_, "orders", dir_.path().c_str());
    // the closed table object names path and extension
    kvdbTable* handle = table(session_);
    ASSERT_EQ(kvdbSetTablePath(handle, dir_.path().c_str()), 0);
    ASSERT_EQ(kvdbRenameTable(handle, "orders", nullptr, "clients"), 0) << kvdbGetError(handle);
    std::set<std::string> expected = table_files("clients");
    expected.insert("misc_orders.idx");
    EXPECT_EQ(table_files_in(dir_.path()), expected);
    EXPECT_EQ(opens_with_records(session_, "clients", dir_.path().c_str()), 3);
    // the session handle: the working directory is the test's
    ASSERT_EQ(kvdbRenameTable(session_, "clients", nullptr, "orders"), 0) << kvdbGetError(session_);
    EXPECT_EQ(opens_with_records(session_, "orders", dir_.path().c_str()), 3);
}

TEST_F(TableRename, BadInputChangesNothing)
{
    kvdbDatabase* d = connected("sales");
    make(d, "orders");
    make(d, "items");
    const std::set<std::string> before = files_in(dir_.path());
    kvdbTable* open = table(d);
    ASSERT_EQ(kvdbOpenTable(open, "items", 0), 0);
    const struct {
        const char* what;
        int32_t code, expected;
    } rows[] = {
        {"no session", kvdbRenameTable(nullptr, "orders", nullptr, "x"), KVDBRET_NOSESSION},
        {"neither", kvdbRenameTable(d, "orders", "", nullptr), KVDBRET_NULLVALUE},
        {"name entered", kvdbRenameTable(d, "orders", nullptr, "ITEMS"), KVDBRET_DUPNAME},
        {"open object", kvdbRenameTable(open, "items", nullptr, "x"), KVDBRET_ACTIVE},
        {"no entry", kvdbRenameTable(d, "none", nullptr, "x"), 101},   // the open's look-up
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.code, row.expected) << row.what;
    EXPECT_EQ(files_in(dir_.path()), before);
    EXPECT_EQ(entry_of(d, "orders").type, 2u);
    EXPECT_EQ(index_link(d, "orders_cust"), "orders");
    ASSERT_EQ(kvdbCloseTable(open), 0);
    kvdbDatabase* off = database();
    EXPECT_EQ(kvdbRenameTable(off, "orders", nullptr, "x"), KVDBRET_NOTACTIVE);
}

// Each engine call, then each file call, fails in turn: afterwards the table
// is entered under one of its names, its entry's files exist and open with
// every record, and its index entries link to it.
TEST_F(TableRename, FailureLoopKeepsDictionaryAndFilesAgreeing)
{
    kvdbDatabase* d = connected("sales");
    make(d, "orders");
    for (bool files : {false, true}) {
        int failed = 0;
        int k = 1;
        for (; k < 400; ++k) {
            SCOPED_TRACE(testing::Message() << (files ? "file call " : "engine call ") << k);
            int32_t code = 0;
            bool fired = false;
            {
                SeamGuard guard;
                EngineCallFault engine(EngineCall::Any, files ? 0 : uint32_t(k), 5);
                if (files) {
                    countdown_fault::install_files();
                    countdown_fault::arm(k);
                }
                code = kvdbRenameTable(d, "orders", nullptr, "clients");
                fired = files ? countdown_fault::fired : engine.failures() > 0;
            }
            int32_t atOld = 0, atNew = 0;
            entry_of(d, "orders", &atOld);
            entry_of(d, "clients", &atNew);
            ASSERT_NE(atOld == 0, atNew == 0) << code;
            const char* now = atNew == 0 ? "clients" : "orders";
            if (code == 0) {   // a failure may come after the rename, from the close
                EXPECT_EQ(atNew, 0);
            }
            std::set<std::string> expected = table_files(now);
            expected.insert("misc_orders.idx");
            EXPECT_EQ(table_files_in(dir_.path()), expected);
            const bool renamed = atNew == 0;
            for (const char* index : {"orders_id", renamed ? "clients_cust" : "orders_cust",
                                      renamed ? "clients.x" : "orders.x", "ordersTotal"})
                EXPECT_EQ(index_link(d, index), now) << index;
            if (opens_with_records(d, now) != 3) {
                // only a close that could not write its header leaves the
                // files marked as not closed cleanly (14): the table is made
                // again to go on
                kvdbTable* t = table(d);
                EXPECT_EQ(kvdbOpenTable(t, now, 0), 14);
                ASSERT_EQ(kvdbDatabaseDropTable(d, now), 0);
                for (const std::string& f : table_files_in(dir_.path()))
                    std::filesystem::remove(dir_.file(f));
                make(d, "orders");
                continue;
            }
            failed += code != 0;
            if (atNew == 0) {
                ASSERT_EQ(kvdbRenameTable(d, "clients", nullptr, "orders"), 0) << kvdbGetError(d);
            }
            if (!fired)
                break;
        }
        EXPECT_LT(k, 400);
        EXPECT_GT(failed, 0);
    }
}

// The add-indexes call after the files were renamed fails: the files get
// their old names again, with and without a database, and the dictionary
// keeps the table and its indexes under the old names.
TEST_F(TableRename, FailedAddIndexesAfterTheRenamePutsTheFilesBack)
{
    kvdbDatabase* d = connected("sales");
    make(d, "orders");
    std::set<std::string> expected = table_files("orders");
    expected.insert("misc_orders.idx");
    g_kvdbEngineCalls.kvAddIfilIndexes = [](IFIL*, const char*, const char*, const char*, XCREblk*) -> int16_t {
        return 46;
    };
    const int32_t withDatabase = kvdbRenameTable(d, "orders", nullptr, "clients");
    kvdbEngineCallsReset();
    EXPECT_EQ(withDatabase, 46);
    EXPECT_EQ(table_files_in(dir_.path()), expected);
    int32_t found = 0;
    entry_of(d, "clients", &found);
    EXPECT_EQ(found, 101);
    EXPECT_EQ(index_link(d, "orders_cust"), "orders");
    EXPECT_EQ(opens_with_records(d, "orders"), 3);

    // a table of the session beside them
    make(session_, "items", dir_.path().c_str());
    expected.merge(table_files("items"));
    expected.insert("misc_items.idx");
    ASSERT_EQ(table_files_in(dir_.path()), expected);
    kvdbTable* handle = table(session_);
    ASSERT_EQ(kvdbSetTablePath(handle, dir_.path().c_str()), 0);
    g_kvdbEngineCalls.kvAddIfilIndexes = [](IFIL*, const char*, const char*, const char*, XCREblk*) -> int16_t {
        return 46;
    };
    const int32_t withoutDatabase = kvdbRenameTable(handle, "items", nullptr, "clients");
    kvdbEngineCallsReset();
    EXPECT_EQ(withoutDatabase, 46);
    EXPECT_EQ(table_files_in(dir_.path()), expected);
    EXPECT_EQ(opens_with_records(session_, "items", dir_.path().c_str()), 3);
}

// The open table's files renamed through a copy of its IFIL: the data file
// (with the data file's index file) and the index file named in the lists;
// a null name in the lists is skipped, an index file not named stays.
TEST_F(TableRename, OpenTableFilesRenamedThroughItsIfil)
{
    make(session_, "orders", dir_.path().c_str());
    kvdbTable* t = table(session_);
    ASSERT_EQ(kvdbSetTablePath(t, dir_.path().c_str()), 0);
    ASSERT_EQ(kvdbOpenTable(t, "orders", KVDB_OPEN_EXCLUSIVE), 0) << kvdbGetError(t);
    const std::string newCust = dir_.file("sold_cust.idx"), oldCust = dir_.file("orders_cust.idx");
    const std::string oldX = dir_.file("orders.x.idx");
    const char* newNames[] = {nullptr, newCust.c_str()};
    const char* currentNames[] = {oldX.c_str(), oldCust.c_str()};
    ASSERT_EQ(kvdbTableRenameFiles(t, dir_.file("sold").c_str(), newNames, currentNames, 2), 0)
        << kvdbGetError(t);
    ASSERT_EQ(kvdbCloseTable(t), 0);
    EXPECT_EQ(table_files_in(dir_.path()),
              (std::set<std::string>{"sold.dat", "sold.idx", "sold_cust.idx", "orders.x.idx", "misc_orders.idx"}));
    EXPECT_EQ(opens_with_records(session_, "sold", dir_.path().c_str()), 3);
    EXPECT_EQ(kvdbTableRenameFiles(t, "x", nullptr, nullptr, 0), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbTableRenameFiles(nullptr, "x", nullptr, nullptr, 0), KVDBRET_NOTABLE);
}

} // namespace
