// The parser: precedence and forms shown by comparing dumps, the result
// codes, the limit of the parse stack (chains of any length compile), and the
// exact "ptree.txt" lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "expr/parser.h"
#include "expr/value_stack.h"
#include "record_builder.h"
#include "support/instance_guard.h"
#include "support/tempdir.h"
#include "platform/seam.h"

using exprtest::Field;
using exprtest::Record;

namespace {

class ExprParserTest : public ::testing::Test {
protected:
    ScratchInstance inst_;
    Record rec_{{{"a", KV_INT4}, {"b", KV_INT4}, {"c", KV_INT4}, {"x", KV_INT8},
                 {"YEAR", KV_INT2}, {"s", KV_STRING}}};

    int32_t status(const std::string& text)
    {
        int32_t s = -1;
        ExprNodeRelease(exprtest::compile(rec_, text, &s));
        return s;
    }
    std::string tree(const std::string& text)
    {
        int32_t s = -1;
        ExprNode* t = exprtest::compile(rec_, text, &s);
        std::string d = s == 0 ? exprtest::dump(t) : "status " + std::to_string(s);
        ExprNodeRelease(t);
        return d;
    }
};

TEST_F(ExprParserTest, DumpOfASimpleFilterHasTheDepths)
{
    EXPECT_EQ(tree("a + 1 > 2"),
              " PT_RECINFO\n"
              "    PT_FIELD 0\n"
              "   PT_ADD\n"
              "    PT_CONSTANT PT_INTEGER 1\n"
              "  PT_GT\n"
              "   PT_CONSTANT PT_INTEGER 2\n");
    // the file itself, written in the working directory
    TempDir dir;
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    int32_t s = -1;
    ExprNode* t = exprtest::compile(rec_, "a + 1 > 2", &s);
    ExprDumpTree(t);
    std::ifstream in("ptree.txt", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), exprtest::dump(t));
    ExprNodeRelease(t);
    std::filesystem::current_path(cwd);
}

TEST_F(ExprParserTest, DumpLinesOfCallsCastsAndArguments)
{
    EXPECT_EQ(tree("SUBSTRING(s, 1, 2)"),
              " PT_RECINFO\n"
              "  PT_FUNCTION SUBSTRING(3 args)\n"
              "   PT_ARGUMENT\n"
              "    PT_FIELD 5\n"
              "   PT_ARGUMENT\n"
              "    PT_CONSTANT PT_INTEGER 1\n"
              "   PT_ARGUMENT\n"
              "    PT_CONSTANT PT_INTEGER 2\n");
    EXPECT_EQ(tree("(double) -a"),
              " PT_RECINFO\n"
              "   PT_CONSTANT PT_INTEGER 14\n"
              "  PT_CAST\n"
              "    PT_FIELD 0\n"
              "   PT_MINUS\n");
    EXPECT_EQ(tree("PI"), " PT_RECINFO\n  PT_FUNCTION PI(0 args)\n");
    EXPECT_EQ(tree("a IS NOT NULL"), " PT_RECINFO\n  PT_NOTNULL\n");
    EXPECT_EQ(tree("\"\\x01\\xff~\" = {d '2001-02-03'}"),
              " PT_RECINFO\n"
              "   PT_CONSTANT PT_TEXT \\01\\ff~\n"
              "  PT_EQ\n"
              "   PT_CONSTANT PT_DATE 2001-02-03\n");
}

struct SameTree {
    const char* text;
    const char* same_as;
};

TEST_F(ExprParserTest, PrecedenceAndEquivalentForms)
{
    static const SameTree cases[] = {
        {"a OR b AND c", "a OR (b AND c)"},
        {"a & b = c", "a & (b = c)"},
        {"a - b - c", "(a - b) - c"},
        {"a | b ^ c & a", "a | (b ^ (c & a))"},
        {"a XOR b", "a ^ b"},
        {"a || b && c", "a OR (b AND c)"},
        {"a = b < c", "a = (b < c)"},
        {"a < b < c", "(a < b) < c"},
        {"a + b * c % 2", "a + ((b * c) % 2)"},
        {"NOT a = 1", "(NOT a) = 1"},
        {"! a = 1", "(NOT a) = 1"},
        {"- - a", "-(-a)"},
        {"(int) - a", "(int)(-a)"},
        {"(unsigned long) a", "(int) a"},
        {"(long) a", "(int) a"},
        {"(unsigned int) a", "(int) a"},
        {"(unsigned) a", "(int) a"},
        {"(int) a * b", "((int) a) * b"},
        {"CAST(a AS INTEGER)", "(int) a"},
        {"CAST(a, integer)", "(int) a"},
        {"CAST(a AS [INTEGER])", "(int) a"},
        {"CAST(a AS DOUBLE_X) = 1 OR 1", "status 1"},
        {"PI", "PI()"},
        {"[a] IS NOT NULL", "a IS NOT NULL"},
        {"[YEAR] = YEAR(a)", "[YEAR]=year(a)"},
        {"a = 1 OR a = 2 OR a = 3", "((a = 1) OR (a = 2)) OR (a = 3)"},
    };
    for (const SameTree& c : cases) {
        std::string want = std::string(c.same_as).rfind("status", 0) == 0 ? c.same_as
                                                                           : tree(c.same_as);
        EXPECT_EQ(tree(c.text), want) << c.text;
        EXPECT_EQ(std::string(tree(c.text)).rfind("status", 0) == 0,
                  std::string(want).rfind("status", 0) == 0);
    }
}

struct StatusCase {
    const char* text;
    int32_t status;
};

