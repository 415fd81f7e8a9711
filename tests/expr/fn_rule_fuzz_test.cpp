// Every built-in function rule fed random arguments of every value type and
// every allowed count, straight on the value stack (run it under the address
// sanitizer): whatever the status, the rule pops all its arguments and leaves
// exactly one result, never reading outside a text or overflowing a number.
#include "fn_rule_support.h"

#include <random>
#include <string>

#include "expr/functions_table.h"

namespace {

using RuleFuzz = fntest::RuleTest;

// Counts whose low 32 bits are large give results of gigabytes (also from
// a double or a number converted), which are
// valid and only slow: the edges keep the low 32 bits small or negative.
constexpr int64_t kEdgeIntegers[] = {0,         1,          -1,        2,         3,
                                     7,         31,         -7,        255,       256,
                                     INT32_MIN, INT64_MAX,  INT64_MIN, 4294967295LL,
                                     -4294967291LL, 0x7FFFFFFFFFLL, 4096, 146097};

class ArgumentMaker {
public:
    explicit ArgumentMaker(uint32_t seed) : rng_(seed) {}

    int64_t integer()
    {
        if (pick(2) == 0) return kEdgeIntegers[pick(std::size(kEdgeIntegers))];
        return static_cast<int64_t>(rng_() % 4000) - 2000;
    }

    int64_t small() { return static_cast<int64_t>(rng_() % 4000) - 2000; }

    void push()
    {
        switch (pick(8)) {
        case 0: ExprStackPushInteger(integer()); break;
        case 1: ExprStackPushDouble(static_cast<double>(small()) / 7.0); break;
        case 2: ExprStackPushDate(static_cast<uint32_t>(integer())); break;
        case 3: ExprStackPushTime(static_cast<uint32_t>(integer())); break;
        case 4: ExprStackPushTimeMs(static_cast<uint32_t>(integer())); break;
        case 5: ExprStackPushTimestamp(static_cast<double>(small()) / 3.0); break;
        case 6: {
            NumberValue num{};
            ExprStackPushDouble(static_cast<double>(small()) / 100.0);
            int32_t rc = ExprValueToNumber(ExprStackTop(), &num);
            ExprStackPop(1);
            if (rc == 0) ExprStackPushNumber(&num);
            else ExprStackPushInteger(0);
            break;
        }
        default: push_text(); break;
        }
    }

private:
    size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }

    // Random bytes, digits, pattern bytes or a long run; copied by the stack.
    void push_text()
    {
        static const char kAlphabet[] = "ab.*~AB 09-+e\xe9\x80";
        size_t length = pick(6) == 0 ? pick(300) : pick(12);
        std::string t;
        for (size_t i = 0; i < length; ++i)
            t.push_back(pick(3) == 0 ? static_cast<char>(rng_()) : kAlphabet[pick(sizeof kAlphabet - 1)]);
        ExprStackPushText(length == 0 ? nullptr : reinterpret_cast<const uint8_t*>(t.data()),
                          static_cast<int32_t>(t.size()), 0, 0);
    }

    std::mt19937 rng_;
};

TEST_F(RuleFuzz, EveryRuleLeavesOneResultForAnyArguments)
{
    ArgumentMaker make(20261216);
    const ExprKeyword* table = ExprKeywordTable();
    int rules_run = 0;
    for (int k = 0; k < kKeywordRows; ++k) {
        const ExprKeyword& row = table[k];
        if (row.code != kKeywordFunction || row.functionId < 0) continue;
        ExprFunctionRule rule = ExprRuleOf(row.functionId);
        // FIELD and ROWID read the record, which these calls have none of.
        if (rule == nullptr || std::string(row.name) == "FIELD" || std::string(row.name) == "ROWID")
            continue;
        ++rules_run;
        for (int32_t n = row.minArgs; n <= row.maxArgs; ++n) {
            for (int round = 0; round < 300; ++round) {
                ExprStackReset();
                ExprStackPushInteger(4242);  // a value beneath the call stays put
                for (int32_t i = 0; i < n; ++i) make.push();
                uint16_t status = rule(nullptr, n);
                ASSERT_EQ(ExprStackCount(), 2) << row.name << " with " << n << " arguments, status "
                                               << status;
                const ExprValue* below = ExprStackTop(1);
                ASSERT_EQ(below->valueType, PT_INTEGER) << row.name;
                ASSERT_EQ(below->value.integer, 4242) << row.name;
            }
        }
    }
    EXPECT_GT(rules_run, 60);
    ExprStackReset();
}

}  // namespace
