// Advanced encryption at tessel's start, with master-key files made by
// keywright: the password store, the console (on a pseudo-terminal) and the
// AWS secret manager through the test stand-in of its library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/pty_run.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "tessel/tessel_run.h"

#if defined(KV_TESSEL_PATH) && defined(KV_KEYWRIGHT_PATH)

namespace {

const std::string kPassword = "Correct-Horse-7";
const std::string kShutdown =
    "The master encryption key must be entered in order to start this server.  The server will "
    "now shut down.";
const std::string kPrompt = "Please enter master encryption key: ";
const std::string kCatend = "\nkvcatend: M0 L73 F11 P0x  ErrorCode=0\n";

// A directory with kvsrvr.pvf (and with a store, kvsrvr.fkf) for kPassword,
// and a settings file.
void make_key_files(const TempDir& dir, bool store)
{
    ProgramRun run;
    run.program = KV_KEYWRIGHT_PATH;
    run.args = {"-k", kPassword};
    if (store) run.args.push_back("-s");
    run.cwd = dir.path();
    run.no_stdin = true;
    ProgramResult r = run_program(run);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(file_exists(dir.file("kvsrvr.pvf")));
    write_file(dir.file("kvsrvr.cfg"), "SERVER_NAME demo\n");
}

ProgramRun tessel_with(const TempDir& dir, const std::map<std::string, std::string>& env)
{
    ProgramRun run = tessel_run(dir.path(), {"kvsrvr.cfg"});
    run.env = env;
    return run;
}

ProgramResult tessel(const TempDir& dir, const std::map<std::string, std::string>& env)
{
    return run_program(tessel_with(dir, env));
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<StatusLogEntry> log_of(const TempDir& dir)
{
    if (!file_exists(dir.file("KVSTATUS.QZS"))) return {};
    return parse_status_log(read_file(dir.file("KVSTATUS.QZS")));
}

TEST(TesselMasterKey, OffUnlessTheSettingSaysYes)
{
    TempDir dir;   // no key files at all
    write_file(dir.file("kvsrvr.cfg"), "A=1\n");
    for (const char* value : {"no", "", "YESS"}) {
        ProgramResult r = tessel(dir, {{"KAVEL_ADVANCED_ENCRYPTION", value}});
        EXPECT_EQ(r.exit_code, 0) << value << r.out;
    }
}

TEST(TesselMasterKey, StoreNamedBySettingStartsTheEngine)
{
    TempDir dir;
    make_key_files(dir, true);
    for (const char* yes : {"YES", "yes", "Yes"}) {
        std::remove(dir.file("kvsrvr.set").c_str());
        ProgramResult r = tessel(dir, {{"KAVEL_ADVANCED_ENCRYPTION", yes},
                                       {"KAVEL_MASTER_KEY_FILE", dir.file("kvsrvr.fkf")}});
        EXPECT_EQ(r.exit_code, 0) << yes << r.out;
        EXPECT_TRUE(file_exists(dir.file("kvsrvr.set")));
        EXPECT_EQ(r.out.find(kPrompt), std::string::npos);
    }
}

TEST(TesselMasterKey, StoreThatCannotBeReadStopsWithoutPrompting)
{
    TempDir dir;
    make_key_files(dir, true);
    write_file(dir.file("broken.fkf"), std::string(40, '\x01'));
    for (const std::string& store : {dir.file("missing.fkf"), dir.file("broken.fkf"),
                                    std::string(300, 'n')}) {
        std::remove(dir.file("KVSTATUS.QZS").c_str());
        ProgramResult r = tessel(dir, {{"KAVEL_ADVANCED_ENCRYPTION", "YES"},
                                       {"KAVEL_MASTER_KEY_FILE", store}});
        EXPECT_EQ(r.exit_code, 100);
        EXPECT_NE(r.out.find(kCatend), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(kPrompt), std::string::npos);
        EXPECT_FALSE(file_exists(dir.file("kvsrvr.set")));
        auto entries = log_of(dir);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].message, kShutdown);
    }
}

