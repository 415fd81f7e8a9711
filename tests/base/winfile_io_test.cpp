// Positioned transfers: short reads, segment passes, the encrypted-unit
// detour through a test-side encode hook, and injected OS failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/winfile.h"
#include "files/header.h"
#include "platform/seam.h"
#include "winfile_fixture.h"

namespace {

// The test cipher: every stored byte is the plain byte XOR a value of its
// absolute position, so the test can decode the raw file on its own.
uint8_t pad(uint64_t position)
{
    return static_cast<uint8_t>((position * 131 + 7) ^ (position >> 8));
}

struct HookCall {
    int action;
    uint64_t position;
    uint32_t length;
};
std::vector<HookCall> g_hook_calls;
bool g_hook_fails = false;

// Encodes in place (action 1), restores (3) and decodes (2): the XOR is its
// own inverse, so all three apply the pad.
uint8_t* xor_hook(uint8_t* buffer, uint32_t high, uint32_t low, uint32_t length, int action,
                  uint32_t, const uint8_t*, uint32_t, int)
{
    uint64_t position = (static_cast<uint64_t>(high) << 32) | low;
    g_hook_calls.push_back({action, position, length});
    if (g_hook_fails && action == 1)
        return nullptr;
    for (uint32_t i = 0; i < length; ++i)
        buffer[i] ^= pad(position + i);
    return buffer;
}

struct ReadCall {
    uint64_t position;
    uint32_t length;
};
std::vector<ReadCall> g_reads;
uint32_t recording_read(OsHandle h, void* buffer, uint32_t length, uint64_t position,
                        uint32_t* done)
{
    g_reads.push_back({position, length});
    return plat_defaults().file.read_at(h, buffer, length, position, done);
}

// A write that moves at most 3 bytes per call.
uint32_t dribbling_write(OsHandle h, const void* buffer, uint32_t length, uint64_t position,
                         uint32_t* done)
{
    return plat_defaults().file.write_at(h, buffer, length < 3 ? length : 3, position, done);
}

// A write that fails once `g_budget` bytes have gone out.
uint32_t g_budget = 0;
uint32_t full_disk_write(OsHandle h, const void* buffer, uint32_t length, uint64_t position,
                         uint32_t* done)
{
    *done = 0;
    if (g_budget == 0)
        return kWinErrDiskFull;
    uint32_t n = length < g_budget ? length : g_budget;
    uint32_t err = plat_defaults().file.write_at(h, buffer, n, position, done);
    g_budget -= *done;
    return err;
}

uint32_t failing_read(OsHandle, void*, uint32_t, uint64_t, uint32_t* done)
{
    *done = 0;
    return 1117;
}
uint32_t failing_seek(OsHandle, uint64_t) { return kWinErrInvalidParameter; }
// A seek that fails once, on its first call, and then works.
int g_seek_calls = 0;
uint32_t seek_fails_once(OsHandle h, uint64_t position)
{
    if (g_seek_calls++ == 0)
        return 1117;
    return plat_defaults().file.seek(h, position);
}
void* no_calloc(size_t, size_t) { return nullptr; }

// The test-side segment map: two segment files of g_seg_size bytes each.
OsHandle g_seg[2];
uint32_t g_seg_size = 0;
std::vector<int> g_map_calls;
OsHandle two_segments(FCB*, uint32_t high, uint32_t low, uint32_t* out_high, uint32_t* out_low,
                      uint32_t* length, uint32_t, int32_t* segment)
{
    uint64_t position = (static_cast<uint64_t>(high) << 32) | low;
    int s = static_cast<int>(position / g_seg_size);
    g_map_calls.push_back(s);
    if (s > 1) {
        *length = 0;
        return kInvalidOsHandle;
    }
    uint64_t inside = position % g_seg_size;
    *out_high = 0;
    *out_low = static_cast<uint32_t>(inside);
    if (*length > g_seg_size - inside)
        *length = static_cast<uint32_t>(g_seg_size - inside);
    *segment = s;
    return g_seg[s];
}

class FileIOTest : public FileLayerTest {
protected:
    void SetUp() override
    {
        FileLayerTest::SetUp();
        g_hook_calls.clear();
        g_reads.clear();
        g_hook_fails = false;
    }

