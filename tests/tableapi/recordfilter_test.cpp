// The record's data and read filters, its expression and the table's
// compiled filters evaluated on it.
#include "tableapi/criteria_fixture.h"

#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/value_stack.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "tableapi/alloc.h"
#include "tableapi/tableload.h"

namespace {

using critfix::CriteriaTest;
using critfix::kId;

class RecordFilterTest : public CriteriaTest {
protected:
    // A record on the id index at the row of that id.
    kvdbRecord* at_id(int32_t id)
    {
        kvdbRecord* r = kvdbRecordAlloc(table_);
        EXPECT_EQ(kvdbRecordSetIndex(r, kvdbIndexFindByName(table_, "c_id")), 0);
        for (int32_t code = kvdbRecordFirst(r); code == 0; code = kvdbRecordNext(r)) {
            int32_t got = 0;
            kvdbRecordGetFieldAsSigned(r, kId, &got);
            if (got == id)
                return r;
        }
        ADD_FAILURE() << "no row " << id;
        return r;
    }
};

TEST_F(RecordFilterTest, ExpressionTrueFalseAndFailing)
{
    kvdbRecord* five = at_id(3);   // qty 5
    kvdbRecord* one = at_id(1);    // qty 1
    EXPECT_EQ(kvdbRecordEvaluate(five), KVDBRET_EXPRFALSE);   // none yet
    EXPECT_EQ(kvdbRecordSetExpression(five, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbRecordSetExpression(five, ""), KVDBRET_BADARG);
    const int32_t failed = kvdbRecordSetExpression(five, "qty >");
    EXPECT_GT(failed, KVDBRET_EXPRFALSE);
    EXPECT_EQ(kvdbGetError(session_), failed);
    EXPECT_EQ(kvdbRecordEvaluate(five), KVDBRET_EXPRFALSE);
    for (kvdbRecord* r : {five, one})
        ASSERT_EQ(kvdbRecordSetExpression(r, "qty > 3 && note != \"x\""), 0);
    EXPECT_STREQ(kvdbRecordGetExpression(five), "qty > 3 && note != \"x\"");
    EXPECT_EQ(kvdbRecordEvaluate(five), 0);
    EXPECT_EQ(kvdbRecordEvaluate(one), KVDBRET_EXPRFALSE);

    // the table's layout image is replaced (as a definition load does) and
    // the old block overwritten: the expression keeps its own copy
    const uint32_t length = table_->layoutLength;
    auto* fresh = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(length)));
    std::memcpy(fresh, table_->layoutImage, length);
    uint8_t* old = table_->layoutImage;
    table_->layoutImage = fresh;
    std::memset(old, 0xFF, length);
    EXPECT_EQ(kvdbRecordEvaluate(five), 0);
    EXPECT_EQ(kvdbRecordEvaluate(one), KVDBRET_EXPRFALSE);
    kvdbFree(old);
    // and through a real definition reload, which frees the table's image
    // and reads it again from the data file
    ASSERT_EQ(kvdbTableReloadDefinition(table_), 0);
    ASSERT_NE(table_->layoutImage, nullptr);
    EXPECT_EQ(kvdbRecordEvaluate(five), 0);
    EXPECT_EQ(kvdbRecordEvaluate(one), KVDBRET_EXPRFALSE);
    // a change of the record is seen by the next evaluation
    ASSERT_EQ(kvdbRecordSetFieldAsSigned(one, critfix::kQty, 9), 0);
    EXPECT_EQ(kvdbRecordEvaluate(one), 0);
    kvdbRecordFreeExpression(five);
    EXPECT_EQ(kvdbRecordGetExpression(five), nullptr);
    EXPECT_EQ(kvdbRecordEvaluate(five), KVDBRET_EXPRFALSE);
    kvdbRecordFree(five);
    kvdbRecordFree(one);
}

