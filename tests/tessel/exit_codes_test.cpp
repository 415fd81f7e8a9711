// tessel's exit codes, each from a run in a working directory of its own,
// with the status-log entries it leaves.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/in_child.h"
#include "support/log_capture.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "tessel/tessel_run.h"

#ifdef KV_TESSEL_PATH

namespace {

struct Expected {
    std::string message;
    int code;   // 0: no code suffix
};

// The names in a directory, without "." and "..".
std::set<std::string> entries(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

void expect_log(const std::string& dir, const std::vector<Expected>& want)
{
    const std::string path = dir + "/KVSTATUS.QZS";
    ASSERT_TRUE(file_exists(path));
    auto entries = parse_status_log(read_file(path));
    ASSERT_EQ(entries.size(), want.size()) << read_file(path);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(entries[i].message, want[i].message) << entries[i].line;
        EXPECT_EQ(entries[i].has_code, want[i].code != 0) << entries[i].line;
        if (want[i].code != 0) {
            EXPECT_EQ(entries[i].code, want[i].code);
        }
        EXPECT_FALSE(entries[i].time_line.empty());
    }
}

TEST(TesselExit, MissingSettingsFileIs12WithTwoEntries)
{
    TempDir dir;
    ProgramResult r = tessel(dir.path(), {"nothere.cfg"});
    EXPECT_EQ(r.exit_code, 12);
    expect_log(dir.path(), {{"SS: could not (raw) open script file...", 0}, {"nothere.cfg", 12}});
    EXPECT_FALSE(file_exists(dir.file("kvsrvr.set")));
}

TEST(TesselExit, DirectoryAsSettingsFileIs12)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("cfgdir").c_str(), 0755), 0);
    EXPECT_EQ(tessel(dir.path(), {"cfgdir"}).exit_code, 12);
    expect_log(dir.path(), {{"SS: could not (raw) open script file...", 0}, {"cfgdir", 12}});
}

TEST(TesselExit, EmptySettingsFileIs36AndWritesNothing)
{
    TempDir dir;
    write_file(dir.file("kvsrvr.cfg"), "");
    EXPECT_EQ(tessel(dir.path(), {"kvsrvr.cfg"}).exit_code, 36);
    expect_log(dir.path(), {{"SS: could not read script", 0}});
    EXPECT_FALSE(file_exists(dir.file("kvsrvr.set")));
}

// What is in the place of kvsrvr.set and is not a regular file (a
// directory, a link to a device) is never replaced, nor written through.
TEST(TesselExit, OutputThatCannotBeCreatedIs4)
{
    TempDir dir;
    write_file(dir.file("kvsrvr.cfg"), "A=1\n");
    struct Case {
        std::string what;
        std::function<bool()> make;
        std::function<bool()> still_there;
    } cases[] = {
        {"directory", [&] { return mkdir(dir.file("kvsrvr.set").c_str(), 0755) == 0; },
         [&] {
             struct stat st;
             return lstat(dir.file("kvsrvr.set").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
         }},
        {"link to a device", [&] { return symlink("/dev/full", dir.file("kvsrvr.set").c_str()) == 0; },
         [&] {
             char to[32] = {};
             return readlink(dir.file("kvsrvr.set").c_str(), to, sizeof to - 1) > 0 &&
                    std::string(to) == "/dev/full";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.file("kvsrvr.set"));
        std::remove(dir.file("KVSTATUS.QZS").c_str());
        ASSERT_TRUE(c.make());
        EXPECT_EQ(tessel(dir.path(), {"kvsrvr.cfg"}).exit_code, 4);
        expect_log(dir.path(), {{"SS: could not create special script file", 0}});
        EXPECT_TRUE(c.still_there());
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"KVSTATUS.QZS", "kvsrvr.cfg", "kvsrvr.set"}));
    }
}

// A write stopped by the file-size limit (as by a full disk): 37, and the
// kvsrvr.set of an earlier run stays whole, with no temporary file left
// beside it.
TEST(TesselExit, FailedWriteIs37AndLeavesThePreviousOutput)
{
    TempDir dir;
    write_file(dir.file("kvsrvr.cfg"), "A=1\n");
    ASSERT_EQ(tessel(dir.path(), {"kvsrvr.cfg"}).exit_code, 0);
    const std::string previous = read_file(dir.file("kvsrvr.set"));
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"kvsrvr.cfg", "kvsrvr.set"}));

    write_file(dir.file("kvsrvr.cfg"), std::string(10000, 'B'));
    const int status = in_child([&] {
        signal(SIGXFSZ, SIG_IGN);   // the write fails instead of ending the process
        rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 200;
        ProgramResult r = tessel(dir.path(), {"kvsrvr.cfg"});
        return r.out.find("Successful create") == std::string::npos ? r.exit_code : 201;
    });
    EXPECT_EQ(status, 37);
    expect_log(dir.path(), {{"SS: could not write special script", 0}});
    EXPECT_TRUE(read_file(dir.file("kvsrvr.set")) == previous) << "the previous kvsrvr.set changed";
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"KVSTATUS.QZS", "kvsrvr.cfg", "kvsrvr.set"}));
}

