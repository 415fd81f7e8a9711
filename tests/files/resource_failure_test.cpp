// A resource update whose k-th transfer fails, for every k until the update
// runs through: the error comes back, and the resources it did not change
// read back as they were (the changed one may be left between its old and
// its new state: the update undoes no earlier write).
#include "files/pagecache.h"
#include "kth_failure.h"
#include "resource_fixture.h"
#include "support/instance_guard.h"

using namespace resfix;

namespace {

struct FailCase {
    const char* what;
    bool reads;
    bool relocate;
};

class ResourceFailureTest : public ResourceTest {};

TEST_P(ResourceFailureTest, KthTransferOfAnUpdateFails)
{
    const std::vector<FailCase> cases = {
        {"in place, writes", false, false},
        {"in place, reads", true, false},
        {"relocating, writes", false, true},
        {"relocating, reads", true, true},
    };
    for (const FailCase& fc : cases) {
        SCOPED_TRACE(fc.what);
        bool failed_some = false;
        for (int k = 1; k < 80; ++k) {
            SCOPED_TRACE(k);
            ASSERT_NE(open_layout(GetParam()), nullptr);
            std::vector<std::vector<uint8_t>> recs = {record(2, 1, "a", 30), record(3, 2, "b", 20),
                                                      record(4, 3, "c", 40)};
            for (auto& r : recs) ASSERT_EQ(add(r), 0);
            // nothing cached: every header and body of the update is a transfer
            ASSERT_EQ(kvflushcache(fcb(kNo), 0), 0);
            auto changed = record(3, 2, "B", fc.relocate ? 2 * step() : 10, 0x77);
            int16_t rc;
            {
                SeamGuard guard;
                failing::countdown = k;
                failing::failed = 0;
                if (fc.reads) {
                    plat().file.read_at = failing::read_at;
                } else {
                    plat().file.write_at = failing::write_at;
                }
                rc = update(changed);
                // cached pages reach the disk here, under the same count
                const int16_t flushed = kvflushcache(fcb(kNo), 1);
                if (rc == 0) rc = flushed;
            }
            // only the filler a growing file writes past its new logical
            // end may fail unreported: the physical end stays where it got to
            const bool past_end = failing::failed != 0 && failing::failed_at > hget64(fcb(kNo), hdroff::kNumrec);
            if (failing::failed == 0) {
                EXPECT_EQ(rc, 0);
            } else {
                failed_some = true;
                if (!past_end) {
                    EXPECT_NE(rc, 0);
                }
            }
            for (size_t i : {0u, 2u}) {
                std::vector<uint8_t> back(recs[i].size());
                EXPECT_NE(get(word(recs[i], 0), word(recs[i], 4), back.data(), static_cast<uint32_t>(back.size())),
                          0u);
                EXPECT_EQ(inst().uerr_cod, 0);
                EXPECT_EQ(back, recs[i]);
            }
            // the changed one is still found; once the update ran through it
            // holds the new body
            uint8_t head[12];
            ASSERT_NE(get(3, 2, head, sizeof head, kResExact | kResHeadOnly), 0u);
            std::vector<uint8_t> b(word({head, head + 12}, 8));
            ASSERT_NE(get(3, 2, b.data(), static_cast<uint32_t>(b.size())), 0u);
            EXPECT_EQ(inst().uerr_cod, 0);
            if (failing::failed == 0 || (rc == 0 && past_end)) {
                EXPECT_EQ(b, changed);
            }
            ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
            if (failing::failed == 0) break;
        }
        EXPECT_TRUE(failed_some);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ResourceFailureTest, ::testing::ValuesIn(layouts()), layout_name);

}  // namespace