TEST_F(RecordFilterTest, TableFiltersGiveTypedValues)
{
    uint32_t type = 0, number = 0, text = 0, fails = 0, day = 0;
    ASSERT_EQ(kvdbTableCompileFilter(table_, "qty * 1000 + 7", &type, &number), 0);
    ASSERT_EQ(kvdbTableCompileFilter(table_, "name", &type, &text), 0);
    ASSERT_EQ(kvdbTableCompileFilter(table_, "day", &type, &day), 0);
    ASSERT_EQ(kvdbTableCompileFilter(table_, "qty / 0", &type, &fails), 0);
    kvdbRecord* r = at_id(4);   // qty 7, gamma, 12/31/2023
    int32_t value = 0;
    EXPECT_EQ(kvdbRecordEvalInteger(r, number, &value), 0);
    EXPECT_EQ(value, 7007);
    uint32_t date = 0;
    EXPECT_EQ(kvdbRecordEvalDate(r, day, &date), 0);
    DateValue expected = 0;
    ASSERT_EQ(kvdbDatePack(&expected, 2023, 12, 31), 0);
    EXPECT_EQ(date, expected);
    char buffer[16];
    int32_t length = sizeof buffer;
    EXPECT_EQ(kvdbRecordEvalText(r, text, buffer, &length), 0);
    EXPECT_EQ(std::string(buffer, size_t(length)), "gamma");
    // a number's text in a buffer too small for it: cut inside the buffer
    // with its terminator, nothing past it written
    char small[8];
    std::memset(small, '#', sizeof small);
    length = 3;
    EXPECT_EQ(kvdbRecordEvalText(r, number, small, &length), 0);
    ASSERT_LT(length, 3);
    EXPECT_EQ(std::string(small, size_t(length)), std::string("7007").substr(0, size_t(length)));
    EXPECT_EQ(small[length], 0);
    EXPECT_EQ(std::string(small + 3, 5), "#####");
    length = sizeof small;
    EXPECT_EQ(kvdbRecordEvalText(r, number, small, &length), 0);
    EXPECT_EQ(std::string(small, size_t(length)), "7007");
    EXPECT_EQ(ExprStackCount(), 0);
    EXPECT_EQ(kvdbRecordEvalTableFilter(r, 99), KVDBRET_BADARG);
    const int32_t divided = kvdbRecordEvalInteger(r, fails, &value);
    EXPECT_TRUE(divided == KVDBRET_EXPRFALSE || divided > KVDBRET_EXPRFALSE) << divided;
    EXPECT_EQ(ExprStackCount(), 0);

    // no evaluator stack to be had
    EngineInstanceState& instance = kvCur();
    void* stack = instance.exprStack;
    instance.exprStack = nullptr;
    int32_t code = 0;
    {
        SeamGuard guard;
        countdown_fault::install_memory();
        countdown_fault::arm(1, true);
        code = kvdbRecordEvalInteger(r, number, &value);
    }
    kvFree(instance.exprStack);
    instance.exprStack = stack;
    EXPECT_EQ(code, KVDBRET_NOEVALSTACK);
    kvdbRecordFree(r);
}

TEST_F(RecordFilterTest, DataAndReadFilters)
{
    kvdbRecord* r = kvdbRecordAlloc(table_);
    EXPECT_EQ(kvdbRecordSetDataFilter(r, const_cast<char*>("qty> 1"), 3), KVDBRET_BADMODE);
    EXPECT_EQ(kvdbRecordApplyTableFilter(r), KVDBRET_BADARG);
    ASSERT_EQ(kvdbRecordSetFilterText(r, "qty> 4"), 0);
    EXPECT_EQ(kvdbRecordGetFilterMode(r), 1u);
    EXPECT_EQ(id_set(r), (std::set<int32_t>{3, 4}));
    // the filter handed back in is the same filter, not the freed text
    ASSERT_EQ(kvdbRecordSetFilterText(r, static_cast<const char*>(kvdbRecordGetFilter(r))), 0);
    EXPECT_STREQ(static_cast<const char*>(kvdbRecordGetFilter(r)), "qty> 4");
    EXPECT_EQ(id_set(r), (std::set<int32_t>{3, 4}));
    // an empty text removes the filter
    ASSERT_EQ(kvdbRecordSetFilterText(r, ""), 0);
    EXPECT_EQ(kvdbRecordHasFilter(r), 0u);
    EXPECT_EQ(ids(r).size(), critfix::kRows.size());
    // a text the engine refuses leaves no filter
    EXPECT_NE(kvdbRecordSetFilterText(r, "qty >>"), 0);
    EXPECT_EQ(kvdbRecordHasFilter(r), 0u);

    ASSERT_EQ(kvdbRecordSetIndex(r, kvdbIndexFindByName(table_, "c_id")), 0);
    // the filtered read ends at the first record its filter refuses (101):
    // ids 1 (qty 1) then 2 (qty 3)
    ASSERT_EQ(kvdbRecordSetReadFilter(r, 0, "qty< 3"), 0);
    EXPECT_EQ(kvdbRecordHasReadFilter(r), 1u);
    EXPECT_EQ(ids(r), (std::vector<int32_t>{1}));
    EXPECT_EQ(kvdbRecordNext(r), 101);
    kvdbRecordClearReadFilter(r);
    EXPECT_EQ(kvdbRecordHasReadFilter(r), 0u);
    EXPECT_EQ(ids(r).size(), critfix::kRows.size());
    kvdbRecordFree(r);

    // a record freed or reset with its data filter leaves no filter behind
    // for the records after it
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "free");
        kvdbRecord* gone = kvdbRecordAlloc(table_);
        ASSERT_EQ(kvdbRecordSetFilterText(gone, "qty> 4"), 0);
        EXPECT_EQ(id_set(gone), (std::set<int32_t>{3, 4}));
        if (reset)
            ASSERT_EQ(kvdbRecordReset(gone), 0);
        else
            kvdbRecordFree(gone);
        kvdbRecord* next = reset ? gone : kvdbRecordAlloc(table_);
        EXPECT_EQ(ids(next).size(), critfix::kRows.size());
        kvdbRecordFree(next);
    }
}

} // namespace