TEST(TesselExit, EngineThatCannotStartIs2)
{
    TempDir dir;
    write_file(dir.file("kvsrvr.cfg"), "A=1\n");
    write_file(dir.file("CMPRECOV.QZS"), "interrupted key change");   // no log: start-up refuses it
    EXPECT_EQ(tessel(dir.path(), {"kvsrvr.cfg"}).exit_code, 2);
    auto entries = parse_status_log(read_file(dir.file("KVSTATUS.QZS")));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[0].message.find("CMPRECOV.QZS"), std::string::npos);
    EXPECT_EQ(entries[0].code, 749);
    EXPECT_EQ(entries[1].message, "SS: could not init program");
    EXPECT_FALSE(file_exists(dir.file("kvsrvr.set")));
}

TEST(TesselExit, StatusLogThatCannotBeOpened)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("KVSTATUS.QZS").c_str(), 0755), 0);
    ProgramResult r = tessel(dir.path(), {"nothere.cfg"});
    EXPECT_EQ(r.exit_code, 10);   // the open failure's code when the log cannot be written
    EXPECT_NE(r.out.find("\nMorvane status log failure: SS: could not (raw) open script file... (0)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nMorvane status log failure: nothere.cfg (12)\n"), std::string::npos);
}

// Files of 2^32 - 4 bytes or more do not fit the 32-bit counts of the work
// buffer; a truncated size must not be used to read them. Sparse files keep
// this cheap.
TEST(TesselExit, OversizedSettingsFileIsRefused)
{
    TempDir dir;
    for (uint64_t size : {0x100000000ull - 4, 0x100000000ull + 10}) {
        SCOPED_TRACE(size);
        const std::string cfg = dir.file("big.cfg");
        write_file(cfg, "");
        if (truncate(cfg.c_str(), static_cast<off_t>(size)) != 0) GTEST_SKIP() << "no sparse files";
        std::remove(dir.file("KVSTATUS.QZS").c_str());
        EXPECT_EQ(tessel(dir.path(), {"big.cfg"}).exit_code, 10);
        expect_log(dir.path(), {{"SS: script file too large", 0}});
        EXPECT_FALSE(file_exists(dir.file("kvsrvr.set")));
    }
}

// The largest settings file that fits, 2^32 - 5 bytes, is taken up to the
// work buffer; with the address space of the run held at 1 GB (or, under
// AddressSanitizer, allocations above 1 GB refused) that allocation fails
// and the exit is 10, with the size as the entry's code.
TEST(TesselExit, WorkBufferThatCannotBeAllocatedIs10)
{
    TempDir dir;
    constexpr uint64_t size = 0x100000000ull - 5;
    const std::string cfg = dir.file("big.cfg");
    write_file(cfg, "");
    if (truncate(cfg.c_str(), static_cast<off_t>(size)) != 0) GTEST_SKIP() << "no sparse files";

    ProgramRun run = tessel_run(dir.path(), {});
    run.program = "/bin/sh";   // the limit is set by the shell that then runs tessel
#if defined(__SANITIZE_ADDRESS__)
    const char* inherited = std::getenv("ASAN_OPTIONS");
    run.env["ASAN_OPTIONS"] = std::string(inherited != nullptr ? inherited : "") +
                              ":allocator_may_return_null=1:max_allocation_size_mb=1024";
    run.args = {"-c", "exec \"$0\" \"$@\"", KV_TESSEL_PATH, "big.cfg"};
#else
    run.args = {"-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"", KV_TESSEL_PATH, "big.cfg"};
#endif
    ProgramResult r = run_program(run);
    EXPECT_EQ(r.exit_code, 10) << r.err;
    expect_log(dir.path(), {{"SS: could not allocate buffer", static_cast<int32_t>(size)}});
    EXPECT_FALSE(file_exists(dir.file("kvsrvr.set")));
}

} // namespace

#endif
