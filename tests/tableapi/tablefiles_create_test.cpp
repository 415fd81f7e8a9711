// A table's files made from its built definitions: the extended create
// blocks each create-mode bit gives, read where the set's create receives
// them; a created set that holds the layout, the field attributes, the pad
// resource, the alignment, a condition and the identity field; and a
// failure injected at each step after the files exist, which leaves no
// file behind and the definition in place.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/dar.h"
#include "files/xcreblk.h"
#include "isam/ifilset_fixture.h"
#include "support/handle_builders.h"
#include "support/fieldres_decoder.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/names.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tabledef.h"

namespace {

using setfix::inst;

class TableCreateFiles : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        kvdbEngineCallsReset();
        table_ = kvdbTableAlloc(handles_.session());
        ASSERT_NE(table_, nullptr);
        kvdbFree(table_->path);
        table_->path = kvdbStrDup(log_.dir().path().c_str());
        kvdbFree(table_->physicalName);
        table_->physicalName = kvdbStrDup("orders");
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        kvdbTableFreeDoda(table_);
        kvdbTableFreeIfil(table_);
        kvdbTableFree(table_);
        setfix::IsamSetTest::TearDown();
    }
    // Two fields, a unique index on the first and a duplicates index on the
    // second, built as a create builds them.
    void define(uint32_t mode)
    {
        table_->createMode = mode;
        id_ = kvdbAddField(table_, "id", KV_INT4U, 4);
        kvdbField* name = kvdbAddField(table_, "name", KV_FSTRING, 12);
        byId_ = kvdbAddIndex(table_, "byId", 0, 0, 0);
        byName_ = kvdbAddIndex(table_, "byName", 0, 1, 0);
        ASSERT_NE(kvdbAddSegment(byId_, id_, 1), nullptr);
        ASSERT_NE(kvdbAddSegment(byName_, name, 0), nullptr);
        kvdbTableChooseHiddenIndexes(table_);
        ASSERT_EQ(kvdbTableBuildDodaByMode(table_, 1), 1);
        ASSERT_EQ(kvdbTableBuildIfil(table_, 1), 1);
    }
    HandleBuilder handles_;
    kvdbTable* table_ = nullptr;
    kvdbField* id_ = nullptr;
    kvdbIndex* byId_ = nullptr;
    kvdbIndex* byName_ = nullptr;
};

struct SeenBlocks {
    static inline std::vector<XCREblk> blocks;
    static int16_t create(IFIL* ifil, const char*, const char*, uint32_t, const char*, const char*,
                          XCREblk* xcre)
    {
        blocks.assign(xcre, xcre + ifil->dnumidx + 1);
        return 999;   // nothing made
    }
};

