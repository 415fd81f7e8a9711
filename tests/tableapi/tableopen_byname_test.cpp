// The open of a table by name: the argument read in each name mode, a
// mirror name, a pending partition member used once, the data-file-only and
// raw open modes, a set the ISAM layer made, and the codes of bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/seam.h"
#include "support/fieldres_decoder.h"
#include "tableapi/eng_calls.h"
#include "tableapi/table.h"
#include "tableopen_fixture.h"

namespace {

using tableopen::inst;
using tableopen::TableOpenTest;
using tableopen::Trace;

TEST_F(TableOpenTest, EachNameModeReadsTheArgumentItsWay)
{
    make("orders");
    make("plain", 0, " ");   // a data file without extension
    const std::string longBase(129, 'n');
    struct Row {
        uint32_t nameMode;
        std::string argument;
        int32_t code;
        const char* name;
        const char* extension;
    };
    const Row rows[] = {
        {0, "elsewhere/orders.xyz", 0, "orders", ".dat"},   // extension left as set
        {0, "orders|", 0, "orders", ".dat"},
        {1, "sub/orders.dat", 0, "orders", ".dat"},
        {1, "plain", 0, "plain", " "},
        {1, "sub/plain.xyz", 12, nullptr, nullptr},
        {2, "orders", 0, "orders", ".dat"},
        {2, "sub/orders", 12, nullptr, nullptr},           // taken as given
        {3, "orders", KVDBRET_BADARG, nullptr, nullptr},
        {0, "d/" + longBase + ".dat", KVDBRET_NAMELONG, nullptr, nullptr},
        {2, longBase, KVDBRET_NAMELONG, nullptr, nullptr},
        {0, "orders|" + longBase, KVDBRET_NAMELONG, nullptr, nullptr},
        {0, std::string(128, 'n'), 12, nullptr, nullptr},  // fits: no such file
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.nameMode << " " << row.argument);
        kvdbTable* t = fresh(row.nameMode);
        EXPECT_EQ(open(t, row.argument), row.code) << kvdbGetError(t);
        if (row.code != 0) {
            EXPECT_EQ(t->isOpen, 0u);
            EXPECT_EQ(t->operation, 0u);
            EXPECT_EQ(kvdbGetError(t), row.code);
            EXPECT_EQ(open_numbers(), std::vector<int>{});
            continue;
        }
        EXPECT_EQ(t->isOpen, 1u);
        EXPECT_EQ(t->operation, 2u);
        EXPECT_STREQ(t->name, row.name);
        EXPECT_STREQ(t->physicalName, row.name);
        EXPECT_STREQ(t->dataExtension, row.extension);
        EXPECT_EQ(PtrArrayCount(t->fields), 2);
        EXPECT_EQ(kvdbGetTableKind(t), 4u);
        EXPECT_EQ(kvdbCloseTable(t), 0);
        expect_released(t);
        EXPECT_EQ(open_numbers(), std::vector<int>{});
    }
}

// The names the engine's set open was given.
struct OpenNames {
    static inline std::vector<std::string> names;
    static void install()
    {
        names.clear();
        g_kvdbEngineCalls.kvOpenFileIfil = [](int16_t f, const char* n, uint16_t m) -> int16_t {
            names.emplace_back(n != nullptr ? n : "(null)");
            return kvdbEngineCallDefaults().kvOpenFileIfil(f, n, m);
        };
    }
};

TEST_F(TableOpenTest, AMirroredNameOpensTheDataFileWithItsMirror)
{
    make("d|m");
    kvdbTable* t = fresh();
    OpenNames::install();
    ASSERT_EQ(open(t, "d|m"), 0) << kvdbGetError(t);
    kvdbEngineCallsReset();
    EXPECT_STREQ(t->name, "d");
    EXPECT_STREQ(t->mirrorName, "m");
    ASSERT_EQ(OpenNames::names.size(), 1u);
    EXPECT_EQ(OpenNames::names[0], file("d.dat") + "|" + "m.dat");
    EXPECT_EQ(kvdbCloseTable(t), 0);
    EXPECT_EQ(t->mirrorName, nullptr);
}

// The partition administration calls an open makes: {mode, text}.
struct PartitionCalls {
    static inline std::vector<std::pair<int16_t, std::string>> calls;
    static void install()
    {
        calls.clear();
        g_kvdbEngineCalls.kvPartitionAdmin = [](int16_t, const char* text, int32_t, int16_t mode) -> int16_t {
            calls.emplace_back(mode, text != nullptr ? text : "(null)");
            return 0;
        };
    }
};

