#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "base/helpers_console.h"
#include "base/registry.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "platform/seam.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

namespace {

// A fixed local time: Mon Dec 14 09:05:02 2026.
bool fixed_local_time(time_t, struct tm* out)
{
    std::memset(out, 0, sizeof *out);
    out->tm_year = 126;
    out->tm_mon = 11;
    out->tm_mday = 14;
    out->tm_wday = 1;
    out->tm_hour = 9;
    out->tm_min = 5;
    out->tm_sec = 2;
    return true;
}

int g_open_attempts = 0;
FILE* refuse_open(const char*, const char*)
{
    ++g_open_attempts;
    return nullptr;
}

// Collects what the engine prints on its console stream.
class ConsoleCapture {
public:
    ConsoleCapture()
    {
        stream_ = open_memstream(&buffer_, &size_);
        kvSetConsoleStream(stream_);
    }
    ~ConsoleCapture()
    {
        kvSetConsoleStream(nullptr);
        std::fclose(stream_);
        std::free(buffer_);
    }
    std::string text()
    {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* stream_ = nullptr;
};

class StatusLog : public ::testing::Test {
protected:
    void SetUp() override { plat().base.local_time = fixed_local_time; }
    SeamGuard guard;
    LogCapture log;
};

} // namespace

TEST_F(StatusLog, EntriesAreTwoLinesByteForByte)
{
    EXPECT_EQ(kvLogStatus("plain", 0), 0);
    EXPECT_EQ(kvLogStatus("with code", 37), 37);
    EXPECT_EQ(kvLogStatus("negative", -5), static_cast<uint16_t>(-5));
    EXPECT_EQ(kvLogStatus("one attempt", -204), 5);
    EXPECT_EQ(kvLogStatus("logs zero", -199), 0);
    EXPECT_EQ(kvLogStatus("big", -888), 689);
    EXPECT_EQ(kvLogStatus("raw line alone", kLogRawMessage), kLogRawMessage);
    EXPECT_EQ(kvLogStatus("never written", kLogCheckOpen), 0);

    const std::string t = "Mon Dec 14 09:05:02 2026\n";
    EXPECT_EQ(log.text(), t + " - User# 00001\tplain\n" +
                              t + " - User# 00001\twith code: 37\n" +
                              t + " - User# 00001\tnegative: -5\n" +
                              t + " - User# 00001\tone attempt: 5\n" +
                              t + " - User# 00001\tlogs zero\n" +
                              t + " - User# 00001\tbig: 689\n" +
                              "raw line alone\n");
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[1].message, "with code");
    EXPECT_TRUE(entries[1].has_code);
    EXPECT_EQ(entries[1].code, 37);
    EXPECT_TRUE(entries[6].time_line.empty());
}

TEST_F(StatusLog, MessageIsCutTo450Characters)
{
    const std::string five_hundred(450, 'a');
    kvLogStatus((five_hundred + std::string(50, 'b')).c_str(), 9);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, five_hundred);
    EXPECT_EQ(entries[0].code, 9);
}

TEST_F(StatusLog, LogOpensInTheLocalDirectory)
{
    ScratchInstance scratch("kvLOGDIR", false);
    TempDir other;
    std::string dir = other.path() + "/";
    scratch.state().local_directory = dir.data();
    kvLogStatus("elsewhere", 0);
    kvCloseStatusLog();
    scratch.state().local_directory = nullptr;
    EXPECT_FALSE(log.log_exists());
    auto entries = parse_status_log(read_file(other.file(kStatusLogName)));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "elsewhere");
}

TEST_F(StatusLog, OpenFailureFallsBackToTheConsole)
{
    ConsoleCapture console;
    plat().base.open_stream = refuse_open;

    g_open_attempts = 0;
    EXPECT_EQ(kvLogStatus("lost message", 12), 10);
    EXPECT_EQ(g_open_attempts, 12);
    EXPECT_EQ(console.text(), "\nMorvane status log failure: lost message (12)\n");

    g_open_attempts = 0;
    EXPECT_EQ(kvLogStatus("once", -204), 10);
    EXPECT_EQ(g_open_attempts, 1);
    EXPECT_NE(console.text().find("once (5)"), std::string::npos);
    EXPECT_FALSE(log.log_exists());
}

namespace {

// The first open of the log fails; every later one reaches the file. Opens
// that succeed and closes are counted.
int g_opens_seen = 0;
int g_streams_open = 0;
FILE* fail_first_open(const char* path, const char* mode)
{
    if (g_opens_seen++ == 0)
        return nullptr;
    FILE* stream = plat_defaults().base.open_stream(path, mode);
    if (stream != nullptr)
        ++g_streams_open;
    return stream;
}
int counting_close(FILE* stream)
{
    --g_streams_open;
    return plat_defaults().base.close_stream(stream);
}

} // namespace