TEST_F(TableCreateFiles, ExtendedCreateBlocksFollowTheCreateMode)
{
    struct Row {
        uint32_t mode;
        uint32_t format;
        XCREblk data;
        XCREblk index;
    };
    auto block = [](uint32_t x8mode, uint32_t partparam, uint32_t callopts, uint32_t partbits) {
        XCREblk b{};
        b.x8mode = x8mode;
        b.partparam = partparam;
        b.callopts = callopts;
        b.partbits = partbits;
        return b;
    };
    const Row rows[] = {
        {0, 0, block(0, 0, 0, 0), block(0, 0, 0, 0)},
        {0x100, 0, block(64, 0, 0, 0), block(64, 0, 0, 0)},
        {0x8000, 0, block(0x800000, 0xFFFFFFFF, 16384, 0), block(0, 0, 0, 0)},
        {0x10000, 0, block(0, 0, 0x8000, 0), block(0, 0, 0, 0)},
        {0x2000, 0, block(0, 0, 0x200, 0), block(0, 0, 0, 0)},
        {0x2000, 4, block(0, 0, 0x600, 0), block(0, 0, 0, 0)},
        {0x20000, 0, block(0, 0, 0x20000, 0), block(0, 0, 0, 0)},
        {0x40000, 0, block(0, 0, 0, 0), block(0, 0, 0x20000, 0)},
        {0x4000, 0, block(0, 0, 0x2000, 0), block(0, 0, 0x2000, 0)},
        {0x4002, 0, block(0, 0, 0, 0), block(0, 0, 0, 0)},
        {0x80000, 0, block(0, 0, 0x1000, 0), block(0, 0, 0x1000, 0)},
        // partitioned on byName: behind $RECBYT$ and $ROWID$, position 3
        {0x800, 0, block(0x800000, 3, 0, 12), block(0x800000, 3, 0, 12)},
        {0x840, 0, block(0x800000, 2, 0, 12), block(0x800000, 2, 0, 12)},
    };
    define(0);
    g_kvdbEngineCalls.kvCreateIfilXcre = SeenBlocks::create;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "create mode 0x" << std::hex << row.mode);
        kvdbTableFreeIfil(table_);
        table_->createMode = row.mode;
        table_->partitionIndex = byName_;
        table_->partitionBits = 12;
        kvdbTableChooseHiddenIndexes(table_);
        ASSERT_EQ(kvdbTableBuildIfil(table_, 1), 1);
        table_->recordFormat = row.format;   // the build makes it 4 for 0x2000
        SeenBlocks::blocks.clear();
        EXPECT_EQ(kvdbTableCreateFiles(table_), 999);
        ASSERT_EQ(SeenBlocks::blocks.size(), size_t(table_->ifil->dnumidx) + 1);
        for (size_t k = 0; k < SeenBlocks::blocks.size(); ++k) {
            const XCREblk& want = k == 0 ? row.data : row.index;
            const XCREblk& got = SeenBlocks::blocks[k];
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                << "block " << k << ": x8mode " << got.x8mode << " partparam " << got.partparam
                << " callopts " << got.callopts << " partbits " << got.partbits;
        }
    }
    // alter's copy with a create option of 512 or 1024
    table_->createMode = 0;
    table_->internalCreate = 1;
    for (uint32_t option : {512u, 1024u, 256u}) {
        table_->createOption = option;
        kvdbTableCreateFiles(table_);
        EXPECT_EQ(SeenBlocks::blocks[0].x8mode, option == 256 ? 0u : option);
    }
    table_->internalCreate = 0;

    // partitioned without partition index, or without bits: nothing created
    for (int32_t bits : {12, -1}) {
        table_->createMode = 0x800;
        table_->partitionIndex = bits < 0 ? byName_ : nullptr;
        table_->partitionBits = bits;
        SeenBlocks::blocks.clear();
        EXPECT_EQ(kvdbTableCreateFiles(table_), KVDBRET_BADARG);
        EXPECT_TRUE(SeenBlocks::blocks.empty());
    }
    EXPECT_EQ(kvdbTableCreateFiles(nullptr), KVDBRET_NOTABLE);
}