TEST_F(TableOpenTest, APendingPartitionMemberIsAttachedByTheNextOpenOnly)
{
    make("orders");
    kvdbTable* t = fresh();
    static const char member[] = "spring";
    ASSERT_EQ(kvdbSetTableCallerValue2(t, reinterpret_cast<uintptr_t>(member)), 0);
    PartitionCalls::install();
    ASSERT_EQ(open(t, "orders"), 0) << kvdbGetError(t);
    const std::vector<std::pair<int16_t, std::string>> once = {{33, "spring"}};
    EXPECT_EQ(PartitionCalls::calls, once);
    EXPECT_EQ(t->callerValue2, 0u);
    ASSERT_EQ(kvdbCloseTable(t), 0);
    ASSERT_EQ(open(t, "orders"), 0);
    EXPECT_EQ(PartitionCalls::calls, once);
    kvdbEngineCallsReset();
    EXPECT_EQ(kvdbCloseTable(t), 0);
}

// The attach of a pending member fails after the set is open: the open
// fails with its code and leaves no file of the table open.
TEST_F(TableOpenTest, ARefusedPendingMemberLeavesNoFileOpen)
{
    make("orders");
    kvdbTable* t = fresh();
    static const char member[] = "spring";
    ASSERT_EQ(kvdbSetTableCallerValue2(t, reinterpret_cast<uintptr_t>(member)), 0);
    g_kvdbEngineCalls.kvPartitionAdmin = [](int16_t, const char*, int32_t, int16_t) -> int16_t {
        return 77;
    };
    EXPECT_EQ(open(t, "orders"), 77);
    kvdbEngineCallsReset();
    EXPECT_EQ(t->isOpen, 0u);
    EXPECT_EQ(t->dataFile, -1);
    EXPECT_TRUE(open_numbers().empty());
    EXPECT_EQ(t->callerValue2, 0u);
    // the value was used: the next open attaches nothing and succeeds
    ASSERT_EQ(open(t, "orders"), 0) << kvdbGetError(t);
    EXPECT_EQ(kvdbCloseTable(t), 0);
}

// The data file alone of a mirrored table: the extension goes on both
// parts of the name, as the open with the indexes puts it.
TEST_F(TableOpenTest, ADataFileOnlyOpenOfAMirroredTable)
{
    make("d|m");
    kvdbTable* t = fresh();
    ASSERT_EQ(open(t, "d|m", KVDB_OPEN_DATA_ONLY), 0) << kvdbGetError(t);
    EXPECT_EQ(open_numbers(), std::vector<int>{t->dataFile});
    EXPECT_EQ(kvdbCloseTable(t), 0);
    EXPECT_TRUE(open_numbers().empty());
}

TEST_F(TableOpenTest, DataFileOnlyOpenAndItsClose)
{
    make("orders");
    kvdbTable* t = fresh();
    ASSERT_EQ(open(t, "orders", KVDB_OPEN_DATA_ONLY), 0) << kvdbGetError(t);
    EXPECT_EQ(PtrArrayCount(t->indexes), 1);
    EXPECT_EQ(open_numbers(), std::vector<int>{t->dataFile});
    // the close goes through the IFIL told of no index
    EXPECT_EQ(kvdbCloseTable(t), 0);
    expect_released(t);
    EXPECT_EQ(open_numbers(), std::vector<int>{});
}

TEST_F(TableOpenTest, SetsTheIsamLayerMadeOpenRawOrWithDefaultAttributes)
{
    make_plain("bare", false);
    make_plain("laid", true);
    kvdbTable* raw = fresh();
    Trace::set(raw);
    ASSERT_EQ(open(raw, "bare", KVDB_OPEN_READONLY | KVDB_OPEN_NO_CALLBACKS), 0) << kvdbGetError(raw);
    ASSERT_EQ(PtrArrayCount(raw->fields), 1);
    auto* only = static_cast<kvdbField*>(PtrArrayGet(raw->fields, 0));
    EXPECT_STREQ(only->name, "rawfld");
    EXPECT_EQ(only->length, 24u);
    EXPECT_EQ(Trace::kinds, std::vector<int>{});
    EXPECT_EQ(kvdbCloseTable(raw), 0);
    EXPECT_EQ(Trace::kinds, std::vector<int>{});   // no callback 11 either

    // no "QZ!DFLD" (408 from the attribute read) is no failure
    kvdbTable* t = fresh();
    ASSERT_EQ(open(t, "laid"), 0) << kvdbGetError(t);
    ASSERT_EQ(PtrArrayCount(t->fields), 2);
    for (int32_t i = 0; i < 2; ++i) {
        auto* f = static_cast<kvdbField*>(PtrArrayGet(t->fields, i));
        EXPECT_EQ(f->status, 0u);
        EXPECT_EQ(f->defaultKind, 0u);
        EXPECT_EQ(f->defaultLength, 0u);
    }
    EXPECT_EQ(kvdbCloseTable(t), 0);
    EXPECT_EQ(open_numbers(), std::vector<int>{});
}

