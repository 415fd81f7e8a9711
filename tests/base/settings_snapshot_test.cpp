// The 1024-byte configuration snapshot, read back by a decoder of its own
// (the record's table of offsets and sources) after a start with settings
// that are not the defaults, and without an instance.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "base/settings.h"
#include "base/teardown.h"
#include "support/tempdir.h"

namespace {

uint32_t le32(const uint8_t* b, int at)
{
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The words the record must hold; every other byte is zero.
void expect_record(const uint8_t* b, const std::map<int, uint32_t>& words)
{
    for (int at = 0; at < 1024; at += 4) {
        const auto it = words.find(at);
        EXPECT_EQ(le32(b, at), it == words.end() ? 0u : it->second) << "offset " << at;
    }
}

// The ones that stand in both forms of the record.
void common_ones(std::map<int, uint32_t>& w)
{
    for (int at = 648; at <= 680; at += 4) {
        if (at != 660) w[at] = 1;
    }
    for (int at = 692; at <= 704; at += 4) w[at] = 1;
    w[728] = 1;
    w[716] = 92;
}

class Snapshot : public ::testing::Test {
protected:
    TempDir dir;
    ScopedCwd cwd{dir.path()};
    std::string name = "snaptest";
    std::string previous;

    void SetUp() override
    {
        if (const char* p = kvCurrentInstanceName()) previous = p;
        ASSERT_EQ(kvRegisterInstance(name.c_str()), 0);
        ASSERT_EQ(kvSwitchInstance(name.c_str()), 0);
    }
    void TearDown() override
    {
        kvSwitchInstance(name.c_str());
        kvFreeInstanceLists();
        kvStopEngineParts();
        kvHeapFreeAndNull(&kvCur().isam_context_hash);
        kvUnregisterInstance(name.c_str());
        if (!previous.empty()) kvSwitchInstance(previous.c_str());
    }
};

TEST_F(Snapshot, RecordAfterAStartWithOwnSettings)
{
    EngineInstanceState& s = kvCur();
    s.config_word = 5;             // default 1
    s.data_buffer_share = 40;      // a percentage before the start
    s.open_flags = 0x400000;       // clears the word at 956
    ASSERT_EQ(kvInitEngineEx(7, 37, 16, 20, 33), 0);
    ASSERT_EQ(s.data_buffer_share, 8u);

    // counters of the file table, the caches and the lock pool, each its own value
    s.physical_files_open = 3;
    s.fcbs_open = 4;
    s.file_numbers_in_use = 5;
    s.physical_files_open_max = 6;
    s.fcbs_open_max = 7;
    s.file_numbers_in_use_max = 8;
    s.file_table_high_water = 9;
    s.data_pages_in_use = 10;
    s.data_pages_high = 11;
    s.dedicated_pages = 12;
    s.dedicated_pages_high = 13;
    s.node_buffers_in_use = 2;
    s.node_buffers_high = 6;
    void* locks[3] = {kvPoolGet(kPoolLockEntry), kvPoolGet(kPoolLockEntry), kvPoolGet(kPoolLockEntry)};
    kvPoolPut(locks[2], kPoolLockEntry);

    uint8_t record[1024];
    std::memset(record, 0xCC, sizeof record);
    ASSERT_EQ(kvGetSystemConfig(record), 0);

    std::map<int, uint32_t> w;
    common_ones(w);
    for (int at : {472, 520, 524, 528, 612, 688}) w[at] = 1;
    for (int at = 536; at <= 576; at += 4) w[at] = 1;
    w[0] = 37;
    w[4] = 0xFFFFFFFFu;
    w[124] = 128;
    w[188] = 16;
    w[372] = 32767;
    w[380] = 5;
    w[400] = 0xFFFFFFFFu;
    w[596] = 0x4000F;
    w[600] = 92;
    for (int at : {744, 768, 836}) w[at] = 0xFFFFFFFFu;
    for (int at : {772, 780, 788, 796, 820}) w[at] = w[at + 4] = 0xFFFFFFFFu;
    w[804] = 2;
    w[808] = 3;
    w[812] = 4;
    w[816] = 5;
    w[832] = 0x86560D9B;
    w[844] = 6;
    w[848] = 7;
    w[852] = 8;
    w[856] = 9;
    w[868] = 20;
    w[872] = 10;
    w[876] = 11;
    w[880] = 8;
    w[884] = 12;
    w[888] = 13;
    w[892] = 7;
    w[896] = 2;
    w[900] = 6;
    w[916] = static_cast<uint32_t>(getpid());
    w[924] = 0x8;     // the start decided the encryption state
    expect_record(record, w);

    s.open_flags = 0;
    ASSERT_EQ(kvGetSystemConfig(record), 0);
    EXPECT_EQ(le32(record, 956), 2u);

    s.uerr_cod = 0;
    EXPECT_EQ(kvGetSystemConfig(nullptr), 540);
    EXPECT_EQ(s.uerr_cod, 540);
    kvPoolPut(locks[0], kPoolLockEntry);
    kvPoolPut(locks[1], kPoolLockEntry);
}

TEST(SnapshotNoInstance, RecordWithoutAnInstance)
{
    EngineInstanceState* was = kvGetCurrentInstance();
    kvSetCurrentInstance(nullptr);
    uint8_t record[1024];
    std::memset(record, 0xCC, sizeof record);
    const int16_t rc = kvGetSystemConfig(record);
    const int16_t null_rc = kvGetSystemConfig(nullptr);
    kvSetCurrentInstance(was);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(null_rc, 540);
    std::map<int, uint32_t> w;
    common_ones(w);
    w[688] = 47;
    w[556] = w[560] = 1;
    expect_record(record, w);
}

}  // namespace