TEST_F(TableCreateFiles, TheNewDataFileHoldsEverythingTheTableDefines)
{
    define(0);
    table_->alignment = 4;
    table_->padByte = '.';
    table_->delimiterByte = '|';
    ASSERT_EQ(kvdbFieldSetStatus(id_, 7), 0);
    ASSERT_EQ(kvdbIndexSetCondition(byName_, "id > 10"), 0);
    table_->identityField = kvdbStrDup("id");
    table_->identitySeed = 1000;
    table_->identityIncrement = 10;
    kvdbTableFreeDoda(table_);
    kvdbTableFreeIfil(table_);
    table_->hiddenFieldCount = 0;   // a build adds its hidden fields to the count
    ASSERT_EQ(kvdbTableBuildDodaByMode(table_, 1), 1);
    ASSERT_EQ(kvdbTableBuildIfil(table_, 1), 1);

    ASSERT_EQ(kvdbTableCreateFiles(table_), 0) << inst().isamerr_cod << " " << inst().uerr_cod;
    EXPECT_EQ(table_->dataFile, -1);   // closed again
    EXPECT_TRUE(files_on_disk().count("orders.dat"));

    int16_t file = -1;
    ASSERT_EQ(kvdbOpenDataFile(table_, path("orders").c_str(), 0, nullptr, ".dat", &file, 0), 0);
    void* layout = nullptr;
    ASSERT_EQ(kvdbEngReadFieldList(file, &layout, nullptr), 0);
    EXPECT_EQ(static_cast<uint8_t*>(layout)[1], 4);   // the layout's alignment byte
    kvdbFree(layout);
    void* stored = nullptr;
    ASSERT_EQ(kvdbEngReadDoda(file, &stored, nullptr), 0);
    EXPECT_STREQ(static_cast<DODA*>(stored)[table_->hiddenFieldCount].fsymb, "id");
    kvdbFree(stored);
    // the condition sits on byName's file, behind the two hidden indexes
    char condition[64] = {};
    EXPECT_GT(kvdbEngIdxCondition(int16_t(file + 1 + 3), sizeof condition, condition), 0);
    EXPECT_STREQ(condition, "id > 10");
    EXPECT_EQ(kvIdentityFieldNumber(file), int32_t(table_->hiddenFieldCount));
    EXPECT_EQ(kvdbEngCloseFiles(file), 0);

    const fieldres::FileResources stored_resources = fieldres::read_file(path("orders.dat"));
    ASSERT_TRUE(stored_resources.ok) << stored_resources.error;
    const resdec::Resource* dfld = stored_resources.find(1, 1);
    const resdec::Resource* dpad = stored_resources.find(1, 2);
    ASSERT_NE(dfld, nullptr);
    ASSERT_NE(dpad, nullptr);
    fieldres::Defaults defaults;
    fieldres::Pad pad;
    std::string why;
    ASSERT_TRUE(fieldres::decode_defaults(dfld->body, &defaults, &why)) << why;
    ASSERT_TRUE(fieldres::decode_pad(dpad->body, &pad, &why)) << why;
    ASSERT_EQ(defaults.entries.size(), 2u);
    EXPECT_EQ(defaults.entries[0].status, 7);
    EXPECT_EQ(pad.head.name, "QZ!DPAD");
    EXPECT_EQ(pad.head.word16, 2u);
    EXPECT_EQ(pad.position, 0u);
    EXPECT_EQ(pad.pad, uint32_t('.'));
    EXPECT_EQ(pad.delimiter, uint32_t('|'));
    EXPECT_TRUE(pad.restZero);
}

TEST_F(TableCreateFiles, AFailureAfterTheFilesExistLeavesNoFileAndTheDefinition)
{
    struct Step {
        const char* name;
        std::function<void()> fail;
    };
    const std::vector<Step> steps = {
        {"layout", [] { g_kvdbEngineCalls.kvPutDoda = [](int16_t, const DODA*, int32_t) -> int16_t { return 86; }; }},
        {"alignment", [] { g_kvdbEngineCalls.kvSetFileInfo = [](uint16_t, uint32_t, uint16_t) -> int16_t { return 86; }; }},
        {"resources", [] { g_kvdbEngineCalls.kvAddResource = [](int16_t, void*, uint32_t) -> int16_t {
             kvCur().uerr_cod = 86;
             return 86;
         }; }},
        {"condition", [] { g_kvdbEngineCalls.kvSetIdxCondition = [](int16_t, const char*) -> int16_t { return 86; }; }},
        {"pad resource", [] { g_kvdbEngineCalls.kvAddResource = [](int16_t f, void* r, uint32_t n) -> int16_t {
             // the attributes are added first, the pad record after them
             if (std::memcmp(static_cast<uint8_t*>(r) + 8, "QZ!DPAD", 8) != 0)
                 return kvdbEngineCallDefaults().kvAddResource(f, r, n);
             kvCur().uerr_cod = 86;
             return 86;
         }; }},
        {"tag", [] { g_kvdbEngineCalls.kvFileTagStub = [](int16_t, const char*, int32_t, int32_t) -> int16_t { return 86; }; }},
        {"identity", [] { g_kvdbEngineCalls.kvAddIdentityField = [](int16_t, int64_t, int32_t, uint32_t) -> int16_t { return 86; }; }},
        {"partition rule", [] { g_kvdbEngineCalls.kvPartitionAdmin = [](int16_t, const char*, int32_t, int16_t) -> int16_t { return 86; }; }},
        {"close", [] { g_kvdbEngineCalls.kvCloseIfil = [](IFIL*) -> int16_t { return 86; }; }},
    };
    define(0);
    table_->alignment = 2;
    ASSERT_EQ(kvdbIndexSetCondition(byName_, "id > 1"), 0);
    table_->identityField = kvdbStrDup("id");
    table_->identityIncrement = 1;
    table_->fileTag = kvdbStrDup("tag");
    // partitioned on byName, so that the rule is stored last
    table_->createMode = KVDB_CREATE_PARTITION;
    table_->partitionIndex = byName_;
    table_->partitionBits = 12;
    kvdbTableFreeIfil(table_);
    ASSERT_EQ(kvdbTableBuildIfil(table_, 1), 1);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        kvdbEngineCallsReset();
        step.fail();
        EXPECT_EQ(kvdbTableCreateFiles(table_), 86);
        kvdbEngineCallsReset();
        EXPECT_TRUE(files_on_disk().empty()) << *files_on_disk().begin();
        EXPECT_TRUE(open_numbers().empty());
        EXPECT_EQ(table_->dataFile, -1);
        ASSERT_NE(table_->ifil, nullptr);
        ASSERT_NE(table_->doda, nullptr);
    }
    // and the definition creates the set once nothing fails
    EXPECT_EQ(kvdbTableCreateFiles(table_), 0);
    EXPECT_TRUE(files_on_disk().count("orders.dat"));
}

