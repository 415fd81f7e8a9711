// The settings file as a user may name or make it: with '\' separators,
// with names at the length limit, of sizes around the stream buffers, and
// things that are not regular files.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/run_program.h"
#include "support/subst_decoder.h"
#include "support/tempdir.h"
#include "tessel/tessel_run.h"

#ifdef KV_TESSEL_PATH

namespace {

const std::string kUsedKey = "*~*~";
constexpr uint8_t kA = 0x5C;
constexpr uint8_t kB = 0xA7;

std::string decoded_output(const TempDir& dir)
{
    return subst_decode(read_file(dir.file("kvsrvr.set")), 0, kUsedKey, kA, kB);
}

// The file layer takes '\' as a separator; the bytes must come from the
// file it measured, not from a file whose name holds the '\' itself (a
// different file, or none).
TEST(TesselSettingsFile, BackslashSeparatedNameReadsTheFileItMeasured)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("conf").c_str(), 0755), 0);
    const std::string cfg = "SERVER_NAME=main\nPORT=5597\n";
    write_file(dir.file("conf/kvsrvr.cfg"), cfg);
    for (bool decoy : {false, true}) {
        SCOPED_TRACE(decoy ? "with a file named conf\\kvsrvr.cfg" : "alone");
        if (decoy) write_file(dir.file("conf\\kvsrvr.cfg"), "SHORT=1\n");
        ProgramResult r = tessel(dir.path(), {"conf\\kvsrvr.cfg"});
        ASSERT_EQ(r.exit_code, 0) << read_file(dir.file("KVSTATUS.QZS"));
        EXPECT_EQ(decoded_output(dir), cfg + kUsedKey);
    }
}

// Sizes around the C library's stream buffers, with NUL bytes and line
// ends of both kinds: the file comes through byte for byte.
TEST(TesselSettingsFile, SizesAroundBufferBoundariesComeThroughWhole)
{
    for (size_t size : {2u, 4095u, 4096u, 4097u, 8192u, 65537u}) {
        SCOPED_TRACE(size);
        TempDir dir;
        std::string cfg;
        for (size_t i = 0; i < size; ++i) cfg += "A=\0\r\n"[i % 5];
        write_file(dir.file("kvsrvr.cfg"), cfg);
        ASSERT_EQ(tessel(dir.path(), {"kvsrvr.cfg"}).exit_code, 0);
        EXPECT_EQ(decoded_output(dir), cfg + kUsedKey);
    }
}

// A name of 255 characters is a file name; one of 256 is refused as an open
// failure. A FIFO (which would block a reader with no writer) and a device
// are not settings files.
TEST(TesselSettingsFile, NameLengthLimitAndFilesThatAreNotRegular)
{
    TempDir dir;
    const std::string longest(255, 'n');
    write_file(dir.file(longest), "A=1\n");
    ASSERT_EQ(tessel(dir.path(), {longest}).exit_code, 0);
    EXPECT_EQ(decoded_output(dir), "A=1\n" + kUsedKey);
    std::remove(dir.file("kvsrvr.set").c_str());

    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("device").c_str()), 0);
    struct Case {
        std::string name, logged;
    } cases[] = {
        {longest + "n", "settings file name longer than 255 characters"},
        {"fifo", "fifo"},
        {"device", "device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        std::remove(dir.file("KVSTATUS.QZS").c_str());
        EXPECT_EQ(tessel(dir.path(), {c.name}).exit_code, 12);
        auto entries = parse_status_log(read_file(dir.file("KVSTATUS.QZS")));
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].message, "SS: could not (raw) open script file...");
        EXPECT_FALSE(entries[0].has_code);
        EXPECT_EQ(entries[1].message, c.logged);
        EXPECT_EQ(entries[1].code, 12);
        EXPECT_FALSE(file_exists(dir.file("kvsrvr.set")));
    }
}

} // namespace

#endif
