// Long texts: the search stays linear where the plain backtracking search
// is quadratic (an unanchored date pattern over a long run of digits) and
// answers 20 where it would recurse once per turn of a loop without bound.
// The shortcuts (failure memo and hints) never change a result.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "expr/regex.h"
#include "regex_support.h"

namespace {

constexpr const char* kThreeNumbers = " *([0-9]+)[./-] *([0-9]+)[./-] *([0-9]+) *";
constexpr const char* kOneNumber = " *([0-9]+) *";
constexpr size_t kMiB = size_t{1} << 20;

class ShortcutsOff {
public:
    ShortcutsOff() : previous_(RegexSetShortcuts(false)) {}
    ~ShortcutsOff() { RegexSetShortcuts(previous_); }

private:
    bool previous_;
};

} // namespace

TEST(RegexLong, DatePatternsOverAMebibyteOfDigits)
{
    const std::string digits(kMiB, '7');
    {
        OwnedMatcher m(kThreeNumbers);
        EXPECT_EQ(RegexExecute(m.rx, digits.c_str()), REGEX_NO_MATCH);
        const std::string tail = digits + " 12/31/2020";
        ASSERT_EQ(RegexExecute(m.rx, tail.c_str()), REGEX_OK);
        EXPECT_EQ(m.rx->program->startp[0] - tail.c_str(), static_cast<long>(kMiB));
        EXPECT_STREQ(RegexGroup(m.rx, 2), "31");
        // A run of digits and separators that never completes three numbers.
        std::string pairs;
        while (pairs.size() < kMiB)
            pairs += "12 //";
        EXPECT_EQ(RegexExecute(m.rx, pairs.c_str()), REGEX_NO_MATCH);
        // The whole run as the first number.
        const std::string head = digits + "/1/2";
        ASSERT_EQ(RegexExecute(m.rx, head.c_str()), REGEX_OK);
        EXPECT_EQ(RegexGroupLength(m.rx->program, 1), static_cast<int32_t>(kMiB));
        EXPECT_STREQ(RegexGroup(m.rx, 3), "2");
    }
    {
        OwnedMatcher m(kOneNumber);
        ASSERT_EQ(RegexExecute(m.rx, digits.c_str()), REGEX_OK);
        EXPECT_EQ(std::string(RegexGroup(m.rx, 1)), digits);
    }
    {
        // Nested loops that take exponential time without the memo.
        OwnedMatcher m("(1+)+x");
        const std::string ones(100000, '1');
        EXPECT_EQ(RegexExecute(m.rx, ones.c_str()), REGEX_NO_MATCH);
        OwnedMatcher n("(1|11)+x");
        EXPECT_EQ(RegexExecute(n.rx, ones.c_str()), REGEX_NO_MATCH);
    }
}

TEST(RegexLong, DeepLoopsAnswer20)
{
    OwnedMatcher m("(ab)*c");
    std::string text;
    while (text.size() < kMiB)
        text += "ab";
    EXPECT_EQ(RegexExecute(m.rx, (text + "c").c_str()), REGEX_INTERNAL);
    EXPECT_EQ(RegexErrorCode(m.rx), REGEX_INTERNAL);
    EXPECT_EQ(RegexGroup(m.rx, 0), nullptr);
    EXPECT_EQ(RegexGroupLength(m.rx->program, 0), 0);
    // A loop of a few hundred turns is well inside the limit.
    const std::string some = text.substr(0, 1000) + "c";
    ASSERT_EQ(RegexExecute(m.rx, some.c_str()), REGEX_OK);
    EXPECT_EQ(RegexGroupLength(m.rx->program, 0), 1001);
    EXPECT_STREQ(RegexGroup(m.rx, 1), "ab");
}

// Texts of digits, blanks and separators where backtracking has work to do;
// every pattern gives the same groups with the shortcuts on and off.
TEST(RegexLong, ShortcutsNeverChangeAResult)
{
    const char* patterns[] = {
        kThreeNumbers,
        kOneNumber,
        "^ *([0-9]+) *$",
        "(1|12)+/(3|31)+ ?",
        "([0-9]+)(-[0-9]+)*/ *([0-9]*)x?",
        "(1+)+2",
        "([12]+|3)*[./-]\\>",
        "\\<(2+|21)+1",
        "1+1+2",
        "[0-9]*2[0-9]*/",
        "(.*)/(.*)-",
    };
    std::mt19937 rng(4242);
    const char alphabet[] = "1122233/-. x";
    for (const char* pattern : patterns) {
        OwnedMatcher m(pattern);
        ASSERT_EQ(m.compiled, REGEX_OK) << pattern;
        for (int round = 0; round < 300; ++round) {
            std::string text;
            for (int n = static_cast<int>(rng() % 24); n > 0; --n)
                text += alphabet[rng() % (sizeof alphabet - 1)];
            const int32_t fast = RegexExecute(m.rx, text.c_str());
            const Spans fast_spans = fast == REGEX_OK ? group_spans(m.rx, text.c_str()) : Spans{};
            ShortcutsOff off;
            const int32_t slow = RegexExecute(m.rx, text.c_str());
            const Spans slow_spans = slow == REGEX_OK ? group_spans(m.rx, text.c_str()) : Spans{};
            EXPECT_EQ(fast, slow) << pattern << " on '" << text << "'";
            EXPECT_EQ(span_text(fast_spans), span_text(slow_spans))
                << pattern << " on '" << text << "'";
        }
    }
}
