// The built-in functions end to end: expression texts compiled and
// evaluated on a record, so the argument conversions and the NULL rule of
// each family take part.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "expr/expr.h"
#include "expr/value_stack.h"
#include "fn_rule_support.h"
#include "record_builder.h"
#include "support/instance_guard.h"

using exprtest::bytes_of;
using exprtest::Field;
using exprtest::Record;
using exprtest::text;

namespace {

class FunctionFilterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stack_.ready()); }
    void TearDown() override { ExprStackReset(); }

    std::string eval(const std::string& expr)
    {
        Record r({Field("$NULFLD$", KV_ARRAY, 1), Field("s", KV_STRING, 0, text("Hello")),
                  Field("big", KV_INT8, 0, bytes_of<int64_t>(-4294967291)),
                  Field("n", KV_INT4, 4, bytes_of<int32_t>(0), true)});
        int32_t kind = -1;
        void* tree = ExprCompile(r.layout(), r.names(), expr.c_str(), int32_t(expr.size() + 1), &kind);
        EXPECT_NE(tree, nullptr) << expr;
        if (tree == nullptr) return "no tree";
        int32_t s = ExprEvaluateTree(tree, r.image().data(), r.layout(), r.fixed_length(),
                                     uint32_t(r.image().size()));
        EXPECT_EQ(ExprStackCount(), 1) << expr;
        std::string out = std::to_string(s) + " " + fntest::describe(ExprStackTop());
        ExprStackReset();
        ExprFree(tree);
        return out;
    }

    ScratchInstance inst_;
    exprtest::StackScope stack_;
};

TEST_F(FunctionFilterTest, CallsThroughTheCompiler)
{
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"ABS(-0xFFFFFFFB)", "0 i:5"},
        {"ABS(big)", "0 i:5"},
        {"ABS(-4294967291)", "0 n:4294967291"},  // ten digits scan as a decimal number
        {"MATCH(12345, \"1*5\")", "0 i:1"},
        {"MATCHI(s, \"h*O\")", "0 i:1"},
        {"LOCATE(s, \"llo\") > 0", "0 i:1"},
        {"UPPER(s)", "0 x:HELLO"},
        {"STRICMP(\"\xe9\", \"a\")", "0 i:-1"},
        {"INSERT(s, 2, 3, \"ipp\")", "0 x:Hippo"},
        {"MOD(-7, 3)", "0 i:-1"},
        {"MOD(7, 0)", "9 i:0"},
        {"ATOI(\"99999999999\")", "4038 i:0"},
        {"YEAR(ADD_MONTHS(\"1/31/2023\", 13))", "0 i:2024"},
        {"DAYOFMONTH(ADD_MONTHS(\"1/31/2023\", 13))", "0 i:3"},
        {"LAST_DAY(\"2/10/2024\")", "0 i:29"},
        // One NULL case per family.
        {"CONCAT(s, n)", "0 NULL"},
        {"MATCH(n, \"*\")", "0 NULL"},
        {"ABS(n)", "0 NULL"},
        {"RAND(n)", "0 NULL"},
        {"YEAR(n)", "0 NULL"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.text), c.result) << c.text;
    EXPECT_EQ(eval("RAND(1)"), "0 i:41");
    EXPECT_EQ(eval("RAND()"), "0 i:18467");
    EXPECT_EQ(eval("RAND()"), "0 i:6334");
}

TEST_F(FunctionFilterTest, ALongOrOfTwoArgumentTimeTCallsKeepsTheStackLevel)
{
    std::string expr = "TIMET2KVDATE(1, 0) = 0";
    for (int i = 0; i < 1100; ++i) expr += " OR TIMET2KVDATE(1, 0) = 0";
    EXPECT_EQ(eval(expr), "0 i:0");
}

}  // namespace
