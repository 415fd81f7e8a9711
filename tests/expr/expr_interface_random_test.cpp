// Random filters over random records: truncated and oversized images,
// random null bitmaps and length prefixes. Every evaluation must stay in
// bounds (the sanitizer build watches), give a documented status, leave
// the value stack empty and give the same result when repeated.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "expr/value_stack.h"
#include "random_filter.h"
#include "record_builder.h"
#include "support/instance_guard.h"

using exprtest::Record;

namespace {

bool documented(int32_t status)
{
    return (status >= 0 && status <= 16) || status == 454 || (status >= 4000 && status < 4200);
}

TEST(ExprInterfaceRandom, FiltersOverDamagedRecords)
{
    ScratchInstance scratch("kvTEST_EXPRIF_RANDOM");
    exprtest::StackScope stack;
    ASSERT_TRUE(stack.ready());
    ExprUserFuncInit();
    const uint32_t arg[] = {KV_STRING};
    ASSERT_EQ(ExprRegisterUserFunction("MYLEN", exprtest::random_filter_length, KV_INT4, arg, 1), 0);
    scratch.state().userFunctionsEnabled = 1;

    std::mt19937_64 rng(61);
    int compiled = 0;
    for (int round = 0; round < 400; ++round) {
        Record r = exprtest::random_filter_record(rng);
        std::vector<uint8_t> image = exprtest::random_filter_damage(r, rng);
        for (int k = 0; k < 4; ++k) {
            const std::string t = exprtest::random_filter(rng, 3);
            int32_t kind = 0;
            void* tree = ExprCompile(r.layout(), r.names(), t.c_str(), int32_t(t.size() + 1), &kind);
            if (tree == nullptr) continue;
            ++compiled;
            const uint32_t fixed = rng() % 2 ? r.fixed_length() : uint32_t(rng() % 60);
            int32_t first = ExprEvaluate(tree, image.data(), r.layout(), fixed, uint32_t(image.size()));
            const int32_t status = scratch.state().exprStatus;
            EXPECT_TRUE(first == 0 || first == 1) << t;
            EXPECT_TRUE(documented(status)) << t << " " << status;
            EXPECT_EQ(ExprStackCount(), 0) << t;
            EXPECT_EQ(ExprEvaluate(tree, image.data(), r.layout(), fixed, uint32_t(image.size())), first) << t;
            EXPECT_EQ(scratch.state().exprStatus, status) << t;
            ExprFree(tree);
        }
    }
    EXPECT_GT(compiled, 1000);
    ExprUserFuncFree();
    scratch.state().userFunctionsEnabled = 0;
}

}  // namespace
