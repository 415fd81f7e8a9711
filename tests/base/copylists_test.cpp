// The file-copy and temporary-directory operation lists: one table of
// cases run against both families, and the bookkeeping of the list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/copylists.h"
#include "base/instance.h"
#include "support/instance_guard.h"

namespace {

// The two families behind one face, so one table serves both.
struct FamilyOps {
    const char* name;
    int16_t (*init)(KvOpContext**);
    int16_t (*free)(KvOpContext*);
    int16_t (*add)(KvOpContext*, KvOpNode**);
    int16_t (*remove)(KvOpNode*);
    int16_t (*set_message)(KvOpContext*, char*, int32_t);
    int16_t (*run)(KvOpContext*);
    // sets two names; null_second: the second list is null
    int16_t (*set_names)(KvOpNode*, int32_t count, bool null_second);
    const char* zero_message;
    const char* null_names_message;
};

const char kNames[2 * kOpNameBytes] = "first";

const FamilyOps kFamilies[] = {
    {"copy", kvfcpInit, kvfcpFree, kvfcpAddFileCopyOperation, kvfcpRemoveFileCopyOperation,
     kvfcpSetMessageBuffer, kvfcpCopyFile,
     [](KvOpNode* n, int32_t count, bool null_second) {
         return kvfcpSetCopyFilenames(n, count, kNames, null_second ? nullptr : kNames);
     },
     "kvfcpCopyFile: The file copy parameter count is zero.",
     "kvfcpSetCopyFilenames: The destination file name list pointer is NULL."},
    {"tempdir", kvtdrInit, kvtdrFree, kvtdrAddTempDirOperation, kvtdrRemoveTempDirOperation,
     kvtdrSetMessageBuffer, kvtdrTempDir,
     [](KvOpNode* n, int32_t count, bool null_second) {
         return kvtdrSetTempDirNames(n, count, null_second ? nullptr : kNames);
     },
     "kvtdrTempDir: The temporary directory parameter count is zero.",
     "kvtdrSetTempDirNames: The temporary directory names pointer is NULL."},
};

TEST(CopyLists, CasesOfBothFamilies)
{
    ScratchInstance inst;
    for (const FamilyOps& f : kFamilies) {
        SCOPED_TRACE(f.name);
        struct Row {
            const char* what;
            int operations;
            int message_size;
            bool set_null_names;
            int16_t expect;
            bool zero_message;
            bool null_message;
        };
        const Row rows[] = {
            {"empty context", 0, 200, false, 749, true, false},
            {"empty context, buffer of size 0", 0, 0, false, 749, false, false},
            {"one operation", 1, 200, false, 454, false, false},
            {"two operations", 2, 200, false, 454, false, false},
            {"null destination list", 1, 200, true, 540, false, true},
            {"null destination list, buffer of size 0", 1, 0, true, 540, false, false},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            KvOpContext* ctx = nullptr;
            ASSERT_EQ(f.init(&ctx), 0);
            char message[200];
            std::memset(message, 'x', sizeof message);
            ASSERT_EQ(f.set_message(ctx, message, r.message_size), 0);
            std::vector<KvOpNode*> nodes(static_cast<size_t>(r.operations));
            for (KvOpNode*& n : nodes) {
                ASSERT_EQ(f.add(ctx, &n), 0);
                ASSERT_EQ(f.set_names(n, 2, false), 0);
            }
            inst.state().uerr_cod = 0;
            const int16_t rc = r.set_null_names ? f.set_names(nodes[0], 2, true) : f.run(ctx);
            EXPECT_EQ(rc, r.expect);
            if (r.expect == 454) {
                EXPECT_EQ(inst.state().uerr_cod, 454);
                EXPECT_EQ(ctx->count, static_cast<uint32_t>(r.operations));  // still queued
                EXPECT_EQ(ctx->blocks, nullptr);
            }
            if (r.zero_message)
                EXPECT_STREQ(message, f.zero_message);
            else if (r.null_message)
                EXPECT_STREQ(message, f.null_names_message);
            else
                EXPECT_EQ(message[0], 'x');  // nothing written
            EXPECT_EQ(f.free(ctx), 0);
        }
        EXPECT_EQ(f.run(nullptr), 540);
        EXPECT_EQ(f.add(nullptr, nullptr), 540);
        EXPECT_EQ(f.remove(nullptr), 540);
        KvOpContext* ctx = nullptr;
        ASSERT_EQ(f.init(&ctx), 0);
        char message[8];
        EXPECT_EQ(f.set_message(ctx, message, -1), 634);
        EXPECT_EQ(f.free(ctx), 0);
    }
}

TEST(CopyLists, NewestFirstListAndBoundedTexts)
{
    ScratchInstance inst;
    KvOpContext* ctx = nullptr;
    ASSERT_EQ(kvfcpInit(&ctx), 0);
    EXPECT_EQ(ctx->version, 1u);
    KvOpNode* a = nullptr;
    KvOpNode* b = nullptr;
    KvOpNode* c = nullptr;
    ASSERT_EQ(kvfcpAddFileCopyOperation(ctx, &a), 0);
    ASSERT_EQ(kvfcpAddFileCopyOperation(ctx, &b), 0);
    ASSERT_EQ(kvfcpAddFileCopyOperation(ctx, &c), 0);
    EXPECT_EQ(ctx->head, c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->next, a);

    // tags and texts are cut to their fields, never past them
    EXPECT_EQ(kvfcpSetOperationTag(a, "0123456789ABC"), 0);
    auto* op = static_cast<KvFileCopyOp*>(a->block);
    EXPECT_STREQ(op->tag, "012345678");
    const std::string long_text(400, 't');
    EXPECT_EQ(kvfcpSetOperationTexts(a, long_text.c_str(), "two", long_text.c_str()), 0);
    EXPECT_EQ(op->texts_given, 1u);
    EXPECT_EQ(std::strlen(op->text1), 31u);
    EXPECT_STREQ(op->text2, "two");
    EXPECT_EQ(std::strlen(op->text3), 255u);
    EXPECT_EQ(kvfcpSetOperationFlags(a, 0x42), 0);
    EXPECT_EQ(op->flags, 0x42u);

    // names: replaced, each list copied whole
    char sources[2 * kOpNameBytes] = {};
    char dests[2 * kOpNameBytes] = {};
    std::strcpy(sources, "s1");
    std::strcpy(sources + kOpNameBytes, "s2");
    std::strcpy(dests, "d1");
    std::strcpy(dests + kOpNameBytes, "d2");
    ASSERT_EQ(kvfcpSetCopyFilenames(a, 1, sources, dests), 0);
    ASSERT_EQ(kvfcpSetCopyFilenames(a, 2, sources, dests), 0);
    EXPECT_EQ(op->pairs, 2u);
    EXPECT_STREQ(op->sources + kOpNameBytes, "s2");
    EXPECT_STREQ(op->destinations + kOpNameBytes, "d2");

    // removing the head moves it on; the middle one unlinks
    EXPECT_EQ(kvfcpRemoveFileCopyOperation(c), 0);
    EXPECT_EQ(ctx->head, b);
    EXPECT_EQ(b->prev, nullptr);
    EXPECT_EQ(ctx->count, 2u);
    EXPECT_EQ(kvfcpRemoveFileCopyOperation(b), 0);
    EXPECT_EQ(ctx->head, a);
    EXPECT_EQ(ctx->count, 1u);

    uint32_t err = 99;
    EXPECT_EQ(kvfcpGetMessageBuffer(ctx, &err), nullptr);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(kvfcpGetMessageBuffer(nullptr, &err), nullptr);
    EXPECT_EQ(err, 540u);
    EXPECT_EQ(kvtdrGetMessageBuffer(nullptr, nullptr), nullptr);
    EXPECT_EQ(kvfcpFree(ctx), 0);  // frees a with its names
}

} // namespace