    FCB* open_new(const std::string& name, const std::string& bytes = "")
    {
        write_file(path(name), bytes);
        FCB* fcb = new_fcb(path(name));
        fcb->oshandle = kvOsOpenFile(fcb, fcb->name, 0);
        EXPECT_NE(fcb->oshandle, kInvalidOsHandle);
        return fcb;
    }

    // An encrypted file in whole 2048-byte units from 2048 on; its raw bytes
    // are the pattern encoded with the test cipher (the header unit plain).
    FCB* encrypted_file(uint32_t size, std::string* plain)
    {
        plain->resize(size);
        std::string raw(size, '\0');
        for (uint32_t i = 0; i < size; ++i) {
            (*plain)[i] = static_cast<char>('a' + i % 23);
            raw[i] = static_cast<char>(i < 2048 ? (*plain)[i] : ((*plain)[i] ^ pad(i)));
        }
        FCB* fcb = open_new("enc.dat", raw);
        fcb->enc_keylen = 16;
        fcb->enc_mode = 2;
        fcb->enc_unitsize = 2048;
        fcb->enc_start = 2048;
        inst().page_encode_hook = xor_hook;
        return fcb;
    }

    std::string decoded_file()
    {
        std::string raw = read_file(path("enc.dat"));
        for (size_t i = 2048; i < raw.size(); ++i)
            raw[i] = static_cast<char>(raw[i] ^ pad(i));
        return raw;
    }
};

} // namespace

TEST_F(FileIOTest, ReadHittingTheEndGives36WithTheCountRead)
{
    FCB* fcb = open_new("short.dat", "0123456789");
    inst().read_error_logging = 0x400;
    inst().io_mode = 0x4;  // short reads expected: nothing logged
    char buffer[32] = {};
    uint32_t done = 0;
    EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 4, buffer, 20, &done), 36);
    EXPECT_EQ(done, 6u);
    EXPECT_STREQ(buffer, "456789");
    EXPECT_EQ(log_text().find("READ_ERR"), std::string::npos);

    inst().io_mode = 0;
    EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 4, buffer, 20, &done), 36);
    std::string log = log_text();
    EXPECT_NE(log.find("READ_ERR: loc 5 file " + path("short.dat") + " offset 4 iosize 20"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[physical file size 10]"), std::string::npos) << log;

    // Nothing more is logged while a rebuild or partition maintenance runs.
    for (uint32_t* word : {&inst().rebuild_in_progress, &inst().partition_override}) {
        *word = 1;
        EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 4, buffer, 20, &done), 36);
        EXPECT_EQ(done, 6u);
        *word = 0;
        EXPECT_EQ(log_text(), log);
    }
    kvCloseFcbFile(fcb);
}

TEST_F(FileIOTest, ShortTransfersAreCompletedAndPositionsPassFourGigabytes)
{
    FCB* fcb = open_new("big.dat");
    SeamGuard guard;
    plat().file.write_at = dribbling_write;
    const std::string text = "a sentence written three bytes at a time";
    const uint32_t high = 1, low = 0x10;  // 4 GiB + 16, sparse
    uint32_t done = 0;
    ASSERT_EQ(kvFileIO(kIoWrite, fcb, 0, high, low, const_cast<char*>(text.data()),
                       static_cast<uint32_t>(text.size()), &done),
              0);
    EXPECT_EQ(done, text.size());
    EXPECT_EQ(fcb->openend_high, 1u);
    EXPECT_EQ(fcb->openend_low, low + text.size() - 1);
    std::string back(text.size(), '\0');
    ASSERT_EQ(kvFileIO(0, fcb, 0, high, low, back.data(), static_cast<uint32_t>(back.size()),
                       &done),
              0);
    EXPECT_EQ(back, text);
    uint32_t size_high = 0;
    EXPECT_EQ(kvfsize(&size_high, fcb, fcb->oshandle), low + text.size());
    EXPECT_EQ(size_high, 1u);
    kvCloseFcbFile(fcb);
}

