// keywright run as a user runs it: on a pseudo-terminal for the prompts,
// with pipes where the two output streams must be told apart.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/helpers_console.h"
#include "crypto/pwstore.h"
#include "crypto/pwverify.h"
#include "platform/seam.h"
#include "support/in_child.h"
#include "support/pty_run.h"
#include "support/openssl_tool.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "tools/keywright/keywright.h"

namespace {

const std::string kProgram = KV_KEYWRIGHT_PATH;
const char kEnter[] = "Enter master password   : ";
const char kConfirm[] = "Confirm master password : ";

std::string usage_text(const std::string& program, const std::string& pvf = "kvsrvr.pvf",
                       const std::string& fkf = "kvsrvr.fkf")
{
    return "usage: " + program + "  [-c <cipher>] [-f <filename>] [-k <key>] [-s <store>]\n\n" +
           "  -c <cipher>          use encryption cipher <cipher>\n"
           "                         Supported ciphers: aes256 aes128\n"
           "                         Default is aes256\n"
           "  -f <filename>        create password verification file <filename>\n"
           "                         Default is " + pvf + "\n" +
           "  -k <key>             use <key> as the master key\n"
           "  -s [<store>]         store key in encrypted file <store>\n"
           "                         Default is " + fkf + "\n" +
           "  -syslevel            create encrypted store file with system-level\n"
           "                         encryption: all user accounts on the system\n"
           "                         can decrypt it\n"
           "  -v1                  create encrypted store file in version 1 format\n";
}

int32_t stored_key_length(const std::string& pvf)
{
    if (pvf.size() != 132)
        return -1;
    int32_t v;
    std::memcpy(&v, pvf.data() + 128, 4);
    return v;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each test works in its own directory, with the user secret and the
// machine identity inside it; the test process shares the settings so that
// it can read what the program wrote.
class Keywright : public ::testing::Test {
protected:
    void SetUp() override
    {
        secret_dir_ = dir_.file("protect");
        machine_file_ = dir_.file("machine-id");
        write_file(machine_file_, "0123456789abcdef0123456789abcdef\n");
        setenv("KAVEL_PROTECT_DIR", secret_dir_.c_str(), 1);
        setenv("KAVEL_MACHINE_ID_FILE", machine_file_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KAVEL_PROTECT_DIR");
        unsetenv("KAVEL_MACHINE_ID_FILE");
    }

    PtyResult on_pty(std::vector<std::string> args, std::vector<PtyStep> script)
    {
        PtyRun run;
        run.program = kProgram;
        run.argv0 = "keywright";
        run.args = std::move(args);
        run.cwd = dir_.path();
        run.script = std::move(script);
        return run_on_pty(run);
    }
    ProgramResult piped(std::vector<std::string> args, std::string input = {})
    {
        ProgramRun run;
        run.program = kProgram;
        run.argv0 = "keywright";
        run.args = std::move(args);
        run.cwd = dir_.path();
        run.input = std::move(input);
        return run_program(run);
    }
    // keywright run in this process (output captured), where the platform
    // seam can fail its calls; names must then be absolute.
    std::pair<int, std::string> in_process(std::vector<std::string> args)
    {
        args.insert(args.begin(), "keywright");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        FILE* capture = std::tmpfile();
        FILE* saved = kvConsoleStream();
        kvSetConsoleStream(capture);
        const int code = keywrightMain(static_cast<int>(argv.size()), argv.data());
        kvSetConsoleStream(saved);
        std::string out;
        std::rewind(capture);
        for (int ch; (ch = std::fgetc(capture)) != EOF;)
            out += static_cast<char>(ch);
        std::fclose(capture);
        return {code, out};
    }
    // The names in the test's directory.
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            found.insert(e.path().filename().string());
        return found;
    }
    std::string read_back(const std::string& store)
    {
        char out[65] = {};
        char err[256] = {};
        int rc = kvReadPasswordStore(dir_.file(store).c_str(), nullptr, out, 64, err, sizeof err);
        return rc == 0 ? std::string(out) : "error " + std::to_string(rc) + ": " + err;
    }

    TempDir dir_;
    std::string secret_dir_;
    std::string machine_file_;
};

TEST_F(Keywright, NoArgumentsPromptsTwiceWithoutEchoAndWritesA32ByteKeyFile)
{
    PtyResult r = on_pty({}, {{kEnter, "tulip-17\r"}, {kConfirm, "tulip-17\r"}});
    ASSERT_FALSE(r.stalled) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.steps_done, 2u);
    EXPECT_EQ(r.output.find("tulip"), std::string::npos) << "the password was echoed";
    EXPECT_NE(r.output.find("VurozEziro(tm) Version "), std::string::npos);
    EXPECT_NE(r.output.find("Kavel Server Master Encryption Key File Creation Utility"),
              std::string::npos);
    EXPECT_NE(r.output.find("Successfully created and verified master file 'kvsrvr.pvf'."),
              std::string::npos);
    EXPECT_TRUE(r.echo_after);
    EXPECT_TRUE(r.canonical_after);

    std::string pvf = read_file(dir_.file("kvsrvr.pvf"));
    EXPECT_EQ(stored_key_length(pvf), 32);
    EXPECT_EQ(kvVerifyMasterPassword("tulip-17", 8, dir_.file("kvsrvr.pvf").c_str(), nullptr, 0),
              0);
    struct stat st;
    ASSERT_EQ(stat(dir_.file("kvsrvr.pvf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(file_exists(dir_.file("kvsrvr.fkf")));
}

TEST_F(Keywright, DifferingAnswersRepeatBothPromptsAndAnEmptyAnswerRepeatsOnlyItsOwn)
{
    PtyResult r = on_pty({}, {{kEnter, "first\r"},
                              {kConfirm, "second\r"},
                              {"Password differs.  Try again.", ""},
                              {kEnter, "\r"},        // empty: asked again
                              {kEnter, "same\r"},
                              {kConfirm, "\r"},      // empty: only this one again
                              {kConfirm, "same\r"}});
    ASSERT_FALSE(r.stalled) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(count(r.output, kEnter), 3u);
    EXPECT_EQ(count(r.output, kConfirm), 3u);
    EXPECT_EQ(kvVerifyMasterPassword("same", 4, dir_.file("kvsrvr.pvf").c_str(), nullptr, 0), 0);
}

TEST_F(Keywright, LineEditingKeysAtThePrompt)
{
    // Backspace (127 from the terminal, and 8) and Ctrl-U edit the line.
    PtyResult r = on_pty({"-c", "aes128"}, {{kEnter, "wrong\x15pa\x7f\x7fpaX\x08ss\r"},
                                            {kConfirm, "pass\r"}});
    ASSERT_FALSE(r.stalled) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(count(r.output, kEnter), 1u);
    EXPECT_EQ(kvVerifyMasterPassword("pass", 4, dir_.file("kvsrvr.pvf").c_str(), nullptr, 0), 0);
    EXPECT_EQ(stored_key_length(read_file(dir_.file("kvsrvr.pvf"))), 16);
}

// An accented letter typed on a UTF-8 terminal and taken back with
// Backspace leaves nothing of itself in the password.
TEST_F(Keywright, BackspaceAfterANonAsciiLetterTakesAllOfIt)
{
    PtyResult r = on_pty({}, {{kEnter, "caf\xc3\xa9\x7f" "e\r"}, {kConfirm, "cafe\r"}});
    ASSERT_FALSE(r.stalled) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(count(r.output, kEnter), 1u) << r.output;
    EXPECT_EQ(kvVerifyMasterPassword("cafe", 4, dir_.file("kvsrvr.pvf").c_str(), nullptr, 0), 0);
}

TEST_F(Keywright, InterruptOrTerminationAtThePromptPutsTheTerminalBack)
{
    const std::pair<PtyStep, int> cases[] = {
        {{kConfirm, "half\x03"}, SIGINT},            // Ctrl-C at the terminal
        {{kConfirm, "", SIGTERM}, SIGTERM},
        // What a pipeline reader that has quit sends at the prompt's output.
        {{kConfirm, "", SIGPIPE}, SIGPIPE},
    };
    for (const auto& [step, sig] : cases) {
        PtyResult r = on_pty({}, {{kEnter, "first\r"}, step});
        ASSERT_FALSE(r.stalled) << r.output;
        EXPECT_EQ(r.signal, sig);
        EXPECT_TRUE(r.echo_after) << sig;
        EXPECT_TRUE(r.canonical_after) << sig;
        EXPECT_FALSE(file_exists(dir_.file("kvsrvr.pvf")));
    }
}

TEST_F(Keywright, KeyOnTheCommandLineSkipsThePrompts)
{
    ProgramResult r = piped({"-k", "swordfish", "-c", "aes128", "-f", "x.pvf"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("master password"), std::string::npos);
    EXPECT_NE(r.out.find("Successfully created and verified master file 'x.pvf'.\n"),
              std::string::npos);
    EXPECT_EQ(stored_key_length(read_file(dir_.file("x.pvf"))), 16);
    EXPECT_EQ(kvVerifyMasterPassword("swordfish", 9, dir_.file("x.pvf").c_str(), nullptr, 0), 0);
    EXPECT_FALSE(file_exists(dir_.file("kvsrvr.pvf")));
}

TEST_F(Keywright, StoreOptionsChooseNameFormatAndScope)
{
    ProgramResult r = piped({"-k", "swordfish", "-s"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Successfully created encrypted password store 'kvsrvr.fkf'.\n"),
              std::string::npos);
    std::string v2 = read_file(dir_.file("kvsrvr.fkf"));
    EXPECT_EQ(v2.substr(0, 5), std::string("pvf2\x1a", 5));
    EXPECT_EQ(read_back("kvsrvr.fkf"), "swordfish");
    EXPECT_TRUE(file_exists(secret_dir_ + "/user.key"));

    r = piped({"-k", "swordfish", "-s", "my.fkf", "-syslevel", "-v1"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string v1 = read_file(dir_.file("my.fkf"));
    ASSERT_GE(v1.size(), 8u);
    EXPECT_EQ(v1.substr(0, 4), "KVDP");   // format 1: the sealed blob alone
    EXPECT_EQ(v1[5], 1);                  // machine scope
    // Machine scope opens without this account's secret.
    setenv("KAVEL_PROTECT_DIR", dir_.file("elsewhere").c_str(), 1);
    EXPECT_EQ(read_back("my.fkf"), "swordfish");
    EXPECT_NE(read_back("kvsrvr.fkf"), "swordfish");
}

TEST_F(Keywright, LaterValueOfAnOptionWins)
{
    ProgramResult r = piped({"-k", "pw", "-f", "a.pvf", "b.pvf"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(file_exists(dir_.file("b.pvf")));
    EXPECT_FALSE(file_exists(dir_.file("a.pvf")));
}

TEST_F(Keywright, OptionFaultsPrintTheUsageAndExitWithOne)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::string pvf;
    };
    const Case cases[] = {
        {{"-c", "des"}, "keywright: unsupported cipher -- des\n", "kvsrvr.pvf"},
        {{"-f", "mine.pvf", "-x"}, "keywright: illegal option -- x\n", "mine.pvf"},
        {{"-k", "pw", "-syslevelx"}, "keywright: illegal option -- syslevelx\n", "kvsrvr.pvf"},
        {{"bare"}, "", "kvsrvr.pvf"},
        // However long the word, the message is whole.
        {{"-" + std::string(1500, 'z')}, "keywright: illegal option -- " + std::string(1500, 'z') + "\n",
         "kvsrvr.pvf"},
    };
    for (const Case& c : cases) {
        ProgramResult r = piped(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        ASSERT_GE(r.out.size(), usage_text("keywright").size());
        EXPECT_EQ(r.out.substr(r.out.find("usage:")), usage_text("keywright", c.pvf))
            << c.args[0];
        EXPECT_FALSE(file_exists(dir_.file(c.pvf)));
    }
}

TEST_F(Keywright, PipedAnswersAndTheEndOfInput)
{
    ProgramResult r = piped({"-f", "p.pvf"}, "alpha\nalpha\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(kvVerifyMasterPassword("alpha", 5, dir_.file("p.pvf").c_str(), nullptr, 0), 0);

    // CR LF line ends: one answer per line, no empty answer in between.
    r = piped({"-f", "crlf.pvf"}, "alpha\r\nalpha\r\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(count(r.out, kConfirm), 1u) << r.out;
    EXPECT_EQ(kvVerifyMasterPassword("alpha", 5, dir_.file("crlf.pvf").c_str(), nullptr, 0), 0);

    // The input ends before a second answer: an error, not an endless loop.
    r = piped({"-f", "q.pvf"}, "alpha\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(file_exists(dir_.file("q.pvf")));
    r = piped({"-f", "q.pvf"}, "");
    EXPECT_EQ(r.exit_code, 1);
}

// The store holds at most 64 characters: with -s a longer password is
// refused before either file is written, so the files of an earlier run
// stay a matching pair. Without -s it makes a verification file.
TEST_F(Keywright, PasswordOverSixtyFourWithAStoreWritesNothing)
{
    for (size_t n : {65u, 70u}) {
        SCOPED_TRACE(n);
        const std::string long_pw(n, 'k');
        ProgramResult r = piped({"-k", long_pw, "-s", "fresh.fkf", "-f", "fresh.pvf"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find("Error: Failed to create encrypted password store 'fresh.fkf': "
                             "Key length (" + std::to_string(n) +
                             ") exceeds maximum key length (64)\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Successfully"), std::string::npos) << r.out;
        EXPECT_FALSE(file_exists(dir_.file("fresh.pvf")));
        EXPECT_FALSE(file_exists(dir_.file("fresh.fkf")));
    }

    ASSERT_EQ(piped({"-k", "good", "-s"}).exit_code, 0);
    const std::string pvf = read_file(dir_.file("kvsrvr.pvf"));
    const std::string fkf = read_file(dir_.file("kvsrvr.fkf"));
    EXPECT_EQ(piped({"-k", std::string(70, 'k'), "-s"}).exit_code, 1);
    EXPECT_TRUE(read_file(dir_.file("kvsrvr.pvf")) == pvf);
    EXPECT_TRUE(read_file(dir_.file("kvsrvr.fkf")) == fkf);
    EXPECT_EQ(names(), (std::set<std::string>{"kvsrvr.pvf", "kvsrvr.fkf", "protect", "machine-id"}));

    const std::string long_pw(65, 'k');
    ProgramResult r = piped({"-k", long_pw});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(kvVerifyMasterPassword(long_pw.c_str(), 65, dir_.file("kvsrvr.pvf").c_str(),
                                     nullptr, 0),
              0);
}

// A store that cannot be written whole (here the file-size limit stops it
// after the verification file's 132 bytes, as a full disk would): both
// files of the earlier run stay as they were, and nothing is left beside
// them.
TEST_F(Keywright, StoreThatCannotBeWrittenLeavesBothEarlierFiles)
{
    ASSERT_EQ(piped({"-k", "good", "-s"}).exit_code, 0);
    const std::string pvf = read_file(dir_.file("kvsrvr.pvf"));
    const std::string fkf = read_file(dir_.file("kvsrvr.fkf"));
    ASSERT_GT(fkf.size(), 132u);

    std::string out;
    const int status = in_child([&] {
        signal(SIGXFSZ, SIG_IGN);   // the write fails instead of ending the process
        rlimit limit{132, 132};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 200;
        ProgramResult r = piped({"-k", "other", "-s"});
        if (r.out.find("Successfully") != std::string::npos)
            return 201;
        if (r.out.find("Error: Failed to create encrypted password store 'kvsrvr.fkf': Failed to "
                       "write encrypted password store 'kvsrvr.fkf': " +
                       std::string(std::strerror(EFBIG))) == std::string::npos)
            return 202;
        return r.exit_code;
    });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(read_file(dir_.file("kvsrvr.pvf")) == pvf) << "the verification file changed";
    EXPECT_TRUE(read_file(dir_.file("kvsrvr.fkf")) == fkf) << "the store changed";
    EXPECT_EQ(names(), (std::set<std::string>{"kvsrvr.pvf", "kvsrvr.fkf", "protect", "machine-id"}));
    EXPECT_EQ(kvVerifyMasterPassword("good", 4, dir_.file("kvsrvr.pvf").c_str(), nullptr, 0), 0);
}

// The two files are put in place by four renames (each old file to a
// backup name, each new file into its place). Whichever of them fails,
// both targets are afterwards what they were before (the earlier pair, or
// nothing), no temporary or backup file is left, and no success is
// reported.
TEST_F(Keywright, FailedRenameLeavesBothFilesAsTheyWere)
{
    static int renames = 0;
    static int failing = 0;
    const std::string pvf_name = dir_.file("kvsrvr.pvf");
    const std::string fkf_name = dir_.file("kvsrvr.fkf");
    for (bool earlier : {true, false}) {
        std::remove(pvf_name.c_str());
        std::remove(fkf_name.c_str());
        if (earlier) {
            ASSERT_EQ(in_process({"-k", "good", "-f", pvf_name, "-s", fkf_name}).first, 0);
        }
        const std::string pvf = earlier ? read_file(pvf_name) : "";
        const std::string fkf = earlier ? read_file(fkf_name) : "";
        const std::set<std::string> before = names();
        for (failing = 1; failing <= 4; ++failing) {
            SCOPED_TRACE(std::string(earlier ? "over earlier files" : "fresh") + ", rename " +
                         std::to_string(failing));
            renames = 0;
            SeamGuard guard;
            plat().protect.keyfile_replace = [](const char* from, const char* to) {
                return ++renames == failing ? -EIO
                                            : plat_defaults().protect.keyfile_replace(from, to);
            };
            auto [code, out] = in_process({"-k", "other", "-f", pvf_name, "-s", fkf_name});
            EXPECT_EQ(code, 1);
            EXPECT_EQ(out.find("Successfully"), std::string::npos) << out;
            const std::string failed =
                failing <= 2 ? "Error: Unable to create master file: Failed to write data to "
                               "master file " + pvf_name + ": "
                             : "Error: Failed to create encrypted password store '" + fkf_name +
                                   "': Failed to write encrypted password store '" + fkf_name +
                                   "': ";
            EXPECT_NE(out.find(failed + std::strerror(EIO) + "\n"), std::string::npos) << out;
            EXPECT_EQ(file_exists(pvf_name), earlier);
            EXPECT_EQ(file_exists(fkf_name), earlier);
            if (earlier) {
                EXPECT_TRUE(read_file(pvf_name) == pvf) << "the verification file changed";
                EXPECT_TRUE(read_file(fkf_name) == fkf) << "the store changed";
            }
            EXPECT_EQ(names(), before);
        }
    }
    // Without a failure the new pair replaces the old one.
    auto [code, out] = in_process({"-k", "other", "-f", pvf_name, "-s", fkf_name});
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(kvVerifyMasterPassword("other", 5, pvf_name.c_str(), nullptr, 0), 0);
    EXPECT_EQ(read_back("kvsrvr.fkf"), "other");
    EXPECT_EQ(names(), (std::set<std::string>{"kvsrvr.pvf", "kvsrvr.fkf", "protect", "machine-id"}));
}

// A name longer than the 254 characters kept would be cut into the name of
// another file: it is refused, under its whole name, before anything is
// written.
TEST_F(Keywright, NamesLongerThanKeptAreRefused)
{
    const std::string long_name = std::string(251, 'n') + ".pvf";   // 255 characters
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
    const std::string long_path = "sub/" + std::string(300, 'p');
    const std::string too_long = std::strerror(ENAMETOOLONG);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"-f", long_name, "-s"},
         "Error: Unable to create master file: Failed to open password verification file " +
             long_name + " for writing: " + too_long + "\n"},
        {{"-f", long_path},
         "Error: Unable to create master file: Failed to open password verification file " +
             long_path + " for writing: " + too_long + "\n"},
        {{"-s", long_name},
         "Error: Failed to create encrypted password store '" + long_name +
             "': Failed to open encrypted password store '" + long_name + "' for writing: " +
             too_long + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1].size());
        std::vector<std::string> args = {"-k", "pw"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramResult r = piped(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Successfully"), std::string::npos);
        EXPECT_EQ(names(), (std::set<std::string>{"sub", "machine-id"}));
        EXPECT_EQ(std::filesystem::is_empty(dir_.file("sub")), true);
    }
    // A later value that fits replaces the long one.
    ProgramResult r = piped({"-k", "pw", "-f", long_name, "short.pvf"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(file_exists(dir_.file("short.pvf")));
}

TEST_F(Keywright, FailedRunLeavesTheExistingFilesAlone)
{
    ASSERT_EQ(piped({"-k", "good", "-s"}).exit_code, 0);
    const std::string pvf = read_file(dir_.file("kvsrvr.pvf"));
    const std::string fkf = read_file(dir_.file("kvsrvr.fkf"));

    // A store that cannot be sealed: the user secret is readable by others.
    chmod((secret_dir_ + "/user.key").c_str(), 0644);
    ProgramResult r = piped({"-k", "good", "-f", "other.pvf", "-s"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Error: Failed to create encrypted password store 'kvsrvr.fkf': "
                         "Could not encrypt data: Access is denied."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir_.file("kvsrvr.fkf")), fkf);
    EXPECT_FALSE(file_exists(dir_.file("other.pvf")));

    // A verification file that cannot be written: its directory is missing.
    r = piped({"-k", "good", "-f", "nowhere/kvsrvr.pvf"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Error: Unable to create master file: Failed to open password "
                         "verification file nowhere/kvsrvr.pvf for writing: "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir_.file("kvsrvr.pvf")), pvf);
}

// The store is renamed over its target: naming the verification file
// (under any spelling) would replace it. Refused before either is written,
// whether the file is there yet or not.
TEST_F(Keywright, StoreNamingTheVerificationFileIsRefused)
{
    ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("d", dir_.file("to-d").c_str()), 0);
    struct Case {
        std::string pvf, store;
    } const cases[] = {
        {"same", "same"},
        {"kvsrvr.fkf", "./kvsrvr.fkf"},
        {"d/k", "to-d/k"},
        {"d/./k", "d//k"},
    };
    for (bool earlier : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pvf + " and " + c.store + (earlier ? ", there already" : ""));
            std::remove(dir_.file(c.pvf).c_str());
            if (earlier) {
                ASSERT_EQ(piped({"-k", "old", "-f", c.pvf}).exit_code, 0);
            }
            const std::string pvf = earlier ? read_file(dir_.file(c.pvf)) : "";
            ProgramResult r = piped({"-k", "pw", "-f", c.pvf, "-s", c.store});
            EXPECT_EQ(r.exit_code, 1) << r.out;
            EXPECT_NE(r.out.find("Error: Failed to create encrypted password store '" + c.store +
                                 "': it is the password verification file '" + c.pvf + "'\n"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find("Successfully"), std::string::npos);
            EXPECT_EQ(file_exists(dir_.file(c.pvf)), earlier);
            if (earlier) {
                EXPECT_TRUE(read_file(dir_.file(c.pvf)) == pvf);
            }
        }
    }
    // A symbolic link named as the store is a file of its own: it is
    // replaced, the verification file it pointed to stays.
    ASSERT_EQ(symlink("same", dir_.file("link.fkf").c_str()), 0);
    ProgramResult r = piped({"-k", "pw", "-f", "same", "-s", "link.fkf"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_back("link.fkf"), "pw");
    EXPECT_EQ(kvVerifyMasterPassword("pw", 2, dir_.file("same").c_str(), nullptr, 0), 0);
}

// A name that is a directory, a pipe or no file name at all fails where the
// file is opened (1 for the verification file, 5 for the store), and what
// is in the way is never replaced.
TEST_F(Keywright, TargetsThatAreNotFilesFailAtOpenAndStayAsTheyWere)
{
    ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"d", std::strerror(EISDIR)},
        {"fifo", std::strerror(EINVAL)},
        {"", std::strerror(ENOENT)},
        {"d/", std::strerror(EISDIR)},
    };
    for (const Case& c : cases) {
        ProgramResult r = piped({"-k", "pw", "-f", c.name});
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.out.find("Error: Unable to create master file: Failed to open password "
                             "verification file " + c.name + " for writing: " + c.reason + "\n"),
                  std::string::npos)
            << r.out;
        r = piped({"-k", "pw", "-s", c.name});
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.out.find("Error: Failed to create encrypted password store '" + c.name +
                             "': Failed to open encrypted password store '" + c.name +
                             "' for writing: " + c.reason + "\n"),
                  std::string::npos)
            << r.out;
    }
    struct stat st;
    ASSERT_EQ(lstat(dir_.file("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(dir_.file("d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    size_t entries = 0;
    if (DIR* d = opendir(dir_.file("d").c_str())) {
        while (dirent* e = readdir(d))
            entries += e->d_name[0] != '.' || std::strncmp(e->d_name, ".tmp-", 5) == 0;
        closedir(d);
    }
    EXPECT_EQ(entries, 0u);
}

// Names are kept up to 254 characters, which a directory entry can hold;
// writing the file whole beside its target must not need a longer name.
TEST_F(Keywright, LongestKeptNamesAreWritten)
{
    const std::string pvf = std::string(250, 'p') + ".pvf";
    const std::string fkf = std::string(250, 's') + ".fkf";
    ProgramResult r = piped({"-k", "pw", "-f", pvf, "-s", fkf});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(kvVerifyMasterPassword("pw", 2, dir_.file(pvf).c_str(), nullptr, 0), 0);
    EXPECT_EQ(read_back(fkf), "pw");
    // Nothing else is left in the directory.
    size_t entries = 0;
    if (DIR* d = opendir(dir_.path().c_str())) {
        while (dirent* e = readdir(d))
            entries += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(entries, 4u);   // the two files, the secret's directory, the machine identity
}

TEST_F(Keywright, UserSecretLivesUnderTheConfigurationDirectoryByDefault)
{
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> unset;
        std::string secret;
    };
    const std::string home = dir_.file("home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", dir_.file("xdg")}}, {"KAVEL_PROTECT_DIR"}, "xdg/kavel-protect"},
        // No ~/.config yet on a fresh account: it is made.
        {{{"HOME", home}}, {"KAVEL_PROTECT_DIR", "XDG_CONFIG_HOME"}, "home/.config/kavel-protect"},
    };
    ASSERT_EQ(mkdir(dir_.file("xdg").c_str(), 0700), 0);
    for (const Case& c : cases) {
        ProgramRun run;
        run.program = kProgram;
        run.args = {"-k", "pw", "-s", "default.fkf"};
        run.cwd = dir_.path();
        run.env = c.env;
        run.unset_env = c.unset;
        ProgramResult r = run_program(run);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        struct stat st;
        ASSERT_EQ(stat(dir_.file(c.secret).c_str(), &st), 0) << c.secret;
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat(dir_.file(c.secret + "/user.key").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        setenv("KAVEL_PROTECT_DIR", dir_.file(c.secret).c_str(), 1);
        EXPECT_EQ(read_back("default.fkf"), "pw");
    }
}

// The verification file opened with another AES and MD5 than the engine's:
// the system's openssl program. The key is MD5(password), then
// MD5(password || D1 || 01 00 00 00); the record is eight AES blocks under
// that key with its bytes reversed, no chaining; it holds 16 random bytes,
// 96 zero bytes and the MD5 of the first 112.
TEST_F(Keywright, VerificationFileOpensWithAnotherAesImplementation)
{
    if (!openssl_available())
        GTEST_SKIP() << "no openssl program here";
    auto md5 = [](const std::string& data) {
        return openssl_run({"dgst", "-md5", "-binary"}, data);
    };

    const std::string password = "correct horse";
    for (const char* cipher : {"aes256", "aes128"}) {
        SCOPED_TRACE(cipher);
        ProgramResult r = piped({"-k", password, "-c", cipher});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::string pvf = read_file(dir_.file("kvsrvr.pvf"));
        const int32_t key_length = stored_key_length(pvf);
        ASSERT_EQ(key_length, std::string(cipher) == "aes256" ? 32 : 16);

        std::string key = md5(password);
        key += md5(password + key + std::string("\x01\0\0\0", 4));
        key.resize(static_cast<size_t>(key_length));
        const std::string reversed(key.rbegin(), key.rend());
        write_file(dir_.file("record.bin"), pvf.substr(0, 128));
        const std::string record =
            openssl_run({"enc", "-d",
                         std::string("-aes-") + (key_length == 32 ? "256" : "128") + "-ecb",
                         "-nopad", "-K", openssl_hex(reversed), "-in", dir_.file("record.bin")});
        ASSERT_EQ(record.size(), 128u);
        EXPECT_EQ(record.substr(16, 96), std::string(96, '\0'));
        EXPECT_EQ(record.substr(112), md5(record.substr(0, 112)));
        EXPECT_NE(record.substr(0, 16), std::string(16, '\0'));
    }
}

} // namespace