// A failed first open of a started engine makes the file layer free a
// handle, and when it finds none it logs that itself; that entry opens the
// log. The entry being logged then goes to the same stream: no second
// stream is opened and left behind.
TEST_F(StatusLog, AnEntryLoggedWhileTheLogOpensSharesItsStream)
{
    ScratchInstance scratch("kvNESTEDLOG", false);
    scratch.state().engine_started = 1;   // no open files: the handle search logs its failure
    g_opens_seen = 0;
    g_streams_open = 0;
    plat().base.open_stream = fail_first_open;
    plat().base.close_stream = counting_close;

    EXPECT_EQ(kvLogStatus("outer entry", 3), 3);
    EXPECT_EQ(g_streams_open, 1) << "one log stream";
    kvCloseStatusLog();
    EXPECT_EQ(g_streams_open, 0) << "no stream is left open";
    scratch.state().engine_started = 0;

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u) << log.text();
    EXPECT_EQ(entries[0].message.rfind("vtclose failure:", 0), 0u) << entries[0].message;
    EXPECT_EQ(entries[1].message, "outer entry");
    EXPECT_EQ(entries[1].code, 3);
}

// The hint-shown flag is process-wide and never cleared, so this runs in a
// child process of its own.
TEST_F(StatusLog, CheckOpenShowsTheHintOnceThenSilence)
{
    EXPECT_EXIT(
        {
            std::string failures;
            if (kvLogStatus("x", kLogCheckOpen) != 0 || log.text() != "")
                failures += "an openable log is not just checked;";
            kvCloseStatusLog();
            {
                ConsoleCapture console;
                plat().base.open_stream = refuse_open;
                if (kvLogStatus("x", kLogCheckOpen) != 810)
                    failures += "no 810;";
                const std::string hint = console.text();
                if (hint != "\nMorvane status log failure:  Please verify that the process has "
                            "permission to write to the file KVSTATUS.QZS in the working "
                            "directory.\n")
                    failures += "hint text: " + hint + ";";
                if (kvLogStatus("after the hint", 3) != 10)
                    failures += "no 10 after the hint;";
                if (console.text() != hint)
                    failures += "printed after the hint;";
            }
            std::fprintf(stderr, "%s", failures.c_str());
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(StatusLog, CheckOpenHintNamesTheLocalDirectory)
{
    EXPECT_EXIT(
        {
            ScratchInstance scratch("kvHINTDIR", false);
            char dir[] = "/no/such/dir/";
            scratch.state().local_directory = dir;
            ConsoleCapture console;
            const uint16_t rc = kvLogStatus("x", kLogCheckOpen);
            const std::string text = console.text();
            std::fprintf(stderr, "%s", text.c_str());
            std::_Exit(rc == 810 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "Please verify that the LOCAL_DIRECTORY\nor SERVER_DIRECTORY path \\(/no/such/dir/\\) is valid");
}

TEST_F(StatusLog, FileErrorLineCarriesNameMirrorAndCode)
{
    EXPECT_EQ(kvLogFileError("data.dat|old.dat", "m.dat", 547), 547);
    EXPECT_EQ(kvLogFileError("data.dat", nullptr, 12), 12);
    const std::string long_name(400, 'n');
    EXPECT_EQ(kvLogFileError(long_name.c_str(), long_name.c_str(), 1), 1);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "data.dat|m.dat:547");
    EXPECT_FALSE(entries[0].has_code);
    EXPECT_EQ(entries[1].message, "data.dat|:12");
    EXPECT_LE(entries[2].message.size(), 450u);
}

TEST_F(StatusLog, SystemErrorText)
{
    char text[128];
    kvSystemErrorText(2, text, sizeof text);
    EXPECT_STREQ(text, "The system cannot find the file specified.");
    kvSystemErrorText(99999, text, sizeof text);
    EXPECT_STREQ(text, "system error code 99999.");
    plat().base.error_text = [](uint32_t, char* buf, size_t size) {
        std::snprintf(buf, size, "two line ends\r\n");
        return true;
    };
    kvSystemErrorText(5, text, sizeof text);
    EXPECT_STREQ(text, "two line ends");
    char tiny[6];
    kvSystemErrorText(123456, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "two l");
}

namespace {

uint32_t fixed_size(OsHandle, uint64_t* size)
{
    *size = 0x100001388ull;   // 4 GB + 5000
    return 0;
}

} // namespace

TEST_F(StatusLog, IoAndSaveReportLines)
{
    ScratchInstance scratch("kvREPORTS");
    static FCB fcb;
    std::strcpy(fcb.name, "orders.dat");
    fcb.oshandle = 42;
    fcb.status = kFcbOpen;
    plat().file.size = fixed_size;

    kvReportIoError(3, 1, 112, &fcb, 1, 16, 2048);
    kvReportIoError(5, 0, 38, &fcb, 0, 4096, 512);
    kvReportSaveError(&fcb, 5, 9);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 4u) << log.text();
    EXPECT_EQ(entries[0].message,
              "WRITE_ERR: loc 3 file orders.dat offset 4294967312 iosize 2048 syserr 112");
    EXPECT_EQ(entries[1].message, "READ_ERR: loc 5 file orders.dat offset 4096 iosize 512 "
                                  "syserr 38 [physical file size 4294972296]");
    EXPECT_EQ(entries[2].message, "kvsave failed: system code = 5  lc = 9  fd = 42");
    EXPECT_EQ(entries[3].message, "orders.dat");
}

namespace {

uint32_t size_refused(OsHandle, uint64_t*)
{
    return 9;
}

} // namespace

// A read that failed with OS error 5 is reported with its location-5 line;
// the file's size cannot be had either, so the line goes without it, and
// the error words still name the read's failure, not the size look-up's.
TEST_F(StatusLog, IoReportKeepsTheErrorWordsOfTheFailureItReports)
{
    ScratchInstance scratch("kvREPORTWORDS");
    static FCB fcb;
    std::strcpy(fcb.name, "stock.dat");
    fcb.oshandle = 42;
    fcb.status = kFcbOpen;
    plat().file.size = size_refused;
    scratch.state().sysiocod = 5;
    scratch.state().uerr_cod = 36;

    kvReportIoError(5, 0, 5, &fcb, 0, 4096, 512);
    EXPECT_EQ(scratch.state().sysiocod, 5);
    EXPECT_EQ(scratch.state().uerr_cod, 36);
    const auto entries = log.entries();
    ASSERT_FALSE(entries.empty()) << log.text();
    EXPECT_EQ(entries.back().message, "READ_ERR: loc 5 file stock.dat offset 4096 iosize 512 syserr 5");
}

// The longest entries: a message past 450 characters with the widest code
// of either sign is cut to 450 and keeps its whole code; a raw entry is
// written whole whatever its length.
TEST_F(StatusLog, LongestEntriesKeepTheirWholeCode)
{
    const std::string long_text = std::string(449, 'x') + "yz" + std::string(3000, 'q');
    struct Case {
        int32_t code;
        int logged;
    } cases[] = {{INT32_MAX, INT32_MAX}, {-198, -198}, {INT32_MIN, 2147483449}, {-200, 1}};
    for (const Case& c : cases)
        kvLogStatus(long_text.c_str(), c.code);
    const std::string raw(5000, 'r');
    EXPECT_EQ(kvLogStatus(raw.c_str(), kLogRawMessage), kLogRawMessage);

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), std::size(cases) + 1) << log.text().substr(0, 200);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(entries[i].line, " - User# 00001\t" + long_text.substr(0, 450) + ": " +
                                       std::to_string(cases[i].logged));
    }
    EXPECT_EQ(entries.back().line, raw);
}