PtyResult tessel_on_console(const TempDir& dir, const std::vector<std::string>& typed)
{
    PtyRun run;
    run.program = KV_TESSEL_PATH;
    run.args = {"kvsrvr.cfg"};
    run.cwd = dir.path();
    run.env = {{"KAVEL_ADVANCED_ENCRYPTION", "yes"}};
    for (const std::string& t : typed) run.script.push_back({kPrompt, t + "\r"});
    return run_on_pty(run);
}

TEST(TesselMasterKey, ConsoleAcceptsTheRightPasswordOnTheSecondTry)
{
    TempDir dir;
    make_key_files(dir, false);
    PtyResult r = tessel_on_console(dir, {"wrong-one", kPassword});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.steps_done, 2u);
    EXPECT_EQ(count(r.output, "Error: "), 1u) << r.output;
    EXPECT_EQ(r.output.find(kPassword), std::string::npos);   // never echoed
    EXPECT_NE(r.output.find("Successful create of kvsrvr.set"), std::string::npos);
    EXPECT_TRUE(r.echo_after);
    EXPECT_TRUE(file_exists(dir.file("kvsrvr.set")));
}

TEST(TesselMasterKey, ThreeWrongPasswordsStopTheServer)
{
    TempDir dir;
    make_key_files(dir, false);
    PtyResult r = tessel_on_console(dir, {"a", "bb", "ccc"});
    EXPECT_EQ(r.exit_code, 100) << r.output;
    EXPECT_EQ(r.steps_done, 3u);
    EXPECT_EQ(count(r.output, "Error: "), 3u) << r.output;
    EXPECT_EQ(count(r.output, kPrompt), 3u);
    EXPECT_NE(r.output.find("kvcatend: M0 L73 F11 P0x"), std::string::npos);
    EXPECT_TRUE(r.echo_after);
    EXPECT_FALSE(file_exists(dir.file("kvsrvr.set")));
    auto entries = log_of(dir);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, kShutdown);
}

TEST(TesselMasterKey, NoInputAtAllStopsAfterOnePrompt)
{
    TempDir dir;
    make_key_files(dir, false);
    ProgramResult r = tessel(dir, {{"KAVEL_ADVANCED_ENCRYPTION", "YES"}});   // stdin is empty
    EXPECT_EQ(r.exit_code, 100);
    EXPECT_EQ(count(r.out, kPrompt), 1u) << r.out;
}

#ifdef KV_AWS_STUB_DIR
TEST(TesselMasterKey, SecretFromTheAwsLibrary)
{
    TempDir dir;
    make_key_files(dir, false);
    write_file(dir.file("secret.txt"), kPassword + "\n");
    const std::map<std::string, std::string> env = {
        {"KAVEL_ADVANCED_ENCRYPTION", "YES"},
        {"LD_LIBRARY_PATH", KV_AWS_STUB_DIR},
        {"KVAWS_KEY_ID", "arn:test:key"},
        {"KVAWS_REGION", "eu-west-1"},
        {"KVAWS_STUB_SECRET_FILE", dir.file("secret.txt")},
        {"KVAWS_STUB_LOG", dir.file("calls.log")},
    };
    const ProgramRun run = tessel_with(dir, env);
    ProgramResult r = run_program(run);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(dir.file("calls.log")), "version\ninit\ncredentials\nsecret\n");

    std::remove(dir.file("secret.txt").c_str());
    std::remove(dir.file("kvsrvr.set").c_str());
    r = run_program(run);
    EXPECT_EQ(r.exit_code, 100);
    EXPECT_FALSE(file_exists(dir.file("kvsrvr.set")));
    auto entries = log_of(dir);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "Failed to retrieve encryption key from AWS: stub: secret not found");
    EXPECT_EQ(entries[0].code, 2);
    EXPECT_EQ(entries[1].message, kShutdown);
}
#endif

} // namespace

#endif
