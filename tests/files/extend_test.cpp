// File growth: the logical and physical ends kvextend computes, checked
// against the bytes the file holds afterwards (0xFF filler, free-space
// units of alignment gaps, and nothing where nothing is due).
#include <fstream>
#include <iterator>
#include <string>

#include "files/fileio.h"
#include "files/keyinsert.h"
#include "files_fixture.h"
#include "platform/seam.h"

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct GrowthCase {
    const char* what;
    uint16_t file_type = 0;         // 0 data, 1 index
    uint16_t role = 0;              // superfile role
    uint64_t numrec = 0, phyrec = 0;
    uint16_t step = 0;              // header extension step
    uint32_t ext_size = 0;          // 32-bit extension size (x-mode 0x20000) when not 0
    uint32_t first_ext = 0;         // first-extension size (x-mode 0x40000) when not 0
    uint64_t limit = 0;             // size limit (x-mode 0x80000) when not 0
    uint32_t length = 0, alignment = 0;
    // expected
    uint64_t pos = 0;               // 0: refused
    uint16_t error = 0;
    uint64_t new_numrec = 0, new_phyrec = 0;
    uint64_t gap_at = 0;            // a free-space unit written there (0: none)
    uint32_t gap = 0;
    uint64_t fill_from = 0;         // 0xFF from here to the new physical end (0: none)
};

class Extend : public FilesTest {
protected:
    // A data or index file of the case: its header in the FCB, the file's
    // bytes 'r' up to the larger of its ends (a small file only).
    FCB* file_of(const GrowthCase& c, bool write_bytes)
    {
        const uint64_t end = std::max(c.numrec, c.phyrec) + 1;
        if (write_bytes) {
            std::ofstream(path("g.dat"), std::ios::binary) << std::string(end, 'r');
        } else {
            std::ofstream(path("g.dat"), std::ios::binary).flush();
        }
        FCB* f = open_fcb(1, "g.dat", false);
        hset16(f, hdroff::kFileType, c.file_type);
        hset16(f, hdroff::kSuperRole, c.role);
        hset16(f, hdroff::kRecLen, 128);
        hset16(f, hdroff::kExtStep, c.step);
        hset32(f, hdroff::kNumrec, static_cast<uint32_t>(c.numrec));
        hset32(f, hdroff::kPhyrec, static_cast<uint32_t>(c.phyrec));
        f->nodesize = 512;
        f->rtflags = 0;
        // updated already: a superfile host's first growth would write its
        // header to mark it
        f->hdr[hdroff::kUpdFlag] = 0xFF;
        uint32_t xmode = 0;
        if (c.ext_size) xmode |= 0x20000, xset32(f, xhdroff::kExtSize, c.ext_size);
        if (c.first_ext) xmode |= 0x40000, xset32(f, xhdroff::kFirstExt, c.first_ext);
        if (c.limit) {
            xmode |= 0x80000;
            xset32(f, xhdroff::kSizeLimitHigh, static_cast<uint32_t>(c.limit >> 32));
            xset32(f, xhdroff::kSizeLimitLow, static_cast<uint32_t>(c.limit));
        }
        xset32(f, xhdroff::kXMode, xmode);
        return f;
    }
};

