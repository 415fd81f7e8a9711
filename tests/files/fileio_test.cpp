// Positioned I/O: mirror write-through and fail-over, memory-file records,
// record-length wrappers and the stream opener.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/fileio.h"
#include "files/memfile.h"
#include "files/mirrors.h"
#include "files/pagecache.h"
#include "files/open.h"
#include "files_fixture.h"
#include "open_fixture.h"
#include "platform/seam.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace {

class FileIo : public FilesTest {
protected:
    // An index file (past the data cache) and its mirror opened as a pair
    // under file number 1: one header, then 'p' and 'm' up to 4096 bytes;
    // logical end 4095.
    FCB* mirrored_pair()
    {
        hdrcodec::Header h = openfix::index_header();
        h.numrec = 4095;
        write_file(path("p.idx"), hdrcodec::file_image({{0, h}}, 4096, 'p'));
        write_file(path("m.idx"), hdrcodec::file_image({{0, h}}, 4096, 'm'));
        const std::string pair = path("p.idx") + "|" + path("m.idx");
        EXPECT_EQ(OPENFILE(1, pair.c_str(), 0), 0);
        FCB* f = inst().fcb_table[1];
        EXPECT_EQ(f->mirrorstate, 1u);
        record_io();
        return f;
    }
};

TEST_F(FileIo, FailingMirrorWriteIsSurvivedAndTheMirrorDropped)
{
    FCB* f = mirrored_pair();
    recorder_->fail_handle(f->mirrorhandle);
    ASSERT_EQ(ikvio81x(1, f, 0, 200, const_cast<char*>("ABCD"), 4, nullptr, 0), 0);
    EXPECT_EQ(read_file(path("p.idx")).substr(200, 4), "ABCD");
    EXPECT_EQ(read_file(path("m.idx")).substr(200, 4), "mmmm");
    EXPECT_EQ(f->mirrorstate, 4u);
    EXPECT_NE(inst().opflags & 0x4000, 0u);
    EXPECT_NE(f->oshandle, kFcbNoHandle);
    EXPECT_TRUE(log_has(":557"));
}

TEST_F(FileIo, FailingMirrorWriteIsAnErrorWhenMirrorsMustHold)
{
    FCB* f = mirrored_pair();
    recorder_->fail_handle(f->mirrorhandle);
    inst().opflags |= 0x1000;
    EXPECT_EQ(ikvio81x(1, f, 0, 200, const_cast<char*>("ABCD"), 4, nullptr, 0), 546);
    EXPECT_EQ(inst().uerr_cod, 546);
    EXPECT_EQ(read_file(path("p.idx")).substr(200, 4), "pppp");
    EXPECT_EQ(f->mirrorstate, 1u);
}

TEST_F(FileIo, FailingPrimaryReadIsServedByTheMirror)
{
    FCB* f = mirrored_pair();
    const OsHandle mirror = f->mirrorhandle;
    recorder_->fail_handle(f->oshandle);
    char buf[96] = {};
    uint32_t done = 0;
    ASSERT_EQ(ikvio81x(0, f, 0, 4000, buf, 96, &done, 0), 0);   // ends at the last byte in use
    EXPECT_EQ(done, 96u);
    EXPECT_EQ(std::string(buf, 96), std::string(96, 'm'));
    EXPECT_EQ(f->oshandle, mirror);
    EXPECT_EQ(f->mirrorstate, 2u);
}

TEST_F(FileIo, FailingPrimaryReadBeyondTheLogicalEndIsNotRetried)
{
    FCB* f = mirrored_pair();
    recorder_->fail_handle(f->oshandle);
    char buf[97];
    EXPECT_EQ(ikvio81x(0, f, 0, 4000, buf, 97, nullptr, 0), 36);
    EXPECT_EQ(f->mirrorstate, 1u);
    EXPECT_EQ(recorder_->failed(), 1);
}

