#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/helpers_console.h"
#include "base/helpers_drive.h"
#include "base/helpers_files.h"
#include "platform/seam.h"
#include "support/tempdir.h"

// ---- masked console input ---------------------------------------------------

namespace {

// The keys a scripted console hands out, one read_key at a time.
struct Keys {
    static inline std::string script;
    static inline size_t at = 0;
    static inline bool restored = false;
    static int open(bool* terminal)
    {
        *terminal = true;
        return 7;
    }
    static bool echo_off(int) { return true; }
    static void echo_restore(int) { restored = true; }
    static int read(int)
    {
        return at < script.size() ? static_cast<unsigned char>(script[at++]) : -1;
    }
    static void close(int) {}
};

struct MaskedRun {
    std::string text;
    std::string shown;
};

MaskedRun read_masked(const std::string& keys, uint32_t size)
{
    SeamGuard guard;
    Keys::script = keys;
    Keys::at = 0;
    Keys::restored = false;
    plat().tty = TtyCalls{Keys::open, Keys::echo_off, Keys::echo_restore, Keys::read, Keys::close};
    char* shown = nullptr;
    size_t shown_size = 0;
    FILE* out = open_memstream(&shown, &shown_size);
    FILE* before = kvConsoleStream();
    kvSetConsoleStream(out);
    char buffer[64];
    std::memset(buffer, 'Z', sizeof buffer);
    char* result = kvReadMasked(buffer, size);
    kvSetConsoleStream(before);
    std::fclose(out);
    MaskedRun run{result == buffer ? std::string(buffer) : "<other buffer>", shown};
    std::free(shown);
    EXPECT_TRUE(Keys::restored) << "echo is put back";
    return run;
}

} // namespace

TEST(ReadMasked, EditingKeysAndTheSizeLimit)
{
    struct Case {
        std::string keys;
        uint32_t size;
        std::string text;
        std::string shown;
    } cases[] = {
        {"secret\r", 64, "secret", "******\n"},
        {"ab\bc\n", 64, "ac", "**\b \b*\n"},
        {"\b\x7F" "a\r", 64, "a", "*\n"},                            // nothing to erase
        {"abc\x15xy\r", 64, "xy", "***\b \b\b \b\b \b**\n"},         // Control-U
        {"abcdef\r", 4, "abc", "***\n"},                             // at most size - 1 kept
        {"abc", 64, "abc", "***\n"},                                 // the input ends
    };
    for (const Case& c : cases) {
        const MaskedRun run = read_masked(c.keys, c.size);
        EXPECT_EQ(run.text, c.text) << c.keys;
        EXPECT_EQ(run.shown, c.shown) << c.keys;
    }
}

// ---- drive-letter map -------------------------------------------------------

namespace {

bool fake_devices(char letter, char* buf, size_t size)
{
    const char* device = nullptr;
    if (letter == 'S')
        device = "\\??\\C:\\work\\shared";
    else if (letter == 'C')
        device = "\\Device\\HarddiskVolume2";   // a real drive, not a substitute
    if (device == nullptr)
        return false;
    std::snprintf(buf, size, "%s", device);
    return true;
}

} // namespace

TEST(DriveMap, SubstitutedLettersAreMappedAndOthersGiveNothing)
{
    kvClearDriveMap();
    char out[64] = "x";
    EXPECT_EQ(kvMapDrivePath("S:\\a.dat", out, sizeof out), DRIVE_MAP_NOT_BUILT_ERR);
    EXPECT_EQ(kvMapDrivePath(nullptr, out, sizeof out), 540);
    EXPECT_EQ(kvMapDrivePath("S:a", nullptr, 10), 540);
    {
        SeamGuard guard;
        plat().base.dos_device = fake_devices;
        kvBuildDriveMap();
    }
    struct Case {
        const char* name;
        int32_t size;
        const char* mapped;
    } cases[] = {
        {"S:\\data\\a.dat", 64, "C:\\work\\shared\\data\\a.dat"},
        {"s:a.dat", 64, "C:\\work\\shared\\a.dat"},     // lower case, no separator
        {"S:\\\\a", 64, "C:\\work\\shared\\\\a"},        // only one separator is dropped
        {"S:\\a.dat", 10, "C:\\work\\s"},                 // cut to the buffer
        {"C:\\a.dat", 64, ""},
        {"Q:\\a.dat", 64, ""},
        {"a.dat", 64, ""},
        {"S", 64, ""},
    };
    for (const Case& c : cases) {
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(kvMapDrivePath(c.name, out, c.size), 0) << c.name;
        EXPECT_STREQ(out, c.mapped) << c.name;
    }
    // The Linux default names no device: the map is built and empty.
    kvBuildDriveMap();
    EXPECT_EQ(kvMapDrivePath("S:\\a.dat", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    kvClearDriveMap();
}

// ---- streams, paths and the working directory -------------------------------

TEST(StreamHelpers, SizeAndSixtyFourBitPositions)
{
    TempDir dir;
    const std::string path = dir.file("s.bin");
    write_file(path, std::string(5000, 'q'));
    FILE* f = std::fopen(path.c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    uint64_t size = 1;
    EXPECT_EQ(kvStreamSize(f, &size), 0u);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(kvFdSize(fileno(f), &size), 0u);
    EXPECT_EQ(size, 5000u);

    uint64_t pos = 99;
    EXPECT_EQ(kvStreamSetPos(f, 0, 1234), 0);
    EXPECT_EQ(kvStreamGetPos(f, &pos), 0);
    EXPECT_EQ(pos, 1234u);
    // A position past 4 GB keeps its high word (a sparse seek, nothing written).
    EXPECT_EQ(kvStreamSetPos(f, 1, 16), 0);
    EXPECT_EQ(kvStreamGetPos(f, &pos), 0);
    EXPECT_EQ(pos, (uint64_t{1} << 32) + 16);
    EXPECT_EQ(kvStreamSetPos(f, 0x80000000u, 0), -1) << "beyond the signed offset range";
    std::fclose(f);

    EXPECT_NE(kvFdSize(-1, &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(kvStreamSize(nullptr, &size), 0u);
}

TEST(PathHelpers, ShortPathNameIsTheFullPathAndChangeDirectoryMoves)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    char real[4096];
    ASSERT_NE(getcwd(real, sizeof real), nullptr);
    const std::string full = std::string(real) + "/sub/../f.dat";
    const std::string expected = std::string(real) + "/f.dat";

    char out[4096];
    EXPECT_EQ(kvShortPathName("sub/../f.dat", out, sizeof out),
              static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(out), expected);
    EXPECT_EQ(kvShortPathName(full.c_str(), out, 4), static_cast<int32_t>(expected.size() + 1))
        << "too small: the bytes needed";
    EXPECT_EQ(kvShortPathName(nullptr, out, sizeof out), -1);

    ASSERT_EQ(::mkdir(dir.file("inner").c_str(), 0700), 0);
    EXPECT_EQ(kvChangeDirectory("inner"), 0);
    ASSERT_NE(getcwd(out, sizeof out), nullptr);
    EXPECT_EQ(std::string(out), std::string(real) + "/inner");
    errno = 0;
    EXPECT_EQ(kvChangeDirectory("no-such-dir"), -1);
    EXPECT_EQ(errno, ENOENT);
}
