// Locks, sizes, flushing and the top-slot host open of the file layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/winfile.h"
#include "files/header.h"
#include "platform/seam.h"
#include "support/in_child.h"
#include "winfile_fixture.h"

namespace {

int g_sleeps = 0;
void counting_sleep(uint32_t ms)
{
    EXPECT_EQ(ms, 1u);
    ++g_sleeps;
}

// Refuses the first g_lock_refusals lock calls as held by someone else.
int g_lock_refusals = 0;
int g_lock_calls = 0;
uint32_t contended_lock(OsHandle h, uint64_t offset, uint64_t length)
{
    ++g_lock_calls;
    if (g_lock_refusals > 0) {
        --g_lock_refusals;
        return kWinErrLockViolation;
    }
    return plat_defaults().file.lock(h, offset, length);
}

std::vector<OsHandle> g_flushed;
std::vector<OsHandle> g_failing_flush;
uint32_t recording_flush(OsHandle h)
{
    g_flushed.push_back(h);
    if (std::find(g_failing_flush.begin(), g_failing_flush.end(), h) != g_failing_flush.end())
        return 1117;
    return plat_defaults().file.flush(h);
}

uint32_t failing_size(OsHandle, uint64_t*) { return kWinErrInvalidHandle; }

class MiscTest : public FileLayerTest {
protected:
    void SetUp() override
    {
        FileLayerTest::SetUp();
        g_flushed.clear();
        g_failing_flush.clear();
        plat().file.flush = recording_flush;
    }
    void TearDown() override
    {
        FileLayerTest::TearDown();
    }

    FCB* opened(const std::string& name, const std::string& bytes = "")
    {
        write_file(path(name), bytes);
        FCB* fcb = new_fcb(path(name));
        fcb->first = fcb;
        fcb->oshandle = kvOsOpenFile(fcb, fcb->name, kOpenShared);
        EXPECT_NE(fcb->oshandle, kInvalidOsHandle);
        return fcb;
    }

    SeamGuard guard_;
};

} // namespace

TEST_F(MiscTest, LockModes)
{
    FCB* a = opened("l.dat", "0123456789");
    FCB* b = new_fcb(path("l.dat"));
    b->oshandle = kvOsOpenFile(b, b->name, kOpenShared);
    plat().base.sleep_ms = counting_sleep;

    EXPECT_EQ(kvLockRange(a->oshandle, 0, 0, 2, 4, kLockTry), 0u);
    EXPECT_EQ(kvLockRange(b->oshandle, 0, 0, 0, 3, kLockTry), kWinErrLockViolation);
    EXPECT_EQ(inst().sysiocod, kWinErrLockViolation);
    // Beyond the end of the file and above 4 GiB.
    EXPECT_EQ(kvLockRange(b->oshandle, 0, 2, 0, 100, kLockTry), 0u);
    EXPECT_EQ(kvLockRange(a->oshandle, 0, 2, 99, 1, kLockTry), kWinErrLockViolation);
    EXPECT_EQ(kvLockRange(a->oshandle, 0, 0, 2, 4, kLockUnlock), 0u);
    EXPECT_EQ(kvLockRange(b->oshandle, 0, 0, 0, 3, kLockTry), 0u);
    EXPECT_EQ(kvLockRange(a->oshandle, 0, 0, 2, 4, kLockUnlock), kWinErrNotLocked);
    EXPECT_EQ(kvLockRange(a->oshandle, 0, 0, 0, 1, kLockUnsupported), 454u);
    EXPECT_EQ(inst().uerr_cod, 454);
    EXPECT_EQ(g_sleeps, 0);

    // Waiting mode: retries with a 1 ms sleep until the holder lets go...
    plat().file.lock = contended_lock;
    g_lock_refusals = 5;
    g_lock_calls = 0;
    EXPECT_EQ(kvLockRange(a->oshandle, 0, 0, 5, 1, kLockWait), 0u);
    EXPECT_EQ(g_lock_calls, 6);
    EXPECT_EQ(g_sleeps, 5);
    // ...or gives up after 150001 retries.
    g_lock_refusals = 1 << 30;
    g_lock_calls = 0;
    g_sleeps = 0;
    EXPECT_EQ(kvLockRange(a->oshandle, 0, 0, 6, 1, kLockWait), kWinErrLockViolation);
    EXPECT_EQ(g_sleeps, 150001);
    EXPECT_EQ(g_lock_calls, 150002);
    EXPECT_EQ(inst().sysiocod, kWinErrLockViolation);
    plat().file.lock = plat_defaults().file.lock;
    // A failure that waiting cannot cure is not retried.
    g_sleeps = 0;
    EXPECT_EQ(kvLockRange(kInvalidOsHandle, 0, 0, 0, 1, kLockWait), kWinErrInvalidHandle);
    EXPECT_EQ(g_sleeps, 0);

    // Another process is refused by the lock.
    EXPECT_EQ(kvLockRange(a->oshandle, 0, 0, 7, 1, kLockTry), 0u);
    EXPECT_EQ(in_child([&] {
        OsHandle h = kInvalidOsHandle;
        plat_defaults().file.open(path("l.dat").c_str(), kFileAccessRead | kFileAccessWrite,
                                  kFileShareRead | kFileShareWrite, kFileOpenExisting, 0, &h);
        return static_cast<int>(plat_defaults().file.lock(h, 7, 1));
    }), 33);
    kvCloseFcbFile(b);
    kvCloseFcbFile(a);
}

