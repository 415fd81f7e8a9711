// What the view tests share: a connected database "shop" with physical
// tables made by the engine's own create, views created over them with
// the same fields, and the view resources read back from the physical
// table's data file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "database_fixture.h"
#include "isam/isam.h"
#include "support/view_def_decoder.h"
#include "tableapi/tableres.h"
#include "tableapi/virtualtable.h"

namespace viewfix {

// The fields of the tables: name, type, length.
struct FieldSpec {
    const char* name;
    uint32_t type;
    int64_t length;
};
inline const std::vector<FieldSpec> kTwoFields = {{"id", KV_INT4U, 4}, {"a", KV_INT4, 4}};
// No $ROWID$, $DELFLD$ or $NULFLD$: a view of exactly the fields given.
constexpr uint32_t kBareMode = KVDB_CREATE_NO_ROWID | KVDB_CREATE_NO_DELFLD | KVDB_CREATE_NO_NULFLD;

class ViewTest : public dbfix::DatabaseTest {
protected:
    void SetUp() override
    {
        dbfix::DatabaseTest::SetUp();
        d_ = connected("shop");
    }
    void define(kvdbTable* t, const std::vector<FieldSpec>& fields)
    {
        for (const FieldSpec& f : fields)
            ASSERT_NE(kvdbAddField(t, f.name, f.type, f.length), nullptr) << f.name;
    }
    // The physical table name with these fields and an index on the first.
    void physical(const char* name, const std::vector<FieldSpec>& fields = kTwoFields,
                  uint32_t mode = kBareMode)
    {
        kvdbTable* t = table(d_);
        define(t, fields);
        const std::string index = std::string(name) + "_key";
        kvdbIndex* key = kvdbAddIndex(t, index.c_str(), 0, 0, 0);
        ASSERT_NE(kvdbAddSegment(key, kvdbFieldGet(t, 0), 1), nullptr);
        ASSERT_EQ(kvdbCreateTable(t, name, mode), 0) << kvdbGetError(t);
    }
    // Creates the view over of with these fields: the create's code.
    int32_t view(const char* name, const char* of, const char* filter,
                 const std::vector<FieldSpec>& fields = kTwoFields, uint32_t mode = 0)
    {
        kvdbTable* v = table(d_);
        define(v, fields);
        return kvdbCreateVirtualTable(v, name, of, mode, filter);
    }
    // The open table name (opened on first use, closed with the fixture).
    kvdbTable* opened(const char* name)
    {
        kvdbTable* t = table(d_);
        EXPECT_EQ(kvdbOpenTable(t, name, 0), 0) << name << " " << kvdbGetError(t);
        return t;
    }
    // The data of resource (type, number) of the open table; *code its read.
    static std::vector<uint8_t> resource(kvdbTable* t, uint32_t type, uint32_t number,
                                         int32_t* code = nullptr)
    {
        kvdbResource* r = kvdbResourceAlloc(t, type, number, nullptr);
        const int32_t found = kvdbResourceFind(r, type, number, 0);
        std::vector<uint8_t> data;
        if (found == 0)
            data.assign(kvdbResourceGetData(r), kvdbResourceGetData(r) + kvdbResourceGetDataLength(r));
        kvdbResourceFree(r);
        if (code != nullptr)
            *code = found;
        return data;
    }
    // The highest definition number the table's "QZ!VTNB" holds; -2 absent.
    static int top(kvdbTable* t)
    {
        int32_t code = 0;
        const std::vector<uint8_t> data = resource(t, 3, 0, &code);
        int value = -2;
        if (code == 0) {
            EXPECT_TRUE(viewdec::decode_top(data, &value));
        }
        return value;
    }
    // The numbers and names of the table's decodable definitions.
    static std::vector<std::pair<uint32_t, std::string>> definitions(kvdbTable* t)
    {
        std::vector<std::pair<uint32_t, std::string>> found;
        for (uint32_t n = 0; n < 200; ++n) {
            int32_t code = 0;
            const std::vector<uint8_t> data = resource(t, 2, n, &code);
            viewdec::Def def;
            if (code == 0 && viewdec::decode(data, &def))
                found.emplace_back(n, def.name);
        }
        return found;
    }
    // The view entries of the dictionary linked to the physical table.
    std::vector<std::string> linked(const char* of)
    {
        std::vector<std::string> names;
        char buffers[40][64];
        kvdbDictLinkItem items[40];
        for (int i = 0; i < 40; ++i)
            items[i] = {0, 0, buffers[i], 64};
        kvdbDictLink list = {40, 0, items};
        EXPECT_EQ(kvdbDictionaryListLinked(d_, of, kvdbDictTypeVirtual, &list), 0);
        for (int i = 0; i < list.count && i < 40; ++i)
            names.emplace_back(items[i].name);
        return names;
    }

    kvdbDatabase* d_ = nullptr;
};

} // namespace viewfix
