// Empty and null texts in the string functions, through both evaluation
// paths (the handlers alone and with the direct evaluation): two empty
// texts are equal, null or not, for STRCMP and STRICMP; the counted
// comparisons apply the null rules before "n below 1 gives 0"; and the
// empty result of a cutting or mapping function is the null text, which
// MEMCMP tells apart from the empty string constant.
#include <gtest/gtest.h>

#include <string>

#include "expr/eval.h"
#include "expr/expr.h"
#include "expr/value_stack.h"
#include "record_builder.h"
#include "support/instance_guard.h"

using exprtest::Record;

namespace {

class EmptyTexts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stack_.ready()); }
    void TearDown() override { ExprSetDirectEvaluation(true); }

    ScratchInstance scratch_{"kvTEST_EXPR_EMPTY"};
    exprtest::StackScope stack_;
    Record rec_{{{"s", KV_STRING, 8, exprtest::text("")}}};
};

TEST_F(EmptyTexts, NullAndEmptyCompareByTheirOwnRules)
{
    struct Case {
        const char* text;
        int64_t value;
    };
    // SPACE(0) and every empty cut are the null text; "" has bytes
    const Case cases[] = {
        {"STRCMP(SPACE(0), \"\")", 0},
        {"STRICMP(SPACE(0), \"\")", 0},
        {"STRICMP(\"\", SPACE(0))", 0},
        {"STRICMP(SPACE(0), \"a\")", -1},
        {"MEMCMP(SPACE(0), \"\", 0)", -1},
        {"MEMCMP(\"\", SPACE(0), 0)", 1},
        {"MEMCMP(SPACE(0), SPACE(0), 0)", 0},
        {"MEMCMP(\"a\", \"b\", 0)", 0},
        {"STRNCMP(SPACE(0), \"\", 0)", -1},
        {"STRNCMP(SPACE(0), \"\", -3)", -1},
        {"STRNICMP(SPACE(0), \"\", 0)", -1},
        {"STRNICMP(\"\", SPACE(0), -1)", 1},
        {"STRNICMP(\"a\", \"B\", -1)", 0},
        {"MEMCMP(LEFT(\"abc\", 0), \"\", 1)", -1},
        {"MEMCMP(RIGHT(\"abc\", 0), \"\", 1)", -1},
        {"MEMCMP(SUBSTRING(\"abc\", 5), \"\", 1)", -1},
        {"MEMCMP(SUBSTRING(\"abc\", 2, 0), \"\", 1)", -1},
        {"MEMCMP(LTRIM(\"   \"), \"\", 1)", -1},
        {"MEMCMP(RTRIM(\"xx\", \"x\"), \"\", 1)", -1},
        {"MEMCMP(UPPER(\"\"), \"\", 1)", -1},
        {"MEMCMP(LOWER(s), \"\", 1)", -1},
        {"MEMCMP(LPAD(\"abc\", 0), \"\", 1)", -1},
        {"MEMCMP(REPEAT(\"ab\", 0), \"\", 1)", -1},
        // CONCAT's empty result is the borrowed empty text, with bytes
        {"MEMCMP(CONCAT(\"\", \"\"), \"\", 1)", 0},
        {"MEMCMP(CONCAT(LEFT(\"a\", 0), SPACE(0)), SPACE(0), 1)", 1},
        // and the empty results are still empty
        {"LENGTH(LEFT(\"abc\", 0)) + LENGTH(LTRIM(\"  \")) + LENGTH(UPPER(\"\"))", 0},
        {"STRCMP(LEFT(\"abc\", 0), SPACE(0))", 0},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        void* tree = ExprCompile(rec_.layout(), rec_.names(), text.data(), static_cast<int32_t>(text.size()), nullptr);
        ASSERT_NE(tree, nullptr) << text << ": " << kvCur().exprStatus;
        for (const bool direct : {true, false}) {
            ExprSetDirectEvaluation(direct);
            const auto& image = rec_.image();
            EXPECT_EQ(ExprEvaluateTree(tree, image.data(), rec_.layout(), rec_.fixed_length(),
                                       static_cast<uint32_t>(image.size())),
                      0)
                << text;
            int64_t v = 99;
            EXPECT_EQ(ExprPopInteger(&v), 0) << text;
            EXPECT_EQ(v, c.value) << text << (direct ? " (direct)" : " (handlers)");
            ExprStackReset();
        }
        ExprFree(tree);
    }
}

}  // namespace