TEST_F(FileIo, FailingPrimaryWriteSwitchesToTheMirror)
{
    FCB* f = mirrored_pair();
    const OsHandle mirror = f->mirrorhandle;
    recorder_->fail_handle(f->oshandle);
    ASSERT_EQ(ikvio81x(1, f, 0, 300, const_cast<char*>("WXYZ"), 4, nullptr, 0), 0);
    EXPECT_EQ(read_file(path("m.idx")).substr(300, 4), "WXYZ");
    EXPECT_EQ(f->oshandle, mirror);
    EXPECT_EQ(f->mirrorstate, 2u);
}

// After a fail-over the mirror holds the write: the caller is told that
// every byte was moved, and a cached page of the range takes the bytes, so
// that its write-back does not put the old ones back.
TEST_F(FileIo, WriteFailedOverToTheMirrorCountsAndKeepsItsBytes)
{
    FCB* f = mirrored_pair();
    hset16(f, hdroff::kFileType, 0);   // a data file: its pages are cached
    f->openend_low = 4095;
    ASSERT_EQ(ikvio81x(1, f, 0, 1000, const_cast<char*>("page"), 4, nullptr, 0), 0);   // page 0 dirty
    recorder_->fail_handle(f->oshandle);
    uint32_t done = 0;
    ASSERT_EQ(ikvio81x(0x11, f, 0, 1500, const_cast<char*>("WXYZ"), 4, &done, 0), 0);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(f->mirrorstate, 2u);
    ASSERT_EQ(kvflushcache(f, 0), 0);
    const std::string m = read_file(path("m.idx"));
    EXPECT_EQ(m.substr(1000, 4), "page");
    EXPECT_EQ(m.substr(1500, 4), "WXYZ");
}

TEST_F(FileIo, MirrorThatCannotReopenLeavesNoHandleBehind)
{
    FCB* f = mirrored_pair();
    ASSERT_EQ(kvclosehandles(f, kCloseModeAll, kCloseNormal), 0);
    f->status = kFcbVirtClosed;
    const uint32_t handles = inst().open_handles;
    std::remove(f->mirrorname);
    char c = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ikvio81x(0, f, 0, 0, &c, 1, nullptr, 0), 38);
        EXPECT_EQ(inst().sysiocod, static_cast<uint16_t>(-543));
        EXPECT_EQ(f->oshandle, kFcbNoHandle);
        EXPECT_EQ(f->status, kFcbVirtClosed);
        EXPECT_EQ(inst().open_handles, handles);
    }
}

// The count of memory-file size reports is process-wide (the first ten are
// logged): the check runs in a process of its own, this binary started again
// for this one test and run twice there, so that what other tests used of
// the budget does not count and the second run finds it used up.
constexpr const char* kOwnProcess = "KV_TEST_MEMFILE_OWN_PROCESS";

