// Temporary names: the digits follow the generator, 1,000 names in a row
// are distinct and none is left behind, taken names are skipped, and every
// refusal answers as the callers expect.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>

#include "base/instance.h"
#include "base/names.h"
#include "files/close.h"
#include "platform/seam.h"
#include "support/files_start.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

namespace {

time_t fixed_now() { return 0x12345678; }
uint32_t out_of_handles(const char*, uint32_t, uint32_t, uint32_t, uint32_t, OsHandle*)
{
    return kWinErrTooManyOpenFiles;
}
uint32_t no_system_name(char*, size_t) { return 5; }

class TempNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(start_files_layer(inst_.state(), 16, 8, 8, 2048), 0);
        dir_ = log_.dir().path() + "/";
        inst_.state().temp_directory = dir_.data();
        plat().base.now = fixed_now;
    }
    void TearDown() override
    {
        inst_.state().temp_directory = nullptr;
        kvstopfiles();
    }

    // The name the generator gives next, worked out here from its rule.
    std::string predicted(uint32_t state, uint32_t seed, int step, const char* suffix = "") const
    {
        uint32_t v = 0;
        for (int i = 0; i <= step; ++i) {
            state = state * 11737u + 3731u;
            v = seed + state;
            seed = static_cast<uint32_t>(static_cast<int32_t>(v) >> 28);
        }
        std::string digits;
        for (int i = 0; i < 7; ++i) digits += "0123456789ABCDEF"[(v >> (4 * i)) & 0xF];
        return dir_ + "Z" + digits + suffix;
    }

    SeamGuard seam_;
    LogCapture log_;
    ScratchInstance inst_;
    std::string dir_;
};

TEST_F(TempNames, DigitsFollowTheGeneratorAndNamesAreDistinct)
{
    inst_.state().temp_name_state = 77;
    char name[256];
    ASSERT_EQ(kvTempFileName(name, sizeof name, ".srt"), 0);
    EXPECT_EQ(std::string(name), predicted(77, 0x12345678, 0, ".srt"));
    EXPECT_EQ(inst_.state().uerr_cod, 0);

    std::set<std::string> seen{name};
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(TMPNAME(name, sizeof name), 0);
        const std::string n(name);
        ASSERT_EQ(n.rfind(dir_ + "Z", 0), 0u) << n;
        ASSERT_EQ(n.size(), dir_.size() + 8) << n;
        for (char c : n.substr(dir_.size() + 1))
            ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << n;
        ASSERT_TRUE(seen.insert(n).second) << "repeated " << n;
        struct stat st;
        ASSERT_NE(::stat(name, &st), 0) << "the probe left " << n;
    }
}

TEST_F(TempNames, ATakenNameIsSkippedWithoutCounting)
{
    inst_.state().temp_name_state = 5;
    for (int step = 0; step < 7; ++step)  // more than five: taken names are not counted
        write_file(predicted(5, 0x12345678, step), "x");
    char name[256];
    ASSERT_EQ(TMPNAME(name, sizeof name), 0);
    EXPECT_EQ(std::string(name), predicted(5, 0x12345678, 7));
}

TEST_F(TempNames, BackslashDirectoryAndTheCallersDirectory)
{
    std::string back = log_.dir().path() + "\\";
    inst_.state().temp_directory = back.data();
    char name[256];
    ASSERT_EQ(kvTempFileName(name, sizeof name, ".tmp"), 0);
    EXPECT_EQ(std::string(name).rfind(back + "Z", 0), 0u);
    EXPECT_EQ(std::strlen(name), back.size() + 12);

    ::mkdir((log_.dir().path() + "/mine").c_str(), 0777);
    inst_.state().user_profile |= 0x80;
    std::string mine = log_.dir().path() + "/mine/";
    std::strcpy(name, mine.c_str());
    ASSERT_EQ(TMPNAME(name, sizeof name), 0);
    EXPECT_EQ(std::string(name).rfind(mine + "Z", 0), 0u);
}

TEST_F(TempNames, RefusalsAnswerWithTheirCodes)
{
    char name[512];
    const int32_t room = static_cast<int32_t>(dir_.size()) + 9;  // directory, Z, 7 digits, NUL
    EXPECT_EQ(kvTempFileName(name, room, nullptr), 0);
    EXPECT_EQ(kvTempFileName(name, room - 1, nullptr), 153);
    EXPECT_EQ(inst_.state().uerr_cod, 153);
    EXPECT_EQ(kvTempFileName(name, room + 3, ".srt"), 153);
    EXPECT_EQ(kvTempFileName(name, room + 4, ".srt"), 0);
    EXPECT_EQ(kvTempFileName(name, 0, nullptr), 153);

    // a directory of 247 characters leaves no room for a name of 255
    std::string long_dir(247, 'd');
    inst_.state().temp_directory = long_dir.data();
    EXPECT_EQ(kvTempFileName(name, sizeof name, nullptr), 153);
    std::string dir_246 = "/" + std::string(244, 'd') + "/";
    inst_.state().temp_directory = dir_246.data();
    EXPECT_EQ(kvTempFileName(name, sizeof name, "x"), 153);  // 246 + 8 + 1 = 255

    // a missing directory: five unusable candidates
    std::string missing = log_.dir().path() + "/none/";
    inst_.state().temp_directory = missing.data();
    EXPECT_EQ(TMPNAME(name, sizeof name), 17);
    EXPECT_EQ(inst_.state().uerr_cod, 17);

    inst_.state().temp_directory = dir_.data();
    plat().file.open = out_of_handles;
    EXPECT_EQ(TMPNAME(name, sizeof name), 766);
}

TEST_F(TempNames, WithoutADirectoryTheSystemNames)
{
    inst_.state().temp_directory = nullptr;
    char name[4096];
    ASSERT_EQ(TMPNAME(name, sizeof name), 0);
    EXPECT_EQ(name[0], '/');
    char small[4];
    EXPECT_EQ(TMPNAME(small, sizeof small), 153);
    plat().dirs.temp_name = no_system_name;
    EXPECT_EQ(TMPNAME(name, sizeof name), 155);
    EXPECT_EQ(inst_.state().uerr_cod, 155);
}

TEST_F(TempNames, AMemberNameWithoutItsOpenHostIsUnusable)
{
    char name[] = "host.dat!member";
    EXPECT_EQ(kvTempNameProbe(name), -2);
    EXPECT_STREQ(name, "host.dat!member");  // the separator is back
}

} // namespace
