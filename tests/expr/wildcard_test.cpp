// The wildcard matcher against a literal transcription of its recursive
// definition, on every short text and pattern over the special bytes, on
// random longer ones and under MATCHI on mixed case; the rules' table and
// their argument conversion on the value stack.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "expr/rules.h"
#include "expr/value_stack.h"
#include "expr/wildcard.h"
#include "record_builder.h"
#include "support/instance_guard.h"

namespace {

// The recursion, step by step: t and p are positions, n and m the lengths.
// A lone final "~" is a literal "~".
int oracle(const std::string& text, size_t t, const std::string& pat, size_t p, int exact)
{
    const size_t n = text.size(), m = pat.size();
    while (true) {
        if (t == n && p == m) return 1;
        if (p < m && pat[p] == '*' && p == m - 1) return 1;
        if (t == n) return 0;
        if (p == m) return 0;
        bool escaped = pat[p] == '~' && p + 1 < m;
        size_t qi = escaped ? p + 1 : p;
        char q = pat[qi];
        if (q == '*' && !escaped) {
            for (size_t u = t; u < n; ++u)
                if (oracle(text, u, pat, qi + 1, exact)) return 1;
            return 0;
        }
        auto up = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
        if (text[t] == q || (exact == 0 && up(text[t]) == up(q)) || (q == '.' && !escaped)) {
            ++t;
            p = qi + 1;
            continue;
        }
        return 0;
    }
}

int match(const std::string& text, const std::string& pat, int exact)
{
    return ExprMatchCounted(reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<int64_t>(text.size()),
                            reinterpret_cast<const uint8_t*>(pat.data()),
                            static_cast<int64_t>(pat.size()), exact);
}

std::vector<std::string> all_strings(const std::string& alphabet, size_t max_length)
{
    std::vector<std::string> out{""};
    for (size_t begin = 0, len = 1; len <= max_length; ++len) {
        size_t end = out.size();
        for (size_t i = begin; i < end; ++i)
            for (char c : alphabet) out.push_back(out[i] + c);
        begin = end;
    }
    return out;
}

bool trailing_lone_tilde(const std::string& p)
{
    size_t run = 0;
    for (size_t i = p.size(); i > 0 && p[i - 1] == '~'; --i) ++run;
    return run % 2 == 1;
}

TEST(Wildcard, AgreesWithTheRecursionOnEveryShortTextAndPattern)
{
    // Every pair with both up to 6 bytes and at most 8 together.
    const std::vector<std::string> strings = all_strings("ab.*~", 6);
    long compared = 0;
    for (const std::string& pat : strings) {
        if (trailing_lone_tilde(pat)) continue;
        for (const std::string& text : strings) {
            if (text.size() + pat.size() > 8) continue;
            int want = oracle(text, 0, pat, 0, 1);
            if (match(text, pat, 1) != want) {
                ADD_FAILURE() << "'" << text << "' vs '" << pat << "': want " << want;
                return;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000000);
}

TEST(Wildcard, StarAndLiteralPatternsAgreeWithTheRecursionUnderBothCases)
{
    // Patterns without "." and "~" take their own search: every pair over
    // literal bytes of both cases and stars, under MATCH and MATCHI.
    const std::vector<std::string> strings = all_strings("abA*", 6);
    for (const std::string& pat : strings)
        for (const std::string& text : strings) {
            if (text.size() + pat.size() > 10) continue;
            for (int exact : {1, 0})
                ASSERT_EQ(match(text, pat, exact), oracle(text, 0, pat, 0, exact))
                    << "'" << text << "' vs '" << pat << "' exact " << exact;
        }
    // A star that is not last needs a byte left.
    EXPECT_EQ(match("ab", "ab**", 1), 0);
    EXPECT_EQ(match("abA", "ab**", 1), 1);
    EXPECT_EQ(match("ab", "a**b", 1), 1);
    EXPECT_EQ(match("", "**", 0), 0);
}

TEST(Wildcard, AgreesWithTheRecursionOnRandomLongerTextsAndMixedCase)
{
    std::mt19937 rng(7);
    for (int exact : {1, 0}) {
        const std::string text_bytes = exact ? "ab" : "aAbB";
        const std::string pat_bytes = exact ? "ab.*~" : "aAbB.*~";
        for (int i = 0; i < 20000; ++i) {
            std::string text, pat;
            size_t tn = rng() % 16, pn = rng() % 10;
            for (size_t k = 0; k < tn; ++k) text += text_bytes[rng() % text_bytes.size()];
            for (size_t k = 0; k < pn; ++k) pat += pat_bytes[rng() % pat_bytes.size()];
            ASSERT_EQ(match(text, pat, exact), oracle(text, 0, pat, 0, exact))
                << "'" << text << "' vs '" << pat << "' exact " << exact;
        }
    }
    // A lone final "~" is a literal tilde.
    EXPECT_EQ(match("a~", "a~", 1), 1);
    EXPECT_EQ(match("a", "a~", 1), 0);
}

TEST(Wildcard, ManyStarsOverALongRunStayLinear)
{
    // The recursion would take exponential time here.
    std::string run(64 * 1024, 'a');
    EXPECT_EQ(match(run, "*a*a*a*a*a*a*a*b", 1), 0);
    EXPECT_EQ(match(run + "b", "*a*a*a*a*a*a*a*b", 1), 1);
    // A pattern longer than the matcher's own buffer.
    std::string long_pat(5000, '.');
    EXPECT_EQ(match(std::string(5000, 'x'), long_pat, 1), 1);
    EXPECT_EQ(match(std::string(4999, 'x'), long_pat, 1), 0);
}

class WildcardRuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stack_.ready()); }
    void TearDown() override { ExprStackReset(); }

