// The numeric functions' rules on the value stack: the edge cases, the
// statuses 9 and 4038, the values without overflow, RAND's sequence.
#include "fn_rule_support.h"

#include <cstdlib>

namespace {

using fntest::RuleCase;
using NumericRules = fntest::RuleTest;

TEST_F(NumericRules, EdgeTable)
{
    const RuleCase cases[] = {
        {"ABS -5", ExprFn_ABS, {"i:-5"}, "0 i:5"},
        {"ABS -2.5", ExprFn_ABS, {"f:-2.5"}, "0 n:2.5"},
        {"ABS low 32 bits", ExprFn_ABS, {"i:-4294967291"}, "0 i:5"},
        {"ABS of a date", ExprFn_ABS, {"d:738000"}, "0 i:738000"},
        {"ABS INT32_MIN", ExprFn_ABS, {"i:-2147483648"}, "0 i:-2147483648"},
        {"ABS text", ExprFn_ABS, {"x:-4294967291"}, "0 n:4294967291"},
        {"LABS INT32_MIN", ExprFn_LABS, {"i:-2147483648"}, "0 i:-2147483648"},
        {"LABS high bits", ExprFn_LABS, {"i:4294967295"}, "0 i:1"},
        {"MOD -7 3", ExprFn_MOD, {"i:-7", "i:3"}, "0 i:-1"},
        {"MOD 7 0", ExprFn_MOD, {"i:7", "i:0"}, "9 i:0"},
        {"MOD 7 -1", ExprFn_MOD, {"i:7", "i:-1"}, "0 i:0"},
        {"MOD INT64_MIN -1", ExprFn_MOD, {"i:-9223372036854775808", "i:-1"}, "0 i:0"},
        {"FMOD 7.5 2", ExprFn_FMOD, {"f:7.5", "i:2"}, "0 n:1.5"},
        {"FMOD -7.5 2", ExprFn_FMOD, {"f:-7.5", "i:2"}, "0 n:-1.5"},
        {"FMOD 1 0", ExprFn_FMOD, {"i:1", "i:0"}, "9 i:0"},
        {"POWER 2 10", ExprFn_POWER, {"i:2", "i:10"}, "0 n:1024"},
        {"POWER 0 -1", ExprFn_POWER, {"i:0", "i:-1"}, "0 n:0"},
        {"SQRT -1", ExprFn_SQRT, {"i:-1"}, "0 n:0"},
        {"LOG10 0", ExprFn_LOG10, {"i:0"}, "0 n:0"},
        {"ACOS 2", ExprFn_ACOS, {"i:2"}, "0 n:0"},
        {"EXP overflow", ExprFn_EXP, {"i:1000"}, "0 n:0"},
        {"FLOOR", ExprFn_FLOOR, {"f:-1.5"}, "0 n:-2"},
        {"CEIL", ExprFn_CEIL, {"f:1.25"}, "0 n:2"},
        {"FABS", ExprFn_FABS, {"f:-0.75"}, "0 n:0.75"},
        {"SIGN -3", ExprFn_SIGN, {"i:-3"}, "0 i:-1"},
        {"SIGN 0.0", ExprFn_SIGN, {"f:0.0"}, "0 i:0"},
        {"SIGN empty text", ExprFn_SIGN, {"x:"}, "0 i:0"},
        {"SIGN text", ExprFn_SIGN, {"x:-5"}, "0 i:1"},
        {"ATOI 12abc", ExprFn_ATOI, {"x:12abc"}, "0 i:12"},
        {"ATOI over 32 bits", ExprFn_ATOI, {"x:99999999999"}, "4038 i:0"},
        {"ATOL over 32 bits", ExprFn_ATOL, {"x:-2147483649"}, "4038 i:0"},
        {"ATOL INT32_MIN", ExprFn_ATOL, {"x:  -2147483648"}, "0 i:-2147483648"},
        {"ATOL over 64 bits", ExprFn_ATOL, {"x:99999999999999999999"}, "4038 i:0"},
        {"ATOI empty", ExprFn_ATOI, {"x:"}, "0 i:0"},
        {"ATOF 1e999", ExprFn_ATOF, {"x:1e999"}, "4038 i:0"},
        {"ATOF empty", ExprFn_ATOF, {"x:"}, "0 n:0"},
        {"ATOF", ExprFn_ATOF, {"x: -2.5e1xyz"}, "0 n:-25"},
    };
    for (const RuleCase& c : cases) EXPECT_EQ(call(c.rule, c.args), c.result) << c.name;
    // PI to the precision of the double-to-number conversion.
    std::string pi = call(ExprFn_PI, {});
    EXPECT_EQ(pi.rfind("0 n:3.14159265358979", 0), 0u) << pi;
}

TEST_F(NumericRules, RandFollowsItsOwnSequencePerThread)
{
    EXPECT_EQ(call(ExprFn_RAND, {"i:1"}), "0 i:41");
    EXPECT_EQ(call(ExprFn_RAND, {}), "0 i:18467");
    // The C library's generator is another one: seeding it changes nothing.
    std::srand(5);
    EXPECT_EQ(call(ExprFn_RAND, {}), "0 i:6334");
}

}  // namespace
