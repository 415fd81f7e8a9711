// Start, stop and start again many times in one process: with other
// settings each time, with the heap failing at every k-th request during the
// start, and with several named instances started and stopped in
// interleaved order. Every failed start must leave an instance that starts
// cleanly next time; the sanitizer build's leak check covers what a stop or
// an undo leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/libload.h"
#include "base/registry.h"
#include "base/startup.h"
#include "base/status_log.h"
#include "base/teardown.h"
#include "crypto/cmprec.h"
#include "crypto/compress_builtin.h"
#include "crypto/masterkey.h"
#include "files/fcb.h"
#include "files/nodepool.h"
#include "files/pagecache.h"
#include "platform/seam.h"
#include "startup/library_dir.h"
#include "support/tempdir.h"

namespace {

// What an engine stop does for the instance, as the file stop calls it.
void stop_engine()
{
    kvFreeInstanceLists();
    kvStopEngineParts();
    kvHeapFreeAndNull(&kvCur().isam_context_hash);
}

bool blank(const EngineInstanceState& s)
{
    for (const PoolDescriptor& d : s.pools)
        if (d.current != nullptr || d.total_items != 0 || d.chunks != 0 || d.parked != nullptr)
            return false;
    return s.fcb_table == nullptr && s.fcb0 == nullptr && s.node_buffer_chain == nullptr &&
           s.data_buffer_chain == nullptr && s.scratch_page == nullptr && s.engine_started == 0 &&
           s.encode_work_buffer == nullptr && s.node_heads == nullptr && s.data_heads == nullptr &&
           s.data_hints == nullptr && s.isam_context_hash == nullptr;
}

int nodes(const EngineInstanceState& s)
{
    int n = 0;
    for (NodeBuffer* b = s.node_buffer_chain; b != nullptr; b = b->next) ++n;
    return n;
}

int pages(const EngineInstanceState& s)
{
    int n = 0;
    for (DataBuffer* p = s.data_buffer_chain; p != nullptr; p = p->next) ++n;
    return n;
}

// The heap fails at the k-th request (malloc and calloc counted together)
// and at every k-th one after it.
int g_requests = 0;
int g_every = 0;

bool fails_now()
{
    return g_every != 0 && ++g_requests % g_every == 0;
}
void* failing_alloc(size_t size)
{
    return fails_now() ? nullptr : plat_defaults().base.mem_alloc(size);
}
void* failing_calloc(size_t n, size_t size)
{
    return fails_now() ? nullptr : plat_defaults().base.mem_calloc(n, size);
}

struct Settings {
    uint16_t index_buffers, files, factor, data_buffers;
    int want_nodes, want_pages, want_page_size;
};

// Sector factor 1 and the largest (512; above it the factor is capped and
// the buffer counts scaled), file counts 0 and the largest, buffer counts at
// their clamps (index below 3, data 0).
const Settings kSettings[] = {
    {3, 2, 16, 3, 3, 3, 2048},
    {3, 0, 1, 3, 3, 3, 128},
    {1, 32767, 16, 0, 3, 100, 2048},
    {2, 5, 512, 7, 3, 7, 65536},
    {3, 2, 1024, 2, 6, 4, 65536},
    {40, 9, 3, 41, 40, 41, 384},
};

class RestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("KAVEL_ADVANCED_ENCRYPTION");
        cwd_ = std::make_unique<ScopedCwd>(dir.path());
        kvCloseStatusLog();
    }
    void TearDown() override
    {
        kvCloseStatusLog();
        cwd_.reset();
    }
    TempDir dir;
    std::unique_ptr<ScopedCwd> cwd_;
};