// The local directory is missing: the entry goes to the console and the
// caller gets 10. Once the directory exists, the next entry opens the log
// there: a failed open is tried again by the next call.
TEST_F(StatusLog, MissingDirectoryFallsBackUntilItExists)
{
    ScratchInstance scratch("kvLOGMISSING", false);
    TempDir root;
    std::string dir = root.file("later") + "/";
    scratch.state().local_directory = dir.data();
    {
        ConsoleCapture console;
        EXPECT_EQ(kvLogStatus("before the directory", 4), 10);
        EXPECT_EQ(console.text(), "\nMorvane status log failure: before the directory (4)\n");
    }
    ASSERT_EQ(mkdir(root.file("later").c_str(), 0700), 0);
    EXPECT_EQ(kvLogStatus("after the directory", 4), 4);
    kvCloseStatusLog();
    scratch.state().local_directory = nullptr;
    const auto entries = parse_status_log(read_file(root.file("later/KVSTATUS.QZS")));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "after the directory");
    EXPECT_EQ(entries[0].code, 4);
}

// Long file and mirror names: the line stays within an entry's 450
// characters and still ends in the code, which is what the line is for;
// the file name comes whole, the mirror name gives way.
TEST_F(StatusLog, FileErrorLineOfLongNamesKeepsItsCode)
{
    const std::string name(255, 'n');
    const std::string mirror(255, 'm');
    struct Case {
        std::string name, mirror;
        int32_t code;
    } cases[] = {{name, mirror, 547}, {name, mirror, INT32_MIN}, {name + "|x", mirror, 12},
                 {std::string(230, 'a'), std::string(230, 'b'), 37}};
    for (const Case& c : cases)
        EXPECT_EQ(kvLogFileError(c.name.c_str(), c.mirror.c_str(), c.code), c.code);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string& line = entries[i].message;
        const std::string suffix = ":" + std::to_string(cases[i].code);
        const std::string head = cases[i].name.substr(0, cases[i].name.find('|')) + "|";
        EXPECT_LE(line.size(), 450u);
        ASSERT_GE(line.size(), head.size() + suffix.size());
        EXPECT_EQ(line.substr(0, head.size()), head) << i;
        EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << i;
        const std::string mirror_part = line.substr(head.size(), line.size() - head.size() - suffix.size());
        EXPECT_EQ(cases[i].mirror.compare(0, mirror_part.size(), mirror_part), 0) << i;
    }
}
