// Segmented files: the segment map, growth over automatic segments, the
// policies for a file found in a new segment's place, the segment header
// blocks (checked with an independent decoder), kvSETSEG, and a record
// model that runs on a file of small segments.
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "files/close.h"
#include "files/create.h"
#include "files/fileio.h"
#include "files/open.h"
#include "files/records.h"
#include "files/segments.h"
#include "files/xcreblk.h"
#include "files_fixture.h"
#include "platform/seam.h"
#include "support/hdr_codec.h"
#include "support/segment_codec.h"
#include "support/tempdir.h"

namespace {

constexpr int16_t kNo = 1;
constexpr uint64_t kMB = 1024 * 1024;
constexpr uint16_t kRecLen = 1024;

class SegmentTest : public FilesTest {
protected:
    std::string base() { return path("s.dat"); }
    std::string seg(int i)
    {
        char tail[16];
        std::snprintf(tail, sizeof tail, ".%03d", i);
        return base() + tail;
    }

    // An automatic segmented data file of fixed records, made by the create.
    FCB* create_auto(uint32_t size_mb, uint32_t max)
    {
        XCREblk x{};
        x.x8mode = 0x2 | 0x8 | 0x200000;
        x.segsize = size_mb;
        x.segmax = max;
        EXPECT_EQ(CREATEDATFILX(kNo, base().c_str(), kRecLen, 4096, 0, 0, nullptr, nullptr, &x), 0)
            << inst().uerr_cod;
        return kvgetfcb(kNo);
    }
    FCB* create_plain()
    {
        XCREblk x{};
        x.x8mode = 0x2;
        EXPECT_EQ(CREATEDATFILX(kNo, base().c_str(), kRecLen, 4096, 0, 0, nullptr, nullptr, &x), 0)
            << inst().uerr_cod;
        return kvgetfcb(kNo);
    }
    int16_t write_at(FCB* f, uint64_t pos, const std::string& bytes)
    {
        return ikvio81x(kIoModeWrite | kIoModeNoCache, f, static_cast<uint32_t>(pos >> 32),
                        static_cast<uint32_t>(pos), const_cast<char*>(bytes.data()),
                        static_cast<int32_t>(bytes.size()), nullptr, 0);
    }
    int16_t read_at(FCB* f, uint64_t pos, std::string* out, uint32_t n, uint32_t* done)
    {
        out->assign(n, '\0');
        return ikvio81x(kIoModeNoCache, f, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos),
                        out->data(), static_cast<int32_t>(n), done, 0);
    }
    bool exists(const std::string& p) { return std::filesystem::exists(p); }
    std::filesystem::path dir() { return std::filesystem::path(base()).parent_path(); }
};

TEST_F(SegmentTest, MapsLogicalSegmentAndPhysicalPositions)
{
    FCB* f = create_auto(1, 4);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(xget32(f, xhdroff::kSegHdrSize), 2048u);
    // one byte at 2 MiB grows the file to three segments
    ASSERT_EQ(write_at(f, 2 * kMB, "x"), 0);
    ASSERT_EQ(f->seg_inuse, 3u);
    struct Case {
        uint32_t addressing;
        uint64_t offset;
        uint32_t length;
        int32_t segment;
        uint64_t inside;
        uint32_t cut;
    } cases[] = {
        {kSegAddrLogical, 100, 10, 0, 100, 10},
        {kSegAddrLogical, kMB - 6, 10, 0, kMB - 6, 6},
        {kSegAddrLogical, kMB, 10, 1, 2048, 10},
        {kSegAddrLogical, 2 * kMB - 2048 - 1, 10, 1, 2048 + kMB - 2048 - 1, 1},
        {kSegAddrLogical, 2 * kMB - 2048, 10, 2, 2048, 10},
        {kSegAddrPhysical, kMB, 10, 1, 0, 10},
        {kSegAddrPhysical, 2 * kMB - 4, 10, 1, kMB - 4, 4},
        {kSegAddrPhysical, 2 * kMB, 10, 2, 0, 10},
        {kSegAddrSegment, (2ull << 32) | 5, 10, 2, 5, 10},
    };
    for (const Case& c : cases) {
        uint32_t high = 0, low = 0, length = c.length;
        int32_t segment = -1;
        const OsHandle h = kvsegmap(f, static_cast<uint32_t>(c.offset >> 32), static_cast<uint32_t>(c.offset), &high,
                                    &low, &length, c.addressing, &segment);
        SCOPED_TRACE(testing::Message() << "addressing " << c.addressing << " offset " << c.offset);
        EXPECT_NE(h, kInvalidOsHandle);
        EXPECT_EQ(segment, c.segment);
        EXPECT_EQ((static_cast<uint64_t>(high) << 32) | low, c.inside);
        EXPECT_EQ(length, c.cut);
    }
    // the byte written at 2 MiB sits in segment 2 at S + 2048
    const std::vector<uint8_t> two = read_file_bytes(seg(2));
    ASSERT_EQ(two.size(), 2048u + 2048u + 1u);
    EXPECT_EQ(two.back(), 'x');
}