TEST_F(FileIOTest, AWriteSpanningTwoSegmentsTakesTwoPasses)
{
    write_file(path("seg0"), std::string(100, '.'));
    write_file(path("seg1"), "");
    FCB* fcb = new_fcb(path("seg0"));
    g_seg[0] = kvOsOpenFile(fcb, path("seg0").c_str(), 0);
    g_seg[1] = kvOsOpenFile(fcb, path("seg1").c_str(), 0);
    fcb->oshandle = g_seg[0];
    hset16(fcb, hdroff::kXModeBits, kXbSegmented);
    g_seg_size = 100;
    g_map_calls.clear();
    SegmentMapFn saved = kvFileIOSegmentMap;
    kvFileIOSegmentMap = two_segments;

    // Ends exactly at the end of segment 0, then continues in segment 1.
    std::string text(60, 'A');
    text.replace(20, 40, std::string(40, 'B'));
    uint32_t done = 0;
    EXPECT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 80, text.data(), 60, &done), 0);
    EXPECT_EQ(done, 60u);
    EXPECT_EQ(g_map_calls, (std::vector<int>{0, 1}));
    EXPECT_EQ(read_file(path("seg0")), std::string(80, '.') + std::string(20, 'A'));
    EXPECT_EQ(read_file(path("seg1")), std::string(40, 'B'));

    std::string back(60, '\0');
    EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 80, back.data(), 60, &done), 0);
    EXPECT_EQ(back, text);
    // Beyond the last segment: 674.
    EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 250, back.data(), 10, &done), 674);
    EXPECT_EQ(done, 0u);

    kvFileIOSegmentMap = saved;
    kvOsCloseFile(fcb, g_seg[1]);
    kvCloseFcbFile(fcb);
}

TEST_F(FileIOTest, TransfersRunningPastTheLastSegmentCountOnlyWhatMoved)
{
    // Two segment files of 3000 bytes; the last ends at 6000, inside the
    // cipher unit 4096..6143.
    write_file(path("seg0"), std::string(3000, '0'));
    write_file(path("seg1"), std::string(3000, '1'));
    FCB* fcb = new_fcb(path("seg0"));
    g_seg[0] = kvOsOpenFile(fcb, path("seg0").c_str(), 0);
    g_seg[1] = kvOsOpenFile(fcb, path("seg1").c_str(), 0);
    fcb->oshandle = g_seg[0];
    hset16(fcb, hdroff::kXModeBits, kXbSegmented);
    g_seg_size = 3000;
    SegmentMapFn saved = kvFileIOSegmentMap;
    kvFileIOSegmentMap = two_segments;
    char buffer[20];
    uint32_t done = 0;

    // Plain: the transfer ends with the last segment and says so in *done.
    EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 5995, buffer, 20, &done), 0);
    EXPECT_EQ(done, 5u);
    std::string bytes(20, 'w');
    EXPECT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 5995, bytes.data(), 20, &done), 0);
    EXPECT_EQ(done, 5u);

    // Through the encrypted-unit detour *done is the same, and no filler is
    // passed off as read or written bytes.
    fcb->enc_keylen = 16;
    fcb->enc_mode = 2;
    fcb->enc_unitsize = 2048;
    fcb->enc_start = 2048;
    inst().page_encode_hook = xor_hook;
    done = 99;
    EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 5995, buffer, 20, &done), 0);
    EXPECT_EQ(done, 5u);
    done = 99;
    EXPECT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 5995, bytes.data(), 20, &done), 0);
    EXPECT_EQ(done, 5u);
    std::string back(5, '\0');
    EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 5995, back.data(), 5, &done), 0);
    EXPECT_EQ(back, "wwwww");

    kvFileIOSegmentMap = saved;
    kvOsCloseFile(fcb, g_seg[1]);
    kvCloseFcbFile(fcb);
}

