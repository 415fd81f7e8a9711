// An application's own callback-filter hooks: they replace the engine's
// defaults, count their calls and return the results the test chooses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/helpers_console.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "isam/isam.h"
#include "support/instance_guard.h"

namespace {

int g_filter_calls = 0, g_init_calls = 0, g_uninit_calls = 0;
int32_t g_result = 1;
std::vector<std::string> g_seen;
const uint8_t* g_record = nullptr;
uint32_t g_fixed = 0, g_length = 0;

}  // namespace

extern "C" int32_t kvfiltercb(const char* text, const uint8_t* record, const RecordLayoutDef*,
                              uint32_t fixed_length, uint32_t record_length)
{
    ++g_filter_calls;
    g_seen.emplace_back(text);
    g_record = record;
    g_fixed = fixed_length;
    g_length = record_length;
    return g_result;
}
extern "C" int32_t kvfiltercb_init(const char* text)
{
    ++g_init_calls;
    g_seen.emplace_back(std::string("init ") + text);
    return 1;
}
extern "C" int32_t kvfiltercb_uninit(const char* text)
{
    ++g_uninit_calls;
    g_seen.emplace_back(std::string("uninit ") + text);
    return 1;
}

namespace {

TEST(ApplicationHooks, ReplaceTheDefaults)
{
    ScratchInstance scratch("kvTEST_HOOKS");
    EngineInstanceState& inst = scratch.state();
    std::FILE* out = std::tmpfile();
    std::FILE* was = kvConsoleStream();
    kvSetConsoleStream(out);

    int32_t kind = 0;
    void* object = ExprCompile(nullptr, nullptr, "@mine", 6, &kind);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(kind, 1);
    EXPECT_EQ(ExprCallbackInit("file", object, kind), 1);
    EXPECT_EQ(g_init_calls, 1);

    const uint8_t record[8] = {1, 2, 3};
    struct Case { int32_t hook; int32_t eval; int32_t status; };
    for (const Case& c : {Case{1, 1, 0}, Case{0, 0, 0}, Case{7, 7, 0}, Case{-598, 0, 598}, Case{-1, 0, 1}}) {
        g_result = c.hook;
        inst.exprStatus = 55;
        EXPECT_EQ(ExprEvalCallback(object, kind, 3, record, nullptr, 2, 8), c.eval) << c.hook;
        EXPECT_EQ(inst.exprStatus, c.status) << c.hook;
        // the partition rules' call gives the result as it is and keeps the status
        EXPECT_EQ(ExprCallCallback(object, kind, 3, record, nullptr, 2, 8), c.hook);
        EXPECT_EQ(inst.exprStatus, c.status);
    }
    EXPECT_EQ(g_filter_calls, 10);
    EXPECT_EQ(g_record, record);
    EXPECT_EQ(g_fixed, 2u);
    EXPECT_EQ(g_length, 8u);

    kvcondfree(object, kind);
    EXPECT_EQ(g_uninit_calls, 1);
    EXPECT_EQ(g_seen.front(), "init @mine");
    EXPECT_EQ(g_seen.back(), "uninit @mine");

    // nothing of the defaults was printed
    std::fflush(out);
    EXPECT_EQ(std::ftell(out), 0);
    kvSetConsoleStream(was);
    std::fclose(out);
}

}  // namespace
