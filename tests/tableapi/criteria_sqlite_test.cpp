// Criteria against SQLite: the same rows in both, and for each of the ten
// operators and compare modes 0 to 3 the records a set's filter lets
// through are the rows SQLite's WHERE finds (mode 0 BINARY, 1 both sides in
// upper case, 2 and 3 the same on the value's length of the text); a record's criteria list
// likewise, built as a filter alone and prepared with its index; items on a
// money field against its cents.
#if KV_HAVE_SQLITE
#include "tableapi/criteria_fixture.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

using critfix::CriteriaTest;

struct Operator {
    uint32_t op;
    const char* low;    // SQL comparison with the first value
    const char* high;   // with the second value, null for one-sided
};

const Operator kOperators[] = {
    {OP_EQUAL, "=", nullptr},         {OP_NOT_EQUAL, "<>", nullptr},      {OP_GREATER, ">", nullptr},
    {OP_GREATER_EQUAL, ">=", nullptr}, {OP_LESS_EQUAL, "<=", nullptr},    {OP_LESS, "<", nullptr},
    {OP_BETWEEN, ">=", "<="},          {OP_BETWEEN_INCL_EXCL, ">=", "<"}, {OP_BETWEEN_EXCL_INCL, ">", "<="},
    {OP_BETWEEN_EXCL, ">", "<"},
};

