// The direct evaluation of conditions (fields, constants, comparisons and
// arithmetic computed without the value stack) against the handlers alone,
// with the direct evaluation switched off: the same result, status and
// value for random filters over random damaged records, and the same
// failures when the stack is nearly full.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "expr/eval.h"
#include "expr/expr.h"
#include "expr/value_stack.h"
#include "random_filter.h"
#include "record_builder.h"
#include "support/instance_guard.h"

using exprtest::Record;

namespace {

// What one evaluation gives: ExprEvaluate's result and status, then
// ExprEvaluateTree's status and its value popped as text.
struct Outcome {
    int32_t result, status, tree_status, text_code;
    std::string text;
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o)
{
    return std::to_string(o.result) + " " + std::to_string(o.status) + " / " + std::to_string(o.tree_status) + " " +
           std::to_string(o.text_code) + " '" + o.text + "'";
}

Outcome evaluate(void* tree, Record& r, const std::vector<uint8_t>& image, uint32_t fixed, bool direct)
{
    ExprSetDirectEvaluation(direct);
    Outcome o{};
    o.result = ExprEvaluate(tree, image.data(), r.layout(), fixed, uint32_t(image.size()));
    o.status = kvCur().exprStatus;
    EXPECT_EQ(ExprStackCount(), 0);
    o.tree_status = ExprEvaluateTree(tree, image.data(), r.layout(), fixed, uint32_t(image.size()));
    // every handler leaves exactly one entry, whatever its status
    EXPECT_EQ(ExprStackCount(), 1);
    char buffer[300];
    int32_t length = sizeof buffer;
    o.text_code = ExprPopText(buffer, &length);
    if (o.text_code == 0 || o.text_code == 16) o.text.assign(buffer, size_t(length));
    ExprStackReset();
    ExprSetDirectEvaluation(true);
    return o;
}

class ExprDirect : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stack_.ready());
        ExprUserFuncInit();
        const uint32_t arg[] = {KV_STRING};
        ASSERT_EQ(ExprRegisterUserFunction("MYLEN", exprtest::random_filter_length, KV_INT4, arg, 1), 0);
        scratch_.state().userFunctionsEnabled = 1;
    }
    void TearDown() override
    {
        ExprSetDirectEvaluation(true);
        ExprUserFuncFree();
        scratch_.state().userFunctionsEnabled = 0;
    }

    ScratchInstance scratch_{"kvTEST_EXPR_DIRECT"};
    exprtest::StackScope stack_;
};

TEST_F(ExprDirect, RandomFiltersGiveWhatTheHandlersGive)
{
    std::mt19937_64 rng(23);
    int compiled = 0, passed = 0;
    for (int round = 0; round < 500; ++round) {
        Record r = exprtest::random_filter_record(rng);
        std::vector<uint8_t> image = rng() % 3 == 0 ? r.image() : exprtest::random_filter_damage(r, rng);
        for (int k = 0; k < 6; ++k) {
            const std::string t = exprtest::random_filter(rng, 1 + int(rng() % 3), true, round % 2 != 0);
            int32_t kind = 0;
            void* tree = ExprCompile(r.layout(), r.names(), t.c_str(), int32_t(t.size() + 1), &kind);
            if (tree == nullptr) continue;
            ++compiled;
            const uint32_t fixed = rng() % 4 != 0 ? r.fixed_length() : uint32_t(rng() % 60);
            const Outcome direct = evaluate(tree, r, image, fixed, true);
            const Outcome handlers = evaluate(tree, r, image, fixed, false);
            EXPECT_EQ(direct, handlers) << t << ": " << describe(direct) << " against " << describe(handlers);
            passed += direct.result;
            ExprFree(tree);
        }
    }
    // the mix holds passing, failing and refused filters alike
    EXPECT_GT(compiled, 2000);
    EXPECT_GT(passed, 200);
}