TEST_F(MiscTest, AnyOtherLockModeIsAnInternalError)
{
    FCB* a = opened("l.dat", "x");
    EXPECT_EXIT(kvLockRange(a->oshandle, 0, 0, 0, 1, 0x20), ::testing::ExitedWithCode(255), "");
    EXPECT_NE(log_text().find("Unexpected internal Kavel(R) error #1105"), std::string::npos);
    kvCloseFcbFile(a);
}

TEST_F(MiscTest, SizesOfPlainAndSegmentedFiles)
{
    FCB* fcb = opened("main.dat", std::string(1000, 'm'));
    uint32_t high = 9;
    EXPECT_EQ(kvfsize(&high, fcb, fcb->oshandle), 1000u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(kvfsize(nullptr, fcb, fcb->oshandle), 1000u);

    // Two further segments with 64-byte segment headers.
    FCB* s2 = opened("main.001", std::string(64 + 500, 's'));
    FCB* s3 = opened("main.002", std::string(64 + 20, 't'));
    OsHandle handles[3] = {fcb->oshandle, s2->oshandle, s3->oshandle};
    fcb->seg_handles = handles;
    xset32(fcb, xhdroff::kSegsInUse, 3);
    xset32(fcb, xhdroff::kSegHdrSize, 64);
    EXPECT_EQ(kvSegmentedFileSize(&high, fcb, fcb->oshandle), 1520u);
    EXPECT_EQ(high, 0u);
    write_file(path("main.002"), "tiny");  // smaller than its header
    EXPECT_EQ(kvSegmentedFileSize(&high, fcb, fcb->oshandle), 0xFFFFFFFFu);
    EXPECT_EQ(high, 0xFFFFFFFFu);
    fcb->seg_handles = nullptr;

    plat().file.size = failing_size;
    EXPECT_EQ(kvfsize(&high, fcb, fcb->oshandle), 0xFFFFFFFFu);
    EXPECT_EQ(high, 0xFFFFFFFFu);
    EXPECT_NE(log_text().find("kvfsize failed: system code = 6  lc = 3  fd = "), std::string::npos);
    plat().file.size = plat_defaults().file.size;
    kvCloseFcbFile(s3);
    kvCloseFcbFile(s2);
    kvCloseFcbFile(fcb);
}

TEST_F(MiscTest, Numrec2Phyrec2Check)
{
    FCB* fcb = opened("n.dat", std::string(4096, 'n'));
    hset32(fcb, hdroff::kPhyrec, 4095);
    xset32(fcb, xhdroff::kHighWords + hdroff::kPhyrec, 1);
    xset32(fcb, xhdroff::kHighWords + hdroff::kNumrec, 2);
    EXPECT_EQ(kvCheckNumrec2Phyrec2(fcb), 0);
    EXPECT_EQ(xget32(fcb, xhdroff::kHighWords + hdroff::kPhyrec), 0u);
    EXPECT_EQ(xget32(fcb, xhdroff::kHighWords + hdroff::kNumrec), 0u);
    EXPECT_EQ(kvCheckNumrec2Phyrec2(fcb), 0);

    FCB* other = opened("o.dat", std::string(100, 'o'));
    hset32(other, hdroff::kPhyrec, 4095);  // does not match the size
    EXPECT_EQ(kvCheckNumrec2Phyrec2(other), 689);
    EXPECT_EQ(kvCheckNumrec2Phyrec2(other), 689);
    std::string log = log_text();
    auto count = [&](const std::string& s) {
        size_t n = 0;
        for (size_t at = log.find(s); at != std::string::npos; at = log.find(s, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Resetting unexpected numrec2/phyrec2 values"), 1u);  // once per file
    EXPECT_EQ(count("Unexpected values for numrec2 / phyrec2 for nonHUGE file...: 689"), 1u);
    kvCloseFcbFile(other);
    kvCloseFcbFile(fcb);
}

TEST_F(MiscTest, SaveFlushesTheFileAndSkipsWhatMayNotBeFlushed)
{
    FCB* fcb = opened("s.dat", "data");
    EXPECT_EQ(kvsave(fcb), 0);
    EXPECT_EQ(g_flushed, std::vector<OsHandle>{fcb->oshandle});
    EXPECT_EQ(inst().flush_counts[kFlushCountOther], 1u);
    EXPECT_EQ(inst().flush_counts[kFlushCountStandAlone], 0u);
    EXPECT_EQ(inst().flush_counts[kFlushCountDataAndIndexes], 0u);

    struct Skip {
        uint32_t rtflags2, rtflags3, rtflags4, features;
        uint8_t status;
        uint32_t io_mode, rebuild, partition;
        bool flushed;
    };
    const Skip cases[] = {
        {0, kRt3NeverFlush, 0, 0, kFcbOpen, 0, 0, 0, false},
        {0, 0, kRt4FlushOnlyAll, 0, kFcbOpen, 0, 0, 0, false},
        {0, 0, kRt4FlushOnlyAll, 0, kFcbOpen, 0x2000, 0, 0, true},
        {0, 0, 0, 0x2000, kFcbOpen, 0, 0, 0, false},
        {kRt2FlushWriteThrough, 0, 0, 0, kFcbOpen, 0, 0, 0, false},
        {kRt2FlushWriteThrough | kRt2FlushControl, 0, 0, 0, kFcbOpen, 0, 0, 0, true},
        {0, 0, 0, 0, kFcbVirtClosed, 0, 0, 0, false},
        {0, 0, 0, 0, kFcbOpen, 0, 1, 0, false},       // a rebuild in progress
        {0, 0, 0, 0, kFcbOpen, 0, 0, 1, false},       // partition maintenance in progress
        {0, 0, 0, 0, kFcbStandAlone, 0, 0, 0, true},
    };
    for (const Skip& c : cases) {
        fcb->rtflags2 = c.rtflags2;
        fcb->rtflags3 = c.rtflags3;
        fcb->rtflags4 = c.rtflags4;
        hset32(fcb, hdroff::kFeatures, c.features);
        fcb->status = c.status;
        inst().io_mode = c.io_mode;
        inst().rebuild_in_progress = c.rebuild;
        inst().partition_override = c.partition;
        g_flushed.clear();
        EXPECT_EQ(kvsave(fcb), 0);
        EXPECT_EQ(!g_flushed.empty(), c.flushed) << &c - cases;
    }
    EXPECT_EQ(inst().flush_counts[kFlushCountStandAlone], 1u);  // the stand-alone one
    fcb->status = kFcbOpen;

    // A failing flush gives 49 with the OS error.
    fcb->rtflags2 = fcb->rtflags3 = fcb->rtflags4 = 0;
    inst().io_mode = 0;
    g_failing_flush = {fcb->oshandle};
    EXPECT_EQ(kvsave(fcb), 49);
    EXPECT_EQ(inst().uerr_cod, 49);
    EXPECT_EQ(inst().sysiocod, 1117);
    EXPECT_NE(log_text().find("kvsave failed: system code = 1117  lc = 31"), std::string::npos);

    // A member is flushed through its host.
    FCB* member = new_fcb(path("s.dat!m"));
    hset16(member, hdroff::kSuperRole, 2);
    member->host = fcb;
    g_failing_flush.clear();
    g_flushed.clear();
    EXPECT_EQ(kvsave(member), 0);
    EXPECT_EQ(g_flushed, std::vector<OsHandle>{fcb->oshandle});
    kvCloseFcbFile(fcb);
}

TEST_F(MiscTest, SaveWithMirrorsAndSegments)
{
    FCB* fcb = opened("p.dat", std::string(128, '\0'));
    write_file(path("m.dat"), std::string(128, '\0'));
    fcb->mirrorhandle = kvOsOpenFile(fcb, path("m.dat").c_str(), kOpenShared);
    fcb->mirrorstate = 1;
    std::string both = path("p.dat");
    std::strcpy(fcb->name + both.size() + 1, path("m.dat").c_str());
    fcb->mirrorname = fcb->name + both.size() + 1;

    EXPECT_EQ(kvsave(fcb), 0);
    EXPECT_EQ(g_flushed, (std::vector<OsHandle>{fcb->mirrorhandle, fcb->oshandle}));

    // Mirror errors fatal: 547 with the negated OS error.
    inst().opflags = 0x1000;
    g_failing_flush = {fcb->mirrorhandle};
    EXPECT_EQ(kvsave(fcb), 547);
    EXPECT_EQ(sysio(), -1117);
    EXPECT_NE(log_text().find(both + "|" + path("m.dat") + ":547"), std::string::npos);

    // Not fatal: the mirror is dropped and the header rewritten.
    inst().opflags = 0;
    EXPECT_EQ(kvsave(fcb), 0);
    EXPECT_EQ(fcb->mirrorstate, 4u);
    EXPECT_EQ(fcb->mirrorhandle, kInvalidOsHandle);
    EXPECT_TRUE(inst().opflags & 0x4000);
    EXPECT_NE(log_text().find(":559"), std::string::npos);
    EXPECT_EQ(hget32(fcb, hdroff::kUpdCounter), 1u);
    kvCloseFcbFile(fcb);

    // The primary fails, the mirror holds: the file runs on the mirror.
    fcb->oshandle = kvOsOpenFile(fcb, both.c_str(), kOpenShared);
    fcb->mirrorhandle = kvOsOpenFile(fcb, path("m.dat").c_str(), kOpenShared);
    fcb->mirrorstate = 1;
    const OsHandle mirror = fcb->mirrorhandle;
    g_failing_flush = {fcb->oshandle};
    EXPECT_EQ(kvsave(fcb), 0);
    EXPECT_EQ(fcb->mirrorstate, 2u);
    EXPECT_EQ(fcb->oshandle, mirror);
    EXPECT_NE(log_text().find(":558"), std::string::npos);
    EXPECT_EQ(hget32(fcb, hdroff::kUpdCounter), 2u);  // the header went to the mirror
    EXPECT_EQ(read_file(path("m.dat")).substr(hdroff::kUpdCounter, 1), "\x02");
    kvCloseFcbFile(fcb);

    // A segmented file flushes segments 2 and up; the first failure gives 49.
    FCB* seg = opened("g.dat", "g");
    FCB* s2 = opened("g.001", "2");
    FCB* s3 = opened("g.002", "3");
    OsHandle handles[3] = {seg->oshandle, s2->oshandle, s3->oshandle};
    seg->seg_handles = handles;
    hset16(seg, hdroff::kXModeBits, kXbSegmented);
    xset32(seg, xhdroff::kSegsInUse, 3);
    g_failing_flush.clear();
    g_flushed.clear();
    std::fill(std::begin(inst().flush_counts), std::end(inst().flush_counts), 0u);
    EXPECT_EQ(kvsave(seg), 0);
    EXPECT_EQ(g_flushed, (std::vector<OsHandle>{handles[0], handles[1], handles[2]}));
    // Segment flushes are flushes of the one file.
    EXPECT_EQ(inst().flush_counts[kFlushCountOther], 3u);
    EXPECT_EQ(inst().flush_counts[kFlushCountDataAndIndexes], 0u);
    g_failing_flush = {handles[1]};
    EXPECT_EQ(kvsave(seg), 49);
    EXPECT_NE(log_text().find("lc = 34"), std::string::npos);
    seg->seg_handles = nullptr;
    kvCloseFcbFile(s3);
    kvCloseFcbFile(s2);
    kvCloseFcbFile(seg);
}

TEST_F(MiscTest, FlushDataAndIndexesWalksTheIndexList)
{
    FCB* table[8] = {};
    inst().fcb_table = table;
    inst().file_table_size = 8;
    FCB* data = opened("d.dat", "d");
    FCB* idx = opened("d.idx", "i");
    FCB* member = new_fcb(path("d.idx"));
    member->oshandle = idx->oshandle;
    hset16(member, hdroff::kMemberNo, 1);
    FCB* closed = opened("c.idx", "c");
    closed->status = kFcbFree;
    FCB* late = opened("e.idx", "e");
    table[1] = data;
    table[2] = idx;
    table[3] = member;
    table[4] = closed;
    table[5] = late;
    uint16_t list[128];
    std::fill(std::begin(list), std::end(list), 0xFFFF);
    list[0] = 2;
    list[1] = 0xFFBE;
    list[2] = 3;
    list[3] = 4;
    list[4] = 0xFFFF;
    list[5] = 5;  // past the end marker
    uint16_t* lists[8] = {};
    lists[1] = list;
    inst().index_lists = lists;
    kvFlushDataAndIndexes(1);
    EXPECT_EQ(g_flushed, (std::vector<OsHandle>{data->oshandle, idx->oshandle}));
    // Counted as data-and-index flushes, not as single-file flushes.
    EXPECT_EQ(inst().flush_counts[kFlushCountDataAndIndexes], 2u);
    EXPECT_EQ(inst().flush_counts[kFlushCountStandAlone], 0u);
    EXPECT_EQ(inst().flush_counts[kFlushCountOther], 0u);
    inst().fcb_table = nullptr;
    inst().index_lists = nullptr;
    for (FCB* f : {data, idx, late})
        kvCloseFcbFile(f);
    closed->status = kFcbOpen;
    kvCloseFcbFile(closed);
}
