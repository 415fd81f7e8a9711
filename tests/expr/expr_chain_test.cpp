// Chains of operators and arguments: every binary operator chained 2049
// times compiles and evaluates to what a left fold written here gives (with
// the direct evaluation on and off), chains of 100,000 terms evaluate and
// are freed without running down the C stack, and nesting keeps its limit
// while chains inside it grow.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "expr/eval.h"
#include "expr/expr.h"
#include "expr/value_stack.h"
#include "record_builder.h"
#include "support/instance_guard.h"

using exprtest::bytes_of;
using exprtest::Record;

namespace {

// The operators as the language reads them, folded from the left over
// 64-bit integers: arithmetic wraps, "/" and "%" truncate, the bitwise
// operators take the low 32 bits as signed values, comparisons and the
// logical operators give 0 or 1.
struct Op {
    const char* text;
    int64_t (*apply)(int64_t l, int64_t r);
};

int64_t low32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

const Op kOps[] = {
    {"+", [](int64_t l, int64_t r) { return static_cast<int64_t>(uint64_t(l) + uint64_t(r)); }},
    {"-", [](int64_t l, int64_t r) { return static_cast<int64_t>(uint64_t(l) - uint64_t(r)); }},
    {"*", [](int64_t l, int64_t r) { return static_cast<int64_t>(uint64_t(l) * uint64_t(r)); }},
    {"/", [](int64_t l, int64_t r) { return l / r; }},
    {"%", [](int64_t l, int64_t r) { return l % r; }},
    {"|", [](int64_t l, int64_t r) { return low32(l) | low32(r); }},
    {"^", [](int64_t l, int64_t r) { return low32(l) ^ low32(r); }},
    {"&", [](int64_t l, int64_t r) { return low32(l) & low32(r); }},
    {"=", [](int64_t l, int64_t r) { return int64_t{l == r}; }},
    {"<>", [](int64_t l, int64_t r) { return int64_t{l != r}; }},
    {"<", [](int64_t l, int64_t r) { return int64_t{l < r}; }},
    {"<=", [](int64_t l, int64_t r) { return int64_t{l <= r}; }},
    {">", [](int64_t l, int64_t r) { return int64_t{l > r}; }},
    {">=", [](int64_t l, int64_t r) { return int64_t{l >= r}; }},
    {"AND", [](int64_t l, int64_t r) { return int64_t{l != 0 && r != 0}; }},
    {"OR", [](int64_t l, int64_t r) { return int64_t{l != 0 || r != 0}; }},
};

class ExprChain : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stack_.ready()); }
    void TearDown() override { ExprSetDirectEvaluation(true); }

    // Evaluates the text on the record: the status and the value popped
    // as an integer (ExprEvaluateTree), and the yes/no of ExprEvaluate.
    struct Result {
        int32_t parse = -1, status = -1, pop = -1, yes = -1;
        int64_t value = 0;
    };
    Result run(const std::string& text, bool direct)
    {
        Result out;
        void* tree = ExprCompile(rec_.layout(), rec_.names(), text.data(), static_cast<int32_t>(text.size()), nullptr);
        out.parse = kvCur().exprStatus;
        if (tree == nullptr) return out;
        ExprSetDirectEvaluation(direct);
        const auto& image = rec_.image();
        out.status = ExprEvaluateTree(tree, image.data(), rec_.layout(), rec_.fixed_length(),
                                      static_cast<uint32_t>(image.size()));
        EXPECT_EQ(ExprStackCount(), 1) << "one entry is left";
        out.pop = ExprPopInteger(&out.value);
        ExprStackReset();
        out.yes = ExprEvaluate(tree, image.data(), rec_.layout(), rec_.fixed_length(),
                               static_cast<uint32_t>(image.size()));
        ExprSetDirectEvaluation(true);
        ExprFree(tree);
        return out;
    }

    ScratchInstance scratch_{"kvTEST_EXPR_CHAIN"};
    exprtest::StackScope stack_;
    Record rec_{{{"x", KV_INT4, 0, bytes_of(int32_t{7})}, {"y", KV_INT4, 0, bytes_of(int32_t{3})}}};
};

