// The engine option word, the mode word and the values a session keeps for
// its caller; user tags on every kind that has one.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/registry.h"
#include "session_fixture.h"
#include "support/handle_builders.h"
#include "tableapi/codes.h"
#include "tableapi/session.h"

namespace {

int g_flag_calls = 0;
uint32_t g_word = 0x1234;
uint32_t fake_flags(uint32_t bits, int32_t action)
{
    ++g_flag_calls;
    if (action == 2)
        g_word |= bits;
    else if (action == 0)
        g_word &= ~bits;
    return g_word;
}

} // namespace

TEST_F(SessionTest, EngineOptionsAreReadOnce)
{
    ASSERT_EQ(kvRegisterInstance("O"), 0);
    HandleBuilder b;
    kvdbSession* s = b.session("O");
    g_flag_calls = 0;
    g_word = 0x1234;
    g_kvdbEngineCalls.kvSetOperationFlags = fake_flags;
    EXPECT_EQ(kvdbSessionGetEngineOptions(s), 0x1234u);
    EXPECT_EQ(kvdbSessionGetEngineOptions(s), 0x1234u);
    EXPECT_EQ(g_flag_calls, 1);
    EXPECT_EQ(kvdbSessionTestOption18(s), 0u);
    EXPECT_EQ(kvdbSessionSetOption18(s, 1), 0);
    EXPECT_EQ(kvdbSessionTestOption18(s), 1u);
    EXPECT_EQ(g_flag_calls, 2);
    EXPECT_EQ(kvdbSessionSetOption18(s, 0), 0);
    EXPECT_EQ(kvdbSessionGetEngineOptions(s), 0x1234u);
    // a failing set keeps the word it had
    g_kvdbEngineCalls.kvSetOperationFlags = [](uint32_t, int32_t) -> uint32_t {
        kvSetUserError(116);
        return 0;
    };
    EXPECT_EQ(kvdbSessionSetEngineOptions(s, 0x80000000u, 2), 116);
    EXPECT_EQ(kvdbGetError(s), 116);
    EXPECT_EQ(kvdbSessionGetEngineOptions(s), 0x1234u);
    EXPECT_EQ(kvdbSessionGetEngineOptions(b.raw(1)), 0u);
    EXPECT_EQ(kvdbSessionSetEngineOptions(b.raw(1), 1, 2), KVDBRET_NOSESSION);
}

TEST_F(SessionTest, ModeWord)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    s->modeWord = -1;
    EXPECT_EQ(kvdbSessionSetModeWord(s, 2), KVDBRET_NOTACTIVE);
    s->loggedOn = 1;
    struct { uint32_t value; int32_t code; int32_t kept; } rows[] = {
        {4, KVDBRET_BADMODEWORD, -1}, {0xFFFFFFFF, KVDBRET_BADMODEWORD, -1},
        {0, KVDBRET_NOTSUPPORTED, -1}, {3, 0, 3}, {1, 0, 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(kvdbSessionSetModeWord(s, row.value), row.code) << row.value;
        EXPECT_EQ(kvdbSessionGetModeWord(s), row.kept) << row.value;
    }
    EXPECT_EQ(kvdbSessionSetModeWord(b.raw(2), 1), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbSessionGetModeWord(nullptr), -1);
}

TEST_F(SessionTest, KeptTexts)
{
    kvdbSession* s = kvdbSessionNew(4);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(kvdbSessionGetFloatFormat(s), "%g");
    EXPECT_EQ(kvdbSessionSetFloatFormat(s, "%.3f"), 0);
    EXPECT_STREQ(kvdbSessionGetFloatFormat(s), "%.3f");
    EXPECT_EQ(kvdbSessionSetFloatFormat(s, nullptr), 0);
    EXPECT_STREQ(kvdbSessionGetFloatFormat(s), "%g");
    EXPECT_STREQ(kvdbSessionGetFloatFormat(nullptr), "%g");
    EXPECT_EQ(kvdbSessionGetBasePath(s), nullptr);
    EXPECT_EQ(kvdbSessionSetBasePath(s, "/base"), 0);
    EXPECT_STREQ(kvdbSessionGetBasePath(s), "/base");
    EXPECT_EQ(kvdbSessionClearBasePath(s), 0);
    EXPECT_EQ(kvdbSessionGetBasePath(s), nullptr);
    EXPECT_EQ(kvdbSessionSetLogonText(nullptr, "x"), 0);
    EXPECT_EQ(kvdbSessionSetLogonText(s, nullptr), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbSessionSetLogonText(s, "hello"), 0);
    EXPECT_STREQ(s->logonText, "hello");
    s->loggedOn = 1;
    EXPECT_EQ(kvdbSessionSetLogonText(s, "again"), KVDBRET_ACTIVE);
    EXPECT_STREQ(s->logonText, "hello");
    s->loggedOn = 0;
    s->clientWords[0] = s->clientWords[1] = 9;
    EXPECT_EQ(kvdbSessionSetClientValue(s, 77), s);
    EXPECT_EQ(s->clientValue, 77u);
    EXPECT_EQ(s->clientWords[0] + s->clientWords[1], 0u);
    EXPECT_EQ(kvdbSessionSetClientValue(nullptr, 1), nullptr);
    kvdbSessionFree(s);
}

TEST_F(SessionTest, UserTagsByKind)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    kvdbDatabase* d = b.database(s);
    kvdbTable* t = b.table(s, d);
    kvdbIndex* i = b.index(t);
    void* owned[] = {s, d, t, b.record(t), i, b.field(t), b.segment(i)};
    uint64_t value = 0x100000000ull;
    for (void* h : owned) {
        EXPECT_EQ(kvdbSetUserTag(h, value), 0);
        ++value;
    }
    value = 0x100000000ull;
    for (void* h : owned) {
        uint64_t out = 1;
        EXPECT_EQ(kvdbGetUserTag(h, &out), 0);
        EXPECT_EQ(out, value++);
    }
    EXPECT_EQ(s->userTag, 0x100000000ull);   // its own, nothing resolved
    uint64_t out = 5;
    EXPECT_EQ(kvdbGetUserTag(b.criteria(t), &out), KVDBRET_BADARG);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(kvdbSetUserTag(b.resource(), 1), KVDBRET_BADARG);
    EXPECT_EQ(kvdbGetUserTag(nullptr, &out), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbSetUserTag(nullptr, 1), KVDBRET_NULLARG);
}
