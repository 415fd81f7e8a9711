// What the database tests share: a type-0 session working in a fresh
// directory (the working directory for the test), its session dictionary
// made with the session's own create call and logged on; databases
// allocated on it; tables defined, created and opened through the table
// interface. Everything the test leaves allocated is freed at its end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/dictionary.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableopen.h"
#include "session_fixture.h"

namespace dbfix {

class DatabaseTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
        session_ = kvdbSessionNew(0);
        ASSERT_NE(session_, nullptr);
        ASSERT_EQ(kvdbSessionCreateDictionary(session_, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(kvdbSessionLogon(session_, nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        for (kvdbTable* table : tables_)
            kvdbTableFree(table);
        for (kvdbDatabase* database : databases_)
            kvdbDatabaseFree(database);
        kvdbSessionFree(session_);
        cwd_.reset();
        SessionTest::TearDown();
    }

    kvdbDatabase* database()
    {
        kvdbDatabase* database = kvdbDatabaseAlloc(session_);
        EXPECT_NE(database, nullptr);
        databases_.push_back(database);
        return database;
    }
    // A new database of that name in the working directory, connected.
    kvdbDatabase* connected(const char* name)
    {
        kvdbDatabase* d = database();
        EXPECT_EQ(kvdbDatabaseCreate(session_, name, nullptr), 0) << name;
        EXPECT_EQ(kvdbDatabaseConnect(d, name), 0) << name;
        return d;
    }
    kvdbTable* table(void* parent)
    {
        kvdbTable* table = kvdbTableAlloc(parent);
        EXPECT_NE(table, nullptr);
        tables_.push_back(table);
        return table;
    }
    // Defines "id" KV_INT4U with the unique index "<name>_id" on a new
    // table of parent (a database or the session) and creates it under
    // name; the table stays closed.
    kvdbTable* create_table(void* parent, const char* name, const char* path = nullptr)
    {
        kvdbTable* t = table(parent);
        kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
        const std::string index = std::string(name) + "_id";
        kvdbIndex* byId = kvdbAddIndex(t, index.c_str(), 0, 0, 0);
        EXPECT_NE(kvdbAddSegment(byId, id, 1), nullptr);
        if (path != nullptr) {
            EXPECT_EQ(kvdbSetTablePath(t, path), 0);
        }
        EXPECT_EQ(kvdbCreateTable(t, name, 0), 0) << name << " " << kvdbGetError(t);
        return t;
    }
    // The dictionary entry of a table of the database.
    kvdbDictEntry entry_of(kvdbDatabase* d, const char* name, int32_t* code = nullptr)
    {
        kvdbDictEntry entry = {};
        const int32_t found = kvdbDictionaryFindTable(d, name, &entry);
        if (code != nullptr) {
            *code = found;
        } else {
            EXPECT_EQ(found, 0) << name;
        }
        return entry;
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
    kvdbSession* session_ = nullptr;
    std::vector<kvdbDatabase*> databases_;
    std::vector<kvdbTable*> tables_;
};

} // namespace dbfix
