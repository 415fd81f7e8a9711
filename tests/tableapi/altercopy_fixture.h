// What the full-copy tests share: tables made with the interface's own
// create in the test's directory and filled with known rows, every row read
// back as text per field, the directory's file names, and the copy driven
// directly on a table whose objects the test has edited.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "isam/isam.h"
#include "tableapi/altercopy.h"
#include "tableapi/fieldget.h"
#include "tableapi/fieldset.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"

namespace acfix {

// A row as text: field name -> value ("<null>" for a null field).
using Row = std::map<std::string, std::string>;
// The rows by their id.
using Rows = std::map<uint32_t, Row>;

class AlterCopyTest : public dbfix::DatabaseTest {
protected:
    // The table "name" on the session: id KV_INT4U (unique index
    // "<name>_id"), label KV_FSTRING 12 (index "<name>_label" on a file of
    // its own when ownFile names one), t KV_TIME, tm KV_TIME_MS; created
    // with createMode, opened with openMode and given rows records:
    // id k, label "L<k>", t 3600 + k, tm 1000 x k + 123, grp k % 3.
    kvdbTable* make(const std::string& name, int rows, uint32_t createMode = 0,
                    const char* ownFile = nullptr, uint32_t openMode = 0)
    {
        kvdbTable* t = table(session_);
        kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
        kvdbField* label = kvdbAddField(t, "label", KV_FSTRING, 12);
        kvdbAddField(t, "t", KV_TIME, 4);
        kvdbAddField(t, "tm", KV_TIME_MS, 4);
        kvdbAddField(t, "grp", KV_INT4U, 4);
        EXPECT_NE(kvdbAddSegment(kvdbAddIndex(t, (name + "_id").c_str(), 0, 0, 0), id, 1), nullptr);
        if (ownFile != nullptr) {
            kvdbIndex* byLabel = kvdbAddIndex(t, (name + "_label").c_str(), 0, 1, 0);
            EXPECT_NE(kvdbAddSegment(byLabel, label, 0), nullptr);
            EXPECT_EQ(kvdbIndexSetFileName(byLabel, nullptr, ownFile), 0);
        }
        EXPECT_EQ(kvdbCreateTable(t, name.c_str(), createMode), 0) << kvdbGetError(t);
        EXPECT_EQ(kvdbOpenTable(t, name.c_str(), 0), 0) << kvdbGetError(t);
        fill(t, 1, rows);
        if (openMode != 0) {
            EXPECT_EQ(kvdbCloseTable(t), 0);
            EXPECT_EQ(kvdbOpenTable(t, name.c_str(), openMode), 0) << kvdbGetError(t);
        }
        return t;
    }
    // Records first..last of make's pattern.
    static void fill(kvdbTable* t, int first, int last)
    {
        kvdbRecord* r = kvdbRecordAlloc(t);
        for (int k = first; k <= last; ++k) {
            EXPECT_EQ(kvdbRecordClear(r), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsUnsigned(r, 0, uint32_t(k)), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsString(r, 1, ("L" + std::to_string(k)).c_str()), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsTime(r, 2, uint32_t(3600 + k)), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsTimeMs(r, 3, uint32_t(1000 * k + 123)), 0);
            EXPECT_EQ(kvdbRecordSetFieldAsUnsigned(r, 4, uint32_t(k % 3)), 0);
            EXPECT_EQ(kvdbRecordWrite(r), 0) << kvdbGetError(t);
        }
        kvdbRecordFree(r);
    }
    // The field's value as text: times with milliseconds as their number,
    // texts and numbers as the string getter writes them.
    static std::string value_text(kvdbRecord* r, int32_t n)
    {
        if (kvdbRecordIsFieldNull(r, n) != 0)
            return "<null>";
        if (kvdbRecordGetFieldType(r, n) == KV_TIME_MS) {
            TimeMsValue ms = 0;
            return kvdbRecordGetFieldAsTimeMs(r, n, &ms) == 0 ? std::to_string(ms) : "<error>";
        }
        std::vector<char> text(4096);
        const int32_t code = kvdbRecordGetFieldAsString(r, n, text.data(), int32_t(text.size()));
        return code == 0 ? std::string(text.data()) : "<error " + std::to_string(code) + ">";
    }
    // Every record read in physical order, by its id (field "id"), with its
    // $ROWID$ as field "$ROWID$" when the table has one; ok false when the
    // walk does not end with 101.
    static Rows read_all(kvdbTable* t, bool* ok = nullptr)
    {
        Rows rows;
        kvdbRecord* r = kvdbRecordAlloc(t);
        bool fine = r != nullptr && kvdbRecordSetIndex(r, KVDB_INDEX_NONE) == 0;
        int32_t code = fine ? kvdbRecordFirst(r) : -1;
        const int32_t id = kvdbRecordGetFieldNumber(r, "id");
        for (; fine && code == 0; code = kvdbRecordNext(r)) {
            Row row;
            for (int32_t n = 0; n < PtrArrayCount(t->fields); ++n)
                row[kvdbFieldGetName(kvdbFieldGet(t, n))] = value_text(r, n);
            uint64_t rowid = 0;
            if (kvdbRecordGetRowid(r, &rowid) == 0)
                row["$ROWID$"] = std::to_string(rowid);
            uint32_t key = 0;
            kvdbRecordGetFieldAsUnsigned(r, id, &key);
            rows[key] = row;
        }
        kvdbRecordFree(r);
        if (ok != nullptr)
            *ok = fine && code == 101;
        return rows;
    }
    // Records read through user index n (the count), -1 when it cannot.
    static int32_t count_by_index(kvdbTable* t, int32_t n)
    {
        kvdbRecord* r = kvdbRecordAlloc(t);
        if (r == nullptr || kvdbRecordSetIndex(r, n) != 0) {
            kvdbRecordFree(r);
            return -1;
        }
        int32_t count = 0;
        int32_t code = kvdbRecordFirst(r);
        for (; code == 0; code = kvdbRecordNext(r))
            ++count;
        kvdbRecordFree(r);
        return code == 101 ? count : -1;
    }
    // The names of the user fields in order, "name:type:length" each.
    static std::vector<std::string> definition(kvdbTable* t)
    {
        std::vector<std::string> out;
        for (int32_t n = 0; n < PtrArrayCount(t->fields); ++n) {
            kvdbField* f = kvdbFieldGet(t, n);
            out.push_back(std::string(f->name) + ":" + std::to_string(f->type) + ":" + std::to_string(f->length));
        }
        for (int32_t i = 0; i < PtrArrayCount(t->indexes); ++i)
            out.push_back(std::string("index ") + kvdbIndexGetName(kvdbIndexGet(t, i)));
        return out;
    }
    // The files of the test's directory.
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            names.insert(entry.path().filename().string());
        return names;
    }
    // The copy with the table's own open mode.
    static int32_t copy(kvdbTable* t, uint32_t skipDuplicates = 0)
    {
        return kvdbTableAlterInternal(t, t->openMode, skipDuplicates, 0, 0, 0);
    }
    // The table closed and opened again by name with its stored definition.
    static void reopen(kvdbTable* t, const std::string& name, uint32_t openMode = 0)
    {
        kvdbCloseTable(t);
        ASSERT_EQ(kvdbOpenTable(t, name.c_str(), openMode), 0) << kvdbGetError(t);
    }
};

} // namespace acfix
