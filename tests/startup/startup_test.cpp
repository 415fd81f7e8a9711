// Engine start-up and teardown on instances of their own: the geometry the
// start builds, the refusals, the undo after a failure at any step from the
// file table on (injected through the heap and through a recovery log), the
// AWS roads, and that stop leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/libload.h"
#include "base/registry.h"
#include "base/startup.h"
#include "base/status_log.h"
#include "base/teardown.h"
#include "crypto/compress_builtin.h"
#include "crypto/encoder.h"
#include "files/fcb.h"
#include "files/nodepool.h"
#include "files/pagecache.h"
#include "platform/seam.h"
#include "startup/library_dir.h"
#include "support/tempdir.h"

namespace {

// A fresh registered instance, current while the object lives; stopped and
// unregistered at the end.
class Engine {
public:
    Engine()
    {
        static int serial = 0;
        name_ = "starttest" + std::to_string(++serial);
        kvRegisterInstance(name_.c_str());
        kvSwitchInstance(name_.c_str());
    }
    ~Engine()
    {
        kvSwitchInstance(name_.c_str());
        kvFreeInstanceLists();
        kvStopEngineParts();
        kvHeapFreeAndNull(&s().isam_context_hash);
        kvUnregisterInstance(name_.c_str());
    }
    EngineInstanceState& s() { return *kvGetCurrentInstance(); }

private:
    std::string name_;
};

int chain_length(NodeBuffer* b)
{
    int n = 0;
    for (; b != nullptr; b = b->next) ++n;
    return n;
}

int chain_length(DataBuffer* p)
{
    int n = 0;
    for (; p != nullptr; p = p->next) ++n;
    return n;
}

bool pools_empty(const EngineInstanceState& s)
{
    for (const PoolDescriptor& d : s.pools) {
        if (d.current != nullptr || d.total_items != 0 || d.chunks != 0) return false;
    }
    return true;
}

void expect_blank(const EngineInstanceState& s)
{
    EXPECT_TRUE(pools_empty(s));
    EXPECT_EQ(s.fcb_table, nullptr);
    EXPECT_EQ(s.fcb0, nullptr);
    EXPECT_EQ(s.node_buffer_chain, nullptr);
    EXPECT_EQ(s.data_buffer_chain, nullptr);
    EXPECT_EQ(s.scratch_page, nullptr);
    EXPECT_EQ(s.engine_started, 0u);
    EXPECT_EQ(s.encode_work_buffer, nullptr);
    EXPECT_EQ(s.node_heads, nullptr);
    EXPECT_EQ(s.data_heads, nullptr);
    EXPECT_EQ(s.buffer_bytes, nullptr);
    EXPECT_EQ(s.node_rings, nullptr);
    EXPECT_EQ(s.page_rings, nullptr);
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("KAVEL_ADVANCED_ENCRYPTION");
        cwd_ = std::make_unique<ScopedCwd>(dir.path());
        kvCloseStatusLog();   // the log opens again in this test's directory
    }
    void TearDown() override
    {
        kvCloseStatusLog();
        cwd_.reset();
    }
    std::string log() { return file_exists(dir.file("KVSTATUS.QZS")) ? read_file(dir.file("KVSTATUS.QZS")) : ""; }

    TempDir dir;
    std::unique_ptr<ScopedCwd> cwd_;
};