TEST_F(FileIOTest, EncryptedUnitDetourReadsAndRewritesWholeUnits)
{
    std::string plain;
    FCB* fcb = encrypted_file(3 * 2048, &plain);
    SeamGuard guard;
    plat().file.read_at = recording_read;

    char buffer[100];
    uint32_t done = 0;
    ASSERT_EQ(kvFileIO(0, fcb, 0, 0, 2100, buffer, 100, &done), 0);
    EXPECT_EQ(done, 100u);
    EXPECT_EQ(std::string(buffer, 100), plain.substr(2100, 100));
    ASSERT_EQ(g_reads.size(), 1u);
    EXPECT_EQ(g_reads[0].position, 2048u);
    EXPECT_EQ(g_reads[0].length, 2048u);

    // Crossing into the next unit reads both.
    g_reads.clear();
    ASSERT_EQ(kvFileIO(0, fcb, 0, 0, 4000, buffer, 100, &done), 0);
    EXPECT_EQ(std::string(buffer, 100), plain.substr(4000, 100));
    ASSERT_EQ(g_reads.size(), 1u);
    EXPECT_EQ(g_reads[0].position, 2048u);
    EXPECT_EQ(g_reads[0].length, 4096u);

    // A write of 100 bytes rewrites the unit around them.
    g_hook_calls.clear();
    std::string update(100, '#');
    ASSERT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 2100, update.data(), 100, &done), 0);
    EXPECT_EQ(done, 100u);
    EXPECT_EQ(update, std::string(100, '#'));  // the caller's buffer stays plain
    std::string expected = plain;
    expected.replace(2100, 100, update);
    EXPECT_EQ(decoded_file(), expected);
    bool whole_unit = false;
    for (const HookCall& c : g_hook_calls)
        whole_unit |= c.action == 1 && c.position == 2048 && c.length == 2048;
    EXPECT_TRUE(whole_unit);

    // An aligned read below the start offset passes the hook by.
    g_hook_calls.clear();
    ASSERT_EQ(kvFileIO(0, fcb, 0, 0, 0, buffer, 100, &done), 0);
    EXPECT_EQ(std::string(buffer, 100), plain.substr(0, 100));
    EXPECT_TRUE(g_hook_calls.empty());
    // Bit 0x80 moves the bytes as stored.
    ASSERT_EQ(kvFileIO(kIoNoCrypt, fcb, 0, 0, 4096, buffer, 1, &done), 0);
    EXPECT_EQ(static_cast<uint8_t>(buffer[0]),
              static_cast<uint8_t>(plain[4096] ^ pad(4096)));
    kvCloseFcbFile(fcb);
}

TEST_F(FileIOTest, DetourPastTheEndFillsTheUnitAndKeepsItsLength)
{
    std::string plain;
    FCB* fcb = encrypted_file(2048 + 1000, &plain);
    std::string tail(10, '*');
    uint32_t done = 0;
    // 1000 bytes into the last, partial unit: the rest of the unit is 0xFF.
    ASSERT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 2048 + 1500, tail.data(), 10, &done), 0);
    EXPECT_EQ(done, 10u);
    std::string expected = plain + std::string(1048, '\xFF');
    expected.replace(2048 + 1500, 10, tail);
    EXPECT_EQ(decoded_file(), expected);
    kvCloseFcbFile(fcb);
}

TEST_F(FileIOTest, HookFailuresAndMissingHook)
{
    std::string plain;
    FCB* fcb = encrypted_file(3 * 2048, &plain);
    std::string page(2048, 'p');
    uint32_t done = 0;
    g_hook_fails = true;
    EXPECT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 2048, page.data(), 2048, &done), 697);
    g_hook_fails = false;
    inst().page_encode_hook = nullptr;
    EXPECT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 2048, page.data(), 2048, &done), 606);
    EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 2048, page.data(), 2048, &done), 606);
    // Through the detour too: the unit was read but could not be decrypted,
    // so none of its stored bytes reach the caller as plain ones.
    std::string part(10, '-');
    done = 99;
    EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 2100, part.data(), 10, &done), 606);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(part, std::string(10, '-'));
    EXPECT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 2100, part.data(), 10, &done), 606);
    EXPECT_EQ(done, 0u);
    inst().page_encode_hook = xor_hook;
    {
        SeamGuard guard;
        plat().base.mem_calloc = no_calloc;
        EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 2100, page.data(), 10, &done), 695);
    }
    // A unit that cannot be read is not rewritten around the caller's bytes.
    {
        SeamGuard guard;
        plat().file.read_at = failing_read;
        EXPECT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 2100, page.data(), 10, &done), 36);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(inst().sysiocod, 1117);
    }
    EXPECT_EQ(decoded_file(), plain);  // nothing reached the file
    kvCloseFcbFile(fcb);
}

TEST_F(FileIOTest, ADetourWhoseUnitReadCannotSeekKeepsTheUnitAndTheSeekError)
{
    std::string plain;
    FCB* fcb = encrypted_file(3 * 2048, &plain);
    SeamGuard guard;
    plat().file.seek = seek_fails_once;
    char buffer[10];
    uint32_t done = 99;

    // Read: the unit read fails at its seek; the OS error stays in sysiocod.
    g_seek_calls = 0;
    inst().sysiocod = 0;
    EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 2100, buffer, 10, &done), 35);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(inst().sysiocod, 1117);

    // Write: a unit that could not be read is not rewritten around the
    // caller's bytes (the write's own seek would have worked).
    g_seek_calls = 0;
    inst().sysiocod = 0;
    std::string update(10, '#');
    done = 99;
    EXPECT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 2100, update.data(), 10, &done), 35);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(inst().sysiocod, 1117);
    EXPECT_TRUE(decoded_file() == plain);
    kvCloseFcbFile(fcb);
}

