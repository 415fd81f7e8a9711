// Dictionaries for the dictionary tests: an ISAM level in a fresh
// directory, a session on it, and session or database dictionaries made
// with the dictionary's own create in either form and opened.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/dict_record_decoder.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/session.h"
#include "tableload_fixture.h"

namespace dictfix {

// The records of the dictionary as raw images, in UID order.
inline std::vector<std::string> images(kvdbDictionary* d)
{
    std::vector<std::string> out;
    EXPECT_EQ(kvdbRecordSetIndex(d->record, kvdbDictIndexUid), 0);
    for (int32_t code = kvdbRecordFirst(d->record); code == 0; code = kvdbRecordNext(d->record))
        out.emplace_back(reinterpret_cast<const char*>(kvdbRecordGetBuffer(d->record)),
                         size_t(kvdbRecordGetLength(d->record)));
    return out;
}

// The same records through the independent decoder.
inline std::vector<dictdec::Entry> decoded(kvdbDictionary* d, bool withPhysical = true)
{
    std::vector<dictdec::Entry> out;
    for (const std::string& image : images(d)) {
        auto e = dictdec::decode(reinterpret_cast<const uint8_t*>(image.data()), image.size(), withPhysical);
        EXPECT_TRUE(e.has_value());
        if (e)
            out.push_back(*e);
    }
    return out;
}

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
