#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "expr/host.h"
#include "expr/regex.h"
#include "expr/regex_nodes.h"
#include "regex_support.h"

TEST(RegexCompile, ErrorCodes)
{
    struct Case {
        const char* pattern;
        int32_t code;
    } cases[] = {
        {"a**", REGEX_NESTED_REPEAT},
        {"a+?", REGEX_NESTED_REPEAT},
        {"a?*", REGEX_NESTED_REPEAT},
        {"*a", REGEX_NOTHING_BEFORE},
        {"a|*b", REGEX_NOTHING_BEFORE},
        {"(+a)", REGEX_NOTHING_BEFORE},
        {"a\n?", REGEX_NOTHING_BEFORE},
        {"(a", REGEX_UNMATCHED_PAREN},
        {"a)", REGEX_UNMATCHED_PAREN},
        {"((a)", REGEX_UNMATCHED_PAREN},
        {")", REGEX_UNMATCHED_PAREN},
        {"[a", REGEX_UNCLOSED_SET},
        {"[]", REGEX_UNCLOSED_SET},
        {"[^]", REGEX_UNCLOSED_SET},
        {"[a-", REGEX_UNCLOSED_SET},
        {"[z-a]", REGEX_BAD_RANGE},
        {"[b-a]", REGEX_BAD_RANGE},
        {"a\\", REGEX_TRAILING_BACKSLASH},
        {"\\", REGEX_TRAILING_BACKSLASH},
        {"(a*)*", REGEX_EMPTY_OPERAND},
        {"(a*)**", REGEX_EMPTY_OPERAND},   // the operand is checked before the second operator
        {"(a|)+", REGEX_EMPTY_OPERAND},
        {"()*", REGEX_EMPTY_OPERAND},
        {"^*", REGEX_EMPTY_OPERAND},
        {"$+", REGEX_EMPTY_OPERAND},
        {"\\<*", REGEX_EMPTY_OPERAND},
        {"(a?b?)+", REGEX_EMPTY_OPERAND},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", REGEX_TOO_MANY_GROUPS},
        {"((((((((((a))))))))))", REGEX_TOO_MANY_GROUPS},
        // Accepted.
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", REGEX_OK},
        {"", REGEX_OK},
        {"|", REGEX_OK},
        {"()", REGEX_OK},
        {"(a|b?)?", REGEX_OK},
        {"^?", REGEX_OK},
        {"[a-a]", REGEX_OK},
        {"[]-a]", REGEX_OK},
        {"(ab|c)+", REGEX_OK},
    };
    for (const Case& c : cases) {
        OwnedMatcher m;
        EXPECT_EQ(RegexCompile(m.rx, c.pattern), c.code) << c.pattern;
        EXPECT_EQ(RegexErrorCode(m.rx), c.code) << c.pattern;
        EXPECT_EQ(m.rx->program == nullptr, c.code != REGEX_OK) << c.pattern;
    }

    OwnedMatcher m("a");
    EXPECT_EQ(RegexCompile(nullptr, "a"), REGEX_NULL_ARG);
    EXPECT_EQ(RegexCompile(m.rx, nullptr), REGEX_NULL_ARG);
    EXPECT_NE(m.rx->program, nullptr) << "a null pattern leaves the matcher alone";
    EXPECT_EQ(RegexErrorCode(m.rx), 0);
    EXPECT_EQ(RegexErrorCode(nullptr), REGEX_NULL_ARG);
    // A failed compile drops the earlier program.
    EXPECT_EQ(RegexCompile(m.rx, "(a"), REGEX_UNMATCHED_PAREN);
    EXPECT_EQ(m.rx->program, nullptr);
    EXPECT_EQ(RegexExecute(m.rx, "a"), REGEX_NO_MATCH);
}