TEST_F(FileIOTest, InjectedFailuresGiveTheirCodesAndLoseNothingWritten)
{
    const std::string before(4096, 'k');
    FCB* fcb = open_new("f.dat", before);
    inst().page_encode_hook = xor_hook;
    std::string page(2048, 'n');
    uint32_t done = 0;
    {
        SeamGuard guard;
        plat().file.seek = failing_seek;
        EXPECT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 0, page.data(), 2048, &done), 35);
        EXPECT_EQ(inst().sysiocod, kWinErrInvalidParameter);
        EXPECT_EQ(kvOsSeek(fcb->oshandle, 0, 0), 35);
    }
    {
        SeamGuard guard;
        plat().file.read_at = failing_read;
        EXPECT_EQ(kvFileIO(0, fcb, 0, 0, 0, page.data(), 2048, &done), 36);
        EXPECT_EQ(inst().sysiocod, 1117);
        EXPECT_EQ(done, 0u);
    }
    {
        SeamGuard guard;
        plat().file.write_at = full_disk_write;
        g_budget = 1000;
        EXPECT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 4096, page.data(), 2048, &done), 37);
        EXPECT_EQ(done, 1000u);
        EXPECT_EQ(inst().sysiocod, kWinErrDiskFull);
    }
    std::string log = log_text();
    EXPECT_NE(log.find("WRITE_ERR: " + path("f.dat") + " at 0:1000x  sysiocod=112 bufsiz=2048 "
                       "bytes written=1000[1000]  ioLoc=0"),
              std::string::npos)
        << log;
    EXPECT_EQ(read_file(path("f.dat")), before + std::string(1000, 'n'));

    // Silenced write-error logging writes no line.
    inst().write_error_logging = 0x8;
    {
        SeamGuard guard;
        plat().file.write_at = full_disk_write;
        g_budget = 0;
        EXPECT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, 0, page.data(), 10, &done), 37);
    }
    EXPECT_EQ(log_text().size(), log.size());
    // The mirror selector and an unknown one.
    EXPECT_EQ(kvFileIO(0, fcb, -1, 0, 0, page.data(), 10, &done), 35);
    EXPECT_EQ(inst().sysiocod, kWinErrInvalidHandle);
    kvCloseFcbFile(fcb);
}

TEST_F(FileIOTest, RandomTransfersOfAnEncryptedFileMatchAModel)
{
    const uint32_t size = 16 * 2048;
    std::string model;
    FCB* fcb = encrypted_file(size, &model);
    std::mt19937 rng(77);
    for (int step = 0; step < 400; ++step) {
        uint32_t position = 2048 + rng() % (size - 2048);
        uint32_t length = 1 + rng() % 5000;
        if (rng() % 4 == 0)
            position -= position % 2048;  // now and then an aligned start
        uint32_t done = 0;
        if (rng() % 2 == 0) {
            if (position + length > size)
                length = size - position;
            std::string bytes(length, '\0');
            for (char& c : bytes)
                c = static_cast<char>(rng());
            ASSERT_EQ(kvFileIO(kIoWrite, fcb, 0, 0, position, bytes.data(), length, &done), 0)
                << step;
            ASSERT_EQ(done, length);
            model.replace(position, length, bytes);
        } else {
            std::string back(length, '\0');
            int16_t rc = kvFileIO(0, fcb, 0, 0, position, back.data(), length, &done);
            uint32_t expected = position + length <= size ? length : size - position;
            ASSERT_EQ(rc, expected == length ? 0 : 36) << step;
            ASSERT_EQ(done, expected) << step;
            ASSERT_EQ(back.substr(0, done), model.substr(position, done)) << step;
        }
    }
    EXPECT_EQ(decoded_file(), model);
    kvCloseFcbFile(fcb);
}