// One instance, started over and over: for each setting and each k, a start
// with the heap failing at every k-th request, then a clean start and a
// stop. With the test AWS library on the search path the key id, region and
// the library's own binding take part in the undo as well.
TEST_F(RestartTest, FailedStartsAtEveryKthAllocationLeaveAnInstanceThatStartsCleanly)
{
    for (bool aws : {false, true}) {
        SCOPED_TRACE(aws ? "with the AWS library" : "without it");
        std::unique_ptr<LibraryDir> lib;
        if (aws) {
            lib = std::make_unique<LibraryDir>(KV_AWS_STUB_DIR);
            setenv("KVAWS_KEY_ID", "key-id", 1);
            setenv("KVAWS_REGION", "region", 1);
        }
        ASSERT_EQ(kvRegisterInstance("restart"), 0);
        EngineInstanceState& s = *kvGetCurrentInstance();
        for (const Settings& set : kSettings) {
            SCOPED_TRACE(set.factor);
            int failed = 0;
            for (int every = 1; every < 2000; ++every) {
                uint16_t rc;
                {
                    SeamGuard guard;
                    plat().base.mem_alloc = failing_alloc;
                    plat().base.mem_calloc = failing_calloc;
                    g_requests = 0;
                    g_every = every;
                    rc = kvInitEngineEx(set.index_buffers, set.files, set.factor, set.data_buffers, 33);
                    g_every = 0;
                }
                if (rc == 0) {
                    stop_engine();
                    if (every > 50) break;   // the start no longer meets a failure
                    continue;
                }
                ++failed;
                SCOPED_TRACE(every);
                EXPECT_TRUE(rc == START_MEMORY_ERR || rc == NO_MEMORY_ERR) << rc;
                EXPECT_EQ(s.uerr_cod, rc);
                EXPECT_TRUE(blank(s));
                EXPECT_EQ(kvAWSModule(), nullptr);
                EXPECT_EQ(s.aws_key_id, nullptr);

                ASSERT_EQ(kvInitEngineEx(set.index_buffers, set.files, set.factor, set.data_buffers, 33), 0);
                EXPECT_EQ(nodes(s), set.want_nodes);
                EXPECT_EQ(pages(s), set.want_pages);
                EXPECT_EQ(s.page_size, set.want_page_size);
                EXPECT_EQ(s.file_table_size, static_cast<int16_t>(set.files));
                EXPECT_EQ(s.fcb_table[0], s.fcb0);
                EXPECT_EQ(aws, kvAWSModule() != nullptr);
                if (aws) {
                    EXPECT_STREQ(s.aws_key_id, "key-id");
                }
                stop_engine();
                EXPECT_TRUE(blank(s));
            }
            EXPECT_GT(failed, 3);
        }
        kvUnregisterInstance("restart");
        unsetenv("KVAWS_KEY_ID");
        unsetenv("KVAWS_REGION");
    }
}

// Stop of an instance that never started, and a stop repeated, find
// nothing to free; the instance then starts as a new one would.
TEST_F(RestartTest, StopBeforeAnyStartAndStopTwice)
{
    ASSERT_EQ(kvRegisterInstance("never"), 0);
    EngineInstanceState& s = *kvGetCurrentInstance();
    EXPECT_EQ(kvStopEngineParts(), 0);
    EXPECT_TRUE(blank(s));
    ASSERT_EQ(kvInitEngine(3, 2, 16), 0);
    EXPECT_EQ(nodes(s), 3);
    stop_engine();
    stop_engine();
    EXPECT_TRUE(blank(s));
    ASSERT_EQ(kvInitEngine(5, 2, 16), 0);
    EXPECT_EQ(nodes(s), 5);
    stop_engine();
    kvUnregisterInstance("never");
}

// Three named instances, each with its own geometry, started and stopped in
// interleaved order: a start or stop of one leaves the others' tables,
// buffers and pools as they were.
TEST_F(RestartTest, NamedInstancesStartedAndStoppedInterleaved)
{
    const char* names[] = {"alpha", "beta", "gamma"};
    const uint16_t factors[] = {1, 16, 64};
    const uint16_t buffers[] = {3, 7, 11};
    for (const char* name : names) ASSERT_EQ(kvRegisterInstance(name), 0);

    auto start = [&](int i) {
        ASSERT_EQ(kvSwitchInstance(names[i]), 0);
        ASSERT_EQ(kvInitEngine(buffers[i], static_cast<uint16_t>(i + 1), factors[i]), 0) << names[i];
    };
    auto check = [&](int i, bool started) {
        ASSERT_EQ(kvSwitchInstance(names[i]), 0);
        const EngineInstanceState& s = *kvGetCurrentInstance();
        SCOPED_TRACE(names[i]);
        if (!started) {
            EXPECT_TRUE(blank(s));
            return;
        }
        EXPECT_EQ(s.engine_started, 1u);
        EXPECT_EQ(s.page_size, factors[i] * 128);
        EXPECT_EQ(nodes(s), buffers[i]);
        EXPECT_EQ(pages(s), buffers[i]);
        EXPECT_EQ(s.file_table_size, i + 1);
        ASSERT_NE(s.fcb0, nullptr);
        EXPECT_EQ(s.fcb0->status, kFcbFree);
        // The pools serve this instance's sizes.
        void* node = kvPoolGet(kPoolNodeBuffer);
        ASSERT_NE(node, nullptr);
        kvPoolPut(node, kPoolNodeBuffer);
    };
    auto stop = [&](int i) {
        ASSERT_EQ(kvSwitchInstance(names[i]), 0);
        stop_engine();
    };

    bool up[3] = {};
    const int order[][2] = {{0, 1}, {1, 1}, {0, 0}, {2, 1}, {0, 1}, {1, 0}, {2, 0}, {1, 1}, {0, 0}, {1, 0}};
    for (const auto& step : order) {
        const int i = step[0];
        if (step[1]) start(i); else stop(i);
        up[i] = step[1] != 0;
        for (int j = 0; j < 3; ++j) check(j, up[j]);
    }
    for (const char* name : names) EXPECT_EQ(kvUnregisterInstance(name), 0);
}

