// The definitions a table builds are ones the ISAM layer creates a set from:
// a record added through the data file reads back through each user index,
// whose file number follows the hidden indexes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/header.h"
#include "files/xcreblk.h"
#include "isam/ifilset_fixture.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "support/handle_builders.h"
#include "tableapi/alloc.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"

namespace {

using setfix::inst;

class TableDefCreate : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        table_ = kvdbTableAlloc(handles_.session());
        ASSERT_NE(table_, nullptr);
        kvdbFree(table_->path);
        table_->path = kvdbStrDup(log_.dir().path().c_str());
    }
    void TearDown() override
    {
        kvdbTableFreeDoda(table_);
        kvdbTableFreeIfil(table_);
        kvdbTableFree(table_);
        setfix::IsamSetTest::TearDown();
    }
    HandleBuilder handles_;
    kvdbTable* table_ = nullptr;
};

TEST_F(TableDefCreate, ASetMadeFromTheDefinitionsTakesAndGivesBackARecord)
{
    for (uint32_t mode : {0u, 0x100u, 0x1000u, 0x10000u, 0x2000u}) {
        SCOPED_TRACE(testing::Message() << "create mode 0x" << std::hex << mode);
        TearDown();
        SetUp();
        table_->createMode = mode;
        kvdbFree(table_->physicalName);
        table_->physicalName = kvdbStrDup(("t" + std::to_string(mode)).c_str());
        kvdbField* id = kvdbAddField(table_, "id", KV_INT4U, 4);
        kvdbField* name = kvdbAddField(table_, "name", KV_FSTRING, 12);
        kvdbIndex* byId = kvdbAddIndex(table_, "byId", 0, 0, 0);
        kvdbIndex* byName = kvdbAddIndex(table_, "byName", 0, 1, 0);
        ASSERT_NE(kvdbAddSegment(byId, id, 1), nullptr);
        ASSERT_NE(kvdbAddSegment(byName, name, 0), nullptr);
        kvdbTableChooseHiddenIndexes(table_);
        ASSERT_EQ(kvdbTableBuildDodaByMode(table_, 1), 1);
        ASSERT_EQ(kvdbTableBuildIfil(table_, 1), 1);
        IFIL* ifil = table_->ifil;
        // one block for the data file and one for the index file that holds
        // every index; 8-byte record positions are the files' 0x40 mode
        XCREblk blocks[2] = {};
        if ((mode & 0x100) != 0)
            for (XCREblk& b : blocks)
                b.x8mode = kXbHuge;
        ASSERT_EQ(kvCreateIfilXcre(ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0)
            << inst().isamerr_cod;
        const int16_t data = ifil->tfilno;
        // the create stores the layout with the files: a key by field
        // position is placed through it
        ASSERT_EQ(kvPutDoda(data, table_->doda, table_->dodaCount), 0) << inst().uerr_cod;

        const int32_t idAt = kvdbTableFieldOffset(table_, id);
        const int32_t nameAt = kvdbTableFieldOffset(table_, name);
        ASSERT_EQ(nameAt + 12, int32_t(ifil->dreclen));
        std::string record(ifil->dreclen, '\0');
        const uint32_t value = 4711;
        std::memcpy(&record[size_t(idAt)], &value, 4);
        std::memcpy(&record[size_t(nameAt)], "Rosalind    ", 12);
        const bool variable = (ifil->dfilmod & 0x4) != 0;
        if (variable)
            ASSERT_EQ(kvAddVarRecord(data, record.data(), uint32_t(record.size())), 0)
                << inst().isamerr_cod;
        else
            ASSERT_EQ(kvAddRecord(data, record.data()), 0) << inst().isamerr_cod;

        // the user indexes come after $RECBYT$ and $ROWID$
        for (int16_t k : {0, 1}) {
            std::string back(ifil->dreclen, 'x');
            uint32_t length = uint32_t(back.size());
            const int16_t index = int16_t(data + 1 + 2 + k);
            ASSERT_EQ(variable ? kvReadFirstVar(index, back.data(), &length)
                               : kvReadFirst(index, back.data()),
                      0)
                << k << " " << inst().isamerr_cod;
            EXPECT_EQ(back.substr(size_t(idAt)), record.substr(size_t(idAt))) << k;
        }
        // the $ROWID$ index finds it too, with the serial number the engine gave
        std::string back(ifil->dreclen, 'x');
        uint32_t length = uint32_t(back.size());
        ASSERT_EQ(variable ? kvReadFirstVar(int16_t(data + 2), back.data(), &length)
                           : kvReadFirst(int16_t(data + 2), back.data()),
                  0)
            << inst().isamerr_cod;
        uint64_t serial = 0;
        std::memcpy(&serial, &back[size_t(kvdbTableRowidOffset(table_))], 8);
        EXPECT_NE(serial, 0u);
        ASSERT_EQ(kvCloseIsamFile(data), 0);
    }
}

} // namespace