// A literal of n characters compiles to n + 11 bytes: the magic byte, the
// top BRANCH, the EXACTLY node with its terminator, and END.
TEST(RegexCompile, ProgramSizeLimit)
{
    for (size_t size : {32765u, 32766u, 32767u, 40000u}) {
        std::string pattern(size - 11, 'x');
        OwnedMatcher m(pattern.c_str());
        if (size < 32767) {
            ASSERT_EQ(m.compiled, REGEX_OK) << size;
            EXPECT_EQ(m.rx->programSize, static_cast<int32_t>(size));
            std::string text = "y" + pattern;
            EXPECT_EQ(RegexExecute(m.rx, text.c_str()), REGEX_OK);
            EXPECT_EQ(RegexGroupLength(m.rx->program, 0), static_cast<int32_t>(size - 11));
        } else {
            EXPECT_EQ(m.compiled, REGEX_TOO_BIG) << size;
            EXPECT_EQ(m.rx->program, nullptr);
        }
    }
    // Sets count one byte per member: [\x01-\xff] is a node of 3 + 255 + 1
    // bytes. 126 of them, the magic byte, BRANCH, END and an EXACTLY node
    // of k characters make 32645 + k bytes.
    std::string sets;
    for (int i = 0; i < 126; ++i)
        sets += "[\x01-\xff]";
    OwnedMatcher big((sets + std::string(32767 - 32645, 'z')).c_str());
    EXPECT_EQ(big.compiled, REGEX_TOO_BIG);
    OwnedMatcher fits((sets + std::string(32766 - 32645, 'z')).c_str());
    EXPECT_EQ(fits.compiled, REGEX_OK);

    // Far beyond the limit the size stays 2, and a syntax error anywhere
    // in the pattern still wins.
    std::string huge;
    while (huge.size() < (size_t{1} << 20))
        huge += sets;
    EXPECT_EQ(OwnedMatcher(huge.c_str()).compiled, REGEX_TOO_BIG);
    EXPECT_EQ(OwnedMatcher((huge + "(").c_str()).compiled, REGEX_UNMATCHED_PAREN);
    EXPECT_EQ(fits.rx->programSize, 32766);
}

namespace {

struct MatchCase {
    const char* pattern;
    const char* text;
    int start;            // -1: no match
    const char* whole;    // group 0 copy (null: empty)
    const char* group1;   // group 1 copy (null: none)
};

void check(const MatchCase& c)
{
    OwnedMatcher m(c.pattern);
    ASSERT_EQ(m.compiled, REGEX_OK) << c.pattern;
    const int32_t r = RegexExecute(m.rx, c.text);
    std::string what = std::string("/") + c.pattern + "/ on '" + c.text + "'";
    if (c.start < 0) {
        EXPECT_EQ(r, REGEX_NO_MATCH) << what;
        EXPECT_EQ(RegexErrorCode(m.rx), REGEX_NO_MATCH) << what;
        for (int i = 0; i < kRegexGroups; ++i)
            EXPECT_EQ(RegexGroup(m.rx, i), nullptr) << what;
        return;
    }
    ASSERT_EQ(r, REGEX_OK) << what;
    EXPECT_EQ(m.rx->program->startp[0] - c.text, c.start) << what;
    auto same = [&](const char* got, const char* want, int n) {
        if (want == nullptr)
            EXPECT_EQ(got, nullptr) << what << " group " << n;
        else if (got == nullptr)
            ADD_FAILURE() << what << " group " << n << " missing";
        else
            EXPECT_STREQ(got, want) << what << " group " << n;
    };
    same(RegexGroup(m.rx, 0), c.whole, 0);
    same(RegexGroup(m.rx, 1), c.group1, 1);
}

} // namespace

