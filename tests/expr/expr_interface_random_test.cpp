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
#include "record_builder.h"
#include "support/instance_guard.h"

using exprtest::bytes_of;
using exprtest::Field;
using exprtest::Record;
using exprtest::text;

namespace {

const char* const kNames[] = {"i", "d", "n", "s", "p", "w", "q", "f"};

std::string operand(std::mt19937_64& rng)
{
    switch (rng() % 10) {
    case 0: return std::to_string(int64_t(rng() % 2000) - 1000);
    case 1: return "\"" + std::string(rng() % 4, char('a' + rng() % 3)) + "\"";
    case 2: return "ROWID";
    case 3: return "FIELD(" + std::to_string(int64_t(rng() % 80) - 4) + ", " + std::to_string(rng() % 20) + ")";
    case 4: return "CONCAT(" + std::string(kNames[rng() % 8]) + ", " + kNames[rng() % 8] + ")";
    case 5: return "MYLEN(" + std::string(kNames[rng() % 8]) + ")";
    default: return kNames[rng() % 8];
    }
}

std::string filter(std::mt19937_64& rng, int depth)
{
    if (depth == 0 || rng() % 3 == 0) {
        if (rng() % 6 == 0) return std::string(kNames[rng() % 8]) + (rng() % 2 ? " IS NULL" : " IS NOT NULL");
        return operand(rng);
    }
    static const char* const ops[] = {"AND", "OR", "=", "<", ">=", "+", "-", "*", "/", "%", "!="};
    return "(" + filter(rng, depth - 1) + " " + ops[rng() % 11] + " " + filter(rng, depth - 1) + ")";
}

void my_length(void** args, void* result)
{
    const auto n = static_cast<int32_t>(std::strlen(static_cast<const char*>(args[0])));
    std::memcpy(result, &n, sizeof n);
}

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
    ASSERT_EQ(ExprRegisterUserFunction("MYLEN", my_length, KV_INT4, arg, 1), 0);
    scratch.state().userFunctionsEnabled = 1;

    std::mt19937_64 rng(61);
    int compiled = 0;
    for (int round = 0; round < 400; ++round) {
        Record r({Field("$NULFLD$", KV_ARRAY, 2), Field("i", KV_INT4, 4, bytes_of<int32_t>(int32_t(rng() % 100))),
                  Field("d", KV_DATE, 4, bytes_of<uint32_t>(uint32_t(rng() % 800000))),
                  Field("n", KV_DFLOAT, 8, bytes_of<double>(double(rng() % 1000) / 8)),
                  Field("$ROWID$", KV_INT8, 8, bytes_of<int64_t>(int64_t(rng()))),
                  Field("f", KV_FSTRING, 6, text("abc")), Field("s", KV_STRING, 0, text("xyz")),
                  Field("p", KV_PSTRING, 0, text(std::string(rng() % 5, 'p'))),
                  Field("w", KV_2STRING, 0, text("ww")), Field("q", KV_4STRING, 0, text("qqqq"))});
        std::vector<uint8_t> image = r.image();
        // damage: random bitmap bytes and prefixes, then a cut or a tail
        image[0] = uint8_t(rng());
        if (rng() % 2 != 0) image[1] = uint8_t(rng());
        for (int k = 0; k < 3; ++k) image[r.offset(7 + rng() % 3) % image.size()] = uint8_t(rng() % 2 ? 0xFF : rng());
        if (rng() % 2 != 0) image.resize(rng() % (image.size() + 1));
        else image.resize(image.size() + rng() % 40, uint8_t(rng()));
        for (int k = 0; k < 4; ++k) {
            const std::string t = filter(rng, 3);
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
