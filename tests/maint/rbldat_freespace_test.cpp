// The free-space index the data pass makes for a variable-length file is
// one the file layer goes on working with once the file is open again:
// every record can be freed, the one before the last free unit and the
// free-space index's own node included.
#include "maint/rbldat_fixture.h"

namespace {

TEST_F(RbldatTest, EveryRecordCanBeFreedAfterTheScan)
{
    SetShape s;
    s.variable = true;
    s.reclen = 100;
    s.records = 300;
    s.delete_every = 7;
    for (const bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "8-byte positions" : "4-byte positions");
        s.x8mode = huge ? 0x40u : 0x10000u;
        make(s);
        ASSERT_EQ(run(), 0);
        ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0) << inst().uerr_cod;
        // from the last record down: the first frees merge with the free
        // unit the old free-space node became
        for (auto it = model_.rbegin(); it != model_.rend(); ++it) {
            inst().high_word = static_cast<uint32_t>(it->first >> 32);
            ASSERT_EQ(FREEVARREC(kDat, static_cast<uint32_t>(it->first)), 0)
                << "record at " << it->first << ": " << inst().uerr_cod;
        }
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
        // and the data pass finds no record left
        ASSERT_EQ(run(), 0);
        EXPECT_TRUE(decode().empty());
    }
}

}  // namespace
