// The open-set fixture: table objects whose data file number, IFIL and
// DODA come from a file set the ISAM layer created from the table's own
// definitions and then opened again, for the table routines that need an
// open table.
//
//   kvdbTable* t = make_table("cust");          // table_ ("t") exists already
//   kvdbAddField(t, "id", KV_INT4, 4);  ...      // fields, indexes, segments
//   ASSERT_TRUE(open_set(t));
//   ... t->dataFile, t->ifil, t->doda, index objects on their files ...
//
// open_set builds the DODA and IFIL as a create does, creates the set in
// the test's directory (stored layout included), closes it and opens it
// again; then the table is marked open (open mode 0) on it, with its hidden
// and user index objects given their file numbers. Each test starts and
// ends with the engine's own routines at the engine-call seam; the sets are
// closed and the tables freed when it ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/xcreblk.h"
#include "isam/ifilset_fixture.h"
#include "support/handle_builders.h"
#include "tableapi/alloc.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"

class OpenTableTest : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        kvdbEngineCallsReset();
        session_ = handles_.session();
        table_ = make_table("t");
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        for (kvdbTable* table : tables_) {
            close_set(table);
            kvdbTableFreeDoda(table);
            kvdbTableFreeIfil(table);
            kvdbTableFree(table);
        }
        tables_.clear();
        setfix::IsamSetTest::TearDown();
    }

    // A closed table on the session, its files named physical in the
    // test's directory.
    kvdbTable* make_table(const std::string& physical)
    {
        kvdbTable* table = kvdbTableAlloc(session_);
        EXPECT_NE(table, nullptr);
        if (table == nullptr)
            return nullptr;
        kvdbFree(table->path);
        table->path = kvdbStrDup(log_.dir().path().c_str());
        kvdbFree(table->physicalName);
        table->physicalName = kvdbStrDup(physical.c_str());
        tables_.push_back(table);
        return table;
    }

    // Builds, creates, closes and reopens the table's set with the open
    // mode (KVDB_OPEN_EXCLUSIVE: the files without the shared bit, as the
    // engine's definition changes need); the table is then open on it, its
    // objects stored ones (no change flags).
    ::testing::AssertionResult open_set(kvdbTable* table, uint32_t openMode = 0)
    {
        table->openMode = openMode;
        kvdbTableChooseHiddenIndexes(table);
        if (kvdbTableBuildDodaByMode(table, 1) != 1 || kvdbTableBuildIfil(table, 1) != 1)
            return ::testing::AssertionFailure() << "the definitions do not build";
        IFIL* ifil = table->ifil;
        // one creation block per file: the data file and the index file
        // that holds every index
        XCREblk blocks[2] = {};
        if ((table->createMode & KVDB_CREATE_LONG_POSITIONS) != 0)
            for (XCREblk& block : blocks)
                block.x8mode = kXbHuge;
        int16_t code = kvCreateIfilXcre(ifil, table->dataExtension, table->indexExtension, 0, nullptr,
                                        nullptr, blocks);
        if (code != 0)
            return ::testing::AssertionFailure() << "create " << code;
        code = kvPutDoda(ifil->tfilno, table->doda, table->dodaCount);
        if (code == 0)
            code = kvCloseIfil(ifil);
        if (code == 0)
            code = kvOpenIfilExt(ifil, table->dataExtension, table->indexExtension, nullptr);
        if (code != 0)
            return ::testing::AssertionFailure() << "layout, close or open " << code;
        table->dataFile = ifil->tfilno;
        table->isOpen = 1;
        table->fixedLength = kvdbTableFixedLength(table);
        const int32_t users = PtrArrayCount(table->indexes);
        const int32_t hidden = ifil->dnumidx - users;
        int32_t next = table->dataFile + 1;
        if (table->hasRecbytIndex != 0)
            table->recbytFileNumber = next++;
        if (table->hasRowid != 0)
            table->rowidFileNumber = next++;
        for (int32_t k = 0; k < users; ++k) {
            auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, k));
            index->fileNumber = uint16_t(table->dataFile + 1 + hidden + k);
            index->changeFlags = 0;
            for (int32_t s = 0; s < PtrArrayCount(index->segments); ++s)
                static_cast<kvdbSegment*>(PtrArrayGet(index->segments, s))->changeFlags = 0;
        }
        for (int32_t f = 0; f < PtrArrayCount(table->fields); ++f)
            static_cast<kvdbField*>(PtrArrayGet(table->fields, f))->changeFlags = 0;
        return ::testing::AssertionSuccess();
    }

    // Closes the table's set when it is open; the table is closed after.
    void close_set(kvdbTable* table)
    {
        if (table->isOpen != 0 && table->ifil != nullptr) {
            EXPECT_EQ(kvCloseIfil(table->ifil), 0);
        }
        table->isOpen = 0;
        table->dataFile = -1;
    }

    HandleBuilder handles_;
    kvdbSession* session_ = nullptr;
    kvdbTable* table_ = nullptr;
    std::vector<kvdbTable*> tables_;
};
