#include <gtest/gtest.h>

#include <cstring>

#include "platform/seam.h"

namespace {

void* no_memory(size_t) { return nullptr; }

} // namespace

TEST(Seam, GuardRestoresAReplacedCall)
{
    {
        SeamGuard guard;
        plat().base.mem_alloc = no_memory;
        EXPECT_EQ(plat().base.mem_alloc(16), nullptr);
    }
    void* block = plat().base.mem_alloc(16);
    EXPECT_NE(block, nullptr);
    plat().base.mem_free(block);
}

TEST(Seam, EnvironmentLookUpRefusesAValueTooLong)
{
    setenv("KV_SEAM_TEST", "0123456789", 1);
    char buf[11];
    EXPECT_EQ(plat().base.get_env("KV_SEAM_TEST", buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "0123456789");
    char small[10] = "x";
    EXPECT_EQ(plat().base.get_env("KV_SEAM_TEST", small, sizeof small), 10);
    EXPECT_EQ(small[0], '\0');
    unsetenv("KV_SEAM_TEST");
    EXPECT_EQ(plat().base.get_env("KV_SEAM_TEST", buf, sizeof buf), -1);
}

TEST(Seam, PreciseTimeCountsFrom1601)
{
    uint64_t t = 0;
    ASSERT_TRUE(plat().base.precise_time(&t));
    // 2020-01-01 in 100-ns units since 1601 is 132223104000000000.
    EXPECT_GT(t, 132223104000000000ULL);
}