TEST(RegexExecute, LeftmostGreedyMatchesAndGroups)
{
    const MatchCase cases[] = {
        {" *([0-9]+) *", "ab 2024 cd", 2, " 2024 ", "2024"},
        {" *([0-9]+)[./-] *([0-9]+)[./-] *([0-9]+) *", "due 12/31/2020 noon", 3, " 12/31/2020 ",
         "12"},
        {"^[jJ]+$", "JJJ", 0, "JJJ", nullptr},
        {"^[jJ]+$", "jJ", 0, "jJ", nullptr},
        {"^[jJ]+$", "", -1, nullptr, nullptr},
        {"^[jJ]+$", "JX", -1, nullptr, nullptr},
        {"([0-9]*)", "x", 0, nullptr, nullptr},   // empty groups give no copy
        {"x*", "", 0, nullptr, nullptr},
        {"$", "abc", 3, nullptr, nullptr},
        {"a$", "aab", -1, nullptr, nullptr},
        {"a$", "baa", 2, "a", nullptr},
        {"b^", "b", -1, nullptr, nullptr},
        {"a|b", "xb", 1, "b", nullptr},
        {"a\nb", "xb", 1, "b", nullptr},         // newline separates branches
        {"\\n", "n\n", 0, "n", nullptr},          // no escape classes
        {"\\.", "a", -1, nullptr, nullptr},
        {"\\.", "a.", 1, ".", nullptr},
        {"a.c", "abc", 0, "abc", nullptr},
        {".", "", -1, nullptr, nullptr},
        {"[^a]", "a", -1, nullptr, nullptr},      // not the end of the text
        {"(a|ab)(c|bcd)", "abcd", 0, "abcd", "a"},  // the first alternative that completes
        {"(a|b)+", "abba", 0, "abba", "a"},        // the last pass records the group
        {"(a(b)?)+", "aba", 0, "aba", "a"},
        {"(abc)?x", "x", 0, "x", nullptr},         // an optional literal is not required
        {"(abc)*x", "abcabx", 5, "x", nullptr},
        {"y*(ab)+c", "ababab", -1, nullptr, nullptr},
        {"ab*c", "abbbc", 0, "abbbc", nullptr},
        {"ab*", "xabbb", 1, "abbb", nullptr},
        {"ab+bc", "abbbc", 0, "abbbc", nullptr},   // PLUS gives back for the literal
        {"ab?c", "ac", 0, "ac", nullptr},
        {"a[bc]*d", "abcbd", 0, "abcbd", nullptr},
        {"x[0-9]*5", "x12345", 0, "x12345", nullptr},
        {"(x)?y", "y", 0, "y", nullptr},
        {"\xc3\xa9+", "a\xc3\xa9\xc3\xa9", 1, "\xc3\xa9", nullptr},   // "+" takes the last byte
        {"[\x80-\xff]+", "a\xc3\xa9", 1, "\xc3\xa9", nullptr},
        {"", "abc", 0, nullptr, nullptr},
    };
    for (const MatchCase& c : cases)
        check(c);
}

TEST(RegexExecute, SetsAndWordMarks)
{
    const MatchCase cases[] = {
        {"[]a]", "]", 0, "]", nullptr},
        {"[]a]", "b", -1, nullptr, nullptr},
        {"[a-]", "-", 0, "-", nullptr},
        {"[-a]", "x-", 1, "-", nullptr},
        {"[^]a]", "]ab", 2, "b", nullptr},
        {"[^-]", "-x", 1, "x", nullptr},
        {"[a-c-]", "-", 0, "-", nullptr},
        {"[a-c-e]", "d", 0, "d", nullptr},          // the range runs on from c
        {"[.*+?(|]+", "x*.(|?", 1, "*.(|?", nullptr},   // no special meaning inside
        {"[\\]", "\\", 0, "\\", nullptr},
        {"[0-9]+", "a0129b", 1, "0129", nullptr},
        {"[a-a]", "a", 0, "a", nullptr},
        {"\\<ab", "ab", 0, "ab", nullptr},
        {"\\<ab", "x ab", 2, "ab", nullptr},
        {"\\<ab", "xab", -1, nullptr, nullptr},
        {"\\<ab", "_ab", -1, nullptr, nullptr},
        {"\\<ab", "9ab", -1, nullptr, nullptr},
        {"\\<ab", "-ab", 1, "ab", nullptr},
        {"ab\\>", "ab", 0, "ab", nullptr},
        {"ab\\>", "ab c", 0, "ab", nullptr},
        {"ab\\>", "abc", -1, nullptr, nullptr},
        {"ab\\>", "ab_", -1, nullptr, nullptr},
        {"\\<", "  ", -1, nullptr, nullptr},
        {"\\>", "ab", 2, nullptr, nullptr},          // the end of a word is any non-word place
        {"\\>", " ", 0, nullptr, nullptr},
        {"\\<(\\<a)", "a", 0, "a", "a"},
    };
    for (const MatchCase& c : cases)
        check(c);
}