TEST_F(SegmentTest, RecordsGrowOverSegmentsUpToTheMaximumAndSurviveReopen)
{
    FCB* f = create_auto(1, 3);
    ASSERT_NE(f, nullptr);
    std::map<uint32_t, std::string> written;
    char rec[kRecLen];
    int16_t last = 0;
    for (int n = 0; n < 4000; ++n) {
        const uint32_t pos = NEWREC(kNo);
        if (pos == 0) {
            last = static_cast<int16_t>(inst().uerr_cod);
            break;
        }
        std::snprintf(rec, sizeof rec, "record %u", pos);
        std::memset(rec + 32, static_cast<char>('a' + n % 26), kRecLen - 32);
        ASSERT_EQ(WRITEREC(kNo, pos, rec), 0) << pos;
        written[pos] = std::string(rec, kRecLen);
    }
    EXPECT_EQ(last, 674);
    EXPECT_EQ(f->seg_inuse, 3u);
    EXPECT_FALSE(exists(seg(3)));
    // the last record ends below the maximum size
    EXPECT_LE(written.rbegin()->first + kRecLen, 3 * kMB - 2 * 2048);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);

    EXPECT_EQ(segcodec::check_set(base(), {seg(1), seg(2)}, kMB), std::vector<std::string>{});
    for (int i : {1, 2}) {
        const std::vector<uint8_t> bytes = read_file_bytes(seg(i));
        EXPECT_LE(bytes.size(), kMB) << i;
        const segcodec::SegmentHeader h = segcodec::decode(bytes);
        EXPECT_GT(h.stamp, 1000000000u) << "grown segments carry the time";
    }
    const hdrcodec::Header h = hdrcodec::decode(read_file_bytes(base()));
    EXPECT_EQ(h.segs_in_use, 3u);

    ASSERT_EQ(OPENFILE(kNo, base().c_str(), 0), 0) << inst().uerr_cod;
    for (const auto& [pos, bytes] : written) {
        ASSERT_EQ(READREC(kNo, pos, rec), 0) << pos;
        ASSERT_EQ(std::string(rec, kRecLen), bytes) << pos;
    }
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(SegmentTest, ReadsPastTheLastSegmentAreShortAndCreateNothing)
{
    FCB* f = create_auto(1, 4);
    ASSERT_NE(f, nullptr);
    std::string back;
    uint32_t done = 7;
    EXPECT_EQ(read_at(f, kMB + 4096, &back, 100, &done), 36);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(f->seg_inuse, 1u);
    EXPECT_FALSE(exists(seg(1)));
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);

    // opened read-only, a write past the last segment makes no segment
    ASSERT_EQ(OPENFILE(kNo, base().c_str(), 0x8), 0) << inst().uerr_cod;
    f = kvgetfcb(kNo);
    EXPECT_NE(write_at(f, kMB + 4096, "y"), 0);
    EXPECT_FALSE(exists(seg(1)));
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