TEST_F(StartupTest, GeometryOfThreeTwoSixteen)
{
    Engine e;
    e.s().zero_counters[0] = 7;   // the handle-table step clears it
    ASSERT_EQ(kvInitEngine(3, 2, 16), 0);
    EngineInstanceState& s = e.s();
    EXPECT_EQ(s.zero_counters[0], 0u);
    EXPECT_EQ(s.page_size, 2048);
    EXPECT_EQ(kvNodeBufferBytes(16), 3080u);
    EXPECT_EQ(s.pool_item_size[kPoolNodeBuffer], 3088u);   // the node image: 3080 + 8
    EXPECT_EQ(s.pool_item_size[kPoolDataPage], 2048u);
    EXPECT_EQ(s.index_buffers, 3u);
    EXPECT_EQ(s.data_buffers, 3u);
    EXPECT_EQ(chain_length(s.node_buffer_chain), 3);
    for (NodeBuffer* b = s.node_buffer_chain; b != nullptr; b = b->next) EXPECT_EQ(b->image_owned, 0);
    EXPECT_EQ(chain_length(s.data_buffer_chain), 3);
    EXPECT_EQ(s.node_buckets, 1u);
    EXPECT_EQ(s.data_buckets, 1u);
    EXPECT_EQ(s.file_table_size, 2);
    EXPECT_EQ(s.file_table_high_water, 1);
    ASSERT_NE(s.fcb_table, nullptr);
    EXPECT_GE(kvAllocSize(s.fcb_table), 3 * sizeof(FCB*));
    ASSERT_EQ(s.fcb_table[0], s.fcb0);
    EXPECT_EQ(s.fcb0->status, kFcbFree);
    EXPECT_EQ(s.fcb0->filno, 0);
    EXPECT_EQ(s.fcb_table[1], nullptr);
    EXPECT_EQ(s.fcb_table[2], nullptr);
    EXPECT_EQ(s.node_page_shift, 11u);
    EXPECT_EQ(s.data_page_shift, 11u);
    EXPECT_EQ(s.max_member_name, 255u);
    EXPECT_EQ(s.engine_started, 1u);
    EXPECT_TRUE(kvEngineRunning());

    for (NodeBuffer* b = s.node_buffer_chain; b; b = b->next) {
        EXPECT_EQ(b->filno, -1);
        EXPECT_EQ(b->dirty, 'n');
    }
    for (DataBuffer* p = s.data_buffer_chain; p; p = p->next) {
        EXPECT_EQ(p->pos_low, 0xFFFFFFFFu);
        EXPECT_EQ(p->pos_high, 0xFFFFFFFFu);
    }
    ASSERT_NE(s.scratch_page, nullptr);
    for (uint32_t i = 0; i < kScratchPageBytes; ++i) ASSERT_EQ(s.scratch_page[i], 0xFF);
    EXPECT_EQ(s.page_encode_hook, &kvEncodeData);
    EXPECT_EQ(kvEncryptUnitSize(), 2048u);
    EXPECT_GE(s.encode_work_size, 2048u);

    EXPECT_EQ(s.def_mask, 0x1827FFFFu);
    EXPECT_EQ(s.creation_default, 0x10001u);
    EXPECT_EQ(s.partition_words[0], 3u);
    EXPECT_EQ(s.segment_defaults[0], 1u);
    EXPECT_EQ(s.segment_defaults[1], 2u);
    EXPECT_EQ(s.std_header_format, 0x81);
    EXPECT_EQ(s.ext_header_format, 0x91);
    EXPECT_EQ(s.ext_header_format_a1, 0xA1);
    EXPECT_EQ(s.member_separator, '!');
    EXPECT_STREQ(s.data_extension, ".dat");
    EXPECT_STREQ(s.index_extension, ".idx");
    EXPECT_EQ(s.zlib_available, 1u);
    EXPECT_STREQ(s.zlib_status, kZlibStatusPrefix);
    EXPECT_EQ(s.zlib_level, 5);
    EXPECT_EQ(s.zlib_method, 8);
    EXPECT_EQ(s.zlib_window_bits, 15);
    EXPECT_EQ(s.zlib_mem_level, 9);
    EXPECT_EQ(s.zlib_strategy, 0);
    EXPECT_EQ(s.compress_type, 1u);
    EXPECT_EQ(s.compress_version, 1u);
    EXPECT_EQ(s.config_word, 1u);
    EXPECT_EQ(kvDirectoryNamesFlag(), 1u);
}

TEST_F(StartupTest, SmallFactorAndDefaultedCounts)
{
    {
        Engine e;
        ASSERT_EQ(kvInitEngine(3, 2, 1), 0);
        EXPECT_EQ(e.s().page_size, 128);
        EXPECT_EQ(e.s().max_member_name, 128u);
        EXPECT_EQ(e.s().node_page_shift, 7u);
        EXPECT_EQ(e.s().data_page_shift, 7u);
    }
    {
        Engine e;   // data buffers 0 become 100, index buffers 1 become 3, no files
        ASSERT_EQ(kvInitEngineEx(1, 0, 16, 0, 33), 0);
        EXPECT_EQ(e.s().data_buffers, 100u);
        EXPECT_EQ(chain_length(e.s().data_buffer_chain), 100);
        EXPECT_EQ(e.s().data_buckets, 25u);
        EXPECT_EQ(e.s().index_buffers, 3u);
        EXPECT_EQ(e.s().file_table_size, 0);
        EXPECT_EQ(e.s().fcb_table[0], e.s().fcb0);
    }
    {
        Engine e;   // a data-buffer count beyond 32767 is negative as a 16-bit count
        EXPECT_EQ(kvInitEngineEx(3, 2, 16, 0x8000, 33), START_MEMORY_ERR);
        expect_blank(e.s());
    }
    {
        Engine e;   // a share of the data buffers set before the start
        e.s().data_buffer_share = 50;
        ASSERT_EQ(kvInitEngineEx(3, 2, 16, 10, 33), 0);
        EXPECT_EQ(e.s().data_buffer_share, 5u);
    }
}