TEST(RegexExecute, GroupAccess)
{
    OwnedMatcher m("(a)(x?)(b)|(c)");
    ASSERT_EQ(m.compiled, REGEX_OK);
    const char* text = "zab";
    ASSERT_EQ(RegexExecute(m.rx, text), REGEX_OK);
    const RegexProgram* p = m.rx->program;
    EXPECT_STREQ(RegexGroup(m.rx, 0), "ab");
    EXPECT_STREQ(RegexGroup(m.rx, 3), "b");
    EXPECT_EQ(RegexGroup(m.rx, 2), nullptr) << "empty";
    EXPECT_EQ(RegexGroup(m.rx, 4), nullptr) << "took no part";
    EXPECT_EQ(RegexGroup(m.rx, 10), nullptr);
    EXPECT_EQ(RegexGroup(m.rx, -1), nullptr);
    EXPECT_EQ(RegexGroup(nullptr, 0), nullptr);
    EXPECT_EQ(RegexGroupLength(p, 0), 2);
    EXPECT_EQ(RegexGroupLength(p, 2), 0);
    EXPECT_EQ(RegexGroupLength(p, 4), 0);
    EXPECT_EQ(RegexGroupLength(p, 10), 0);
    EXPECT_EQ(RegexGroupLength(nullptr, 0), 0);

    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(RegexGroupCopy(p, 0, buffer, 2), REGEX_GROUP_TOO_LONG);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(RegexGroupCopy(p, 0, buffer, 3), REGEX_OK);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(RegexGroupCopy(p, 2, buffer, 1), REGEX_OK) << "an empty group that took part";
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(RegexGroupCopy(p, 4, buffer, 8), REGEX_NO_MATCH);
    EXPECT_EQ(RegexGroupCopy(p, 10, buffer, 8), REGEX_NULL_ARG);
    EXPECT_EQ(RegexGroupCopy(p, -1, buffer, 8), REGEX_NULL_ARG);
    EXPECT_EQ(RegexGroupCopy(p, 0, buffer, 0), REGEX_NULL_ARG);
    EXPECT_EQ(RegexGroupCopy(p, 0, nullptr, 8), REGEX_NULL_ARG);
    EXPECT_EQ(RegexGroupCopy(nullptr, 0, buffer, 8), REGEX_NULL_ARG);

    // The next execution replaces the copies; a failed one leaves none.
    ASSERT_EQ(RegexExecute(m.rx, "c"), REGEX_OK);
    EXPECT_STREQ(RegexGroup(m.rx, 4), "c");
    EXPECT_EQ(RegexGroup(m.rx, 1), nullptr);
    EXPECT_EQ(RegexExecute(m.rx, "zz"), REGEX_NO_MATCH);
    EXPECT_EQ(RegexGroup(m.rx, 0), nullptr);
    EXPECT_EQ(RegexGroupLength(m.rx->program, 0), 0);

    // RegexTest sets positions only.
    RegexMatcher* other = RegexNew();
    EXPECT_EQ(RegexTest(other, m.rx->program, "xc"), 1);
    EXPECT_EQ(RegexGroupLength(m.rx->program, 4), 1);
    EXPECT_EQ(RegexGroup(other, 0), nullptr);
    EXPECT_EQ(RegexTest(other, m.rx->program, "xy"), 0);
    EXPECT_EQ(RegexTest(other, nullptr, "xy"), 0);
    EXPECT_EQ(RegexErrorCode(other), REGEX_NULL_ARG);
    RegexFree(other);

    RegexRelease(m.rx);
    EXPECT_EQ(m.rx->program, nullptr);
    EXPECT_EQ(RegexExecute(m.rx, "ab"), REGEX_NO_MATCH);
    EXPECT_EQ(RegexExecute(m.rx, nullptr), REGEX_NULL_ARG);
    EXPECT_EQ(RegexExecute(nullptr, "ab"), REGEX_NULL_ARG);
    RegexFree(nullptr);
}

