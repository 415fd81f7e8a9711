// A session with one table of the interim allocator, for the tests of the
// field and index objects. Loaded objects are made by clearing their
// change flags, as the definition loader leaves them.
#pragma once

#include <gtest/gtest.h>

#include "support/handle_builders.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/table.h"

class DefinitionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session_ = handles_.session();
        table_ = kvdbTableAlloc(session_);
        ASSERT_NE(table_, nullptr);
    }
    void TearDown() override { kvdbTableFree(table_); }

    uint32_t last_error() const { return session_->lastError; }
    void clear_error() { session_->lastError = 0; }

    kvdbField* field(const char* name, uint32_t type = KV_INT4, int64_t length = 4)
    {
        kvdbField* f = kvdbAddField(table_, name, type, length);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    template <typename T>
    static T* stored(T* object)
    {
        object->changeFlags = 0;
        return object;
    }

    HandleBuilder handles_;
    kvdbSession* session_ = nullptr;
    kvdbTable* table_ = nullptr;
};