TEST_F(Extend, EndsAndBytesOfEachGrowth)
{
    constexpr uint64_t MB = 1 << 20;
    const GrowthCase cases[] = {
        {.what = "two whole steps, never below the logical end", .numrec = 999, .phyrec = 999,
         .ext_size = 65536, .length = 64537,
         .pos = 1000, .new_numrec = 65536, .new_phyrec = 131071, .fill_from = 1000},
        {.what = "the first extension of an empty file", .numrec = 127, .phyrec = 127, .ext_size = 65536,
         .first_ext = MB, .length = 128,
         .pos = 128, .new_numrec = 255, .new_phyrec = MB - 1, .fill_from = 128},
        {.what = "an allocation ending at the physical end writes nothing", .numrec = 999, .phyrec = 1099,
         .step = 4096, .length = 100,
         .pos = 1000, .new_numrec = 1099, .new_phyrec = 1099},
        {.what = "a step not above the length: the ends meet, no filler", .numrec = 999, .phyrec = 999,
         .step = 64, .length = 100,
         .pos = 1000, .new_numrec = 1099, .new_phyrec = 1099},
        {.what = "a normal step", .numrec = 5119, .phyrec = 5119, .step = 4096, .length = 10,
         .pos = 5120, .new_numrec = 5129, .new_phyrec = 9215, .fill_from = 5120},
        {.what = "a size limit reached: 667, both ends unchanged", .numrec = MB - 129, .phyrec = MB - 129,
         .step = 4096, .limit = MB, .length = 129,
         .error = 667, .new_numrec = MB - 129, .new_phyrec = MB - 129},
        {.what = "a size limit cuts the physical end", .numrec = MB - 257, .phyrec = MB - 257,
         .step = 4096, .limit = MB, .length = 128,
         .pos = MB - 256, .new_numrec = MB - 129, .new_phyrec = MB - 1, .fill_from = MB - 256},
        {.what = "alignment gap of a superfile: a 24-byte free unit", .role = 1, .numrec = 999,
         .phyrec = 999, .length = 100, .alignment = 512,
         .pos = 1024, .new_numrec = 1123, .new_phyrec = 1123, .gap_at = 1000, .gap = 24},
        {.what = "a gap shorter than the unit header takes a whole alignment more", .role = 1,
         .numrec = 1009, .phyrec = 1009, .length = 10, .alignment = 512,
         .pos = 1536, .new_numrec = 1545, .new_phyrec = 1545, .gap_at = 1010, .gap = 526},
        {.what = "a gap unit and the filler after it", .role = 1, .numrec = 999, .phyrec = 999,
         .step = 4096, .length = 100, .alignment = 512,
         .pos = 1024, .new_numrec = 1123, .new_phyrec = 4095, .gap_at = 1000, .gap = 24,
         .fill_from = 1018},
        {.what = "a gap passing the size limit: 667", .role = 1, .numrec = 999, .phyrec = 999,
         .limit = 1020, .length = 10, .alignment = 512,
         .error = 667, .new_numrec = 999, .new_phyrec = 999},
        {.what = "an exact fit writes no unit", .role = 1, .numrec = 1023, .phyrec = 1023,
         .length = 100, .alignment = 512,
         .pos = 1024, .new_numrec = 1123, .new_phyrec = 1123},
        {.what = "a plain index is aligned without a unit", .file_type = 1, .numrec = 999, .phyrec = 999,
         .length = 512, .alignment = 512,
         .pos = 1024, .new_numrec = 1535, .new_phyrec = 1535},
        {.what = "a plain data file ignores the alignment", .numrec = 999, .phyrec = 999, .length = 100,
         .alignment = 512,
         .pos = 1000, .new_numrec = 1099, .new_phyrec = 1099},
        {.what = "a physical end below the logical end: live records keep their bytes", .numrec = 5000,
         .phyrec = 999, .step = 4096, .length = 100,
         .pos = 5001, .new_numrec = 5100, .new_phyrec = 8191, .fill_from = 5001},
    };
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.what);
        FCB* f = file_of(c, true);
        const std::string before = read_all(path("g.dat"));
        const uint32_t low = kvextend(f, c.length, c.alignment, 0);
        const uint64_t pos = (static_cast<uint64_t>(inst().high_word) << 32) | low;
        EXPECT_EQ(pos, c.pos);
        if (c.pos == 0) {
            EXPECT_EQ(inst().uerr_cod, c.error);
        }
        EXPECT_EQ(hget64(f, hdroff::kNumrec), c.new_numrec);
        EXPECT_EQ(hget64(f, hdroff::kPhyrec), c.new_phyrec);

        std::string want = before;
        if (c.gap_at != 0) {
            want.resize(std::max<size_t>(want.size(), c.gap_at + 18), '\0');
            std::string unit(18, '\0');
            unit[0] = unit[1] = '\xFD';
            unit[2] = static_cast<char>(c.gap);
            unit[3] = static_cast<char>(c.gap >> 8);
            want.replace(c.gap_at, 18, unit);
        }
        if (c.fill_from != 0) {
            want.resize(c.new_phyrec + 1, '\0');
            std::fill(want.begin() + static_cast<std::ptrdiff_t>(c.fill_from), want.end(), '\xFF');
        }
        const std::string after = read_all(path("g.dat"));
        EXPECT_EQ(after.size(), want.size());
        EXPECT_TRUE(after == want) << "the file's bytes differ";
        kvOsCloseFile(f, f->oshandle);
        f->status = kFcbFree;
    }
}

TEST_F(Extend, FirstExtensionOnlyOncePerOpen)
{
    GrowthCase c{.what = "", .numrec = 127, .phyrec = 127, .ext_size = 65536, .first_ext = 1 << 20};
    FCB* f = file_of(c, true);
    ASSERT_EQ(kvextend(f, 128, 0, 0), 128u);
    EXPECT_EQ(hget64(f, hdroff::kPhyrec), (1u << 20) - 1);
    // later growth takes the normal step
    hset32(f, hdroff::kNumrec, (1u << 20) - 1);
    ASSERT_EQ(kvextend(f, 128, 0, 0), 1u << 20);
    EXPECT_EQ(hget64(f, hdroff::kPhyrec), (1u << 20) - 1 + 65536);
    // an empty file whose first call after open has passed gets the normal step too
    kvOsCloseFile(f, f->oshandle);
    FCB* g = file_of(c, true);
    g->rtflags |= kRtFirstExtension;
    ASSERT_EQ(kvextend(g, 128, 0, 0), 128u);
    EXPECT_EQ(hget64(g, hdroff::kPhyrec), 65535u);
}

