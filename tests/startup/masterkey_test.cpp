// The AWS road of the master key in process, against the test stand-in of
// the AWS library: credentials kept encrypted between calls, a secret checked
// against a verification file, and the failures that are logged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/helpers_console.h"
#include "base/libload.h"
#include "base/status_log.h"
#include "crypto/masterkey.h"
#include "crypto/pwprompt.h"
#include "crypto/pwverify.h"
#include "platform/seam.h"
#include "startup/library_dir.h"
#include "startup/pool_instance.h"
#include "support/log_capture.h"

namespace {

class AwsMasterKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KVAWS_STUB_LOG", logs.dir().file("calls.log").c_str(), 1);
        setenv("KVAWS_STUB_SECRET_FILE", logs.dir().file("secret.txt").c_str(), 1);
        setenv("KVAWS_KEY_ID", "arn:key", 1);
        ASSERT_EQ(kvAWSLoad(), 0);
        kvClearAWSCredentials();
    }
    void TearDown() override
    {
        kvClearAWSCredentials();
        kvAWSUnload();
        for (const char* v : {"KVAWS_STUB_LOG", "KVAWS_STUB_SECRET_FILE", "KVAWS_KEY_ID",
                              "KVAWS_STUB_FAIL_CREDENTIALS"})
            unsetenv(v);
    }
    std::string calls() { return read_file(logs.dir().file("calls.log")); }

    LogCapture logs;
    LibraryDir lib{KV_AWS_STUB_DIR};
    PoolInstance inst;
};

TEST_F(AwsMasterKey, SecondCallUsesTheSavedCredentials)
{
    write_file(logs.dir().file("secret.txt"), "aws-master-pw\n");
    ASSERT_EQ(kvGetMasterKeyFromAWS("AWSCURRENT", nullptr, 0), 0);
    uint8_t want[kMasterKeyBytes];
    kvPasswordToKey("aws-master-pw", 13, want, kMasterKeyBytes);
    EXPECT_EQ(std::memcmp(kvMasterKey(), want, kMasterKeyBytes), 0);
    ASSERT_EQ(kvGetMasterKeyFromAWS("AWSCURRENT", nullptr, 0), 0);
    EXPECT_EQ(calls(), "version\ninit\ncredentials\nsecret\nsecret\n");
}

TEST_F(AwsMasterKey, SecretIsCheckedAgainstAVerificationFile)
{
    char error[200];
    const std::string pvf = logs.dir().file("kvsrvr.pvf");
    ASSERT_EQ(kvWritePasswordVerifyFile("right-pw", 8, pvf.c_str(), error, 32, sizeof error), 0);
    write_file(logs.dir().file("secret.txt"), "other-pw\n");
    EXPECT_EQ(kvGetMasterKeyFromAWS("AWSPREVIOUS", pvf.c_str(), 1), AWS_WRONG_SECRET_ERR);
    write_file(logs.dir().file("secret.txt"), "right-pw\n");
    EXPECT_EQ(kvGetMasterKeyFromAWS("AWSPREVIOUS", pvf.c_str(), 1), 0);
    EXPECT_EQ(calls(), "version\ninit\ncredentials\nsecret\nsecret\nput\n");
}

TEST_F(AwsMasterKey, FailuresAreLoggedWithTheLibraryText)
{
    setenv("KVAWS_STUB_FAIL_CREDENTIALS", "1", 1);
    EXPECT_EQ(kvGetMasterKeyFromAWS("AWSCURRENT", nullptr, 0), 7);
    unsetenv("KVAWS_STUB_FAIL_CREDENTIALS");
    EXPECT_EQ(kvGetMasterKeyFromAWS("AWSCURRENT", nullptr, 0), 2);   // no secret file

    AwsEntryTable saved = inst.state().aws;
    inst.state().aws.get_secret = nullptr;
    EXPECT_EQ(kvGetMasterKeyFromAWS("AWSCURRENT", nullptr, 0), 540);
    inst.state().aws = saved;

    auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "Failed to retrieve AWS credentials: stub: no credentials");
    EXPECT_EQ(entries[0].code, 7);
    EXPECT_EQ(entries[1].message, "Failed to retrieve encryption key from AWS: stub: secret not found");
    EXPECT_EQ(entries[1].code, 2);
    EXPECT_EQ(entries[2].message, "Failed to retrieve AWS credentials: AWS support not initialized");
    EXPECT_EQ(entries[2].code, 540);
}

TEST_F(AwsMasterKey, SavedCredentialsComeBackWhole)
{
    char access[] = "AKIA-EXAMPLE-0001";
    char secret[] = "a-secret-that-runs-longer-than-one-block";
    AwsCredentialPair pair{access, secret};
    AwsCredentialPair none{};
    EXPECT_EQ(kvLoadAWSCredentials(&none), AWS_NO_CREDENTIALS);
    EXPECT_EQ(kvSaveAWSCredentials(nullptr), 540);
    AwsCredentialPair half{access, nullptr};
    EXPECT_EQ(kvSaveAWSCredentials(&half), 540);
    ASSERT_EQ(kvSaveAWSCredentials(&pair), 0);
    AwsCredentialPair back{};
    ASSERT_EQ(kvLoadAWSCredentials(&back), 0);
    EXPECT_STREQ(back.access_key, access);
    EXPECT_STREQ(back.secret, secret);
    plat().base.mem_free(back.access_key);
    EXPECT_EQ(kvLoadAWSCredentials(nullptr), 540);
    kvClearAWSCredentials();
    EXPECT_EQ(kvLoadAWSCredentials(&back), AWS_NO_CREDENTIALS);
}

