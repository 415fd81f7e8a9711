// The instance's encryption work buffer: it grows, comes zeroed, belongs
// to the current instance, and a growth that cannot be allocated leaves
// the old block and its size in place.
#include <gtest/gtest.h>

#include <cstring>

#include "base/instance.h"
#include "crypto/encoder.h"
#include "platform/seam.h"
#include "support/instance_guard.h"

namespace {

TEST(EncryptWorkBuffer, GrowsZeroedAndSurvivesAFailedGrowth)
{
    ScratchInstance scratch("kvTEST_WORKBUF");
    EngineInstanceState& inst = scratch.state();
    uint8_t* small = kvEncryptWorkBuffer(64);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(inst.encode_work_size, 64u);
    std::memset(small, 0xAB, 64);
    EXPECT_EQ(kvEncryptWorkBuffer(32), small);   // large enough already
    uint8_t* big = kvEncryptWorkBuffer(4096);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(inst.encode_work_size, 4096u);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(big[i], 0) << i;
    std::memset(big, 0x5C, 4096);
    {
        SeamGuard guard;
        plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
        EXPECT_EQ(kvEncryptWorkBuffer(1 << 20), nullptr);
    }
    // the old block and its size stay, and still serve a smaller request
    EXPECT_EQ(inst.encode_work_buffer, big);
    EXPECT_EQ(inst.encode_work_size, 4096u);
    uint8_t* again = kvEncryptWorkBuffer(2048);
    ASSERT_EQ(again, big);
    EXPECT_EQ(again[4095], 0x5C);
    kvFreeEncryptWorkBuffer(&inst.encode_work_buffer);
    EXPECT_EQ(inst.encode_work_buffer, nullptr);
    EXPECT_EQ(inst.encode_work_size, 0u);
    uint8_t* none = nullptr;
    kvFreeEncryptWorkBuffer(&none);   // an empty cell is accepted
    kvFreeEncryptWorkBuffer(nullptr);
}

TEST(EncryptWorkBuffer, NoInstanceNoBuffer)
{
    EngineInstanceState* saved = kvGetCurrentInstance();
    kvSetCurrentInstance(nullptr);
    EXPECT_EQ(kvEncryptWorkBuffer(16), nullptr);
    kvSetCurrentInstance(saved);
}

}  // namespace
