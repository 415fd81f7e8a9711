// Tables opened and closed through the interface on sets the engine made:
// tables created with kvdbCreateTable on a session table whose path is
// the test's directory, the trace of the callbacks an open or close makes,
// and a record of the names the engine's set open was given.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tableapi/codes.h"
#include "tableapi/session.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"
#include "tableload_fixture.h"

namespace tableopen {

using tableload::inst;

// The callbacks of an open or close in the order they ran; refuse names
// the kind that answers 77.
struct Trace {
    static inline std::vector<int> kinds;
    static inline int refuse = -1;
    template <int K>
    static int32_t callback(void*)
    {
        kinds.push_back(K);
        return K == refuse ? 77 : 0;
    }
    static void set(kvdbTable* t)
    {
        kinds.clear();
        refuse = -1;
        kvdbCallbackSet(t, 10, callback<10>);
        kvdbCallbackSet(t, 11, callback<11>);
        kvdbCallbackSet(t, 12, callback<12>);
        kvdbCallbackSet(t, 13, callback<13>);
        kvdbCallbackSet(t, 14, callback<14>);
        kvdbCallbackSet(t, 15, callback<15>);
        kvdbCallbackSet(t, 18, callback<18>);
        kvdbCallbackSet(t, 19, callback<19>);
        kvdbCallbackSet(t, 20, callback<20>);
    }
};

class TableOpenTest : public tableload::TableLoadTest {
protected:
    // A table object on the session whose path is the test's directory.
    kvdbTable* fresh(uint32_t nameMode = 0)
    {
        kvdbTable* t = table("table");
        t->nameMode = nameMode;
        return t;
    }
    // Creates "name" (id KV_INT4U, label KV_FSTRING 12, unique index on
    // id) with kvdbCreateTable; the extension given first when not null.
    void make(const std::string& name, uint32_t createMode = 0, const char* extension = nullptr)
    {
        kvdbTable* t = fresh();
        if (extension != nullptr) {
            ASSERT_EQ(kvdbSetTableDataExt(t, extension), 0);
        }
        kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
        kvdbAddField(t, "label", KV_FSTRING, 12);
        ASSERT_NE(kvdbAddSegment(kvdbAddIndex(t, "byId", 0, 0, 0), id, 1), nullptr);
        ASSERT_EQ(kvdbCreateTable(t, name.c_str(), createMode), 0) << kvdbGetError(t);
    }
    // Opens the table afresh on its own path (a close took it back to its
    // defaults, path included).
    int32_t open(kvdbTable* t, const std::string& name, uint32_t openMode = 0)
    {
        set_text(&t->path, dir_);
        return kvdbOpenTable(t, name.c_str(), openMode);
    }
    // A set the ISAM layer made (tableload's), with a DODA {key KV_INT4U,
    // rest KV_FSTRING 20} when doda is set.
    void make_plain(const std::string& name, bool doda)
    {
        DODA fields[2] = {};
        fields[0].fsymb = const_cast<char*>("key");
        fields[0].ftype = KV_INT4U;
        fields[0].flen = 4;
        fields[1].fsymb = const_cast<char*>("rest");
        fields[1].ftype = KV_FSTRING;
        fields[1].flen = 20;
        fields[1].fadr = 4;
        create_plain(name, doda ? fields : nullptr, 2);
    }
    // The object is back at its defaults and holds nothing it loaded.
    static void expect_released(const kvdbTable* t)
    {
        EXPECT_EQ(t->isOpen, 0u);
        EXPECT_EQ(t->dataFile, -1);
        EXPECT_EQ(t->operation, 0u);
        EXPECT_EQ(t->tableKind, 0u);
        EXPECT_STREQ(t->name, "table");
        EXPECT_EQ(PtrArrayCount(t->fields), 0);
        EXPECT_EQ(PtrArrayCount(t->indexes), 0);
        EXPECT_EQ(t->ifil, nullptr);
        EXPECT_EQ(t->doda, nullptr);
        EXPECT_EQ(t->layoutImage, nullptr);
    }
};

} // namespace tableopen
