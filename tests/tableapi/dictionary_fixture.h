// Dictionaries for the dictionary tests: an ISAM level in a fresh
// directory, a session on it, and session or database dictionaries made
// with the dictionary's own create in either form and opened.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/session.h"
#include "tableload_fixture.h"

namespace dictfix {

class DictionaryTest : public tableload::TableLoadTest {
protected:
    void TearDown() override
    {
        for (kvdbDictionary* d : made_) {
            kvdbDictionaryClose(d);
            kvdbDictionaryFree(d);
        }
        made_.clear();
        tableload::TableLoadTest::TearDown();
    }
    std::string base(const std::string& name = "kvdbdict") const { return dir_ + "/" + name; }
    // A dictionary of the kind on the handle, freed when the test ends.
    kvdbDictionary* alloc(void* handle, uint32_t kind)
    {
        kvdbDictionary* d = kvdbDictionaryAlloc(handle, kind);
        EXPECT_NE(d, nullptr);
        if (d != nullptr)
            made_.push_back(d);
        return d;
    }
    // A session dictionary created and opened (superfile or directory form).
    kvdbDictionary* session_dictionary(uint32_t superfile, uint32_t openMode = 0)
    {
        kvdbDictionary* d = alloc(session_, kvdbDictSession);
        if (d == nullptr)
            return nullptr;
        session_->dictionary = nullptr;
        EXPECT_EQ(kvdbDictionaryCreate(d, base().c_str(), superfile), 0) << session_->lastError;
        EXPECT_EQ(kvdbDictionaryOpen(d, base().c_str(), openMode, superfile), 0) << session_->lastError;
        session_->dictionary = d;
        return d;
    }
    // A database on the session whose dictionary "name.fdd" is made and open.
    kvdbDatabase* database(uint32_t superfile, const std::string& name = "sales")
    {
        kvdbDatabase* db = handles_.database(session_);
        kvdbDictionary* d = alloc(db, kvdbDictDatabase);
        if (d == nullptr)
            return nullptr;
        EXPECT_EQ(kvdbDictionaryCreate(d, base(name).c_str(), superfile), 0) << session_->lastError;
        EXPECT_EQ(kvdbDictionaryOpen(d, base(name).c_str(), 0, superfile), 0) << session_->lastError;
        db->dictionary = d;
        db->superfile = superfile;
        db->connected = 1;
        return db;
    }
    std::vector<kvdbDictionary*> made_;
};

} // namespace dictfix
