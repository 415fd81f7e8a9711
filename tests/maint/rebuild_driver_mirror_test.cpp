// Mirrored sets: a mirror copy that fails (its file made a directory, so
// no copy can be created there) turns each result into its mirror-failure
// form, and updateIFIL then stores the data file's name without its mirror
// part. Also the partition refusals of a set given the wrong blocks, and
// sysiocod after a partial tail and after a failing index step.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/alloc.h"
#include "base/registry.h"
#include "files/defblocks.h"
#include "files/xcreblk.h"
#include "maint/rebuild_driver_fixture.h"
#include "support/engine_call_fault.h"

namespace rbdrv {
namespace {

class RebuildMirrors : public RebuildDriverTest {
protected:
    ifilbuild::Set mirrored() const
    {
        ifilbuild::Set s = shape();
        s.data = path("rb") + "|" + path("rbm");
        s.indexes[0].file = path("rb_u") + "|" + path("rb_um");
        return s;
    }
    // The stored definition's data file name, read raw from the data file.
    std::string stored_name()
    {
        if (OPENFILE(30, path("rb.dat").c_str(), 0) != 0) return "?";
        uint32_t length = 0;
        uint8_t* image = kvReadSystemResource(30, &length, 0, 0);
        std::string out = "?";
        if (image != nullptr) {
            uint32_t used = 0;
            IFIL* f = kvifilunpack(image, nullptr, nullptr, kHdrIfilCurrent, length, &used, 1);
            if (f != nullptr) out = f->pfilnam;
            kvFree(f);
        }
        CLOSEFILE(30, 0);
        return out;
    }
    static void spoil(const std::string& file)
    {
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
    }
};

TEST_F(RebuildMirrors, FailedCopiesMapTheResults)
{
    struct Case {
        const char* what;
        bool data_bad, index_bad, twin;
        int16_t options;
        bool fail_free;
        int16_t result;
    };
    const Case cases[] = {
        {"clean", false, false, false, 0, false, 0},
        {"data mirror", true, false, false, 0, false, 660},
        {"index mirror", false, true, false, 0, false, 660},
        {"listed", true, false, true, 0, false, 663},
        {"purged", false, true, true, -101, false, 662},
        {"purge failed", true, false, true, -101, true, 661},
        {"stored", true, false, false, -99, false, 660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_directory();
        make(mirrored(), 6);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(exists(path("rbm.dat")));
        slip_name_ = path("rb.dat") + "|" + path("rbm.dat");
        if (c.twin) slip(record(2, 9, 77));
        if (c.data_bad) spoil(path("rbm.dat"));
        if (c.index_bad) spoil(path("rb_um"));
        {
            EngineCallFault fault(EngineCall::FreeRec, c.fail_free ? 1 : 0, 99);
            EXPECT_EQ(rebuild(c.options), c.result) << log_.text();
        }
        EXPECT_EQ(ifil().tfilno, c.options);
        EXPECT_EQ(inst().rebuild_mirror_failed, 0u);
        set_.data = path("rb");
        EXPECT_EQ(unique_positions(idx("rb_u")).size(), 6u);
        if (c.options == -99) {
            EXPECT_EQ(stored_name(), "rb") << "the primary alone (the directory is not stored)";
        }
        if (!c.data_bad && !c.index_bad) {
            EXPECT_EQ(slurp(path("rb_um")), slurp(idx("rb_u"))) << "the index mirror is a copy";
        }
    }
}

// A partitioned host rebuilt without the caller's blocks, and a plain set
// given a member's block: 929, nothing changed.
TEST_F(RebuildDriverTest, PartitionBlocksRefused)
{
    ifilbuild::Set s;
    s.data = path("host");
    s.reclen = 16;
    s.indexes.push_back(ifilbuild::index({{0, 8, 0}}, 1, path("host_ts")));
    ifilbuild::Built host(s);
    XCREblk blocks[2] = {};
    blocks[0].x8mode = 0x400000;
    ASSERT_EQ(kvCreateIfilXcre(&host.ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0);
    ASSERT_EQ(kvCloseIfil(&host.ifil), 0);
    make(4);
    ASSERT_FALSE(HasFatalFailure());
    const auto before = files_on_disk();
    const std::string host_bytes = slurp(path("host.dat"));

    host.ifil.tfilno = -99;
    EXPECT_EQ(kvRebuildIfil(&host.ifil, nullptr, nullptr, 0, nullptr, nullptr), 929);
    EXPECT_EQ(host.ifil.tfilno, -99);

    XCREblk member[3] = {};
    member[0].x8mode = 0x1000000;
    ifil().tfilno = 0;
    EXPECT_EQ(kvRebuildIfilXcre(&ifil(), nullptr, nullptr, 0, nullptr, nullptr, member), 929);
    EXPECT_EQ(files_on_disk(), before);
    EXPECT_EQ(slurp(path("host.dat")), host_bytes);
}

// sysiocod: a partial record dumped and blanked (-973, with or without the
// purge), read through the zero-extending getter; a failing key pass's
// sysiocod (here a cancel's, 0) wins over it.
void cancel_keys(uint32_t, uint8_t code, const char*)
{
    if (code == kRebuildEventKeys && kvGetRebuildState() != nullptr) kvGetRebuildState()->stop = 1;
}

TEST_F(RebuildDriverTest, SysiocodAfterPartialTailAndFailingIndexStep)
{
    struct Case {
        int16_t options;
        bool index_fails;
        uint32_t sysiocod;
    };
    const Case cases[] = {
        {0, false, 64563},
        {-101, false, 64563},
        {0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.options) + (c.index_fails ? " index fails" : ""));
        clear_directory();
        make(5);
        ASSERT_FALSE(HasFatalFailure());
        {
            std::ofstream out(dat(), std::ios::binary | std::ios::app);
            out.write("tail!", 5);
        }
        if (c.index_fails) kvSetRebuildCallback(cancel_keys, 1);
        inst().sysiocod = 0;
        const int16_t rc = rebuild(c.options);
        kvSetRebuildCallback(nullptr, 0);
        EXPECT_EQ(rc, c.index_fails ? kRebuildStopped : 0);
        EXPECT_EQ(kvGetSystemError(), c.sysiocod);
    }
}

}  // namespace
}  // namespace rbdrv