// What the operating system answers an open reaches the caller through the
// platform seam: the three system codes the open reports as they are, a
// missing file (2) as 12, another refusal as the engine's code (920); the
// table stays closed.
TEST_F(TableOpenTest, ASystemCodeOfThePlatformOpenIsTheAnswer)
{
    make("orders");
    static const std::string data = file("orders.dat");
    struct Row {
        int32_t system;
        int32_t code;
    };
    for (Row row : {Row{-8, -8}, Row{-9, -9}, Row{-1112, -1112}, Row{2, 12}, Row{5, 920}}) {
        SCOPED_TRACE(row.system);
        static uint32_t answer;
        answer = uint32_t(row.system);
        kvdbTable* t = fresh();
        {
            SeamGuard guard;
            plat().file.open = [](const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                                  uint32_t flags, OsHandle* out) -> uint32_t {
                if (data == path)
                    return answer;
                return plat_defaults().file.open(path, access, share, disposition, flags, out);
            };
            EXPECT_EQ(open(t, "orders"), row.code);
        }
        EXPECT_EQ(t->isOpen, 0u);
        EXPECT_EQ(t->dataFile, -1);
        EXPECT_TRUE(open_numbers().empty());
    }
}

// A table whose stored attributes were damaged after its create: the open
// answers 4132 and leaves the table inactive with no file of it open.
TEST_F(TableOpenTest, ADamagedAttributeResourceEndsTheOpen)
{
    struct Row {
        const char* what;
        uint32_t number;                // the resource replaced
        std::vector<uint8_t> image;
    };
    std::vector<uint8_t> headOnly = fieldres::defaults_image(1, 6, {});
    headOnly.resize(16);
    const Row rows[] = {
        // "name" has the literal "abc": two bytes are left of it
        {"part 2 shorter than its literal", 4, fieldres::literals_image("ab")},
        {"part 1 without its version word", 1, headOnly},
        {"part 1 with fewer entries than fields", 1, fieldres::defaults_image(1, 6, {{7, 0, 0, 0, 0, 0}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        next_directory("d" + std::to_string(&row - rows));
        create(define_orders("orders"));
        int16_t data = -1;
        ASSERT_EQ(kvdbOpenDataFile(session_, file("orders").c_str(), 0, nullptr, ".dat", &data, 0), 0);
        std::vector<uint8_t> image = row.image;
        ASSERT_EQ(kvdbEngUpdateResource(data, image.data(), uint32_t(image.size())), 0)
            << row.number << " " << inst().uerr_cod;
        ASSERT_EQ(kvdbEngCloseFiles(data), 0);
        kvdbTable* t = fresh();
        EXPECT_EQ(open(t, "orders"), KVDBRET_BADVIEWDEF);
        EXPECT_EQ(t->isOpen, 0u);
        EXPECT_EQ(t->dataFile, -1);
        EXPECT_EQ(PtrArrayCount(t->fields), 0);
        EXPECT_TRUE(open_numbers().empty());
    }
}

TEST_F(TableOpenTest, BadInputGivesItsCode)
{
    make("orders");
    EXPECT_EQ(kvdbOpenTable(nullptr, "orders", 0), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbOpenTableByUid(nullptr, 1, 0), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbOpenTableFromFile(nullptr, 0), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbDetachTable(nullptr), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbTableCloseFiles(nullptr), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbTableReopenFiles(nullptr, 0), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbGetTableKind(nullptr), 0u);
    kvdbTable* t = fresh();
    EXPECT_EQ(kvdbOpenTable(t, nullptr, 0), KVDBRET_NULLARG);
    EXPECT_EQ(t->operation, 0u);
    EXPECT_EQ(kvdbOpenTableByUid(t, 1, 0), KVDBRET_NODATABASE);
    EXPECT_EQ(kvdbDetachTable(t), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbTableCloseFiles(t), 26);
    EXPECT_EQ(kvdbGetTableKind(t), 0u);
    ASSERT_EQ(open(t, "orders"), 0);
    EXPECT_EQ(kvdbOpenTable(t, "orders", 0), KVDBRET_ACTIVE);
    EXPECT_EQ(kvdbOpenTableFromFile(t, t->dataFile), KVDBRET_ACTIVE);
    EXPECT_EQ(t->operation, 2u);   // still the open one
    EXPECT_EQ(kvdbCloseTable(t), 0);

    // a table of a database: its entry comes from the dictionary, which
    // this database does not have
    kvdbDatabase* database = handles_.database(session_);
    kvdbTable* member = kvdbTableAlloc(database);
    ASSERT_NE(member, nullptr);
    tables_.push_back(member);
    EXPECT_EQ(kvdbOpenTable(member, "orders", 0), KVDBRET_NODICT);
    EXPECT_EQ(kvdbOpenTableByUid(member, 7, 0), KVDBRET_NODICT);
    EXPECT_EQ(member->isOpen, 0u);
    EXPECT_EQ(member->operation, 0u);
    EXPECT_EQ(kvdbOpenTableFromFile(member, 3), KVDBRET_DBTABLE);
    EXPECT_EQ(PtrArrayCount(database->openTables), 0);
    PtrArrayFree(database->openTables);
}

} // namespace
