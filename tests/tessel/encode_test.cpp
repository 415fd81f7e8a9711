// tessel run as a user runs it: the settings file in, kvsrvr.set out, read
// back with an independent decoder of the keyed substitution.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/in_child.h"
#include "support/log_capture.h"
#include "support/run_program.h"
#include "support/subst_decoder.h"
#include "support/tempdir.h"
#include "tessel/tessel_run.h"

#ifdef KV_TESSEL_PATH

namespace {

// The settings key "~*~*" in the order it is used (reversed).
const std::string kUsedKey = "*~*~";
constexpr uint8_t kA = 0x5C;   // the substitution constants every reader holds
constexpr uint8_t kB = 0xA7;

TEST(TesselEncode, ExampleSettingsFileDecodesToTextAndReversedKey)
{
    TempDir dir;
    const std::string cfg = read_file(std::string(KV_SOURCE_DIR) + "/examples/kvsrvr.cfg");
    ASSERT_FALSE(cfg.empty());
    write_file(dir.file("kvsrvr.cfg"), cfg);
    write_file(dir.file("kvsrvr.set"), std::string(5000, 'x'));   // an old file is replaced

    ProgramResult r = tessel(dir.path(), {"kvsrvr.cfg", "ignored", "also-ignored"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string success = "\nSuccessful create of kvsrvr.set\n";
    ASSERT_GE(r.out.size(), success.size());
    EXPECT_EQ(r.out.substr(r.out.size() - success.size()), success);

    const std::string set = read_file(dir.file("kvsrvr.set"));
    ASSERT_EQ(set.size(), cfg.size() + 4);
    EXPECT_EQ(subst_decode(set, 0, kUsedKey, kA, kB), cfg + kUsedKey);
    EXPECT_EQ(set.find("SERVER"), std::string::npos);   // nothing of the text shows
    EXPECT_FALSE(file_exists(dir.file("KVSTATUS.QZS")));
}

TEST(TesselEncode, EveryByteValueAndAPathToAnotherDirectory)
{
    TempDir dir, elsewhere;
    std::string cfg;
    for (int round = 0; round < 5; ++round)
        for (int b = 0; b < 256; ++b) cfg += static_cast<char>(b);
    write_file(elsewhere.file("server settings.cfg"), cfg);
    ProgramResult r = tessel(dir.path(), {elsewhere.file("server settings.cfg")});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string set = read_file(dir.file("kvsrvr.set"));
    EXPECT_EQ(subst_decode(set, 0, kUsedKey, kA, kB), cfg + kUsedKey);
    EXPECT_FALSE(file_exists(elsewhere.file("kvsrvr.set")));
}

TEST(TesselEncode, OneByteFile)
{
    TempDir dir;
    write_file(dir.file("c"), "A");
    ASSERT_EQ(tessel(dir.path(), {"c"}).exit_code, 0);
    const std::string set = read_file(dir.file("kvsrvr.set"));
    ASSERT_EQ(set.size(), 5u);
    EXPECT_EQ(set, subst_encode("A" + kUsedKey, 0, kUsedKey, kA, kB));
}

// kvsrvr.set is no secret (a server under another account reads it): a
// first one has the usual mode of a new file, 0666 less the umask, and a
// later run keeps the mode the file was given.
TEST(TesselEncode, OutputHasTheModeOfANewFileOrKeepsItsOwn)
{
    TempDir dir;
    write_file(dir.file("c"), "A=1\n");
    const auto mode = [&] {
        struct stat st;
        return stat(dir.file("kvsrvr.set").c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    // in a child, so that the umask stays the test's own
    const int code = in_child([&] {
        umask(027);
        return tessel(dir.path(), {"c"}).exit_code;
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(mode(), 0640);
    ASSERT_EQ(chmod(dir.file("kvsrvr.set").c_str(), 0604), 0);
    ASSERT_EQ(tessel(dir.path(), {"c"}).exit_code, 0);
    EXPECT_EQ(mode(), 0604);
    const std::string set = read_file(dir.file("kvsrvr.set"));
    EXPECT_EQ(subst_decode(set, 0, kUsedKey, kA, kB), "A=1\n" + kUsedKey);
}

// kvsrvr.set is replaced by a rename, never written through: a symbolic
// link in its place becomes a plain file, and the file it led to is left
// as it was.
TEST(TesselEncode, ALinkInThePlaceOfTheOutputIsReplaced)
{
    TempDir dir;
    write_file(dir.file("c"), "A=1\n");
    write_file(dir.file("elsewhere"), "kept");
    ASSERT_EQ(symlink("elsewhere", dir.file("kvsrvr.set").c_str()), 0);
    ASSERT_EQ(tessel(dir.path(), {"c"}).exit_code, 0);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("kvsrvr.set").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(subst_decode(read_file(dir.file("kvsrvr.set")), 0, kUsedKey, kA, kB), "A=1\n" + kUsedKey);
    EXPECT_EQ(read_file(dir.file("elsewhere")), "kept");
}

} // namespace

#endif