// A file found where segment 1 is to be created: for a matching and a
// foreign file, each policy value.
TEST_F(SegmentTest, PolicyMatrixForAnUnexpectedSegmentFile)
{
    enum Outcome { kRenamed, kRefused, kDeleted, kUsed };
    struct Case {
        bool matching;
        uint32_t policy;
        Outcome outcome;
    } cases[] = {
        {true, 1, kRenamed},  {true, 2, kRefused},  {true, 3, kDeleted},  {true, 0, kUsed},
        {false, 1, kRenamed}, {false, 2, kRefused}, {false, 3, kDeleted}, {false, 0, kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.matching ? "matching" : "foreign") << " policy " << c.policy);
        for (const auto& e : std::filesystem::directory_iterator(dir()))
            if (e.path().filename().string().rfind("s.dat", 0) == 0) std::filesystem::remove(e.path());
        FCB* f = create_auto(1, 3);
        ASSERT_NE(f, nullptr);
        inst().segment_defaults[0] = 1;
        inst().segment_defaults[1] = 2;
        (c.matching ? inst().segment_defaults[0] : inst().segment_defaults[1]) = c.policy;
        std::vector<uint8_t> found;
        if (c.matching) {
            segcodec::SegmentHeader h;
            h.mark = "QZ!SEGM";
            h.file_id = hget32(f, hdroff::kFileId);
            h.file_id2 = hget32(f, hdroff::kFileId2);
            h.format = hget16(f, hdroff::kFormat);
            h.file_type = 0;
            h.create_time = hget32(f, hdroff::kCreateTime);
            h.features = hget32(f, hdroff::kFeatures);
            h.stamp = 12345;
            h.end = 2 * kMB - 2048;
            h.hdr_size = 2048;
            h.number = 1;
            h.segment_name = seg(1);
            h.base_name = base();
            found = segcodec::encode(h, 2048);
        } else {
            found.assign(3000, 'F');
        }
        {
            std::ofstream out(seg(1), std::ios::binary);
            out.write(reinterpret_cast<const char*>(found.data()), static_cast<std::streamsize>(found.size()));
        }
        const int16_t rc = write_at(f, kMB + 10, "z");
        bool aside = false;
        for (const auto& e : std::filesystem::directory_iterator(dir()))
            if (e.path().filename().string().rfind("s.dat.001.", 0) == 0) {
                aside = true;
                EXPECT_EQ(read_file_bytes(e.path().string()), found);
            }
        const std::vector<uint8_t> now = read_file_bytes(seg(1));
        switch (c.outcome) {
        case kRenamed:
        case kDeleted:
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(aside, c.outcome == kRenamed);
            EXPECT_EQ(segcodec::check_set(base(), {seg(1)}, kMB), std::vector<std::string>{});
            break;
        case kRefused:
            EXPECT_EQ(rc, 674);
            EXPECT_FALSE(aside);
            EXPECT_EQ(now, found);
            EXPECT_EQ(f->seg_inuse, 1u);
            EXPECT_TRUE(log_has(c.matching ? "unexpected matching segment" : "unexpected nonmatching segment"));
            break;
        case kUsed:
            EXPECT_EQ(rc, 0);
            EXPECT_FALSE(aside);
            EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + 2048), found);
            EXPECT_EQ(f->seg_inuse, 2u);
            EXPECT_TRUE(log_has("Overwrote unexpected, matching segment"));
            break;
        }
        ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    }
}

TEST_F(SegmentTest, SegmentNamesAreRefusedWhenTheFormattedNameReaches255)
{
    char out[kMaxSegName];
    struct Case {
        size_t length;
        uint32_t number;
        int16_t rc;
    } cases[] = {{250, 1, 0}, {251, 1, 418}, {250, 1000, 418}, {249, 1000, 0}, {10, 4000000000u, 0}};
    for (const Case& c : cases) {
        const std::string name(c.length, 'n');
        EXPECT_EQ(kvsegname(name.c_str(), c.number, out), c.rc) << c.length << " " << c.number;
        if (c.rc == 0) {
            const size_t digits = std::max<size_t>(3, std::to_string(c.number).size());
            EXPECT_EQ(std::strlen(out), c.length + 1 + digits);
        }
    }
    EXPECT_EQ(kvsegasidename(std::string(245, 'n').c_str(), 0xdeadbeef, out), 0);
    EXPECT_EQ(std::string(out).substr(245), ".deadbeef");
    EXPECT_EQ(kvsegasidename(std::string(246, 'n').c_str(), 1, out), 418);
}