TEST_F(ExprParserTest, ResultCodes)
{
    static const StatusCase cases[] = {
        {"a = 1", 0},
        {"", 1},
        {"   ", 1},
        {"(Long) a", 1},
        {"CAST(a AS TIMEMS)", 1},
        {"CAST(a AS ABS)", 1},
        {"CAST(a AS DATE)", 0},
        {"PI()", 0},
        {"ABS", 1},
        {"ABS()", 1},
        {"ABS(a)", 0},
        {"SUBSTRING(s)", 1},
        {"SUBSTRING(s, 1)", 0},
        {"SUBSTRING(s, 1, 2)", 0},
        {"SUBSTRING(s, 1, 2, 3)", 1},
        {"LOCATE(s, s, 1, 2)", 1},
        {"(a + 1) IS NULL", 1},
        {"a IS NULL", 0},
        {"nosuch = 1", 1},
        {"nosuch IS NULL", 1},
        {"'2001-02-30' = a", 1},
        {"'abc'", 1},
        // only the end of the text may follow an expression
        {"a = 1 b = 2", 1},
        {"1 2", 1},
        {"1e5", 1},
        {"a = 1)", 1},
        {"a +", 1},
        {"YEAR = 1", 1},
    };
    for (const StatusCase& c : cases) EXPECT_EQ(status(c.text), c.status) << c.text;
}

TEST_F(ExprParserTest, OverlongTokenIsASyntaxError)
{
    EXPECT_EQ(status("a = " + std::string(9000, 'z')), 1);
    EXPECT_EQ(status("a = 1" + std::string(9000, ' ')), 1);
    EXPECT_EQ(status("a = 1" + std::string(8000, ' ')), 0);
}

TEST_F(ExprParserTest, ParseStackLimit)
{
    auto nested = [](int n) { return std::string(n, '(') + "a" + std::string(n, ')'); };
    EXPECT_EQ(status(nested(100)), 0);
    EXPECT_EQ(status(nested(147)), 0);
    // the start state, 148 parentheses and the name (reduced in place to an
    // expression) fill the 150 entries; the first ")" would be the 151st
    EXPECT_EQ(status(nested(148)), 4);
    EXPECT_EQ(status(nested(149)), 4);
    // a prefix cast holds "(" type ")" and then its operand
    auto casts = [](int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += "(int)";
        return t + "a";
    };
    EXPECT_EQ(status(casts(49)), 0);
    EXPECT_EQ(status(casts(50)), 4);
    EXPECT_EQ(status(nested(200)), 4);
    // a right-leaning chain holds two entries per pending operator
    std::string right;
    for (int i = 0; i < 80; ++i) right += "a + (";
    right += "a" + std::string(80, ')');
    EXPECT_EQ(status(right), 4);
    // a syntax error before the limit is 1
    EXPECT_EQ(status(std::string(100, '(') + ")"), 1);
}

TEST_F(ExprParserTest, ScannerStateWithoutMemoryGives2)
{
    // without a current instance no pooled block can be allocated
    EngineInstanceState* saved = kvGetCurrentInstance();
    kvSetCurrentInstance(nullptr);
    ExprNode* t = reinterpret_cast<ExprNode*>(1);
    int32_t s = ExprParse(nullptr, nullptr, "1", 1, &t);
    kvSetCurrentInstance(saved);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(t, nullptr);
}

TEST_F(ExprParserTest, ChainsOfAnyLengthCompile)
{
    // a left-leaning chain never deepens the parse stack
    std::string chain = "x=1";
    chain.reserve(2 << 20);
    for (int i = 2; i <= 200000; ++i) chain += " OR x=" + std::to_string(i % 1000);
    EXPECT_EQ(status(chain), 0);
    std::string sum = "a";
    for (int i = 1; i < 2048; ++i) sum += "+a";
    EXPECT_EQ(status(sum), 0);
    EXPECT_EQ(status(sum + "+a"), 0);
    // the chain's end is still checked
    EXPECT_EQ(status(sum + "+"), 1);
}

}  // namespace

namespace {

int g_calloc_left = 0;
void* failing_calloc(size_t count, size_t size)
{
    if (g_calloc_left-- <= 0) return nullptr;
    return plat_defaults().base.mem_calloc(count, size);
}

// Memory that runs out at each heap request of a compile (new pool chunks
// of a fresh instance, the scanner's growing string buffer, the slot
// block): the parse gives 1 or 2 and keeps nothing.
TEST(ExprParserMemory, EveryFailedRequestGivesOneOrTwo)
{
    Record rec({{"a", KV_INT4}, {"s", KV_STRING}, {"t", KV_DFLOAT}});
    std::string text = "a = 1 AND s = \"" + std::string(600, 'q') +
                       "\" OR CAST(t AS INTEGER) > 2.5 AND {d '2001-02-03'} < 3";
    bool compiled = false;
    int refused = 0;
    for (int k = 0; k < 40 && !compiled; ++k) {
        ScratchInstance inst("kvTEST_EXPR_MEM");
        SeamGuard guard;
        g_calloc_left = k;
        plat().base.mem_calloc = failing_calloc;
        int32_t s = -1;
        ExprNode* tree = exprtest::compile(rec, text, &s);
        plat().base.mem_calloc = plat_defaults().base.mem_calloc;
        if (s == 0) {
            compiled = true;
            EXPECT_NE(tree, nullptr);
        } else {
            ++refused;
            EXPECT_TRUE(s == 1 || s == 2) << k << ": " << s;
            EXPECT_EQ(tree, nullptr);
        }
        ExprNodeRelease(tree);
    }
    EXPECT_TRUE(compiled);
    EXPECT_GT(refused, 2);
}

}  // namespace