TEST_F(ExprChain, EveryBinaryOperatorChainsPastTwoThousandTerms)
{
    std::mt19937 rng(2049);
    for (const Op& op : kOps) {
        for (const bool direct : {true, false}) {
            SCOPED_TRACE(std::string(op.text) + (direct ? ", direct" : ", handlers"));
            // random terms, fields among them; never 0 after "/" or "%"
            std::string text;
            int64_t model = 0;
            for (int i = 0; i < 2049; ++i) {
                const int pick = static_cast<int>(rng() % 12);
                const std::string term = pick == 10 ? "x" : pick == 11 ? "y" : std::to_string(pick % 9 + 1);
                const int64_t v = pick == 10 ? 7 : pick == 11 ? 3 : pick % 9 + 1;
                if (i == 0) {
                    text = term;
                    model = v;
                } else {
                    text += " " + std::string(op.text) + " " + term;
                    model = op.apply(model, v);
                }
            }
            const Result r = run(text, direct);
            ASSERT_EQ(r.parse, 0);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.pop, 0);
            EXPECT_EQ(r.value, model);
            EXPECT_EQ(r.yes, model != 0 ? 1 : 0);
        }
    }
}

// A filter of OR-ed comparisons of a field, and sums, 100,000 terms long:
// compiled, evaluated and freed without recursion over the chain (a
// recursion this deep runs out of stack, under the sanitizers sooner).
TEST_F(ExprChain, HundredThousandTermsEvaluate)
{
    constexpr int kTerms = 100000;
    std::string filter = "x = 1";
    for (int i = 2; i <= kTerms; ++i) filter += " OR x = " + std::to_string(i % 5000 + 10);
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "handlers");
        Result r = run(filter, direct);
        ASSERT_EQ(r.parse, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.yes, 0);   // x is 7, which no term names
        r = run(filter + " OR x = 7", direct);
        EXPECT_EQ(r.yes, 1);
        EXPECT_EQ(r.value, 1);

        std::string sum = "y";
        for (int i = 1; i < kTerms; ++i) sum += i % 2 != 0 ? "+x" : "-1";
        // the chain as the right operand of a comparison, inside parentheses
        r = run("0 < (" + sum + ")", direct);
        EXPECT_EQ(r.value, 1);
        r = run(sum, direct);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.value, 3 + int64_t{kTerms / 2} * 7 - (kTerms - 1) / 2);
    }
}

TEST_F(ExprChain, NestingKeepsItsLimitWhileChainsGrow)
{
    // a name alone fits 147 parentheses (the start state, 147 "(", the
    // name, then one ")"); a chain's peak, its pending left operand and
    // operator under the right operand, is one entry more: 146 parentheses,
    // whatever its length
    for (const int terms : {2, 5000}) {
        SCOPED_TRACE(terms);
        std::string sum = "1";
        for (int i = 1; i < terms; ++i) sum += "+1";
        auto nested = [&](int n) { return std::string(n, '(') + sum + std::string(n, ')'); };
        const Result r = run(nested(146), true);
        EXPECT_EQ(r.parse, 0);
        EXPECT_EQ(r.value, terms);
        EXPECT_EQ(run(nested(147), true).parse, 4);
    }
    EXPECT_EQ(run(std::string(147, '(') + "x" + std::string(147, ')'), true).value, 7);
    EXPECT_EQ(run(std::string(148, '(') + "x" + std::string(148, ')'), true).parse, 4);

    // argument lists are chains too: a count the function does not take is
    // the wrong-count error, however long the list
    std::string args = "\"abc\", \"b\"";
    EXPECT_EQ(run("LOCATE(" + args + ")", true).value, 2);
    for (int i = 2; i < 2049; ++i) args += ", 1";
    EXPECT_EQ(run("LOCATE(" + args + ")", true).parse, 1);
}

}  // namespace