TEST_F(FileIo, MemoryFileRecordsAreCheckedAndCut)
{
    if (std::getenv(kOwnProcess) == nullptr) {
        ProgramRun run;
        run.program = "/proc/self/exe";
        run.args = {"--gtest_filter=FileIo.MemoryFileRecordsAreCheckedAndCut", "--gtest_repeat=2",
                    "--gtest_shuffle=0"};
        run.env[kOwnProcess] = "1";
        run.unset_env = {"GTEST_FILTER", "GTEST_REPEAT", "GTEST_SHUFFLE", "GTEST_TOTAL_SHARDS",
                         "GTEST_SHARD_INDEX", "GTEST_OUTPUT", "GTEST_BREAK_ON_FAILURE"};
        run.no_stdin = true;
        const ProgramResult r = run_program(run);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
        return;
    }
    FCB* f = kvallocfcb(3);
    f->first = f;
    f->status = kFcbOpen;
    f->oshandle = kFcbMemoryFile;
    std::strcpy(f->name, "memory");
    MemBlockHeader* heads[4] = {};
    f->memhash = heads;
    f->membuckets = 4;
    alignas(16) uint8_t block[16 + 24];
    auto* bh = reinterpret_cast<MemBlockHeader*>(block);
    bh->size = 24;
    for (int i = 0; i < 24; ++i) block[16 + i] = static_cast<uint8_t>('a' + i);
    const uint64_t record = reinterpret_cast<uint64_t>(block + 16);
    const uint32_t bucket = kvmembucket(f, record);
    bh->next = heads[bucket];
    heads[bucket] = bh;

    const uint64_t at = record + 8;   // origin 8
    char out[32] = {};
    uint32_t done = 0;
    for (int event = 0; event < 11; ++event) {
        EXPECT_EQ(ikvio81x(0, f, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), out, 20, &done, 8), 36);
        EXPECT_EQ(done, 16u);
    }
    EXPECT_EQ(std::string(out, 16), "ijklmnopqrstuvwx");
    EXPECT_EQ(ikvio81x(1, f, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at),
                       const_cast<char*>("ZZ"), 2, &done, 8), 0);
    EXPECT_EQ(block[16 + 8], 'Z');

    int reports = 0;
    for (const auto& e : log_entries()) {
        if (e.message.find("detected memory file record size discrepancy") != std::string::npos) {
            ++reports;
            EXPECT_EQ(e.code, 36);
        }
    }
    // eleven discrepancies, ten reports; the repeated run finds them used up
    static int runs = 0;
    EXPECT_EQ(reports, runs++ == 0 ? 10 : 0);

    const uint64_t wrong = record + 4;   // not the start of a record
    EXPECT_EQ(ikvio81x(0, f, static_cast<uint32_t>(wrong >> 32), static_cast<uint32_t>(wrong), out, 4, &done, 0), 160);
    EXPECT_EQ(done, 0u);
}

TEST_F(FileIo, RecordWrappersAndTheLargeWriteWarning)
{
    write_file(path("r.dat"), std::string(1024, 'r'));
    FCB* f = open_fcb(2, "r.dat", false);
    hset16(f, hdroff::kRecLen, 128);
    std::vector<char> rec(256, 0);
    ASSERT_EQ(kvrecio(0x10, f, 0, 256, rec.data(), 0), 0);
    EXPECT_EQ(std::string(rec.data(), 128), std::string(128, 'r'));
    EXPECT_EQ(rec[128], 0);
    EXPECT_EQ(kvrecio(0x10, f, 0, 256, rec.data(), -5), 469);

    SeamGuard guard;
    plat().file.write_at = [](OsHandle, const void*, uint32_t len, uint64_t, uint32_t* done) -> uint32_t {
        *done = len;
        return 0;
    };
    EXPECT_EQ(ikvio81x(0x11, f, 0, 0, rec.data(), static_cast<int32_t>(0x80000000u), nullptr, 0), 0);
    EXPECT_TRUE(log_has("Warning: write size request > 2GB"));
}

std::vector<std::string> g_stream_opens;
int g_stream_failures = 0;   // opens still to fail

// Fails the opens of every stream but the status log's.
FILE* failing_stream(const char* path, const char* mode)
{
    if (std::string(path).find("KVSTATUS.QZS") != std::string::npos)
        return plat_defaults().base.open_stream(path, mode);
    g_stream_opens.push_back(path);
    if (g_stream_failures > 0) {
        --g_stream_failures;
        return nullptr;
    }
    return plat_defaults().base.open_stream(path, mode);
}

