// The k-th file call of a sort of 10N records fails at the platform seam,
// for every k: the sort reports the code of the step that failed, or (where
// the file layer retried) sorts correctly; either way the abort leaves no
// work file behind.
#include "platform/seam.h"
#include "sort_fixture.h"
#include "support/countdown_fault.h"

namespace {

TEST_F(SortTest, EveryFailedFileCallIsReportedAndCleanedUp)
{
    inst().sort_memory = 1;
    const uint32_t size = 24;
    const auto in = random_records(43, size, capacity_for(1, size) * 10);
    auto expected = in;
    std::sort(expected.begin(), expected.end());
    int failures = 0;
    for (int k = 1;; ++k) {
        SeamGuard seam;
        countdown_fault::install_files();
        countdown_fault::arm(k);
        SortContext* ctx = kvsortopen(size, 4, nullptr);
        ASSERT_NE(ctx, nullptr);
        int16_t rc = 0;
        for (const auto& r : in) {
            if ((rc = kvsortput(ctx, r.data())) != 0) break;
        }
        std::vector<Record> out;
        Record buffer(size);
        if (rc == 0) {
            while ((rc = kvsortnext(ctx, buffer.data(), 0)) == 0) out.push_back(buffer);
        }
        if (rc == 1) {
            EXPECT_EQ(out, expected) << "k " << k;
            EXPECT_EQ(kvsortclose(ctx), 0);
        } else {
            ++failures;
            EXPECT_TRUE(countdown_fault::fired) << "k " << k << " rc " << rc;
            EXPECT_GE(rc, 484) << "k " << k;
            EXPECT_LE(rc, 496) << "k " << k;
            kvsortabort(ctx);
        }
        ASSERT_TRUE(work_files().empty()) << "k " << k;
        if (!countdown_fault::fired) break;
        ASSERT_LT(k, 100000);
    }
    EXPECT_GT(failures, 10);
}

}  // namespace