// Without entropy no credential key is drawn: 82, and credentials saved
// under the key in use still come back.
TEST_F(AwsMasterKey, NoEntropyDrawsNoCredentialKey)
{
    char access[] = "AKIA-EXAMPLE-0002";
    char secret[] = "kept under the key in use";
    AwsCredentialPair pair{access, secret};
    ASSERT_EQ(kvSaveAWSCredentials(&pair), 0);
    {
        SeamGuard guard;
        plat().entropy.system_entropy = [](void*, size_t) { return false; };
        EXPECT_EQ(kvNewAWSCredentialKey(), 82);
    }
    AwsCredentialPair back{};
    ASSERT_EQ(kvLoadAWSCredentials(&back), 0);
    EXPECT_STREQ(back.access_key, access);
    EXPECT_STREQ(back.secret, secret);
    plat().base.mem_free(back.access_key);
    EXPECT_EQ(kvNewAWSCredentialKey(), 0);
}

// The console of the prompt: typed lines, and how often the input was opened.
struct TypedLines {
    std::string keys;
    size_t next = 0;
    int opens = 0;
};
TypedLines* g_typed = nullptr;

void script_console(TypedLines& typed)
{
    g_typed = &typed;
    TtyCalls& t = plat().tty;
    t.open_input = [](bool* terminal) {
        ++g_typed->opens;
        *terminal = false;
        return 3;
    };
    t.echo_off = [](int) { return true; };
    t.echo_restore = [](int) {};
    t.read_key = [](int) {
        if (g_typed->next >= g_typed->keys.size()) return -1;
        return static_cast<int>(static_cast<unsigned char>(g_typed->keys[g_typed->next++]));
    };
    t.close_input = [](int) {};
}

// The console and store roads without stopping the process: the key is the
// one derived from the accepted password, the prompt's buffer holds no
// password afterwards, and a store that cannot be read is never followed by
// a prompt.
TEST(CurrentMasterKey, ConsoleAndStoreRoads)
{
    PoolInstance inst;
    LogCapture logs;
    SeamGuard guard;
    FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    FILE* was = kvConsoleStream();
    kvSetConsoleStream(console);
    unsetenv("KAVEL_MASTER_KEY_FILE");
    const std::string pvf = logs.dir().file("console.pvf");
    char error[200];
    ASSERT_EQ(kvWritePasswordVerifyFile("open-sesame", 11, pvf.c_str(), error, 32, sizeof error), 0);

    TypedLines probe{"x\n"};
    script_console(probe);
    char* buffer = kvPromptPassword("probe: ");   // the one buffer every prompt fills
    ASSERT_NE(buffer, nullptr);

    struct Case {
        const char* typed;
        int rc;
        int prompts;
    } cases[] = {
        {"wrong\nopen-sesame\n", 0, 2},
        {"a\nb\nc\nopen-sesame\n", 1, 3},   // three tries only
        {"", 1, 1},                          // no input: no second prompt
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TypedLines typed{c.typed};
        script_console(typed);
        EXPECT_EQ(kvGetCurrentMasterKey(pvf.c_str()), c.rc);
        EXPECT_EQ(typed.opens, c.prompts);
        EXPECT_EQ(std::string(buffer, kPromptBufferSize), std::string(kPromptBufferSize, '\0'));
        if (c.rc == 0) {
            uint8_t want[kMasterKeyBytes];
            kvPasswordToKey("open-sesame", 11, want, kMasterKeyBytes);
            EXPECT_EQ(std::memcmp(kvMasterKey(), want, kMasterKeyBytes), 0);
        }
    }

    TypedLines typed{"open-sesame\n"};
    script_console(typed);
    setenv("KAVEL_MASTER_KEY_FILE", logs.dir().file("missing.fkf").c_str(), 1);
    EXPECT_EQ(kvGetCurrentMasterKey(pvf.c_str()), 1);
    EXPECT_EQ(typed.opens, 0);
    unsetenv("KAVEL_MASTER_KEY_FILE");

    kvSetConsoleStream(was);
    std::fclose(console);
}

TEST(MasterKeyOff, NothingIsNeededWithoutTheSetting)
{
    unsetenv("KAVEL_ADVANCED_ENCRYPTION");
    EXPECT_EQ(kvGetMasterKey(), 0);
    setenv("KAVEL_ADVANCED_ENCRYPTION", "no", 1);
    EXPECT_EQ(kvGetMasterKey(), 0);
    EXPECT_FALSE(kvAdvancedEncryption());
    unsetenv("KAVEL_ADVANCED_ENCRYPTION");
}

} // namespace