// The handlers of "i > 5 AND ..." need a few free entries; on a stack that
// lacks them they fail with 6, and the direct evaluation must not succeed
// in their place. Truth values are taken on a stack already holding
// `filled` entries.
TEST_F(ExprDirect, NearlyFullStackFailsAsTheHandlersDo)
{
    std::mt19937_64 rng(5);
    Record r = exprtest::random_filter_record(rng);
    const char* const filters[] = {"i > 5", "i % 7 = 3", "i > 5 AND d >= 3", "(i + 1) * 2 < 9 - i",
                                   "i IS NULL OR 9 > i", "n * 2 > 100.5", "s = \"xyz\"",
                                   "YEAR(d) = 2020", "LOCATE(s, \"y\") > 0", "LENGTH(UPPER(CONCAT(s, f))) > 4",
                                   "MATCH(s, \"*y*\")", "UPPER(s) = \"XYZ\""};
    for (const char* t : filters) {
        int32_t kind = 0;
        void* tree = ExprCompile(r.layout(), r.names(), t, int32_t(std::strlen(t) + 1), &kind);
        ASSERT_NE(tree, nullptr) << t;
        ExprRecordInfo* info = ExprTreeRecordInfo(static_cast<ExprNode*>(tree));
        ASSERT_NE(info, nullptr);
        info->record = r.image().data();
        info->fixedLength = r.fixed_length();
        info->recordLength = uint32_t(r.image().size());
        ASSERT_EQ(ExprBindRecordFields(info, info->bindLimit), 0);
        ExprNode* root = ExprNodeRight(static_cast<ExprNode*>(tree));
        for (int32_t filled = kExprStackEntries - 5; filled <= kExprStackEntries; ++filled) {
            std::string seen[2];
            for (int direct = 0; direct < 2; ++direct) {
                ExprSetDirectEvaluation(direct != 0);
                ExprStackReset();
                for (int32_t i = 0; i < filled; ++i) ASSERT_EQ(ExprStackPushInteger(i), 0);
                int64_t value = -1;
                int32_t code = -1;
                const uint16_t status = ExprEvalTruth(root, info, &value, &code);
                seen[direct] = std::to_string(status) + " " + std::to_string(value) + " " + std::to_string(code) +
                               " " + std::to_string(ExprStackCount());
            }
            EXPECT_EQ(seen[1], seen[0]) << t << " with " << filled << " entries";
            if (filled == kExprStackEntries) {
                EXPECT_EQ(seen[0].substr(0, 2), "6 ") << t;
            }
        }
        ExprStackReset();
        ExprSetDirectEvaluation(true);
        ExprFree(tree);
    }
}

}  // namespace

// RAND keeps a generator: a call evaluated once by the direct path and again
// by the handlers (a later step of the same subtree failing) would take two
// numbers of its sequence. After the seed 1 (41) and a failing subtree that
// takes one number (18467), the next is 6334 whichever path ran.
TEST_F(ExprDirect, RandTakesOneNumberPerCallOnEitherPath)
{
    std::mt19937_64 rng(7);
    Record r = exprtest::random_filter_record(rng);
    const std::vector<uint8_t> image = r.image();
    auto compile = [&](const char* t) {
        int32_t kind = 0;
        void* tree = ExprCompile(r.layout(), r.names(), t, int32_t(std::strlen(t) + 1), &kind);
        EXPECT_NE(tree, nullptr) << t;
        return tree;
    };
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        ExprSetDirectEvaluation(direct);
        void* seed = compile("RAND(1) > 0");
        void* failing = compile("RAND() + ATOI(\"99999999999\") > 0");
        void* next = compile("RAND()");
        ASSERT_TRUE(seed && failing && next);
        const uint32_t fixed = r.fixed_length(), length = uint32_t(image.size());
        EXPECT_EQ(ExprEvaluate(seed, image.data(), r.layout(), fixed, length), 1);
        EXPECT_EQ(ExprEvaluate(failing, image.data(), r.layout(), fixed, length), 0);
        EXPECT_NE(kvCur().exprStatus, 0);
        ExprStackReset();
        EXPECT_EQ(ExprEvaluateTree(next, image.data(), r.layout(), fixed, length), 0);
        char buffer[32];
        int32_t size = sizeof buffer;
        ASSERT_EQ(ExprPopText(buffer, &size), 0);
        EXPECT_EQ(std::string(buffer, size_t(size)), "6334");
        ExprStackReset();
        ExprFree(seed);
        ExprFree(failing);
        ExprFree(next);
    }
    ExprSetDirectEvaluation(true);
}