TEST_F(Extend, FourBytePositionsNeverWrap)
{
    struct Case {
        const char* what;
        uint32_t numrec, phyrec, ext_size, length;
        uint32_t pos;
        uint16_t error;
        uint32_t new_numrec, new_phyrec;
    };
    const Case cases[] = {
        {"a logical end past 2^32 - 1: 39", 0xFFFFFF00u, 0xFFFFFF00u, 65536, 0x200, 0, 39, 0xFFFFFF00u,
         0xFFFFFF00u},
        {"the last position itself", 0xFFFFFFFEu, 0xFFFFFFFEu, 65536, 1, 0xFFFFFFFFu, 0, 0xFFFFFFFFu,
         0xFFFFFFFFu},
        {"a physical end past 2^32 - 1 stops at the logical end", 0xFFFF0000u, 0xFFFF0000u, 0x20000,
         0x100, 0xFFFF0001u, 0, 0xFFFF0100u, 0xFFFF0100u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GrowthCase g{.what = c.what, .numrec = c.numrec, .phyrec = c.phyrec, .ext_size = c.ext_size};
        FCB* f = file_of(g, false);
        record_io();
        EXPECT_EQ(kvextend(f, c.length, 0, 0), c.pos);
        EXPECT_EQ(inst().high_word, 0u);
        if (c.pos == 0) {
            EXPECT_EQ(inst().uerr_cod, c.error);
        }
        EXPECT_EQ(hget64(f, hdroff::kNumrec), c.new_numrec);
        EXPECT_EQ(hget64(f, hdroff::kPhyrec), c.new_phyrec);
        EXPECT_TRUE(io().empty()) << "nothing is written";
        kvOsCloseFile(f, f->oshandle);
        f->status = kFcbFree;
    }
}

TEST_F(Extend, AFailedFillerWriteKeepsWhatReachedTheDisk)
{
    // the filler of 8192 bytes goes in 2048-byte pieces; the third fails
    for (const uint32_t length : {100u, 5000u}) {
        SCOPED_TRACE(length);
        GrowthCase c{.what = "", .numrec = 2047, .phyrec = 2047, .step = 8192};
        FCB* f = file_of(c, true);
        IoRecorder& rec = record_io();
        rec.fail_writes_at(2048 + 2 * 2048);
        const uint32_t got = kvextend(f, length, 0, 0);
        EXPECT_EQ(hget64(f, hdroff::kPhyrec), 2047u + 2 * 2048);
        if (length == 100) {
            // what was written covers the allocation: no error
            EXPECT_EQ(got, 2048u);
            EXPECT_EQ(inst().uerr_cod, 0);
            EXPECT_EQ(hget64(f, hdroff::kNumrec), 2147u);
        } else {
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(inst().uerr_cod, WRITE_ERR);
            EXPECT_EQ(hget64(f, hdroff::kNumrec), 2047u);
        }
        kvOsCloseFile(f, f->oshandle);
        f->status = kFcbFree;
    }
}

TEST_F(Extend, GrowthFlushesWhenTheFileAsksForIt)
{
    GrowthCase c{.what = "", .numrec = 999, .phyrec = 999, .step = 4096};
    FCB* f = file_of(c, true);
    SeamGuard guard;
    static int flushes;
    flushes = 0;
    plat().file.flush = [](OsHandle) -> uint32_t {
        ++flushes;
        return 0;
    };
    hset16(f, hdroff::kFileMode, 0x40);
    ASSERT_EQ(kvextend(f, 10, 0, 0), 1000u);
    EXPECT_EQ(flushes, 1);
    // an allocation within the physical end does not flush
    ASSERT_EQ(kvextend(f, 10, 0, 0), 1010u);
    EXPECT_EQ(flushes, 1);
    // 0x20 keeps the file from being flushed
    hset16(f, hdroff::kFileMode, 0x60);
    hset32(f, hdroff::kNumrec, hget32(f, hdroff::kPhyrec));
    ASSERT_NE(kvextend(f, 10, 0, 0), 0u);
    EXPECT_EQ(flushes, 1);
}

TEST_F(Extend, GapUnitsOfEightBytePositionFilesTake22Bytes)
{
    // a 20-byte gap holds an 18-byte unit but not a 22-byte one
    for (const bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "8-byte positions" : "4-byte positions");
        GrowthCase c{.what = "", .role = 1, .numrec = 1003, .phyrec = 1003};
        FCB* f = file_of(c, true);
        if (huge) hset16(f, hdroff::kXModeBits, kXbHuge | kXbExtended);
        const uint32_t got = kvextend(f, 10, 512, 0);
        EXPECT_EQ(got, huge ? 1536u : 1024u);
        const std::string bytes = read_all(path("g.dat"));
        ASSERT_GE(bytes.size(), 1004u + (huge ? 22 : 18));
        EXPECT_EQ(bytes.substr(1004, 2), "\xFD\xFD");
        const uint32_t gap = static_cast<uint8_t>(bytes[1006]) | static_cast<uint8_t>(bytes[1007]) << 8;
        EXPECT_EQ(gap, huge ? 532u : 20u);
        EXPECT_EQ(bytes.size(), 1004u + (huge ? 22 : 18)) << "the unit's header alone";
        kvOsCloseFile(f, f->oshandle);
        f->status = kFcbFree;
    }
}

}  // namespace
