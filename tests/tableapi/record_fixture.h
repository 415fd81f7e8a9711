// Open tables for the record tests: a definition made on a session table
// whose path is the test directory, created through the table's own create,
// then opened on a fresh table object (the table-load fixture's), whose
// records are freed before the tables when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record_image_codec.h"
#include "tableapi/codes.h"
#include "tableapi/record.h"
#include "tableapi/slots.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableload.h"
#include "tableapi/tableload_fixture.h"

namespace recfix {

// One column of a test table.
struct Column {
    std::string name;
    uint32_t type;
    int64_t length;
    uint32_t option = 1;   // 2: the counted form of KV_ARRAY and KV_2STRING
};

// One index of a test table.
struct IndexSpec {
    std::string name;
    std::vector<int32_t> fields;   // field numbers, in key order
    uint32_t duplicates = 0;
    uint32_t nullKey = 0;
    uint32_t mode = 0;             // segment mode of every segment
};

// A variable-length table with every variable text type.
inline const std::vector<Column> kVarColumns = {
    {"id", KV_INT4U, 4},   {"i2", KV_INT2, 2},    {"fs", KV_FSTRING, 5},     {"s", KV_STRING, 20},
    {"p", KV_PSTRING, 30}, {"q", KV_2STRING, 30}, {"qc", KV_2STRING, 30, 2}, {"w", KV_4STRING, 10},
    {"df", KV_DFLOAT, 8},  {"j", KV_JSON, 10},    {"s2", KV_STRING, 8},
};

class RecordTest : public tableload::TableLoadTest {
protected:
    void TearDown() override
    {
        for (kvdbTable* table : tables_) {
            for (int32_t i = PtrArrayCount(table->records) - 1; i >= 0; --i)
                kvdbRecordFree(PtrArrayGet(table->records, i));
        }
        tableload::TableLoadTest::TearDown();
    }
    // Creates the table the definition describes (and frees the definition),
    // then opens it on a fresh table object; null on a failure.
    kvdbTable* create_and_open(kvdbTable* def, const std::string& name, uint32_t createMode, uint32_t openMode)
    {
        const int32_t created = kvdbCreateTable(def, name.c_str(), createMode);
        EXPECT_EQ(created, 0) << session_->lastError;
        kvdbTableFree(def);
        if (created != 0)
            return nullptr;
        kvdbTable* t = table(name);
        const int32_t opened = kvdbTableOpenInternal(t, openMode);
        EXPECT_EQ(opened, 0) << name;
        return opened == 0 ? t : nullptr;
    }
    // Creates and opens a table of the columns and indexes, the identity
    // field (null: none) numbered from 1 by 1; null on a failure.
    kvdbTable* define_and_open(const std::string& name, const std::vector<Column>& columns,
                               const std::vector<IndexSpec>& indexes, uint32_t createMode = 0,
                               uint32_t openMode = 0, const char* identity = nullptr)
    {
        kvdbTable* def = kvdbTableAlloc(session_);
        set_text(&def->path, dir_);
        for (const Column& c : columns)
            EXPECT_NE(kvdbAddField(def, c.name.c_str(), c.type, c.length), nullptr) << c.name;
        for (const IndexSpec& wanted : indexes) {
            kvdbIndex* index = kvdbAddIndex(def, wanted.name.c_str(), 0, wanted.duplicates, wanted.nullKey);
            EXPECT_NE(index, nullptr) << wanted.name;
            for (int32_t f : wanted.fields)
                EXPECT_NE(kvdbAddSegment(index, kvdbFieldGet(def, f), wanted.mode), nullptr) << wanted.name;
        }
        if (identity != nullptr) {
            EXPECT_EQ(kvdbSetTableIdentityField(def, identity, 1, 1), 0);
        }
        return create_and_open(def, name, createMode, openMode);
    }
    // Creates a table of the columns (one of a fixed-size type indexed) with
    // the create mode and opens it with the open mode; null on a failure.
    kvdbTable* open_table(const std::string& name, const std::vector<Column>& columns,
                          uint32_t createMode = 0, uint32_t openMode = 0)
    {
        kvdbTable* def = kvdbTableAlloc(session_);
        set_text(&def->path, dir_);
        for (const Column& c : columns) {
            kvdbField* f = kvdbAddField(def, c.name.c_str(), c.type, c.length);
            EXPECT_NE(f, nullptr) << c.name;
        }
        int32_t keyed = 0;
        while (keyed + 1 < int32_t(columns.size()) && !kvdbSlotIsFixedSizeType(columns[size_t(keyed)].type))
            ++keyed;
        kvdbAddSegment(kvdbAddIndex(def, "first", 0, 1, 0), kvdbFieldGet(def, keyed), 0);
        kvdbTable* t = create_and_open(def, name, createMode, openMode);
        if (t == nullptr)
            return nullptr;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].option != 1)
                kvdbFieldGet(t, int32_t(i))->option = columns[i].option;
        }
        return t;
    }
    // The independent codec's view of the table: its user fields as the
    // stored definition gives them.
    static recimage::Layout codec_layout(kvdbTable* t)
    {
        recimage::Layout layout;
        layout.fixedLength = t->fixedLength;
        layout.variable = t->recordFormat == 1 || t->recordFormat == 3 || t->recordFormat == 5;
        layout.terminator = t->layoutImage[2];
        for (int32_t k = 0; k < t->dodaCount; ++k) {
            const DODA& e = t->doda[k];
            if (e.fsymb[0] == '$')
                continue;
            kvdbField* f = kvdbFieldGetByName(t, e.fsymb);
            layout.fields.push_back({e.ftype, e.flen, int64_t(e.fadr), f->option == 2});
        }
        return layout;
    }
};

} // namespace recfix