    int64_t call(ExprFunctionRule rule, const std::string& text, const std::string& pat)
    {
        ExprStackReset();
        push_text(text);
        push_text(pat);
        EXPECT_EQ(rule(nullptr, 2), 0);
        EXPECT_EQ(ExprStackCount(), 1);
        int64_t out = -1;
        EXPECT_EQ(ExprPopInteger(&out), 0);
        return out;
    }
    static void push_text(const std::string& s)
    {
        ExprStackPushText(reinterpret_cast<const uint8_t*>(s.data()),
                          static_cast<int32_t>(s.size()), 0, 0);
    }

    ScratchInstance inst_;
    exprtest::StackScope stack_;
};

TEST_F(WildcardRuleTest, MatchAndMatchiTable)
{
    const struct {
        const char* text;
        const char* pattern;
        int match, matchi;
    } cases[] = {
        {"abc", "abc", 1, 1},   {"abc", "ABC", 0, 1},   {"abc", "a*c", 1, 1},
        {"ac", "a*c", 1, 1},    {"abd", "a*c", 0, 0},   {"abc", "a.c", 1, 1},
        {"a.c", "a~.c", 1, 1},  {"abc", "a~.c", 0, 0},  {"", "*", 1, 1},
        {"", "", 1, 1},         {"a", "", 0, 0},        {"ab", "ab**", 0, 0},
        {"abcde", "a*c*e", 1, 1}, {"a*b", "a~*b", 1, 1}, {"A", "~a", 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(ExprFn_MATCH, c.text, c.pattern), c.match) << c.text << " " << c.pattern;
        EXPECT_EQ(call(ExprFn_MATCHI, c.text, c.pattern), c.matchi) << c.text << " " << c.pattern;
    }
}

TEST_F(WildcardRuleTest, AnIntegerIsMatchedThroughItsTextForm)
{
    ExprStackPushInteger(12345);
    push_text("1*5");
    EXPECT_EQ(ExprFn_MATCH(nullptr, 2), 0);
    int64_t out = -1;
    EXPECT_EQ(ExprPopInteger(&out), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(ExprStackCount(), 0);
}

}  // namespace
