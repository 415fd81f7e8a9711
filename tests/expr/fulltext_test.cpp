// The tokenizers behind their method table, the Porter stemmer's published
// examples, the library kind over the stand-in tokenizer libraries, and the
// full-text entry points that answer 454.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/instance.h"
#include "expr/fulltext.h"
#include "expr/host.h"
#include "platform/seam.h"
#include "startup/library_dir.h"
#include "support/instance_guard.h"
#include "value_alloc.h"

namespace {

std::vector<std::string> tokens(int kind, const std::string& text, uint32_t max_token,
                                const TokenizerOptions* options = nullptr)
{
    const TokenizerKind& m = TokenizerMethods[kind];
    int32_t error = -1;
    void* t = m.init(text.data(), static_cast<uint32_t>(text.size()), max_token, options, &error);
    EXPECT_NE(t, nullptr) << error;
    std::vector<std::string> out;
    if (t == nullptr) return out;
    uint32_t n = 99;
    while (const char* token = m.next(t, &n)) {
        EXPECT_EQ(n, std::strlen(token));
        out.emplace_back(token, n);
    }
    EXPECT_EQ(n, 0u);
    m.end(t);
    return out;
}

using Words = std::vector<std::string>;

TEST(PlainTokenizer, SplitsLowerCasesAndCutsLongWords)
{
    EXPECT_EQ(tokens(kTokenizerPlain, "Hello, World 42!", 64), (Words{"hello", "world", "42"}));
    EXPECT_EQ(tokens(kTokenizerPlain, "Tokenizer", 3), (Words{"tok"}));
    EXPECT_EQ(tokens(kTokenizerPlain, "Tokenizer ab", 3), (Words{"tok", "ab"}));
    // Bytes above 127 separate words; a zero byte ends the text.
    EXPECT_EQ(tokens(kTokenizerPlain, std::string("ab\xe9" "cd", 5), 64), (Words{"ab", "cd"}));
    EXPECT_EQ(tokens(kTokenizerPlain, std::string("ab\0cd", 5), 64), (Words{"ab"}));
    EXPECT_EQ(tokens(kTokenizerPlain, " ,;", 64), Words{});
}

TEST(PlainTokenizer, ResetRestartsOnANewTextAndLengthBoundsTheText)
{
    const TokenizerKind& m = TokenizerMethods[kTokenizerPlain];
    int32_t error = 0;
    const char text[] = "one two three";
    void* t = m.init(text, 7, 10, nullptr, &error);  // "one two"
    ASSERT_NE(t, nullptr);
    uint32_t n = 0;
    EXPECT_STREQ(m.next(t, &n), "one");
    EXPECT_STREQ(m.next(t, &n), "two");
    EXPECT_EQ(m.next(t, &n), nullptr);
    EXPECT_EQ(m.reset(t, "Again", 5), 0);
    EXPECT_STREQ(m.next(t, &n), "again");
    EXPECT_EQ(m.next(t, &n), nullptr);
    m.end(t);
}

TEST(PorterTokenizer, StemsThePublishedExamples)
{
    const struct {
        const char* word;
        const char* stem;
    } cases[] = {
        {"caresses", "caress"},   {"ponies", "poni"},     {"motoring", "motor"},
        {"agreed", "agre"},       {"relational", "relat"}, {"hopeful", "hope"},
        {"adjustment", "adjust"}, {"generalization", "gener"}, {"roll", "roll"},
        {"is", "is"},             {"sensibility", "sensibl"}, {"archaeology", "archaeolog"},
        {"ties", "ti"},           {"Controlling", "control"}, {"a", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokens(kTokenizerPorter, c.word, 64), Words{c.stem}) << c.word;
    EXPECT_EQ(tokens(kTokenizerPorter, "Ponies, motoring 42", 64),
              (Words{"poni", "motor", "42"}));
}

TEST(Tokenizers, AllocationFailureGives82AndFreesWhatWasTaken)
{
    for (int kind : {kTokenizerPlain, kTokenizerPorter})
        for (int calls : {0, 1, 2}) {
            ExprHostGuard host;
            value_alloc::fail_after(calls);
            int32_t error = 0;
            void* t = TokenizerMethods[kind].init("x", 1, 8, nullptr, &error);
            int needed = kind == kTokenizerPlain ? 2 : 3;
            if (calls >= needed) {
                ASSERT_NE(t, nullptr);
                TokenizerMethods[kind].end(t);
            } else {
                EXPECT_EQ(t, nullptr) << kind << " " << calls;
                EXPECT_EQ(error, NO_MEMORY_ERR);
            }
        }
}

TEST(Tokenizers, UnavailableKindAnswers454)
{
    const TokenizerKind& m = TokenizerMethods[kTokenizerUnavailable];
    EXPECT_EQ(m.init, nullptr);
    int32_t error = 0;
    EXPECT_EQ(UnavailableTokenizerInit("a", 1, 8, nullptr, &error), nullptr);
    EXPECT_EQ(error, NOT_SUPPORTED_ERR);
    EXPECT_EQ(m.reset(nullptr, "a", 1), NOT_SUPPORTED_ERR);
    uint32_t n = 7;
    EXPECT_EQ(m.next(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0u);
    m.end(nullptr);
}

using UnloadFn = int (*)(OsModule);
UnloadFn& real_unload_()
{
    static UnloadFn fn = nullptr;
    return fn;
}

class LibraryTokenizerTest : public ::testing::Test {
protected:
    static int unloads_;
    LibraryTokenizerTest() : dir_(KV_TOKENIZER_STUB_DIR)
    {
        unloads_ = 0;
        real_unload_() = plat().library.unload;
        plat().library.unload = [](OsModule module) {
            ++unloads_;
            return real_unload_()(module);
        };
    }
    ScratchInstance inst_;
    LibraryDir dir_;
};
int LibraryTokenizerTest::unloads_ = 0;

TEST_F(LibraryTokenizerTest, PassesTokensThroughAndUnloadsAtEnd)
{
    TokenizerOptions options{"kvtok.dll", nullptr, 0};
    const TokenizerKind& m = TokenizerMethods[kTokenizerLibrary];
    int32_t error = 0;
    void* t = m.init("ab cd", 5, 16, &options, &error);
    ASSERT_NE(t, nullptr) << error;
    auto* lib = static_cast<LibraryTokenizer*>(t);
    EXPECT_NE(lib->binding.module, nullptr);
    uint32_t n = 0;
    EXPECT_STREQ(m.next(t, &n), "AB");
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(m.next(t, &n), "CD");
    EXPECT_EQ(m.next(t, &n), nullptr);
    EXPECT_EQ(m.reset(t, "x", 1), 0);
    EXPECT_STREQ(m.next(t, &n), "X");
    EXPECT_EQ(unloads_, 0);
    m.end(t);
    EXPECT_EQ(unloads_, 1);
}

TEST_F(LibraryTokenizerTest, FailuresReportTheLoaderOrLibraryCode)
{
    const struct {
        TokenizerOptions options;
        int32_t code;
        int unloads;
    } cases[] = {
        {{"kvmissing.dll", nullptr, 0}, LIB_LOAD_ERR, 0},
        {{"kvtoknoend.dll", nullptr, 0}, LIB_SYMBOL_ERR, 1},
        {{"kvtok.dll", reinterpret_cast<void*>(uintptr_t{1234}), 99}, 1234, 1},
    };
    for (const auto& c : cases) {
        unloads_ = 0;
        int32_t error = 0;
        EXPECT_EQ(TokenizerMethods[kTokenizerLibrary].init("a", 1, 8, &c.options, &error), nullptr);
        EXPECT_EQ(error, c.code) << c.options.library;
        EXPECT_EQ(unloads_, c.unloads) << c.options.library;
    }
    ExprHostGuard host;
    value_alloc::fail_after(0);
    TokenizerOptions options{"kvtok.dll", nullptr, 0};
    int32_t error = 0;
    EXPECT_EQ(TokenizerMethods[kTokenizerLibrary].init("a", 1, 8, &options, &error), nullptr);
    EXPECT_EQ(error, NO_MEMORY_ERR);
}

TEST(FullText, RequestSets454AndNotSupportedLeavesTheErrorWord)
{
    ScratchInstance inst;
    kvGetCurrentInstance()->uerr_cod = 0;
    int request = 1;
    EXPECT_EQ(kvftRequest(&request), NOT_SUPPORTED_ERR);
    EXPECT_EQ(kvGetCurrentInstance()->uerr_cod, NOT_SUPPORTED_ERR);
    kvGetCurrentInstance()->uerr_cod = 17;
    EXPECT_EQ(kvftNotSupported(), NOT_SUPPORTED_ERR);
    EXPECT_EQ(kvGetCurrentInstance()->uerr_cod, 17);
}

}  // namespace