// Random reads and writes of an encrypted file against a byte model, in a
// window that either straddles the 4 GB line (one sparse file) or spans two
// segment files whose boundary falls inside a cipher unit. Reads may run
// past the end of the file; the window grows with the writes.
TEST_F(FileIOTest, RandomDetourTransfersAcrossFourGigabytesAndSegmentsMatchAModel)
{
    struct Layout {
        const char* what;
        uint64_t base;      // first position of the window (a unit boundary)
        bool segmented;
    };
    const Layout layouts[] = {
        {"4 GB line", (1ull << 32) - 8 * 2048, false},
        {"segment boundary", 2048, true},
    };
    const SegmentMapFn saved_map = kvFileIOSegmentMap;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        FCB* fcb = nullptr;
        if (layout.segmented) {
            write_file(path("s0"), "");
            write_file(path("s1"), "");
            fcb = new_fcb(path("s0"));
            g_seg[0] = kvOsOpenFile(fcb, path("s0").c_str(), 0);
            g_seg[1] = kvOsOpenFile(fcb, path("s1").c_str(), 0);
            fcb->oshandle = g_seg[0];
            hset16(fcb, hdroff::kXModeBits, kXbSegmented);
            g_seg_size = 2048 * 7 + 700;  // inside a unit; both hold the window
            kvFileIOSegmentMap = two_segments;
        } else {
            fcb = open_new("win.dat");
        }
        fcb->enc_keylen = 16;
        fcb->enc_mode = 2;
        fcb->enc_unitsize = 2048;
        fcb->enc_start = 2048;
        inst().page_encode_hook = xor_hook;
        inst().io_mode = 0x4;

        // The window starts with 4 whole units written through the layer.
        const uint32_t window = 10 * 2048;
        std::string model(4 * 2048, '\0');
        for (size_t i = 0; i < model.size(); ++i)
            model[i] = static_cast<char>(i * 7 + 1);
        uint32_t done = 0;
        ASSERT_EQ(kvFileIO(kIoWrite, fcb, 0, static_cast<uint32_t>(layout.base >> 32),
                           static_cast<uint32_t>(layout.base), model.data(),
                           static_cast<uint32_t>(model.size()), &done),
                  0);
        std::mt19937 rng(2026);
        for (int step = 0; step < 300; ++step) {
            uint32_t offset = rng() % window;
            uint32_t length = 1 + rng() % 5000;
            const uint64_t position = layout.base + offset;
            const uint32_t high = static_cast<uint32_t>(position >> 32);
            const uint32_t low = static_cast<uint32_t>(position);
            if (rng() % 2 == 0) {
                if (offset > model.size())
                    offset = static_cast<uint32_t>(model.size());  // no holes in the model
                const uint64_t at = layout.base + offset;
                std::string bytes(length, '\0');
                for (char& c : bytes)
                    c = static_cast<char>(rng());
                ASSERT_EQ(kvFileIO(kIoWrite, fcb, 0, static_cast<uint32_t>(at >> 32),
                                   static_cast<uint32_t>(at), bytes.data(), length, &done),
                          0)
                    << step;
                ASSERT_EQ(done, length) << step;
                // Past the old end the rest of the last unit reads as 0xFF.
                const size_t end = offset + length;
                if (end > model.size()) {
                    const size_t unit_end = (end + 2047) / 2048 * 2048;
                    model.resize(unit_end, '\xFF');
                }
                model.replace(offset, length, bytes);
            } else {
                std::string back(length, '\0');
                const int16_t rc = kvFileIO(0, fcb, 0, high, low, back.data(), length, &done);
                const uint32_t have = offset >= model.size()
                                          ? 0
                                          : static_cast<uint32_t>(std::min<size_t>(
                                                length, model.size() - offset));
                ASSERT_EQ(rc, have == length ? 0 : 36) << step;
                ASSERT_EQ(done, have) << step;
                ASSERT_TRUE(have == 0 || back.substr(0, have) == model.substr(offset, have)) << step;
            }
        }
        std::string all(model.size(), '\0');
        ASSERT_EQ(kvFileIO(0, fcb, 0, static_cast<uint32_t>(layout.base >> 32),
                           static_cast<uint32_t>(layout.base), all.data(),
                           static_cast<uint32_t>(all.size()), &done),
                  0);
        EXPECT_TRUE(all == model);
        if (layout.segmented) {
            EXPECT_FALSE(read_file(path("s1")).empty());
            kvFileIOSegmentMap = saved_map;
            kvOsCloseFile(fcb, g_seg[1]);
        }
        kvCloseFcbFile(fcb);
    }
}