TEST_F(FileIo, StreamOpenerFreesHandlesBetweenAttempts)
{
    SeamGuard guard;
    plat().base.open_stream = failing_stream;
    g_stream_opens.clear();

    // every open fails: retries 2 gives four opens and three releases, of
    // which only the first reports
    g_stream_failures = 100;
    EXPECT_EQ(kvfopen("x.txt", "r", 2), nullptr);
    EXPECT_EQ(g_stream_opens.size(), 4u);
    int lines = 0;
    for (const auto& e : log_entries()) lines += e.message.rfind("vtclose failure", 0) == 0;
    EXPECT_EQ(lines, 1);

    // the second open succeeds after an idle file gave its handle up; the
    // instance's directory is put in front of the name
    FCB* idle = open_fcb(1, "idle.dat", true);
    std::string dir = path("");
    inst().local_directory = dir.data();
    g_stream_opens.clear();
    g_stream_failures = 1;
    FILE* s = kvfopen("new.txt", "w", 0);
    ASSERT_NE(s, nullptr);
    std::fclose(s);
    inst().local_directory = nullptr;
    ASSERT_EQ(g_stream_opens.size(), 2u);
    EXPECT_EQ(g_stream_opens[1], path("new.txt"));
    EXPECT_EQ(idle->status, kFcbVirtClosed);
    EXPECT_EQ(idle->oshandle, kFcbNoHandle);

    // a name that no longer fits once the directory is in front is refused
    // without an open
    inst().local_directory = dir.data();
    g_stream_opens.clear();
    EXPECT_EQ(kvfopen(std::string(250, 'n').c_str(), "w", 0), nullptr);
    inst().local_directory = nullptr;
    EXPECT_TRUE(g_stream_opens.empty());
}

TEST_F(FileIo, HeaderLengthsAndFileIds)
{
    FCB f{};
    EXPECT_EQ(kvsethdrlens(&f), 0u);
    hset16(&f, hdroff::kFileMode, 0x4);
    EXPECT_EQ(kvsethdrlens(&f), 10u);
    hset16(&f, hdroff::kSuperRole, 2);
    hset16(&f, hdroff::kXModeBits, 0x40);
    EXPECT_EQ(kvsethdrlens(&f), 22u);
    EXPECT_EQ(f.reshdrsize, 30u);
    FCB a{};
    FCB b{};
    kvnewfileid(&a);
    kvnewfileid(&b);
    EXPECT_EQ(hget32(&b, hdroff::kFileId), hget32(&a, hdroff::kFileId) + 1);
    EXPECT_NE(hget32(&a, hdroff::kCreateTime), 0u);
    EXPECT_EQ(kvsamefile(a.hdr, hget32(&a, hdroff::kFileId), 0, hget32(&a, hdroff::kCreateTime)), 1);
    EXPECT_EQ(kvsamefile(b.hdr, hget32(&a, hdroff::kFileId), 0, hget32(&a, hdroff::kCreateTime)), 0);
}

}  // namespace

namespace {

// A superfile member's bytes are its host's: direct transfers go to the
// host's file, cached ones into pages of the host's number.
TEST_F(FileIo, SuperfileMembersUseTheirHost)
{
    write_file(path("host.dat"), std::string(8192, 'h'));
    FCB* host = open_fcb(4, "host.dat", false);
    host->openend_low = 8191;
    hset32(host, hdroff::kPhyrec, 8191);
    FCB* member = kvallocfcb(5);
    member->first = member;
    member->status = kFcbOpen;
    member->host = host;
    hset16(member, hdroff::kSuperRole, 2);
    ASSERT_EQ(ikvio81x(1, member, 0, 3000, const_cast<char*>("MEMBER"), 6, nullptr, 0), 0);
    const DataBuffer* page = nullptr;
    for (const DataBuffer* p = inst().data_buffer_chain; p; p = p->next) {
        if (p->pos_low == 2048) page = p;
    }
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->filno, 4);
    ASSERT_EQ(kvflushcache(member, 1), 0);   // a member's flush keeps the host's pages
    EXPECT_EQ(read_file(path("host.dat")).substr(3000, 6), "MEMBER");
    EXPECT_EQ(page->pos_low, 2048u);
    char buf[6];
    ASSERT_EQ(ikvio81x(0x10, member, 0, 3000, buf, 6, nullptr, 0), 0);
    EXPECT_EQ(std::string(buf, 6), "MEMBER");
    member->host = nullptr;
    EXPECT_EQ(ikvio81x(0x10, member, 0, 0, buf, 6, nullptr, 0), 61);
    EXPECT_EQ(ikvio81x(0x10, nullptr, 0, 0, buf, 6, nullptr, 0), 61);
}

}  // namespace

