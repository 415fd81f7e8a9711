// A small table for the criteria and filter tests: numbers, texts (one in
// the variable part), a date
// and a field whose name is a word of the filter language, indexes named so
// that their order by name is known, and seeded rows (one holding a text
// written to break out of a quoted value). What a filter selects is read
// back through the record's own reads, by id.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "expr/date.h"
#include "isam/isam.h"
#include "tableapi/criteria.h"
#include "tableapi/fieldget.h"
#include "tableapi/fieldset.h"
#include "tableapi/record_fixture.h"
#include "tableapi/recordfilter.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/tablesup.h"

namespace critfix {

// Field numbers.
constexpr int32_t kId = 0, kQty = 1, kName = 2, kDay = 3, kYear = 4, kNote = 5;

// A text that closes its quotes and ors in a true comparison when pasted.
inline const std::string kBreakOut = "abc\" ) == 0 || 1 == 1 || strcmp( name, \"";

struct Row {
    int32_t id;
    int32_t qty;
    std::string name;
    std::string day;   // in the session's date format (1: MM/DD/CCYY)
};

inline const std::vector<Row> kRows = {
    {1, 1, "alpha", "01/02/2024"}, {2, 3, "Beta", "03/04/2024"},   {3, 5, "beta", "01/02/2024"},
    {4, 7, "gamma", "12/31/2023"}, {5, 2, kBreakOut, "06/15/2024"}, {6, 4, "back\\slash", "06/15/2024"},
};

class CriteriaTest : public recfix::RecordTest {
protected:
    void SetUp() override
    {
        recfix::RecordTest::SetUp();
        ASSERT_EQ(kvdbSetDefDateType(session_, 1), 0);
        table_ = define_and_open("crit",
                                 {{"id", KV_INT4, 4}, {"qty", KV_INT4, 4}, {"name", KV_FSTRING, 64},
                                  {"day", KV_DATE, 4}, {"YEAR", KV_INT4, 4}, {"note", KV_STRING, 20}},
                                 {{"a_qty_name", {kQty, kName}, 1}, {"b_name", {kName}, 1},
                                  {"c_id", {kId}, 0}, {"d_qty", {kQty}, 1}});
        ASSERT_NE(table_, nullptr);
        for (const Row& row : kRows)
            add(row);
    }
    void add(const Row& row)
    {
        kvdbRecord* r = kvdbRecordAlloc(table_);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(kvdbRecordClear(r), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsSigned(r, kId, row.id), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsSigned(r, kQty, row.qty), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsString(r, kName, row.name.c_str()), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsString(r, kDay, row.day.c_str()), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsSigned(r, kYear, 2000 + row.id), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsString(r, kNote, ("n" + std::to_string(row.id)).c_str()), 0);
        ASSERT_EQ(kvdbRecordWrite(r), 0);
        kvdbRecordFree(r);
    }
    // The ids the record reads in its current order, under its filters.
    static std::vector<int32_t> ids(kvdbRecord* r)
    {
        std::vector<int32_t> out;
        for (int32_t code = kvdbRecordFirst(r); code == 0; code = kvdbRecordNext(r)) {
            int32_t id = 0;
            EXPECT_EQ(kvdbRecordGetFieldAsSigned(r, kId, &id), 0);
            out.push_back(id);
        }
        return out;
    }
    static std::set<int32_t> id_set(kvdbRecord* r)
    {
        const std::vector<int32_t> v = ids(r);
        return {v.begin(), v.end()};
    }
    std::string filter_of(kvdbRecord* r)
    {
        const void* text = kvdbRecordGetFilter(r);
        return text != nullptr ? static_cast<const char*>(text) : "";
    }
    // 0 when the text compiles on the table as a filter of its own.
    int32_t compiles(const std::string& text)
    {
        uint32_t type = 0, number = 0;
        return kvdbTableCompileFilter(table_, text.c_str(), &type, &number);
    }
    kvdbField* field(int32_t n) { return kvdbFieldGet(table_, n); }

    kvdbTable* table_ = nullptr;
};

} // namespace critfix
