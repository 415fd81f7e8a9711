// Open tables for the record tests: a definition made on a session table
// whose path is the test directory, created through the table's own create,
// then opened on a fresh table object.
#pragma once

#include <gtest/gtest.h>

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
#include "tableapi/record.h"
#include "tableapi/session.h"
#include "tableapi/slots.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableload.h"

namespace recfix {

// One column of a test table.
struct Column {
    std::string name;
    uint32_t type;
    int64_t length;
    uint32_t option = 1;   // 2: the counted form of KV_ARRAY and KV_2STRING
};

class RecordTest : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        kvdbEngineCallsReset();
        session_ = handles_.session();
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        for (kvdbTable* table : tables_) {
            for (int32_t i = PtrArrayCount(table->records) - 1; i >= 0; --i)
                kvdbRecordFree(PtrArrayGet(table->records, i));
            if (table->dataFile >= 0 && table->isOpen != 0)
                kvdbEngCloseFiles(table->dataFile);
            table->isOpen = 0;
            kvdbTableFree(table);
        }
        tables_.clear();
        setfix::IsamSetTest::TearDown();
    }
    static void set_text(char** slot, const std::string& text)
    {
        kvdbFree(*slot);
        *slot = kvdbStrDup(text.c_str());
    }
    kvdbTable* table_object(const std::string& name)
    {
        kvdbTable* t = kvdbTableAlloc(session_);
        EXPECT_NE(t, nullptr);
        set_text(&t->path, log_.dir().path());
        set_text(&t->name, name);
        set_text(&t->physicalName, name);
        tables_.push_back(t);
        return t;
    }
    // Creates a table of the columns (one indexed) with the create
    // mode and opens it with the open mode; null on a failure.
    kvdbTable* open_table(const std::string& name, const std::vector<Column>& columns,
                          uint32_t createMode = 0, uint32_t openMode = 0)
    {
        kvdbTable* def = kvdbTableAlloc(session_);
        set_text(&def->path, log_.dir().path());
        for (const Column& c : columns) {
            kvdbField* f = kvdbAddField(def, c.name.c_str(), c.type, c.length);
            EXPECT_NE(f, nullptr) << c.name;
        }
        // the index is on the first column of a fixed-size type
        int32_t keyed = 0;
        while (keyed + 1 < int32_t(columns.size()) && !kvdbSlotIsFixedSizeType(columns[size_t(keyed)].type))
            ++keyed;
        kvdbAddSegment(kvdbAddIndex(def, "first", 0, 1, 0), kvdbFieldGet(def, keyed), 0);
        const int32_t created = kvdbCreateTable(def, name.c_str(), createMode);
        EXPECT_EQ(created, 0) << session_->lastError;
        kvdbTableFree(def);
        if (created != 0)
            return nullptr;
        kvdbTable* t = table_object(name);
        const int32_t opened = kvdbTableOpenInternal(t, openMode);
        EXPECT_EQ(opened, 0) << name;
        if (opened != 0)
            return nullptr;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].option != 1)
                kvdbFieldGet(t, int32_t(i))->option = columns[i].option;
        }
        return t;
    }

    HandleBuilder handles_;
    kvdbSession* session_ = nullptr;
    std::vector<kvdbTable*> tables_;
};

} // namespace recfix
