// Random integer expressions against a reference evaluator written from the
// language's rules (64-bit wrapping arithmetic, 32-bit signed bitwise
// operators, short-circuit logic, the NULL rules), on random records and
// null bitmaps. Each text is printed with the fewest parentheses the
// precedence allows; the fully parenthesized text must give the same tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "expr/eval.h"
#include "expr/value_stack.h"
#include "record_builder.h"
#include "support/instance_guard.h"

using exprtest::bytes_of;
using exprtest::Record;

namespace {

enum Op { kConst, kField, kOr, kAnd, kBor, kBxor, kBand, kEq, kNe, kLt, kGt, kLe, kGe,
          kAdd, kSub, kMul, kDiv, kMod, kNeg, kCompl, kNot };

struct Node {
    Op op;
    int64_t value = 0;          // constant, or field number
    std::unique_ptr<Node> l, r;
};

constexpr const char* kFieldNames[] = {"a", "b", "c"};

int level(Op op)
{
    switch (op) {
    case kOr: return 0;
    case kAnd: return 1;
    case kBor: return 2;
    case kBxor: return 3;
    case kBand: return 4;
    case kEq: case kNe: return 5;
    case kLt: case kGt: case kLe: case kGe: return 6;
    case kAdd: case kSub: return 7;
    case kMul: case kDiv: case kMod: return 8;
    case kNeg: case kCompl: case kNot: return 9;
    default: return 10;
    }
}

const char* symbol(Op op)
{
    static const char* s[] = {"", "", "OR", "AND", "|", "^", "&", "=", "!=", "<", ">", "<=",
                              ">=", "+", "-", "*", "/", "%", "-", "~", "NOT "};
    return s[op];
}

std::unique_ptr<Node> generate(std::mt19937_64& rng, int depth)
{
    auto n = std::make_unique<Node>();
    int pick = int(rng() % (depth <= 0 ? 2 : 21));
    n->op = Op(pick);
    if (n->op == kConst) {
        static const int64_t special[] = {0, 1, 2, 3, 7, 31, 32, 255, 65535, 999999999};
        n->value = rng() % 3 == 0 ? special[rng() % 10] : int64_t(rng() % 100);
    } else if (n->op == kField) {
        n->value = int64_t(rng() % 3);
    } else {
        n->l = generate(rng, depth - 1);
        if (n->op < kNeg) n->r = generate(rng, depth - 1);
    }
    return n;
}

std::string print(const Node& n, bool full)
{
    if (n.op == kConst) return std::to_string(n.value);
    if (n.op == kField) return kFieldNames[n.value];
    auto wrap = [&](const Node& c, bool paren) {
        std::string s = print(c, full);
        return paren || (full && c.op != kConst && c.op != kField) ? "(" + s + ")" : s;
    };
    if (n.op >= kNeg) return symbol(n.op) + wrap(*n.l, level(n.l->op) < 9);
    int p = level(n.op);
    return wrap(*n.l, level(n.l->op) < p) + " " + symbol(n.op) + " " +
           wrap(*n.r, level(n.r->op) <= p);
}

struct Result {
    int status = 0;
    bool null = false;
    int64_t v = 0;
};

struct Row {
    int64_t field[3];
    bool null[3];
};

Result model(const Node& n, const Row& row)
{
    auto wrap = [](uint64_t x) { return int64_t(x); };
    switch (n.op) {
    case kConst: return {0, false, n.value};
    case kField: return {0, row.null[n.value], row.null[n.value] ? 0 : row.field[n.value]};
    case kOr: case kAnd: {
        Result l = model(*n.l, row);
        if (l.status != 0 || l.null) return l;
        if (n.op == kOr && l.v != 0) return {0, false, 1};
        if (n.op == kAnd && l.v == 0) return {0, false, 0};
        Result r = model(*n.r, row);
        if (r.status != 0 || r.null) return r;
        return {0, false, r.v != 0};
    }
    case kNeg: case kCompl: case kNot: {
        Result l = model(*n.l, row);
        if (l.status != 0 || l.null) return l;
        if (n.op == kNeg) return {0, false, wrap(0 - uint64_t(l.v))};
        if (n.op == kCompl) return {0, false, ~l.v};
        return {0, false, l.v == 0};
    }
    default: break;
    }
    Result l = model(*n.l, row);
    if (l.status != 0) return l;
    Result r = model(*n.r, row);
    if (r.status != 0) return r;
    bool compare = n.op >= kEq && n.op <= kGe;
    if (l.null || r.null) return compare ? Result{0, false, 0} : Result{0, true, 0};
    int32_t a = int32_t(uint32_t(l.v)), b = int32_t(uint32_t(r.v));
    switch (n.op) {
    case kBor: return {0, false, a | b};
    case kBxor: return {0, false, a ^ b};
    case kBand: return {0, false, a & b};
    case kEq: return {0, false, l.v == r.v};
    case kNe: return {0, false, l.v != r.v};
    case kLt: return {0, false, l.v < r.v};
    case kGt: return {0, false, l.v > r.v};
    case kLe: return {0, false, l.v <= r.v};
    case kGe: return {0, false, l.v >= r.v};
    case kAdd: return {0, false, wrap(uint64_t(l.v) + uint64_t(r.v))};
    case kSub: return {0, false, wrap(uint64_t(l.v) - uint64_t(r.v))};
    case kMul: return {0, false, wrap(uint64_t(l.v) * uint64_t(r.v))};
    case kDiv:
        if (r.v == 0) return {9, false, 0};
        return {0, false, r.v == -1 ? wrap(0 - uint64_t(l.v)) : l.v / r.v};
    case kMod:
        if (r.v == 0) return {9, false, 0};
        return {0, false, r.v == -1 ? 0 : l.v % r.v};
    default: return {-1, false, 0};
    }
}

int64_t random_value(std::mt19937_64& rng, int width)
{
    static const int64_t special[] = {0, 1, -1, 2, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
    int64_t v = rng() % 4 == 0 ? special[rng() % 8] : int64_t(rng() % 2000) - 1000;
    if (width == 2) return int16_t(v);
    if (width == 4) return int32_t(v);
    return v;
}

TEST(ExprRandomTest, AgreesWithTheReferenceEvaluator)
{
    ScratchInstance inst;
    exprtest::StackScope stack;
    ASSERT_TRUE(stack.ready());
    std::mt19937_64 rng(20261216);
    int evaluated = 0, failures = 0;
    for (int i = 0; i < 10000 && failures < 10; ++i) {
        Row row;
        row.field[0] = random_value(rng, 4);
        row.field[1] = random_value(rng, 2);
        row.field[2] = random_value(rng, 8);
        for (bool& b : row.null) b = rng() % 5 == 0;
        Record rec({{"a", KV_INT4, 0, bytes_of(int32_t(row.field[0])), row.null[0]},
                    {"b", KV_INT2, 0, bytes_of(int16_t(row.field[1])), row.null[1]},
                    {"c", KV_INT8, 0, bytes_of(row.field[2]), row.null[2]},
                    {"$NULFLD$", KV_ARRAY}});
        std::unique_ptr<Node> n = generate(rng, int(rng() % 7));
        std::string text = print(*n, false);
        int32_t s = -1;
        ExprNode* tree = exprtest::compile(rec, text, &s);
        ASSERT_EQ(s, 0) << text;
        ExprNode* full = exprtest::compile(rec, print(*n, true), &s);
        ASSERT_EQ(s, 0) << print(*n, true);
        EXPECT_EQ(exprtest::dump(tree), exprtest::dump(full)) << text;
        ExprNodeRelease(full);

        rec.bind(tree);
        ExprStackReset();
        uint16_t status = ExprEvalNode(tree->payload.op.right, ExprTreeRecordInfo(tree));
        Result want = model(*n, row);
        const ExprValue* top = ExprStackTop();
        bool ok = status == want.status && ExprStackCount() == 1;
        if (ok && status == 0) {
            ok = want.null ? top->valueType == PT_NULL
                           : top->valueType == PT_INTEGER && top->value.integer == want.v;
        }
        if (!ok) {
            ++failures;
            ADD_FAILURE() << text << ": status " << status << " want " << want.status
                          << ", value " << (top ? top->value.integer : 0) << " want "
                          << (want.null ? "NULL" : std::to_string(want.v));
        }
        ++evaluated;
        ExprStackReset();
        ExprNodeRelease(tree);
    }
    EXPECT_EQ(evaluated, 10000);
}

// Arbitrary printable texts: whatever they give, the parse never crashes
// or leaks, and a tree that compiles also dumps and evaluates.
TEST(ExprRandomTest, ArbitraryTextsParseDumpAndEvaluate)
{
    ScratchInstance inst;
    exprtest::StackScope stack;
    ASSERT_TRUE(stack.ready());
    Record rec({{"a", KV_INT4, 0, bytes_of(int32_t(3))}, {"s", KV_STRING, 0, exprtest::text("q")},
                {"t", KV_TIMES, 0, bytes_of(40000.5)}, {"k", KV_DFLOAT, 0, bytes_of(1.5)}});
    static const char* pieces[] = {
        "a", "s", "t", "k", "1", "2.5", "0x1F", "'A'", "\"txt\"", "{d '2001-02-03'}",
        "'10:20:30'", "{ts '2001-02-03 10:20:30'}", "+", "-", "*", "/", "%", "&", "|", "^",
        "~", "!", "NOT", "AND", "OR", "=", "<>", "<", ">=", "(", ")", "(", ")", ",", "CAST",
        "AS", "INTEGER", "DATE", "(int)", "(double)", "IS", "NULL", "ABS(", "PI", "[a]", "@"};
    std::mt19937_64 rng(7);
    int compiled = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        int n = 1 + int(rng() % 12);
        for (int j = 0; j < n; ++j) text += std::string(pieces[rng() % std::size(pieces)]) + " ";
        int32_t s = -1;
        ExprNode* tree = exprtest::compile(rec, text, &s);
        ASSERT_TRUE(s == 0 || s == 1) << text;
        if (tree == nullptr) continue;
        ++compiled;
        EXPECT_FALSE(exprtest::dump(tree).empty());
        rec.bind(tree);
        ExprStackReset();
        ExprEvalNode(tree->payload.op.right, ExprTreeRecordInfo(tree));
        EXPECT_EQ(ExprStackCount(), 1) << text;
        ExprStackReset();
        ExprNodeRelease(tree);
    }
    EXPECT_GT(compiled, 100);
}

TEST(ExprRandomTest, LongOrChainCompilesAndEvaluates)
{
    ScratchInstance inst;
    exprtest::StackScope stack;
    ASSERT_TRUE(stack.ready());
    Record rec({{"x", KV_INT4, 0, bytes_of(int32_t(999))}});
    std::string text = "x = 0";
    for (int i = 1; i < 1000; ++i) text += " OR x = " + std::to_string(i);
    int32_t s = -1;
    ExprNode* tree = exprtest::compile(rec, text, &s);
    ASSERT_EQ(s, 0);
    rec.bind(tree);
    ExprStackReset();
    EXPECT_EQ(ExprEvalNode(tree->payload.op.right, ExprTreeRecordInfo(tree)), 0);
    EXPECT_EQ(ExprStackTop()->value.integer, 1);
    ExprStackReset();
    // the root, 999 ORs, and three lines for each comparison
    std::string d = exprtest::dump(tree);
    EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 1 + 999 + 3 * 1000);
    ExprNodeRelease(tree);
}

// Release of a hand-built chain far deeper than the parser allows, and the
// dump of a deep one (each line is indented by its depth, so the dump's
// size grows with the square of the depth).
TEST(ExprRandomTest, ReleaseAndDumpDoNotRecurse)
{
    ScratchInstance inst;
    auto chain_of = [](int levels) {
        ExprNode* chain = ExprNewInteger(0);
        for (int i = 0; i < levels && chain != nullptr; ++i)
            chain = ExprNewOperator(i % 2 ? PT_ADD : PT_MINUS, PT_INTEGER, chain,
                                    i % 2 ? ExprNewInteger(i) : nullptr);
        return chain;
    };
    ExprNode* deep = chain_of(1000000);
    ASSERT_NE(deep, nullptr);
    ExprNodeRelease(deep);
    ExprNode* chain = chain_of(3000);
    std::string d = exprtest::dump(chain);
    EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 1 + 3000 + 1500);
    EXPECT_EQ(d.substr(0, 3002), std::string(3001, ' ') + "P");
    ExprNodeRelease(chain);
}

}  // namespace