TEST_F(StartupTest, RefusalsUndoNothing)
{
    struct Case {
        uint32_t options;
        uint16_t factor, files;
        uint16_t rc;
    } cases[] = {
        {0x4, 16, 2, START_OPTION_ERR},
        {0x10000, 16, 2, START_OPTION2_ERR},
        {0x80000000u, 16, 2, START_OPTION2_ERR},
        {0x2000, 0, 2, START_ARG_ERR},
        {0, 16, 0xFFFF, START_ARG_ERR},
        {0x2000, 16, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Engine e;
        e.s().startup_options = c.options;
        EXPECT_EQ(kvInitEngine(3, c.files, c.factor), c.rc);
        EXPECT_EQ(e.s().uerr_cod, c.rc);
        if (c.rc != 0) {
            EXPECT_TRUE(pools_empty(e.s()));
            EXPECT_EQ(e.s().fcb_table, nullptr);
        }
    }
}

TEST_F(StartupTest, SecondStartReturns125AndTouchesNothing)
{
    Engine e;
    ASSERT_EQ(kvInitEngine(3, 2, 16), 0);
    EngineInstanceState& s = e.s();
    PoolDescriptor pools[kPoolCount];
    std::memcpy(pools, s.pools, sizeof pools);
    FCB** table = s.fcb_table;
    NodeBuffer* nodes = s.node_buffer_chain;
    uint8_t* scratch = s.scratch_page;
    s.compress_type = 3;
    s.compress_version = 7;

    StartupParams params{};
    params.index_buffers = 50;
    params.data_buffers = 50;
    params.files = 40;
    params.sector_factor = 64;
    EXPECT_EQ(kvStartEngine(&params), ENGINE_STARTED_ERR);
    EXPECT_EQ(std::memcmp(pools, s.pools, sizeof pools), 0);
    EXPECT_EQ(s.fcb_table, table);
    EXPECT_EQ(s.node_buffer_chain, nodes);
    EXPECT_EQ(s.scratch_page, scratch);
    EXPECT_EQ(s.file_table_size, 2);
    EXPECT_EQ(s.page_size, 2048);
    EXPECT_EQ(s.compress_type, 1u);      // the defaults of the first steps are set again
    EXPECT_EQ(s.compress_version, 1u);

    // Through both initialisation entries the refusal comes first: the
    // profile and the instance defaults of the running engine stay.
    s.user_profile = 0x1234;
    s.key_set_length = 12;
    s.key_set_index = 77;
    s.rebuild_word = 5;
    s.small_counter = 9;
    s.header_defaults[0] = 41;
    s.open_handle_limit = 100;
    s.lock_list_buckets = 3;
    void** hash = s.isam_context_hash;
    for (int entry = 0; entry < 2; ++entry) {
        s.uerr_cod = 0;
        const uint16_t rc = entry == 0 ? kvInitEngine(9, 9, 32) : kvInitEngineEx(9, 9, 32, 9, 0x800 | 33);
        EXPECT_EQ(rc, ENGINE_STARTED_ERR) << entry;
        EXPECT_EQ(s.uerr_cod, ENGINE_STARTED_ERR) << entry;
        EXPECT_EQ(s.user_profile, 0x1234) << entry;
        EXPECT_EQ(s.key_set_length, 12) << entry;
        EXPECT_EQ(s.key_set_index, 77) << entry;
        EXPECT_EQ(s.rebuild_word, 5) << entry;
        EXPECT_EQ(s.small_counter, 9) << entry;
        EXPECT_EQ(s.header_defaults[0], 41) << entry;
        EXPECT_EQ(s.open_handle_limit, 100u) << entry;
        EXPECT_EQ(s.lock_list_buckets, 3u) << entry;
        EXPECT_EQ(s.isam_context_hash, hash) << entry;
        EXPECT_EQ(s.fcb_table, table) << entry;
        EXPECT_EQ(std::memcmp(pools, s.pools, sizeof pools), 0) << entry;
    }
    s.lock_list_buckets = kLockListBuckets;
}

TEST_F(StartupTest, RecoveryLogThatCannotBeReplayedRefusesTheStart)
{
    // shorter than its status entry: no log the engine wrote
    write_file(dir.file("CMPRECOV.QZS"), "undo");
    Engine e;
    uint16_t rc = kvInitEngine(3, 2, 16);
    EXPECT_EQ(rc, 749);
    EXPECT_EQ(e.s().uerr_cod, 749);
    expect_blank(e.s());
    EXPECT_NE(log().find("CMPRECOV.QZS"), std::string::npos) << log();
    EXPECT_NE(log().find(": 749"), std::string::npos);

    std::remove(dir.file("CMPRECOV.QZS").c_str());
    ASSERT_EQ(kvInitEngine(3, 2, 16), 0);   // an undone instance starts anew
    EXPECT_EQ(chain_length(e.s().node_buffer_chain), 3);
}

int g_calls = 0;
int g_fail_at = 0;

void* failing_calloc(size_t n, size_t size)
{
    if (++g_calls == g_fail_at) return nullptr;
    return plat_defaults().base.mem_calloc(n, size);
}

TEST_F(StartupTest, AnAllocationFailureAtAnyStepLeavesTheInstanceBlank)
{
    int failures = 0;
    for (g_fail_at = 1; g_fail_at < 400; ++g_fail_at) {
        Engine e;
        uint16_t rc;
        {
            SeamGuard guard;
            g_calls = 0;
            plat().base.mem_calloc = failing_calloc;
            rc = kvInitEngine(3, 2, 16);
        }
        if (rc == 0) break;
        ++failures;
        SCOPED_TRACE(g_fail_at);
        EXPECT_TRUE(rc == START_MEMORY_ERR || rc == NO_MEMORY_ERR) << rc;
        expect_blank(e.s());
        EXPECT_EQ(kvStopEngineParts(), 0);   // nothing left to free
    }
    EXPECT_GT(failures, 5);
    EXPECT_LT(g_fail_at, 400);
}

// The node images and data pages lie in one mapping of zero pages: a start
// the system refuses it ends in 10 with the instance blank; a stop gives
// back what the start mapped; and every image and page of a new start is
// zero, whatever the engine before it left in its own.
int g_maps = 0;
size_t g_mapped = 0;
size_t g_unmapped = 0;
void* counted_map(size_t size)
{
    ++g_maps;
    g_mapped += size;
    return plat_defaults().base.mem_map(size);
}
void counted_unmap(void* block, size_t size)
{
    g_unmapped += size;
    plat_defaults().base.mem_unmap(block, size);
}

TEST_F(StartupTest, CacheBytesAreOneMappingOfZeroPages)
{
    {
        Engine e;
        SeamGuard guard;
        plat().base.mem_map = [](size_t) -> void* { return nullptr; };
        EXPECT_EQ(kvInitEngineEx(40, 2, 16, 50, 33), START_MEMORY_ERR);
        expect_blank(e.s());
    }
    Engine e;
    SeamGuard guard;
    plat().base.mem_map = counted_map;
    plat().base.mem_unmap = counted_unmap;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        g_maps = 0;
        g_mapped = g_unmapped = 0;
        ASSERT_EQ(kvInitEngineEx(40, 2, 16, 50, 33), 0);
        EngineInstanceState& s = e.s();
        EXPECT_EQ(g_maps, 1);
        const size_t image = (kvnodeimagebytes(kvNodeBufferBytes(16)) + 7) / 8 * 8;
        EXPECT_EQ(g_mapped, 40 * image + 50 * 2048u);
        for (NodeBuffer* b = s.node_buffer_chain; b != nullptr; b = b->next) {
            for (size_t i = 0; i < image; ++i) ASSERT_EQ(b->image[i], 0) << i;
            std::memset(b->image, 0x5A, image);
        }
        for (DataBuffer* p = s.data_buffer_chain; p != nullptr; p = p->next) {
            for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(p->data[i], 0) << i;
            std::memset(p->data, 0xA5, 2048);
        }
        EXPECT_EQ(kvStopEngineParts(), 0);
        EXPECT_EQ(g_unmapped, g_mapped);
        expect_blank(s);
    }
}