TEST_F(TableCreateFiles, AlterCopyKeepsTheNewFilesOpenAsTheTableDataFile)
{
    define(0);
    table_->internalCreate = 2;
    ASSERT_EQ(kvdbTableCreateFiles(table_), 0);
    ASSERT_GE(table_->dataFile, 0);
    EXPECT_FALSE(open_numbers().empty());
    EXPECT_EQ(kvdbEngCloseFiles(table_->dataFile), 0);
}

TEST_F(TableCreateFiles, FileNamesAndTheDeletionThatUndoesACreate)
{
    EXPECT_EQ(kvdbTableDataFileName(table_), nullptr);   // no IFIL yet
    define(0);
    char* name = kvdbTableDataFileName(table_);
    EXPECT_EQ(std::string(name), path("orders"));
    kvdbFree(name);

    // "?" and the index extension: five characters and the terminator
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(kvdbTableIndexFileName(table_, buffer, 6), 0);
    EXPECT_STREQ(buffer, "?.idx");
    EXPECT_EQ(kvdbTableIndexFileName(table_, buffer, 5), KVDBRET_SMALLBUF);
    kvdbFree(table_->indexExtension);
    table_->indexExtension = nullptr;
    EXPECT_EQ(kvdbTableIndexFileName(table_, buffer, 8), 0);
    EXPECT_STREQ(buffer, "?.idx");
    table_->indexExtension = kvdbStrDup(".ix");
    EXPECT_EQ(kvdbTableIndexFileName(table_, buffer, 8), 0);
    EXPECT_STREQ(buffer, "?.ix");
    EXPECT_EQ(kvdbTableIndexFileName(table_, nullptr, 8), KVDBRET_NULLARG);

    ASSERT_EQ(kvdbTableCreateFiles(table_), 0);
    ASSERT_FALSE(files_on_disk().empty());
    EXPECT_EQ(kvdbDeleteTableFiles(table_, "orders", log_.dir().path().c_str(), nullptr, nullptr),
              KVDBRET_BADARG);
    EXPECT_EQ(kvdbDeleteTableFiles(table_, "orders", log_.dir().path().c_str(), ".dat", nullptr), 0);
    EXPECT_TRUE(files_on_disk().empty());
    EXPECT_TRUE(open_numbers().empty());
    EXPECT_EQ(kvdbDeleteTableFiles(table_, "orders", log_.dir().path().c_str(), ".dat", nullptr), 12);
}

} // namespace