TEST(RegexExecute, DamagedPrograms)
{
    {
        OwnedMatcher m("ab");
        m.rx->program->magic = 0;
        EXPECT_EQ(RegexExecute(m.rx, "ab"), REGEX_NO_MATCH);
        EXPECT_EQ(RegexErrorCode(m.rx), REGEX_BAD_MAGIC);
        RegexMatcher* other = RegexNew();
        EXPECT_EQ(RegexTest(other, m.rx->program, "ab"), 0);
        EXPECT_EQ(RegexErrorCode(other), REGEX_BAD_MAGIC);
        RegexFree(other);
    }
    // The node after the top BRANCH: the EXACTLY node.
    {
        OwnedMatcher m("ab");
        uint8_t* exactly = rxOperand(RegexNodes(m.rx->program));
        ASSERT_EQ(rxOp(exactly), RX_EXACTLY);
        exactly[0] = 17;
        EXPECT_EQ(RegexExecute(m.rx, "ab"), REGEX_BAD_NODE);
        EXPECT_EQ(RegexErrorCode(m.rx), REGEX_BAD_NODE);
        EXPECT_EQ(RegexGroup(m.rx, 0), nullptr);
    }
    {
        OwnedMatcher m("ab");
        uint8_t* exactly = rxOperand(RegexNodes(m.rx->program));
        exactly[1] = exactly[2] = 0;   // the chain stops before END
        EXPECT_EQ(RegexExecute(m.rx, "ab"), REGEX_BROKEN_CHAIN);
        EXPECT_EQ(RegexExecute(m.rx, "x"), REGEX_NO_MATCH) << "never reaches the break";
    }
    {
        OwnedMatcher m("a*");
        uint8_t* star = rxOperand(RegexNodes(m.rx->program));
        ASSERT_EQ(rxOp(star), RX_STAR);
        rxOperand(star)[0] = RX_BOL;   // a repetition over an unexpected node
        EXPECT_EQ(RegexExecute(m.rx, "a"), REGEX_INTERNAL);
    }
}

TEST(RegexHost, AllocationFailures)
{
    ExprHostGuard guard;
    static int allowed;
    exprHost().alloc_zero = [](int32_t count, int32_t size) -> void* {
        if (allowed-- <= 0)
            return nullptr;
        return kvdbAllocZero(count, size);
    };
    allowed = 0;
    EXPECT_EQ(RegexNew(), nullptr);

    allowed = 1;
    RegexMatcher* rx = RegexNew();
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(RegexCompile(rx, "(a)(b)"), REGEX_NO_MEMORY);
    EXPECT_EQ(rx->program, nullptr);

    allowed = 1 + 2;   // the program and two of the three group copies
    ASSERT_EQ(RegexCompile(rx, "(a)(b)"), REGEX_OK);
    EXPECT_EQ(RegexExecute(rx, "ab"), REGEX_NO_MEMORY);
    for (int i = 0; i < kRegexGroups; ++i)
        EXPECT_EQ(RegexGroup(rx, i), nullptr);
    allowed = 3;
    EXPECT_EQ(RegexExecute(rx, "ab"), REGEX_OK);
    EXPECT_STREQ(RegexGroup(rx, 2), "b");

    // Without memory for the failure memo the search still answers.
    allowed = 0;
    ASSERT_NE(rx->program, nullptr);
    EXPECT_EQ(RegexTest(rx, rx->program, "aaaaaaaaaaaaaaab"), 1);
    EXPECT_EQ(RegexGroupLength(rx->program, 0), 2);
    RegexFree(rx);
}