class CriteriaSqlite : public CriteriaTest {
protected:
    void SetUp() override
    {
        CriteriaTest::SetUp();
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t(id INTEGER, qty INTEGER, name TEXT, note TEXT)", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        // the fixture's rows and seeded ones whose names mix cases, quotes,
        // backslashes and operator characters (KV_CRITERIA_SEED, KV_CRITERIA_ROWS)
        std::vector<critfix::Row> rows = critfix::kRows;
        const char* seed = std::getenv("KV_CRITERIA_SEED");
        const char* count = std::getenv("KV_CRITERIA_ROWS");
        std::mt19937 random(seed != nullptr ? uint32_t(std::strtoul(seed, nullptr, 10)) : 70u);
        const int extra = count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 40;
        const std::string letters = "abAB\"\\|=(";
        for (int i = 0; i < extra; ++i) {
            critfix::Row row{100 + i, int32_t(random() % 13) - 3, "", "01/02/2024"};
            for (uint32_t n = 1 + random() % 5; n > 0; --n)
                row.name.push_back(letters[random() % letters.size()]);
            add(row);
            rows.push_back(row);
        }
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?1, ?2, ?3, ?4)", -1, &insert, nullptr), SQLITE_OK);
        for (const critfix::Row& row : rows) {
            sqlite3_bind_int(insert, 1, row.id);
            sqlite3_bind_int(insert, 2, row.qty);
            sqlite3_bind_text(insert, 3, row.name.c_str(), -1, SQLITE_TRANSIENT);
            // the fixture's note, a text in the variable part
            sqlite3_bind_text(insert, 4, ("n" + std::to_string(row.id)).c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
    void TearDown() override
    {
        sqlite3_close(db_);
        CriteriaTest::TearDown();
    }
    // The comparison of a text column with parameter n for the compare
    // mode: modes 2 and 3 on the value's length of the text, modes 1 and 3
    // with both sides folded to upper case (the engine folds that way, so
    // '\\' sorts after the letters, where NOCASE would put it before them).
    static std::string text_compare(int32_t mode, const std::string& column, const std::string& value,
                                    const char* op, size_t n)
    {
        std::string side = mode >= 2 ? "substr(" + column + ", 1, " + std::to_string(value.size()) + ")" : column;
        std::string param = "?" + std::to_string(n);
        if (mode % 2 == 1) {
            side = "upper(" + side + ")";
            param = "upper(" + param + ")";
        }
        return side + " COLLATE BINARY " + op + " " + param;
    }
    static std::string number_compare(const char* op, size_t n)
    {
        return std::string("qty ") + op + " CAST(?" + std::to_string(n) + " AS INTEGER)";
    }
    std::set<int32_t> where(const std::string& clause, const std::vector<std::string>& values,
                            const std::string& table = "t")
    {
        sqlite3_stmt* query = nullptr;
        const std::string sql = "SELECT id FROM " + table + " WHERE " + clause;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &query, nullptr), SQLITE_OK) << sql;
        for (size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(query, int(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
        std::set<int32_t> out;
        while (sqlite3_step(query) == SQLITE_ROW)
            out.insert(sqlite3_column_int(query, 0));
        sqlite3_finalize(query);
        return out;
    }
    sqlite3* db_ = nullptr;
};

TEST_F(CriteriaSqlite, SetsSelectWhatWhereFinds)
{
    const std::vector<std::pair<std::string, std::string>> qtyValues = {{"2", "5"}, {"-1", "3"}, {"7", "7"}};
    const std::vector<std::pair<std::string, std::string>> nameValues = {
        {"b", "c"}, {"Beta", "gamma"}, {"abc\"", "back\\"}, {"ALPHA", "beta"}, {"A\\", "b\""}};
    kvdbRecord* r = kvdbRecordAlloc(table_);
    ASSERT_NE(r, nullptr);
    int cases = 0;
    for (const Operator& o : kOperators) {
        for (bool onName : {false, true}) {
            for (int32_t mode = 0; mode <= (onName ? 3 : 0); ++mode) {
                for (const auto& [low, high] : onName ? nameValues : qtyValues) {
                    SCOPED_TRACE(testing::Message() << "op " << o.op << " mode " << mode << " " << low << " "
                                                    << high);
                    kvdbCriteriaSet* set = kvdbCriteriaSetCreate(table_, "vs");
                    ASSERT_NE(kvdbCriteriaAddItem(set, field(onName ? critfix::kName : critfix::kQty), low.c_str(),
                                                  high.c_str(), o.op),
                              nullptr);
                    std::string clause = onName ? text_compare(mode, "name", low, o.low, 1) : number_compare(o.low, 1);
                    std::vector<std::string> values = {low};
                    if (o.high != nullptr) {
                        clause += " AND " + (onName ? text_compare(mode, "name", high, o.high, 2)
                                                    : number_compare(o.high, 2));
                        values.push_back(high);
                    }
                    const std::set<int32_t> expected = where(clause, values);
                    for (uint32_t useIndex : {0u, 1u}) {
                        ASSERT_EQ(kvdbCriteriaApply(set, r, 1, useIndex, mode), 0);
                        EXPECT_EQ(id_set(r), expected) << clause << " index " << useIndex;
                        ASSERT_EQ(kvdbCriteriaApply(set, r, 0, 0, mode), 0);
                    }
                    kvdbCriteriaSetFree(set);
                    ++cases;
                }
            }
        }
    }
    EXPECT_EQ(cases, 10 * (3 + 4 * 5));
    kvdbRecordFree(r);
}

TEST_F(CriteriaSqlite, ListsSelectWhatWhereFinds)
{
    struct Case {
        const char* qty;    // null: no qty pair
        std::string name;   // "": no name pair
        const char* note = nullptr;
    } cases[] = {
        {nullptr, "", "N3"},    {nullptr, "", "n"},        {"5", "beta", "n3"},
        {nullptr, "beta"},      {nullptr, "BETA"},         {nullptr, "b"},     {nullptr, "abc\""},
        {nullptr, critfix::kBreakOut}, {nullptr, "back\\slash"}, {nullptr, "back\\"}, {nullptr, "zzz"},
        {nullptr, "a\""},       {nullptr, "B\\"},          {"3", ""},          {"-1", ""},
        {"5", "be"},            {"3", "BETA"},
    };
    for (const Case& c : cases) {
        for (int32_t mode = 0; mode <= 3; ++mode) {
            for (bool useIndex : {false, true}) {
                SCOPED_TRACE(testing::Message() << (c.qty != nullptr ? c.qty : "-") << " " << c.name << " mode "
                                                << mode << " index " << useIndex);
                kvdbRecord* r = kvdbRecordAlloc(table_);
                ASSERT_NE(r, nullptr);
                std::string clause;
                std::vector<std::string> values;
                if (c.qty != nullptr) {
                    ASSERT_EQ(kvdbRecordAddCriteria(r, "qty", c.qty), 0);
                    clause = number_compare("=", 1);
                    values.push_back(c.qty);
                }
                // a pair on a text field and its comparison in the clause
                auto text_pair = [&](const char* column, const std::string& value) {
                    ASSERT_EQ(kvdbRecordAddCriteria(r, column, value.c_str()), 0);
                    values.push_back(value);
                    clause += (clause.empty() ? "" : " AND ") + text_compare(mode, column, value, "=", values.size());
                };
                if (!c.name.empty())
                    text_pair("name", c.name);
                if (c.note != nullptr)
                    text_pair("note", c.note);
                ASSERT_EQ(useIndex ? kvdbRecordCriteriaPrepare(r, mode) : kvdbRecordCriteriaFilter(r, mode), 0);
                // an index the pairs lead gives a record set over their prefix
                EXPECT_EQ(r->setActive != 0, useIndex && r->criteriaIndex != KVDB_INDEX_NONE);
                EXPECT_EQ(id_set(r), where(clause, values)) << clause << " / " << filter_of(r);
                kvdbRecordFree(r);
            }
        }
    }
}

TEST_F(CriteriaSqlite, MoneyItemsSelectWhatWhereFinds)
{
    kvdbTable* money = define_and_open("money", {{"id", KV_INT4, 4}, {"price", KV_MONEY, 4}}, {{"m_id", {0}, 0}});
    ASSERT_NE(money, nullptr);
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE m(id INTEGER, cents INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    const int32_t cents[] = {-250, -1, 0, 1, 99, 100, 1234, 1235, 50000};
    for (int32_t i = 0; i < int32_t(std::size(cents)); ++i) {
        kvdbRecord* r = kvdbRecordAlloc(money);
        ASSERT_EQ(kvdbRecordClear(r), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsSigned(r, 0, i), 0);
        char text[16];
        std::snprintf(text, sizeof text, "%s%d.%02d", cents[i] < 0 ? "-" : "", std::abs(cents[i]) / 100,
                      std::abs(cents[i]) % 100);
        ASSERT_EQ(kvdbRecordSetFieldAsString(r, 1, text), 0);
        ASSERT_EQ(kvdbRecordWrite(r), 0);
        kvdbRecordFree(r);
        const std::string insert = "INSERT INTO m VALUES(" + std::to_string(i) + ", " + std::to_string(cents[i]) + ")";
        ASSERT_EQ(sqlite3_exec(db_, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    kvdbRecord* r = kvdbRecordAlloc(money);
    for (const Operator& o : kOperators) {
        for (const auto& [low, high] : std::vector<std::pair<std::string, std::string>>{
                 {"12.34", "500"}, {"-2.5", "0.99"}, {"0", "1"}, {"-0.01", "12.35"}}) {
            SCOPED_TRACE(testing::Message() << "op " << o.op << " " << low << " " << high);
            kvdbCriteriaSet* set = kvdbCriteriaSetCreate(money, "m");
            ASSERT_NE(kvdbCriteriaAddItem(set, kvdbFieldGet(money, 1), low.c_str(), high.c_str(), o.op), nullptr);
            ASSERT_EQ(kvdbCriteriaApply(set, r, 1, 0, 0), 0);
            std::string clause = std::string("cents ") + o.low + " round(CAST(?1 AS REAL) * 100)";
            std::vector<std::string> values = {low};
            if (o.high != nullptr) {
                clause += std::string(" AND cents ") + o.high + " round(CAST(?2 AS REAL) * 100)";
                values.push_back(high);
            }
            EXPECT_EQ(id_set(r), where(clause, values, "m")) << filter_of(r);
            ASSERT_EQ(kvdbCriteriaApply(set, r, 0, 0, 0), 0);
            kvdbCriteriaSetFree(set);
        }
    }
    kvdbRecordFree(r);
}

} // namespace
#endif
