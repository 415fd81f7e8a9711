// Filter texts built from criteria sets and from a record's criteria list:
// the exact text per operator and compare mode, dates in the session's
// format, the list after a caller's filter, and each text compiled and
// read through.
#include "tableapi/criteria_fixture.h"

namespace {

using critfix::CriteriaTest;
using critfix::kName;
using critfix::kQty;
using critfix::kDay;

// One item on qty or name, its text, and the ids it selects.
struct Golden {
    int32_t field;
    uint32_t op;
    const char* value;
    const char* second;
    int32_t mode;
    const char* text;
    std::set<int32_t> ids;
};

TEST_F(CriteriaTest, SetTextsPerOperatorAndCompareMode)
{
    const Golden rows[] = {
        {kQty, OP_EQUAL, "3", nullptr, 0, "qty== 3", {2}},
        {kQty, OP_NOT_EQUAL, "3", nullptr, 0, "qty!= 3", {1, 3, 4, 5, 6}},
        {kQty, OP_GREATER, "4", nullptr, 0, "qty> 4", {3, 4}},
        {kQty, OP_GREATER_EQUAL, "4", nullptr, 0, "qty>= 4", {3, 4, 6}},
        {kQty, OP_LESS_EQUAL, "2", nullptr, 0, "qty<= 2", {1, 5}},
        {kQty, OP_LESS, "2", nullptr, 0, "qty< 2", {1}},
        {kQty, OP_BETWEEN, "1", "5", 0, "qty>= 1&& qty<= 5", {1, 2, 3, 5, 6}},
        {kQty, OP_BETWEEN_INCL_EXCL, "1", "5", 0, "qty>= 1&& qty< 5", {1, 2, 5, 6}},
        {kQty, OP_BETWEEN_EXCL_INCL, "1", "5", 0, "qty> 1&& qty<= 5", {2, 3, 5, 6}},
        {kQty, OP_BETWEEN_EXCL, "1", "5", 0, "qty> 1&& qty< 5", {2, 5, 6}},
        {kQty, OP_GREATER, "-1", nullptr, 0, "qty> -1", {1, 2, 3, 4, 5, 6}},
        {kName, OP_EQUAL, "beta", nullptr, 0, "strcmp( name, \"beta\" ) == 0 ", {3}},
        {kName, OP_EQUAL, "beta", nullptr, 1, "stricmp( name, \"beta\" ) == 0 ", {2, 3}},
        {kName, OP_EQUAL, "bet", nullptr, 2, "strncmp( name, \"bet\", 3 ) == 0 ", {3}},
        {kName, OP_EQUAL, "abc", nullptr, 3, "strnicmp( name, \"abc\", 3 ) == 0 ", {5}},
        {kName, OP_LESS, "b", nullptr, 0, "strcmp( name, \"b\" ) < 0 ", {1, 2, 5}},
        {kName, OP_BETWEEN, "b", "c", 1,
         "stricmp( name, \"b\" ) >= 0 && stricmp( name, \"c\" ) <= 0 ", {2, 3, 6}},
        {kDay, OP_EQUAL, "01/02/2024", nullptr, 0, "day== {d '2024-01-02'}", {1, 3}},
        {kDay, OP_BETWEEN, "01/01/2024", "{d '2024-03-04'}", 0,
         "day>= {d '2024-01-01'}&& day<= {d '2024-03-04'}", {1, 2, 3}},
    };
    for (const Golden& row : rows) {
        SCOPED_TRACE(row.text);
        kvdbCriteriaSet* set = kvdbCriteriaSetCreate(table_, "golden");
        ASSERT_NE(set, nullptr);
        ASSERT_NE(kvdbCriteriaAddItem(set, field(row.field), row.value, row.second, row.op), nullptr);
        kvdbRecord* r = kvdbRecordAlloc(table_);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(kvdbCriteriaApply(set, r, 1, 0, row.mode), 0);
        EXPECT_EQ(static_cast<const char*>(r->dataFilter), std::string(row.text));
        EXPECT_EQ(kvdbRecordGetCriteriaSet(r), set);
        EXPECT_EQ(compiles(row.text), 0);
        EXPECT_EQ(id_set(r), row.ids);
        EXPECT_EQ(kvdbCriteriaApply(set, r, 0, 0, row.mode), 0);
        EXPECT_EQ(kvdbRecordHasFilter(r), 0u);
        EXPECT_EQ(ids(r).size(), critfix::kRows.size());
        kvdbRecordFree(r);
        kvdbCriteriaSetFree(set);
    }
}

TEST_F(CriteriaTest, ItemsJoinAndBadItemsAreRefused)
{
    kvdbCriteriaSet* set = kvdbCriteriaSetCreate(table_, "two");
    ASSERT_NE(set, nullptr);
    kvdbCriteriaItem* qty = kvdbCriteriaAddItem(set, field(kQty), "2", "5", OP_BETWEEN);
    ASSERT_NE(qty, nullptr);
    ASSERT_NE(kvdbCriteriaAddItem(set, field(kName), "b", nullptr, OP_GREATER_EQUAL), nullptr);
    kvdbRecord* r = kvdbRecordAlloc(table_);
    ASSERT_EQ(kvdbCriteriaApply(set, r, 1, 0, 0), 0);
    const std::string good = "qty>= 2&& qty<= 5&& strcmp( name, \"b\" ) >= 0 ";
    EXPECT_EQ(filter_of(r), good);
    EXPECT_EQ(id_set(r), (std::set<int32_t>{3, 6}));
    // a two-sided item without its second value, an operator outside the
    // ten, a compare mode outside 0..3: refused, the filter kept
    struct Bad {
        const char* second;
        uint32_t op;
        int32_t mode;
    } bad[] = {{nullptr, OP_BETWEEN, 0}, {"5", 43, 0}, {"5", 0, 0}, {"5", OP_BETWEEN, 4}, {"5", OP_BETWEEN, -1}};
    for (const Bad& b : bad) {
        kvdbCriteriaItem* item = kvdbCriteriaAddItem(set, field(kQty), "1", b.second, b.op);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(kvdbCriteriaApply(set, r, 1, 0, b.mode), KVDBRET_BADARG) << b.op << " " << b.mode;
        EXPECT_EQ(kvdbGetError(session_), KVDBRET_BADARG);
        EXPECT_EQ(filter_of(r), good);
        ASSERT_EQ(kvdbCriteriaRemoveItem(set, item), 0);
    }
    // the set's filter keeps any other out until it is applied off
    EXPECT_EQ(kvdbRecordSetFilterText(r, "qty== 1"), KVDBRET_NOTALLOWED);
    EXPECT_EQ(kvdbCriteriaApply(set, r, 0, 0, 0), 0);
    ASSERT_EQ(kvdbRecordSetFilterText(r, "qty== 1"), 0);
    EXPECT_EQ(kvdbCriteriaApply(set, r, 1, 0, 0), KVDBRET_NOTALLOWED);
    EXPECT_EQ(filter_of(r), "qty== 1");
    kvdbRecordFree(r);
}

TEST_F(CriteriaTest, SetNamesAreCaseSensitiveAndItemValuesChange)
{
    kvdbCriteriaSet* lower = kvdbCriteriaSetCreate(table_, "qty");
    kvdbCriteriaSet* upper = kvdbCriteriaSetCreate(table_, "QTY");
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(kvdbCriteriaSetCreate(table_, "qty"), nullptr);
    EXPECT_EQ(kvdbGetError(session_), KVDBRET_BADARG);
    EXPECT_EQ(kvdbCriteriaSetFind(table_, "QTY"), upper);
    EXPECT_EQ(kvdbCriteriaSetFind(table_, "Qty"), nullptr);
    EXPECT_EQ(kvdbCriteriaAddItem(lower, nullptr, "1", nullptr, OP_EQUAL), nullptr);
    EXPECT_EQ(kvdbGetError(session_), KVDBRET_NOSUCHFIELD);
    EXPECT_EQ(kvdbCriteriaAddItem(field(kQty), field(kQty), "1", nullptr, OP_EQUAL), nullptr);
    EXPECT_EQ(kvdbGetError(session_), KVDBRET_BADHANDLE);

    kvdbCriteriaItem* item = kvdbCriteriaAddItem(lower, field(kQty), "123", "9", OP_BETWEEN);
    ASSERT_NE(item, nullptr);
    char* before = item->value;
    ASSERT_EQ(kvdbCriteriaSetItemValues(item, "7", "12345"), 0);
    EXPECT_EQ(item->value, before);   // shorter: in place
    EXPECT_STREQ(item->value, "7");
    EXPECT_STREQ(item->secondValue, "12345");
    kvdbRecord* r = kvdbRecordAlloc(table_);
    ASSERT_EQ(kvdbCriteriaApply(lower, r, 1, 0, 0), 0);
    EXPECT_EQ(filter_of(r), "qty>= 7&& qty<= 12345");
    // a freed set no longer blocks the record's own filter
    kvdbCriteriaSetFree(lower);
    EXPECT_EQ(kvdbCriteriaSetFind(table_, "qty"), nullptr);
    EXPECT_EQ(kvdbRecordGetCriteriaSet(r), nullptr);
    EXPECT_EQ(kvdbRecordSetFilterText(r, "qty== 1"), 0);
    kvdbRecordFree(r);
}

TEST_F(CriteriaTest, ListTextsWithAndWithoutBase)
{
    struct Case {
        const char* base;
        std::vector<std::pair<const char*, const char*>> pairs;
        int32_t mode;
        const char* text;
        std::set<int32_t> ids;
    } cases[] = {
        {nullptr, {{"qty", "5"}}, 0, "qty == 5 ", {3}},
        {nullptr, {{"NAME", "BETA"}, {"qty", "3"}}, 1, "stricmp( name, \"BETA\" ) == 0 && qty == 3 ", {2}},
        {nullptr, {{"name", "gam"}}, 2, "strncmp( name, \"gam\", 3 ) == 0 ", {4}},
        {"qty> 2", {{"name", "B"}}, 3, "( qty> 2 ) && strnicmp( name, \"B\", 1 ) == 0 ", {2, 3, 6}},
        {"qty< 9", {{"day", "01/02/2024"}}, 0, "( qty< 9 ) && day == {d '2024-01-02'} ", {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kvdbRecord* r = kvdbRecordAlloc(table_);
        if (c.base != nullptr) {
            ASSERT_EQ(kvdbRecordSetFilterText(r, c.base), 0);
        }
        for (const auto& [name, value] : c.pairs)
            ASSERT_EQ(kvdbRecordAddCriteria(r, name, value), 0);
        ASSERT_EQ(kvdbRecordCriteriaFilter(r, c.mode), 0);
        EXPECT_EQ(static_cast<const char*>(r->dataFilter), std::string(c.text));
        EXPECT_EQ(compiles(c.text), 0);
        EXPECT_EQ(id_set(r), c.ids);
        // the caller's filter stays the base of later builds
        EXPECT_EQ(filter_of(r), c.base != nullptr ? c.base : c.text);
        ASSERT_EQ(kvdbRecordCriteriaFilter(r, c.mode), 0);
        EXPECT_EQ(static_cast<const char*>(r->dataFilter), std::string(c.text));
        kvdbRecordFree(r);
    }
    kvdbRecord* r = kvdbRecordAlloc(table_);
    EXPECT_EQ(kvdbRecordCriteriaFilter(r, 0), KVDBRET_NOCRITERIA);
    ASSERT_EQ(kvdbRecordAddCriteria(r, "nosuch", "1"), 0);
    EXPECT_EQ(kvdbRecordCriteriaFilter(r, 0), KVDBRET_NOSUCHFIELD);
    kvdbRecordClearCriteria(r);
    ASSERT_EQ(kvdbRecordAddCriteria(r, "name", "x"), 0);
    EXPECT_EQ(kvdbRecordCriteriaFilter(r, 4), KVDBRET_BADARG);
    EXPECT_EQ(kvdbRecordHasFilter(r), 0u);
    kvdbRecordFree(r);
}

} // namespace