TEST_F(StartupTest, StopReleasesEverythingAndAllowsANewStart)
{
    Engine e;
    ASSERT_EQ(kvInitEngine(3, 2, 16), 0);
    EngineInstanceState& s = e.s();
    // two lock entries left in a bucket go back to pool 13 first
    auto* a = static_cast<LockEntry*>(kvPoolGet(kPoolLockEntry));
    auto* b = static_cast<LockEntry*>(kvPoolGet(kPoolLockEntry));
    ASSERT_TRUE(a && b);
    a->next = b;
    s.lock_lists[5] = a;
    const uint32_t total = s.pools[kPoolLockEntry].total_items;
    kvFreeInstanceLists();
    EXPECT_EQ(s.lock_lists[5], nullptr);
    EXPECT_EQ(s.pools[kPoolLockEntry].free_items, total);

    EXPECT_EQ(kvStopEngineParts(), 0);
    expect_blank(s);
    EXPECT_EQ(s.file_table_size, 0);
    EXPECT_EQ(s.index_buffers, 0u);
    EXPECT_EQ(s.data_buffers, 0u);
    EXPECT_EQ(kvZlibTable().deflate, nullptr);
    EXPECT_STREQ(s.data_extension, ".dat");   // settings stay
    EXPECT_EQ(kvStopEngineParts(), 0);        // a second stop finds nothing
    kvHeapFreeAndNull(&s.isam_context_hash);  // the file stop's share of an engine stop

    ASSERT_EQ(kvInitEngine(4, 3, 16), 0);
    EXPECT_EQ(chain_length(s.node_buffer_chain), 4);
    EXPECT_NE(kvPoolGet(kPoolFcb), nullptr);
}