TEST_F(SegmentTest, OpenRefusesATamperedSegmentHeader)
{
    FCB* f = create_auto(1, 3);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(write_at(f, kMB + 10, "z"), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    ASSERT_EQ(OPENFILE(kNo, base().c_str(), 0), 0) << inst().uerr_cod;
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    for (int at : {32, 88, 204, 196, 40}) {
        std::vector<uint8_t> bytes = read_file_bytes(seg(1));
        const std::vector<uint8_t> good = bytes;
        bytes[at] ^= 0x01;
        {
            std::ofstream out(seg(1), std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        EXPECT_EQ(OPENFILE(kNo, base().c_str(), 0), 681) << at;
        std::ofstream out(seg(1), std::ios::binary);
        out.write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
    }
    std::filesystem::remove(seg(1));
    EXPECT_EQ(OPENFILE(kNo, base().c_str(), 0), 676);
}

uint32_t (*g_real_write)(OsHandle, const void*, uint32_t, uint64_t, uint32_t*) = nullptr;
int g_fail_writes_at_zero = 0;
uint32_t failing_header_write(OsHandle h, const void* data, uint32_t n, uint64_t at, uint32_t* done)
{
    if (at == 0 && n == 2048 && g_fail_writes_at_zero > 0) {
        --g_fail_writes_at_zero;
        *done = 0;
        return 5;
    }
    return g_real_write(h, data, n, at, done);
}

TEST_F(SegmentTest, WriteSegmentHeadersReportsTheFirstFailure)
{
    FCB* f = create_auto(1, 4);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(write_at(f, 2 * kMB, "z"), 0);
    EXPECT_EQ(kvwriteseghdrs(f), 0);
    SeamGuard guard;
    g_real_write = plat().file.write_at;
    plat().file.write_at = failing_header_write;
    g_fail_writes_at_zero = 1;
    EXPECT_EQ(kvwriteseghdrs(f), 681);
}

// A file number is used again after its segmented file was closed: the
// new file is what its own create block asks for, not segmented.
TEST_F(SegmentTest, ANewFileOnTheNumberOfASegmentedOneIsPlain)
{
    FCB* f = create_auto(1, 3);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(hdr_xmodebits(f) & kXbSegmented, 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    XCREblk x{};
    x.x8mode = 0x2;
    const std::string plain = path("p.dat");
    ASSERT_EQ(CREATEDATFILX(kNo, plain.c_str(), kRecLen, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
    f = kvgetfcb(kNo);
    EXPECT_EQ(hdr_xmodebits(f) & kXbSegmented, 0);
    EXPECT_EQ(f->seg_handles, nullptr);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(hdrcodec::decode(read_file_bytes(plain)).xmode_bits & kXbSegmented, 0);
}

TEST_F(SegmentTest, SetsegRefusesBadRequests)
{
    FCB* f = create_plain();
    ASSERT_NE(f, nullptr);
    const SegmentSpec empty_second[] = {{"", 1, 0}, {"", 1, 0}};
    const SegmentSpec zero_first[] = {{"", 0, 0}, {"x.s1", 1, 0}};
    const SegmentSpec one[] = {{"", 1, 0}};
    struct Case {
        int32_t active, count;
        const SegmentSpec* specs;
        int16_t rc;
    } cases[] = {
        {2, 2, empty_second, 678}, {2, 2, zero_first, 679}, {0, 1, one, 446},
        {3, 2, empty_second, 446}, {0, 2, zero_first, 679},
    };
    for (const Case& c : cases) EXPECT_EQ(kvSETSEG(kNo, c.active, c.count, c.specs), c.rc) << c.active << c.count;
    // superfile members and directories: 48
    hset16(f, hdroff::kSuperRole, 2);
    const SegmentSpec autoseg[] = {{"", 1, 0}, {"", 0, 0}};
    EXPECT_EQ(kvSETSEG(kNo, 0, 3, autoseg), 48);
    hset16(f, hdroff::kSuperRole, 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    // not exclusive: 62; a standard header: 454
    ASSERT_EQ(OPENFILE(kNo, base().c_str(), 0x1), 0);
    EXPECT_EQ(kvSETSEG(kNo, 0, 3, autoseg), 62);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    XCREblk x{};
    x.x8mode = 0x10000;
    ASSERT_EQ(CREATEDATFILX(kNo, path("std.dat").c_str(), kRecLen, 4096, 0, 0, nullptr, nullptr, &x), 0);
    EXPECT_EQ(kvSETSEG(kNo, 0, 3, autoseg), 454);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(SegmentTest, SetsegInstallsAutomaticSegmentsOnAPlainFile)
{
    FCB* f = create_plain();
    ASSERT_NE(f, nullptr);
    const SegmentSpec autoseg[] = {{"", 1, 0}, {"", 0, 0}};
    ASSERT_EQ(kvSETSEG(kNo, 0, 3, autoseg), 0) << inst().uerr_cod;
    EXPECT_TRUE(hdr_xmodebits(f) & kXbSegmented);
    ASSERT_EQ(write_at(f, kMB + 1, "q"), 0);
    EXPECT_TRUE(exists(seg(1)));
    // a defined list cannot follow
    const SegmentSpec defined[] = {{"", 1, 0}, {"x.s1", 0, 0}};
    EXPECT_EQ(kvSETSEG(kNo, 2, 2, defined), 683);
    EXPECT_TRUE(log_has("SETSEG: cannot change from SEGAUTO to SEGMDEF"));
    // fewer segments than in use, a new size with two in use: refused
    const SegmentSpec bigger[] = {{"", 2, 0}, {"", 0, 0}};
    EXPECT_EQ(kvSETSEG(kNo, 0, 4, bigger), 683);
    EXPECT_EQ(kvSETSEG(kNo, 0, 1 + 0, autoseg), 446);
    ASSERT_EQ(kvSETSEG(kNo, 0, 5, autoseg), 0);
    EXPECT_EQ(xget32(f, xhdroff::kMaxSegs), 5u);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    ASSERT_EQ(OPENFILE(kNo, base().c_str(), 0), 0) << inst().uerr_cod;
    std::string back;
    uint32_t done = 0;
    ASSERT_EQ(read_at(kvgetfcb(kNo), kMB + 1, &back, 1, &done), 0);
    EXPECT_EQ(back, "q");
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(SegmentTest, SetsegDefinesChangesAndUndoesSegments)
{
    FCB* f = create_plain();
    ASSERT_NE(f, nullptr);
    const std::string s1 = path("d.s1"), s2 = path("d.s2"), s3 = path("d.s3");
    const SegmentSpec first[] = {{"", 1, 0}, {s1.c_str(), 1, 0}, {s2.c_str(), 0, 0}};
    ASSERT_EQ(kvSETSEG(kNo, 2, 3, first), 0) << inst().uerr_cod;
    EXPECT_TRUE(exists(s1));
    EXPECT_FALSE(exists(s2));
    EXPECT_NE(xget32(f, xhdroff::kSegAnchorLow), 0u);
    EXPECT_EQ(segcodec::check_set(base(), {s1}), std::vector<std::string>{});
    // data into segment 1
    ASSERT_EQ(write_at(f, kMB + 100, std::string(3000, 'd')), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    ASSERT_EQ(OPENFILE(kNo, base().c_str(), 0), 0) << inst().uerr_cod;
    f = kvgetfcb(kNo);
    std::string back;
    uint32_t done = 0;
    ASSERT_EQ(read_at(f, kMB + 100, &back, 3000, &done), 0);
    EXPECT_EQ(back, std::string(3000, 'd'));

    // too few active segments for the one holding data
    EXPECT_EQ(kvSETSEG(kNo, 1, 3, first), 683);
    EXPECT_TRUE(log_has("SETSEG: not enough active segments"));
    // renaming the segment holding data
    const SegmentSpec renamed[] = {{"", 1, 0}, {s3.c_str(), 1, 0}, {s2.c_str(), 0, 0}};
    EXPECT_EQ(kvSETSEG(kNo, 2, 3, renamed), 683);
    EXPECT_TRUE(log_has("SETSEG: cannot rename segments in use"));

    // a failing header write undoes a change: the new segment goes again
    {
        SeamGuard guard;
        g_real_write = plat().file.write_at;
        plat().file.write_at = failing_header_write;
        g_fail_writes_at_zero = 1;
        EXPECT_NE(kvSETSEG(kNo, 3, 3, first), 0);
    }
    EXPECT_FALSE(exists(s2));
    EXPECT_EQ(f->seg_inuse, 2u);
    // the change itself
    ASSERT_EQ(kvSETSEG(kNo, 3, 3, first), 0) << inst().uerr_cod;
    EXPECT_TRUE(exists(s2));
    EXPECT_EQ(f->seg_inuse, 3u);
    ASSERT_EQ(write_at(f, 2 * kMB + 10, "e"), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(segcodec::check_set(base(), {s1, s2}), std::vector<std::string>{});
    ASSERT_EQ(OPENFILE(kNo, base().c_str(), 0), 0) << inst().uerr_cod;
    ASSERT_EQ(read_at(kvgetfcb(kNo), kMB + 100, &back, 3000, &done), 0);
    EXPECT_EQ(back, std::string(3000, 'd'));
    ASSERT_EQ(read_at(kvgetfcb(kNo), 2 * kMB + 10, &back, 1, &done), 0);
    EXPECT_EQ(back, "e");
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

// Random record writes and rewrites against a std::map on a file of 1 MB
// segments, with a close and reopen half way.
TEST_F(SegmentTest, RecordModelOnSmallSegments)
{
    FCB* f = create_auto(1, 8);
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(7);
    std::map<uint32_t, std::string> model;
    std::vector<uint32_t> positions;
    char rec[kRecLen];
    for (int step = 0; step < 6000; ++step) {
        if (step == 3000) {
            ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
            ASSERT_EQ(OPENFILE(kNo, base().c_str(), 0), 0) << inst().uerr_cod;
        }
        const bool add = positions.empty() || rng() % 3 != 0;
        uint32_t pos;
        if (add) {
            pos = NEWREC(kNo);
            ASSERT_NE(pos, 0u) << inst().uerr_cod;
            positions.push_back(pos);
        } else {
            pos = positions[rng() % positions.size()];
        }
        std::memset(rec, static_cast<char>(rng()), kRecLen);
        std::snprintf(rec, 32, "%u/%d", pos, step);
        ASSERT_EQ(WRITEREC(kNo, pos, rec), 0);
        model[pos] = std::string(rec, kRecLen);
        if (step % 500 == 0) {
            const uint32_t probe = positions[rng() % positions.size()];
            ASSERT_EQ(READREC(kNo, probe, rec), 0);
            ASSERT_EQ(std::string(rec, kRecLen), model[probe]);
        }
    }
    EXPECT_GE(kvgetfcb(kNo)->seg_inuse, 3u);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    ASSERT_EQ(OPENFILE(kNo, base().c_str(), 0), 0) << inst().uerr_cod;
    for (const auto& [pos, bytes] : model) {
        ASSERT_EQ(READREC(kNo, pos, rec), 0) << pos;
        ASSERT_EQ(std::string(rec, kRecLen), bytes) << pos;
    }
    std::vector<std::string> segs;
    for (uint32_t i = 1; i < kvgetfcb(kNo)->seg_inuse; ++i) segs.push_back(seg(static_cast<int>(i)));
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(segcodec::check_set(base(), segs, kMB), std::vector<std::string>{});
}

}  // namespace
