// The string functions' rules on the value stack: the edge table, the open
// cases of LOCATE and INSERT, and result sizes beyond 2^31 - 1 bytes.
#include "fn_rule_support.h"

#include <cstring>

#include "expr/fn_string.h"

namespace {

using fntest::RuleCase;
using StringRules = fntest::RuleTest;

TEST_F(StringRules, EdgeTable)
{
    const std::string blank2 = "  ";
    const RuleCase cases[] = {
        {"ASCII 233", ExprFn_ASCII, {"x:\xe9z"}, "0 i:-23"},
        {"ASCII empty", ExprFn_ASCII, {"x:"}, "0 i:0"},
        {"ASCII 65", ExprFn_ASCII, {"i:65"}, "0 i:54"},
        {"CHR 321", ExprFn_CHR, {"i:321"}, "0 x:A"},
        {"CONCAT empty", ExprFn_CONCAT, {"x:", "x:"}, "0 x:"},
        {"CONCAT 1 2", ExprFn_CONCAT, {"i:1", "i:2"}, "0 x:12"},
        {"LEFT 5", ExprFn_LEFT, {"x:abc", "i:5"}, "0 x:abc"},
        {"LEFT -1", ExprFn_LEFT, {"x:abc", "i:-1"}, "0 x:"},
        {"RIGHT 2", ExprFn_RIGHT, {"x:abcdef", "i:2"}, "0 x:ef"},
        {"RIGHT 9", ExprFn_RIGHT, {"x:abc", "i:9"}, "0 x:abc"},
        {"LENGTH date", ExprFn_LENGTH, {"i:12345"}, "0 i:5"},
        {"STRLEN", ExprFn_STRLEN, {"x:abcd"}, "0 i:4"},
        {"LPAD *", ExprFn_LPAD, {"x:abc", "i:6", "x:*"}, "0 x:***abc"},
        {"LPAD cut", ExprFn_LPAD, {"x:abcdef", "i:3"}, "0 x:abc"},
        {"LPAD 0", ExprFn_LPAD, {"x:abc", "i:0"}, "0 x:"},
        {"LPAD blank", ExprFn_LPAD, {"x:ab", "i:4"}, "0 x:  ab"},
        {"RPAD xyz", ExprFn_RPAD, {"x:ab", "i:4", "x:xyz"}, "0 x:abxx"},
        {"RPAD cut", ExprFn_RPAD, {"x:abcdef", "i:3"}, "0 x:abc"},
        {"LTRIM", ExprFn_LTRIM, {"x:  ab  "}, "0 x:ab  "},
        {"RTRIM x", ExprFn_RTRIM, {"x:xxabxx", "x:x"}, "0 x:xxab"},
        {"LTRIM cba", ExprFn_LTRIM, {"x:abc", "x:cba"}, "0 x:"},
        {"MEMCMP 2", ExprFn_MEMCMP, {"x:abc", "x:abd", "i:2"}, "0 i:0"},
        {"MEMCMP 3", ExprFn_MEMCMP, {"x:ab", "x:abc", "i:3"}, "0 i:-1"},
        {"MEMCMP 0", ExprFn_MEMCMP, {"x:a", "x:b", "i:0"}, "0 i:0"},
        {"REPEAT 3", ExprFn_REPEAT, {"x:ab", "i:3"}, "0 x:ababab"},
        {"REPEAT 0", ExprFn_REPEAT, {"x:ab", "i:0"}, "0 x:"},
        {"SPACE 3", ExprFn_SPACE, {"i:3"}, "0 x:   "},
        {"SPACE -2", ExprFn_SPACE, {"i:-2"}, "0 x:"},
        {"STRCMP blanks", ExprFn_STRCMP, {"x:abc", "x:abc  "}, "0 i:-1"},
        {"STRICMP", ExprFn_STRICMP, {"x:ABC", "x:abc"}, "0 i:0"},
        {"STRICMP high byte below ASCII", ExprFn_STRICMP, {"x:\xe9", "x:a"}, "0 i:-1"},
        {"STRCMP high byte above ASCII", ExprFn_STRCMP, {"x:\xe9", "x:a"}, "0 i:1"},
        {"STRNCMP", ExprFn_STRNCMP, {"x:abcd", "x:abxx", "i:2"}, "0 i:0"},
        {"STRNICMP", ExprFn_STRNICMP, {"x:ABcd", "x:abxx", "i:3"}, "0 i:-1"},
        {"STRNICMP high byte", ExprFn_STRNICMP, {"x:a\xe9", "x:AB", "i:2"}, "0 i:-1"},
        {"STRNICMP shorter", ExprFn_STRNICMP, {"x:ab", "x:AB", "i:5"}, "0 i:0"},
        {"STRICMP shorter", ExprFn_STRICMP, {"x:ab", "x:ABC"}, "0 i:-1"},
        {"SUBSTRING 2 3", ExprFn_SUBSTRING, {"x:abcdef", "i:2", "i:3"}, "0 x:bcd"},
        {"SUBSTRING 0", ExprFn_SUBSTRING, {"x:abcdef", "i:0"}, "0 x:abcdef"},
        {"SUBSTRING -3 9", ExprFn_SUBSTRING, {"x:abcdef", "i:-3", "i:9"}, "0 x:abcdef"},
        {"SUBSTRING 5", ExprFn_SUBSTRING, {"x:abc", "i:5"}, "0 x:"},
        {"UPPER", ExprFn_UPPER, {"x:aBc1"}, "0 x:ABC1"},
        {"LOWER", ExprFn_LOWER, {"x:aBC1"}, "0 x:abc1"},
        {"LOCATE bc", ExprFn_LOCATE, {"x:abcabc", "x:bc"}, "0 i:2"},
        {"LOCATE from 3", ExprFn_LOCATE, {"x:abcabc", "x:bc", "i:3"}, "0 i:5"},
        {"LOCATE whole", ExprFn_LOCATE, {"x:abc", "x:abc"}, "0 i:1"},
        {"LOCATE longer", ExprFn_LOCATE, {"x:abc", "x:abcd"}, "0 i:0"},
        {"LOCATE start 0", ExprFn_LOCATE, {"x:abc", "x:a", "i:0"}, "0 i:1"},
        {"LOCATE start -5", ExprFn_LOCATE, {"x:abc", "x:c", "i:-5"}, "0 i:3"},
        {"LOCATE start past", ExprFn_LOCATE, {"x:abc", "x:c", "i:9"}, "0 i:0"},
        {"LOCATE empty", ExprFn_LOCATE, {"x:abc", "x:"}, "0 i:0"},
        {"INSERT XY", ExprFn_INSERT, {"x:abcdef", "i:3", "i:2", "x:XY"}, "0 x:abXYef"},
        {"INSERT X 4 5", ExprFn_INSERT, {"x:abcdef", "i:4", "i:5", "x:X"}, "0 x:abcX"},
        {"INSERT X 2 0", ExprFn_INSERT, {"x:abcdef", "i:2", "i:0", "x:X"}, "0 x:aXbcdef"},
        {"INSERT into empty", ExprFn_INSERT, {"x:", "i:1", "i:0", "x:new"}, "0 x:new"},
        {"INSERT position 0", ExprFn_INSERT, {"x:abc", "i:0", "i:1", "x:X"}, "0 x:abc"},
        {"INSERT past end", ExprFn_INSERT, {"x:abc", "i:4", "i:1", "x:X"}, "0 x:abc"},
        {"INSERT negative count", ExprFn_INSERT, {"x:abc", "i:2", "i:-3", "x:X"}, "0 x:aXbc"},
        {"INSERT delete all", ExprFn_INSERT, {"x:abc", "i:1", "i:3", "x:X"}, "0 x:X"},
        {"INSERT delete all, empty new", ExprFn_INSERT, {"x:abc", "i:1", "i:9", "x:"}, "0 x:"},
    };
    for (const RuleCase& c : cases) EXPECT_EQ(call(c.rule, c.args), c.result) << c.name;
}

TEST_F(StringRules, LtrimWithAnEmptySetRemovesOnlyLeadingNuls)
{
    ExprStackPushText(reinterpret_cast<const uint8_t*>("\0\0a\0"), 4, 0, 0);
    ExprStackPushText(reinterpret_cast<const uint8_t*>(""), 0, 0, 0);
    ASSERT_EQ(ExprFn_LTRIM(nullptr, 2), 0);
    const ExprValue* v = ExprStackTop();
    ASSERT_EQ(v->textLength, 2u);
    EXPECT_EQ(std::memcmp(v->value.text, "a\0", 2), 0);
}

TEST_F(StringRules, ResultsBeyondTwoGigabytesCountAsAllocationFailures)
{
    // No block this size is ever asked for: REPEAT and the pads give the
    // empty text, SPACE and CONCAT report 5 with the integer 0.
    EXPECT_EQ(call(ExprFn_REPEAT, {"x:abc", "i:1000000000"}), "0 x:");
    EXPECT_EQ(call(ExprFn_REPEAT, {"x:ab", "i:4294967298"}), "0 x:abab");  // low 32 bits: 2
    EXPECT_EQ(call(ExprFn_SPACE, {"i:4294967296"}), "5 i:0");
    EXPECT_EQ(call(ExprFn_SPACE, {"i:9223372036854775807"}), "5 i:0");
    int32_t length = -1;
    EXPECT_EQ(ExprTextRepeat(reinterpret_cast<const uint8_t*>("ab"), 2, INT32_MAX, &length), nullptr);
    EXPECT_EQ(length, 0);
}

}  // namespace
