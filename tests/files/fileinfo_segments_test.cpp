// File information on a real automatic segmented file: the creation time
// that every further segment header repeats, and the rename that cannot
// follow segments found by the base name.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "files/close.h"
#include "files/create.h"
#include "files/fileinfo.h"
#include "files/fileio.h"
#include "files/xcreblk.h"
#include "files_fixture.h"
#include "io_recorder.h"
#include "support/hdr_codec.h"
#include "support/segment_codec.h"
#include "support/tempdir.h"

namespace {

constexpr int16_t kNo = 1;
constexpr uint64_t kMB = 1024 * 1024;

class FileInfoSegmentsTest : public FilesTest {
protected:
    std::string base() { return path("s.dat"); }
    std::string seg(int i)
    {
        char tail[16];
        std::snprintf(tail, sizeof tail, ".%03d", i);
        return base() + tail;
    }
    // An automatic segmented file of 1 MiB segments grown to three.
    FCB* three_segments()
    {
        XCREblk x{};
        x.x8mode = 0x2 | 0x8 | 0x200000;
        x.segsize = 1;
        x.segmax = 4;
        EXPECT_EQ(CREATEDATFILX(kNo, base().c_str(), 1024, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        FCB* f = kvgetfcb(kNo);
        char one[] = "x";
        EXPECT_EQ(ikvio81x(kIoModeWrite | kIoModeNoCache, f, 0, static_cast<uint32_t>(2 * kMB), one, 1, nullptr, 0),
                  0);
        EXPECT_EQ(f->seg_inuse, 3u);
        return f;
    }
    uint32_t seg_time(int i) { return segcodec::decode(read_file_bytes(seg(i))).create_time; }
};

// A segment header that cannot be rewritten: the base header and the
// segment headers already rewritten get the old time back, on disk at once
// and after the close.
TEST_F(FileInfoSegmentsTest, FailedSegmentHeaderWriteRestoresTheCreationTime)
{
    FCB* f = three_segments();
    const uint32_t old_time = hget32(f, hdroff::kCreateTime);
    ASSERT_EQ(seg_time(1), old_time);
    ASSERT_EQ(seg_time(2), old_time);
    {
        IoRecorder rec;
        rec.fail_handle(f->seg_handles[2]);
        EXPECT_NE(kvSetFileInfo(kNo, old_time + 77, kInfoCreateTime), 0);
        EXPECT_GT(rec.failed(), 0);
        EXPECT_EQ(hget32(f, hdroff::kCreateTime), old_time);
        EXPECT_EQ(seg_time(1), old_time) << "segment 1 was rewritten with the new time and not given the old back";
    }
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(hdrcodec::decode(read_file_bytes(base())).create_time, old_time);
    EXPECT_EQ(seg_time(1), old_time);
    EXPECT_EQ(seg_time(2), old_time);
}

// The change that succeeds reaches every segment header.
TEST_F(FileInfoSegmentsTest, CreationTimeReachesEverySegmentHeader)
{
    FCB* f = three_segments();
    const uint32_t new_time = hget32(f, hdroff::kCreateTime) + 77;
    ASSERT_EQ(kvSetFileInfo(kNo, new_time, kInfoCreateTime), 0) << inst().uerr_cod;
    EXPECT_EQ(seg_time(1), new_time);
    EXPECT_EQ(seg_time(2), new_time);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(hdrcodec::decode(read_file_bytes(base())).create_time, new_time);
    EXPECT_EQ(segcodec::check_set(base(), {seg(1), seg(2)}, kMB), std::vector<std::string>{});
}

// Three automatic segments in use: the rename is refused and every file
// stays under its name, still usable.
TEST_F(FileInfoSegmentsTest, RenameOfGrownAutomaticSegmentsIsRefused)
{
    FCB* f = three_segments();
    const std::string target = path("t.dat");
    EXPECT_EQ(kvRenameOpenFile(kNo, target.c_str()), 454);
    EXPECT_EQ(inst().uerr_cod, 454);
    EXPECT_FALSE(std::filesystem::exists(target));
    for (const std::string& p : {base(), seg(1), seg(2)}) EXPECT_TRUE(std::filesystem::exists(p)) << p;
    EXPECT_EQ(f->status, kFcbOpen);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(segcodec::check_set(base(), {seg(1), seg(2)}, kMB), std::vector<std::string>{});
}

}  // namespace