// The zlib entry table is the process's: the stop of one instance must not
// take it from another that is still running, whose files keep compressing
// and expanding records, also through coders started before that stop.
TEST_F(RestartTest, StopOfOneInstanceLeavesZlibToTheRunningOnes)
{
    ASSERT_EQ(kvRegisterInstance("zlib-a"), 0);
    ASSERT_EQ(kvInitEngine(3, 2, 16), 0);
    ASSERT_EQ(kvRegisterInstance("zlib-b"), 0);
    ASSERT_EQ(kvInitEngine(3, 2, 16), 0);

    CMPREC m{};
    m.type = 1;
    m.version = 1;
    kvBuiltinCompressEntries(&m, 1);
    ASSERT_EQ(m.FncInit(&m, nullptr, 0), 0);
    void* early = m.CmpInit(&m);
    ASSERT_NE(early, nullptr);

    // A start that fails and is undone, then a stop.
    write_file(dir.file("CMPRECOV.QZS"), "interrupted key change");
    ASSERT_EQ(kvRegisterInstance("zlib-c"), 0);
    ASSERT_NE(kvInitEngine(3, 2, 16), 0);
    std::remove(dir.file("CMPRECOV.QZS").c_str());
    ASSERT_EQ(kvSwitchInstance("zlib-a"), 0);
    stop_engine();
    ASSERT_EQ(kvSwitchInstance("zlib-b"), 0);

    const std::string record(600, 'r');
    uint8_t packed[1024];
    uint8_t unpacked[1024];
    uint32_t n = sizeof packed;
    ASSERT_EQ(m.CmpActn(early, &m, reinterpret_cast<const uint8_t*>(record.data()),
                        static_cast<uint32_t>(record.size()), packed, &n),
              kCompressDone);
    void* late = m.ExpInit(&m);
    ASSERT_NE(late, nullptr);
    uint32_t back = sizeof unpacked;
    ASSERT_EQ(m.ExpActn(late, &m, packed, n, unpacked, &back), kCompressDone);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unpacked), back), record);
    EXPECT_EQ(m.CmpExit(early), 0);
    EXPECT_EQ(m.ExpExit(late), 0);
    EXPECT_EQ(m.FncExit(&m), 0);

    stop_engine();   // the last running instance: the table is cleared
    EXPECT_EQ(kvZlibTable().deflate, nullptr);
    for (const char* name : {"zlib-a", "zlib-b", "zlib-c"}) EXPECT_EQ(kvUnregisterInstance(name), 0);
}

// The AWS library is bound once for the process: the stop of one instance
// unbinds it for all. An instance still running then has no AWS entries
// left to call (its AWS road reports that AWS support is not there, instead
// of calling into a library no longer loaded), and its own stop still gives
// back its key id and region.
TEST_F(RestartTest, StopOfOneInstanceUnbindsTheAwsLibraryForTheOthersSafely)
{
    LibraryDir lib(KV_AWS_STUB_DIR);
    setenv("KVAWS_KEY_ID", "key-id", 1);
    setenv("KVAWS_REGION", "region", 1);
    const char* names[] = {"aws-a", "aws-b"};
    for (const char* name : names) {
        ASSERT_EQ(kvRegisterInstance(name), 0);
        ASSERT_EQ(kvInitEngine(3, 2, 16), 0);
        ASSERT_NE(kvGetCurrentInstance()->aws.get_secret, nullptr);
    }
    EXPECT_NE(kvAWSModule(), nullptr);

    ASSERT_EQ(kvSwitchInstance("aws-b"), 0);
    stop_engine();
    EXPECT_EQ(kvAWSModule(), nullptr);
    EXPECT_EQ(kvGetCurrentInstance()->aws_key_id, nullptr);

    ASSERT_EQ(kvSwitchInstance("aws-a"), 0);
    EngineInstanceState& a = *kvGetCurrentInstance();
    EXPECT_EQ(a.aws.get_library_version, nullptr);
    EXPECT_EQ(a.aws.shutdown, nullptr);
    EXPECT_EQ(a.aws.get_credentials, nullptr);
    EXPECT_EQ(a.aws.get_secret, nullptr);
    EXPECT_EQ(a.aws.put_secret, nullptr);
    kvCloseStatusLog();
    EXPECT_EQ(kvGetMasterKeyFromAWS("AWSCURRENT", nullptr, 0), NULL_ARG_ERR);
    stop_engine();
    EXPECT_EQ(a.aws_key_id, nullptr);
    EXPECT_EQ(a.aws_region, nullptr);

    for (const char* name : names) EXPECT_EQ(kvUnregisterInstance(name), 0);
    unsetenv("KVAWS_KEY_ID");
    unsetenv("KVAWS_REGION");
}

} // namespace