namespace {

// The one-shot adjustment moves the next disk request that does not bypass
// the cache (carrying into the high word) and is then gone; a request past
// the cache neither takes nor clears it.
TEST_F(FileIo, PositionAdjustmentMovesOnlyTheNextRequestThatMayUseTheCache)
{
    write_file(path("a.idx"), std::string(8192, 'i'));
    FCB* f = open_fcb(1, "a.idx", false);
    hset16(f, hdroff::kFileType, 1);   // index: no cache, but the adjustment applies
    IoRecorder& rec = record_io();
    char buf[16];
    inst().io_pos_adjust = 0x200;
    EXPECT_EQ(ikvio81x(0x10, f, 0, 0, buf, 16, nullptr, 0), 0);
    EXPECT_EQ(inst().io_pos_adjust, 0x200u);
    ikvio81x(0, f, 0, 0xFFFFFF00u, buf, 16, nullptr, 0);   // past the end of the file: 36
    EXPECT_EQ(inst().io_pos_adjust, 0u);
    ikvio81x(0, f, 0, 100, buf, 16, nullptr, 0);
    ASSERT_EQ(rec.transfers().size(), 3u);
    EXPECT_EQ(rec.transfers()[0].pos, 0u);
    EXPECT_EQ(rec.transfers()[1].pos, 0x100000100ull);
    EXPECT_EQ(rec.transfers()[2].pos, 100u);

    // a data file's cached read is moved before the cache looks
    write_file(path("d.dat"), std::string(4096, 'a') + std::string(4096, 'b'));
    FCB* d = open_fcb(2, "d.dat", false);
    d->openend_low = 8191;
    hset32(d, hdroff::kNumrec, 8191);
    rec.transfers().clear();
    inst().io_pos_adjust = 4096;
    ASSERT_EQ(ikvio81x(0, d, 0, 10, buf, 4, nullptr, 0), 0);
    EXPECT_EQ(std::string(buf, 4), "bbbb");
    ASSERT_EQ(rec.transfers().size(), 1u);
    EXPECT_EQ(rec.transfers()[0].pos, 4096u);
}

// The traffic counters count what reaches the file layer: cache misses and
// write-backs, direct transfers, a mirrored write once; not cache hits, not
// memory files.
TEST_F(FileIo, TrafficCountersCountWhatReachesTheFileLayer)
{
    write_file(path("d.dat"), std::string(8192, 'd'));
    FCB* f = open_fcb(1, "d.dat", false);
    f->openend_low = 8191;
    hset32(f, hdroff::kNumrec, 8191);
    hset32(f, hdroff::kPhyrec, 8191);
    auto counters = [this] {
        return std::vector<uint32_t>{inst().read_calls, inst().bytes_read, inst().write_calls,
                                     inst().bytes_written};
    };
    const std::vector<uint32_t> at0 = counters();
    auto delta = [&] {
        std::vector<uint32_t> now = counters();
        for (size_t i = 0; i < 4; ++i) now[i] -= at0[i];
        return now;
    };
    char buf[100];
    ASSERT_EQ(ikvio81x(0, f, 0, 10, buf, 10, nullptr, 0), 0);   // miss: one page
    ASSERT_EQ(ikvio81x(0, f, 0, 30, buf, 10, nullptr, 0), 0);   // hit
    ASSERT_EQ(ikvio81x(1, f, 0, 40, buf, 10, nullptr, 0), 0);   // into the page
    EXPECT_EQ(delta(), (std::vector<uint32_t>{1, 2048, 0, 0}));
    ASSERT_EQ(kvflushcache(f, 1), 0);                             // the write-back
    EXPECT_EQ(delta(), (std::vector<uint32_t>{1, 2048, 1, 2048}));
    ASSERT_EQ(ikvio81x(0x10, f, 0, 5000, buf, 100, nullptr, 0), 0);
    ASSERT_EQ(ikvio81x(0x11, f, 0, 5000, buf, 100, nullptr, 0), 0);
    EXPECT_EQ(delta(), (std::vector<uint32_t>{2, 2148, 2, 2148}));
    uint32_t done = 0;
    EXPECT_EQ(ikvio81x(0x10, f, 0, 8150, buf, 100, &done, 0), 36);   // short: the bytes moved
    EXPECT_EQ(done, 42u);
    EXPECT_EQ(delta(), (std::vector<uint32_t>{3, 2190, 2, 2148}));
}

}  // namespace

