// A table created through the interface on a session: the files a user
// finds afterwards, the object back at its defaults, the caller's text
// untouched, and a refused create that keeps the definition for another
// try.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "isam/ifilset_fixture.h"
#include "support/handle_builders.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"

namespace {

using setfix::inst;

class TableCreate : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        kvdbEngineCallsReset();
        session_ = handles_.session();
        table_ = kvdbTableAlloc(session_);
        ASSERT_NE(table_, nullptr);
        set_path();
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        kvdbTableFree(table_);
        setfix::IsamSetTest::TearDown();
    }
    void set_path()
    {
        kvdbFree(table_->path);
        table_->path = kvdbStrDup(log_.dir().path().c_str());
    }
    void define(uint32_t nameType = KV_FSTRING)
    {
        kvdbField* id = kvdbAddField(table_, "id", KV_INT4U, 4);
        kvdbField* name = kvdbAddField(table_, "name", nameType, 12);
        ASSERT_NE(kvdbAddSegment(kvdbAddIndex(table_, "byId", 0, 0, 0), id, 1), nullptr);
        (void)name;
    }
    // The names of the stored layout of the data file at path.
    std::vector<std::string> stored_layout(const std::string& file, const char* extension = ".dat")
    {
        std::vector<std::string> names;
        int16_t data = -1;
        if (kvdbOpenDataFile(session_, path(file).c_str(), 0, nullptr, extension, &data, 0) != 0)
            return names;
        void* doda = nullptr;
        int32_t length = 0;
        if (kvdbEngReadDoda(data, &doda, &length) == 0) {
            for (const DODA* e = static_cast<DODA*>(doda); e->fsymb != nullptr; ++e)
                names.emplace_back(e->fsymb);
        }
        kvdbFree(doda);
        kvdbEngCloseFiles(data);
        return names;
    }
    HandleBuilder handles_;
    kvdbSession* session_ = nullptr;
    kvdbTable* table_ = nullptr;
};

TEST_F(TableCreate, TheFilesExistAndTheObjectIsBackAtItsDefaults)
{
    define();
    const char name[] = "orders";
    ASSERT_EQ(kvdbCreateTable(table_, name, 0), 0) << session_->lastError;
    EXPECT_TRUE(files_on_disk().count("orders.dat"));
    EXPECT_TRUE(files_on_disk().count("orders.idx"));
    EXPECT_EQ(stored_layout("orders"),
              (std::vector<std::string>{"$DELFLD$", "$NULFLD$", "$ROWID$", "id", "name"}));
    EXPECT_STREQ(kvdbGetTableName(table_), "table");
    EXPECT_EQ(PtrArrayCount(table_->fields) + PtrArrayCount(table_->indexes), 0);
    EXPECT_EQ(table_->ifil, nullptr);
    EXPECT_EQ(table_->isOpen, 0u);
    EXPECT_TRUE(open_numbers().empty());
    EXPECT_EQ(session_->lastError, 0u);
}

TEST_F(TableCreate, AVariableFieldNeverGetsTheDeleteFlagAndABlankExtensionNone)
{
    define(KV_STRING);
    kvdbFree(table_->dataExtension);
    table_->dataExtension = kvdbStrDup("   ");
    ASSERT_EQ(kvdbCreateTable(table_, "notes", 0), 0) << session_->lastError;
    EXPECT_TRUE(files_on_disk().count("notes"));
    EXPECT_EQ(stored_layout("notes", ""), (std::vector<std::string>{"$NULFLD$", "$ROWID$", "id", "name"}));
}

TEST_F(TableCreate, RefusalsKeepTheDefinitionForAnotherTry)
{
    EXPECT_EQ(kvdbCreateTable(session_, "x", 0), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbCreateTable(table_, nullptr, 0), KVDBRET_NULLARG);
    define();
    kvdbAddIndex(table_, "empty", 0, 0, 0);
    EXPECT_EQ(kvdbCreateTable(table_, "orders", 0), KVDBRET_NOSEGMENTS);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NOSEGMENTS));
    ASSERT_EQ(kvdbDeleteIndex(table_, 1), 0);
    EXPECT_EQ(kvdbCreateTable(table_, std::string(254, 'n').c_str(), 0), KVDBRET_NAMELONG);

    // the engine refuses the files: nothing on disk, the definition kept
    g_kvdbEngineCalls.kvCreateIfilXcre = [](IFIL*, const char*, const char*, uint32_t, const char*,
                                            const char*, XCREblk*) -> int16_t { return 20; };
    EXPECT_EQ(kvdbCreateTable(table_, "orders", 0), 20);
    EXPECT_TRUE(files_on_disk().empty());
    EXPECT_EQ(PtrArrayCount(table_->fields), 2);
    EXPECT_EQ(table_->operation, 0u);
    kvdbEngineCallsReset();
    ASSERT_EQ(kvdbCreateTable(table_, "orders", 0), 0) << session_->lastError;
    // the second build counted its hidden fields afresh
    EXPECT_EQ(stored_layout("orders"),
              (std::vector<std::string>{"$DELFLD$", "$NULFLD$", "$ROWID$", "id", "name"}));

    table_->isOpen = 1;
    EXPECT_EQ(kvdbCreateTable(table_, "again", 0), KVDBRET_ACTIVE);
    table_->isOpen = 0;
}

TEST_F(TableCreate, AMirrorNameIsSplitFromAPrivateCopy)
{
    define();
    static const char name[] = "orders|ordmir";
    const int32_t code = kvdbCreateTable(table_, name, 0);
    EXPECT_STREQ(name, "orders|ordmir");
    ASSERT_EQ(code, 0) << session_->lastError;
    EXPECT_TRUE(files_on_disk().count("orders.dat"));
}

TEST_F(TableCreate, AMissingHostIsCreatedTakesTheMemberAndIsClosedAgain)
{
    define();
    kvdbFree(table_->path);
    table_->path = kvdbStrDup((path("h.fdd") + "!").c_str());
    ASSERT_EQ(kvdbCreateTable(table_, "orders", 0), 0) << session_->lastError;
    EXPECT_EQ(files_on_disk(), (std::set<std::string>{"h.fdd"}));
    EXPECT_TRUE(open_numbers().empty());
    // the member holds its layout inside the host (opening it by name
    // opens the host too, which stays open as the engine keeps hosts)
    EXPECT_EQ(stored_layout("h.fdd!orders"),
              (std::vector<std::string>{"$DELFLD$", "$NULFLD$", "$ROWID$", "id", "name"}));

    // a second member goes into the host that is there now
    set_path();
    kvdbFree(table_->path);
    table_->path = kvdbStrDup((path("h.fdd") + "!").c_str());
    define();
    ASSERT_EQ(kvdbCreateTable(table_, "lines", 0), 0) << session_->lastError;
    EXPECT_EQ(files_on_disk(), (std::set<std::string>{"h.fdd"}));
    EXPECT_EQ(stored_layout("h.fdd!lines").size(), 5u);
}

} // namespace
