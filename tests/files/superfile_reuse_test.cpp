// A file number last used by a further index member takes a new file of any
// kind: its old member fields (member count, member number) are not carried
// into the new header, plain or inside a host, extended or standard.
#include <gtest/gtest.h>

#include "files/keyinsert.h"
#include "files/records.h"
#include "superfile_fixture.h"

namespace {

class FurtherMemberReuse : public SuperfileTest {};

TEST_F(FurtherMemberReuse, DataFileInANumberAFurtherMemberUsed)
{
    struct Case {
        const char* what;
        bool in_host;
        uint16_t data_mode;
    };
    const Case cases[] = {
        {"plain, fixed records", false, 0},
        {"plain, variable records", false, 0x4},
        {"member, fixed records", true, 0},
        {"member, variable records", true, 0x4},
    };
    int round = 0;
    bool host_made = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(++round);
        if (c.in_host && !host_made) {
            create_host();
            host_made = true;
        } else if (c.in_host) {
            ASSERT_EQ(OPENFILE(kHost, host_path().c_str(), 0), 0);
        }
        const std::string ix = c.in_host ? member("IX" + tag) : path("ix" + tag + ".idx");
        const std::string dat = c.in_host ? member("DAT" + tag) : path("dat" + tag + ".dat");
        ASSERT_EQ(CREATEIDXFILX(5, ix.c_str(), 8, 0, 0, 1, 0, 0, 0, nullptr, nullptr, kvXcreDefaults()), 0)
            << inst().uerr_cod;
        ASSERT_EQ(CREATEIDXMBR(5, 8, 0, 0, 1), 0);
        inst().high_word = 0;
        ASSERT_EQ(ADDKEYPOS(6, "abcdefgh", 77u, 0), 0);
        ASSERT_EQ(CLOSEFILE(5, 0), 0);

        ASSERT_EQ(CREATEDATFIL(6, dat.c_str(), 32, 0, c.data_mode), 0) << inst().uerr_cod;
        EXPECT_EQ(hget16(fcb(6), hdroff::kMembers), 0);
        EXPECT_EQ(hget16(fcb(6), hdroff::kMemberNo), 0);
        char rec[32] = "a record";
        inst().high_word = 0;
        const uint32_t pos = c.data_mode ? NEWVARREC(6, sizeof rec) : NEWREC(6);
        ASSERT_NE(pos, 0u) << inst().uerr_cod;
        ASSERT_EQ(c.data_mode ? WRITEVARREC(6, pos, rec, sizeof rec) : WRITEREC(6, pos, rec), 0);
        ASSERT_EQ(CLOSEFILE(6, 0), 0);
        ASSERT_EQ(OPENFILE(6, dat.c_str(), 0), 0) << inst().uerr_cod;
        char back[32] = {};
        inst().high_word = 0;
        ASSERT_EQ(c.data_mode ? READVARREC(6, pos, back, sizeof back) : READREC(6, pos, back), 0);
        EXPECT_STREQ(back, rec);
        ASSERT_EQ(CLOSEFILE(6, 0), 0);
        if (c.in_host) {
            ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
        }
        EXPECT_EQ(inst().fcbs_open, 0);
    }
}

}  // namespace