namespace {

// Every failure combination of a mirrored pair on the direct road, with what
// it leaves: the result and uerr_cod, sysiocod, the bytes moved, the state of
// the pair, the flag of a changed pair, the log line and both sides' bytes.
TEST_F(FileIo, MirrorFailureCombinationsAndTheWordsTheyLeave)
{
    enum Fail { kNone, kPrimary, kMirror, kBoth };
    struct Case {
        const char* what;
        bool write;
        Fail fail;
        bool must_hold;          // operation flag 0x1000
        int16_t rc;
        uint16_t sysiocod;
        uint32_t done;
        uint32_t state;
        bool changed;            // operation flag 0x4000
        const char* logged;      // ":<code>" of the names' line, or null
        const char* primary;     // the primary's bytes at 200 afterwards
        const char* mirror;
    };
    const Case cases[] = {
        {"write, all well", true, kNone, false, 0, 0, 4, 1, false, nullptr, "ABCD", "ABCD"},
        {"write, mirror fails", true, kMirror, false, 0, 112, 4, 4, true, ":557", "ABCD", "mmmm"},
        {"write, mirror fails, must hold", true, kMirror, true, 546, static_cast<uint16_t>(-37), 0, 1,
         false, ":546", "pppp", "mmmm"},
        {"write, primary fails", true, kPrimary, false, 0, 112, 4, 2, true, ":556", "pppp", "ABCD"},
        {"write, primary fails, must hold", true, kPrimary, true, 37, 112, 0, 1, false, nullptr, "pppp",
         "ABCD"},
        {"write, both fail", true, kBoth, false, 37, 112, 0, 1, false, nullptr, "pppp", "mmmm"},
        {"read, primary fails", false, kPrimary, false, 0, 5, 4, 2, true, ":555", "pppp", "mmmm"},
        {"read, both fail", false, kBoth, false, 36, 5, 0, 1, false, ":548", "pppp", "mmmm"},
        {"read, mirror fails", false, kMirror, false, 0, 0, 4, 1, false, nullptr, "pppp", "mmmm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(FilesGeometry{});
        FCB* f = mirrored_pair();
        if (c.fail == kPrimary) recorder_->fail_handle(f->oshandle);
        if (c.fail == kMirror) recorder_->fail_handle(f->mirrorhandle);
        if (c.fail == kBoth) {
            recorder_->fail_reads(true);
            recorder_->fail_writes(true);
        }
        if (c.must_hold) inst().opflags |= 0x1000;
        inst().sysiocod = 0;
        char buf[4];
        std::memcpy(buf, "ABCD", 4);
        uint32_t done = 99;
        EXPECT_EQ(ikvio81x(c.write ? 1 : 0, f, 0, 200, buf, 4, &done, 0), c.rc);
        EXPECT_EQ(inst().uerr_cod, static_cast<uint16_t>(c.rc));
        EXPECT_EQ(inst().sysiocod, c.sysiocod);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(f->mirrorstate, c.state);
        EXPECT_EQ((inst().opflags & 0x4000) != 0, c.changed);
        if (!c.write && c.rc == 0) {
            EXPECT_EQ(std::string(buf, 4), c.state == 2 ? "mmmm" : "pppp");
        }
        recorder_.reset();
        EXPECT_EQ(read_file(path("p.idx")).substr(200, 4), c.primary);
        EXPECT_EQ(read_file(path("m.idx")).substr(200, 4), c.mirror);
        bool seen = false;
        for (const auto& e : log_entries()) {
            for (const char* code : {":546", ":548", ":555", ":556", ":557"}) {
                if (e.message.size() > 4 && e.message.compare(e.message.size() - 4, 4, code) == 0) {
                    EXPECT_TRUE(c.logged != nullptr && std::string(code) == c.logged) << e.message;
                    seen = true;
                }
            }
        }
        EXPECT_EQ(seen, c.logged != nullptr);
    }
}

}  // namespace

namespace {

// 8-byte positions across the 4 GB line: a write there reaches both sides at
// the same place, and a failing primary read that ends inside the logical
// end (whose high word lives in the extended image) is served by the mirror;
// one that ends a byte past it is not.
TEST_F(FileIo, MirroredRangesAcrossTheFourGigabyteLine)
{
    const uint64_t at = 0x100000000ull - 2;
    for (const char* name : {"p4.idx", "m4.idx"}) {
        const int fd = ::open(path(name).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, name, 1, static_cast<off_t>(at + 15)), 1);   // ends at at + 15
        ::close(fd);
    }
    FCB* f = open_fcb(1, "p4.idx", false);
    hset16(f, hdroff::kFileType, 1);
    hset16(f, hdroff::kXModeBits, 0x42);
    hset64(f, hdroff::kNumrec, at + 15);
    ASSERT_NE(attach_mirror(f, "m4.idx"), kInvalidOsHandle);
    IoRecorder& rec = record_io();