TEST_F(StartupTest, WithoutTheAwsLibraryTheStartGoesOn)
{
    setenv("KVAWS_KEY_ID", "must-not-be-read", 1);
    Engine e;
    ASSERT_EQ(kvInitEngine(3, 2, 16), 0);
    char msg[kAwsMessageBytes];
    EXPECT_EQ(kvAWSLoadStatus(msg, sizeof msg), LIB_LOAD_ERR);
    EXPECT_EQ(std::string(msg).rfind("KVDLL_LOAD: Failed to load module kvaws.dll", 0), 0u) << msg;
    EXPECT_EQ(e.s().aws_key_id, nullptr);
    unsetenv("KVAWS_KEY_ID");
}

TEST_F(StartupTest, AwsLibraryOfVersionTwoIsDroppedAndVersionOneIsBoundUntilStop)
{
    LibraryDir lib(KV_AWS_STUB_DIR);
    const std::string calls = dir.file("calls.log");
    setenv("KVAWS_STUB_LOG", calls.c_str(), 1);
    {
        setenv("KVAWS_STUB_VERSION", "2", 1);
        Engine e;
        ASSERT_EQ(kvInitEngine(3, 2, 16), 0);
        char msg[kAwsMessageBytes];
        EXPECT_EQ(kvAWSLoadStatus(msg, sizeof msg), AWS_VERSION_ERR);
        EXPECT_STREQ(msg, "Incompatible version of AWS interface library: found version=2 but "
                          "required version=1");
        EXPECT_EQ(kvAWSModule(), nullptr);
        unsetenv("KVAWS_STUB_VERSION");
    }
    EXPECT_EQ(read_file(calls), "version\n");
    std::remove(calls.c_str());
    {
        Engine e;
        ASSERT_EQ(kvInitEngine(3, 2, 16), 0);
        EXPECT_EQ(kvAWSLoadStatus(nullptr, 0), 0u);
        EXPECT_NE(kvAWSModule(), nullptr);
        EXPECT_EQ(kvStopEngineParts(), 0);
        EXPECT_EQ(kvAWSModule(), nullptr);
        EXPECT_EQ(read_file(calls), "version\ninit\nshutdown\n");
        kvHeapFreeAndNull(&e.s().isam_context_hash);
        ASSERT_EQ(kvInitEngine(3, 2, 16), 0);   // a later start binds it again
        EXPECT_NE(kvAWSModule(), nullptr);
    }
    EXPECT_EQ(read_file(calls), "version\ninit\nshutdown\nversion\ninit\nshutdown\n");
    unsetenv("KVAWS_STUB_LOG");
}

} // namespace