    ASSERT_EQ(ikvio81x(1, f, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at),
                       const_cast<char*>("WXYZ"), 4, nullptr, 0), 0);
    ASSERT_EQ(rec.transfers().size(), 2u);
    EXPECT_EQ(rec.transfers()[0].pos, at);
    EXPECT_EQ(rec.transfers()[1].pos, at);

    rec.fail_handle(f->oshandle);
    char buf[17] = {};
    EXPECT_EQ(ikvio81x(0, f, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), buf, 17,
                       nullptr, 0), 36);
    EXPECT_EQ(f->mirrorstate, 1u);
    uint32_t done = 0;
    ASSERT_EQ(ikvio81x(0, f, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), buf, 16,
                       &done, 0), 0);
    EXPECT_EQ(done, 16u);
    EXPECT_EQ(std::string(buf, 4), "WXYZ");
    EXPECT_EQ(buf[15], 'm');
    EXPECT_EQ(f->mirrorstate, 2u);
}

}  // namespace

namespace {

// A file that runs on its former mirror and is then virtually closed comes
// back on the mirror's file, not on the primary that failed.
TEST_F(FileIo, FileRunningOnItsMirrorReopensOnTheMirror)
{
    FCB* f = mirrored_pair();
    recorder_->fail_handle(f->oshandle);
    char buf[4];
    ASSERT_EQ(ikvio81x(0, f, 0, 300, buf, 4, nullptr, 0), 0);
    ASSERT_EQ(f->mirrorstate, 2u);
    recorder_.reset();
    ASSERT_EQ(kvclosehandles(f, kCloseModeAll, kCloseNormal), 0);
    f->status = kFcbVirtClosed;
    EXPECT_EQ(ikvio81x(1, f, 0, 300, const_cast<char*>("QRST"), 4, nullptr, 0), 0);
    EXPECT_EQ(f->status, kFcbOpen);
    EXPECT_EQ(read_file(path("m.idx")).substr(300, 4), "QRST");
    EXPECT_EQ(read_file(path("p.idx")).substr(300, 4), "pppp");
}

}  // namespace
