// The master-key change around its files: request checks, the wrong-password
// delays, the verification file and the password store rewritten inside the
// logged change, and a failed change that puts every old byte back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/cmprecov.h"
#include "crypto/masterkey.h"
#include "crypto/pwstore.h"
#include "crypto/pwverify.h"
#include "files/files_fixture.h"
#include "platform/seam.h"

namespace {

std::vector<uint8_t> request(uint32_t options, const std::vector<std::string>& texts, uint32_t files)
{
    std::vector<uint8_t> r(8, 0);
    std::memcpy(r.data(), &options, 4);
    std::memcpy(r.data() + 4, &files, 4);
    for (const std::string& t : texts) {
        r.insert(r.end(), t.begin(), t.end());
        r.push_back(0);
    }
    r.push_back(0);
    return r;
}

std::vector<uint32_t> g_sleeps;
void record_sleep(uint32_t ms)
{
    g_sleeps.push_back(ms);
}

int g_replace_calls = 0;
int g_replace_fail_at = 0;
int failing_replace(const char* from, const char* to)
{
    if (++g_replace_calls == g_replace_fail_at) return -EIO;
    return plat_defaults().protect.keyfile_replace(from, to);
}

class KeyChange : public FilesTest {
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        write_file(path("machine-id"), "4f2a9c0e1b7d4e8f9a6b3c2d1e0f9a8b\n");
        setenv("KAVEL_MACHINE_ID_FILE", path("machine-id").c_str(), 1);
        setenv("KAVEL_PROTECT_DIR", path("protect").c_str(), 1);
        kvSetAdvancedEncryption(true);
        use_password("old-pw");
        char error[200];
        ASSERT_EQ(kvWritePasswordVerifyFile("old-pw", 6, "kvsrvr.pvf", error, 32, sizeof error), 0) << error;
        plat().base.sleep_ms = record_sleep;
        g_sleeps.clear();
    }
    void TearDown() override
    {
        plat() = plat_defaults();
        kvSetAdvancedEncryption(false);
        for (const char* v : {"KAVEL_MACHINE_ID_FILE", "KAVEL_PROTECT_DIR", "KAVEL_MASTER_KEY_FILE"}) unsetenv(v);
        FilesTest::TearDown();
    }
    static void use_password(const char* pw)
    {
        uint8_t key[kMasterKeyBytes];
        kvPasswordToKey(pw, static_cast<int>(std::strlen(pw)), key, kMasterKeyBytes);
        kvSetMasterKey(key, kMasterKeyBytes);
    }
    static bool key_is(const char* pw)
    {
        uint8_t key[kMasterKeyBytes];
        kvPasswordToKey(pw, static_cast<int>(std::strlen(pw)), key, kMasterKeyBytes);
        return std::memcmp(key, kvMasterKey(), kMasterKeyBytes) == 0;
    }
    static bool verifies(const char* pw)
    {
        char error[200];
        return kvVerifyMasterPassword(pw, static_cast<int>(std::strlen(pw)), "kvsrvr.pvf", error, sizeof error) == 0;
    }
    std::string store_password()
    {
        char out[80] = {};
        char error[200];
        const int rc = kvReadPasswordStore("kvsrvr.fkf", nullptr, out, sizeof out, error, sizeof error);
        return rc == 0 ? std::string(out) : std::to_string(rc) + ": " + error;
    }
    int change(uint32_t options, const std::vector<std::string>& texts, uint32_t files = 0)
    {
        std::vector<uint8_t> r = request(options, texts, files);
        return kvChangeMasterPassword(r.data());
    }
    bool logs_gone() { return !file_exists(path(kCmpRecovLogName)) && !file_exists(path(kCmpRecovAwsName)); }
};

TEST_F(KeyChange, RequestsThatAreRefused)
{
    EXPECT_EQ(kvChangeMasterPassword(nullptr), 540);
    struct Case {
        uint32_t options;
        int code;
    };
    for (const Case& c : std::vector<Case>{{0, 116}, {3, 116}, {2, 454}, {6, 454}, {33, 116}, {48, 116}}) {
        EXPECT_EQ(change(c.options, {"old-pw", "new-pw"}), c.code) << c.options;
    }
    kvSetAdvancedEncryption(false);
    EXPECT_EQ(change(1, {"old-pw", "new-pw"}), 454);
    kvSetAdvancedEncryption(true);
    EXPECT_TRUE(key_is("old-pw"));
    EXPECT_TRUE(logs_gone());
}

TEST_F(KeyChange, WrongOldPasswordsWaitLongerFromTheFifth)
{
    const int before = kvcmprecovWrongPasswordCount();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(change(1, {"bad-pw", "new-pw"}), 932);
    EXPECT_EQ(kvcmprecovWrongPasswordCount(), before + 6);
    std::vector<uint32_t> expected;
    for (int i = before + 1; i <= before + 6; ++i) expected.push_back(i <= 4 ? 100 : 1000);
    EXPECT_EQ(g_sleeps, expected);
    // the check alone: right password, the count starts again
    EXPECT_EQ(change(16, {"old-pw"}), 0);
    EXPECT_EQ(kvcmprecovWrongPasswordCount(), 0);
    EXPECT_EQ(change(16, {"bad-pw"}), 932);
    EXPECT_EQ(g_sleeps.back(), 100u);
    EXPECT_TRUE(key_is("old-pw"));
    EXPECT_TRUE(verifies("old-pw"));
}

TEST_F(KeyChange, SameKeyChangesNothing)
{
    const std::string pvf = read_file(path("kvsrvr.pvf"));
    EXPECT_EQ(change(1, {"old-pw", "old-pw"}), 0);
    EXPECT_EQ(change(5, {"old-pw"}), 0);
    EXPECT_EQ(read_file(path("kvsrvr.pvf")), pvf);
    EXPECT_TRUE(logs_gone());
}

// The verification file and the store follow the new password; the store
// keeps its format and its scope.
TEST_F(KeyChange, KeyFilesFollowTheNewPassword)
{
    std::string pw = "old-pw";
    int round = 0;
    for (uint32_t flags : {0u, kStoreFormat2, kStoreFormat2 | kStoreMachineScope, kStoreMachineScope}) {
        SCOPED_TRACE(flags);
        char error[200];
        ASSERT_EQ(kvWritePasswordStore(pw.data(), static_cast<int>(pw.size()), "kvsrvr.fkf", error, sizeof error,
                                       flags),
                  0)
            << error;
        setenv("KAVEL_MASTER_KEY_FILE", "kvsrvr.fkf", 1);
        const std::string next = "pw-" + std::to_string(++round);
        // options 5: the old password is the key in force
        ASSERT_EQ(change(round % 2 ? 1 : 5, round % 2 ? std::vector<std::string>{pw, next}
                                                       : std::vector<std::string>{next},
                         0),
                  0);
        EXPECT_TRUE(key_is(next.c_str()));
        EXPECT_TRUE(verifies(next.c_str()));
        EXPECT_FALSE(verifies(pw.c_str()));
        EXPECT_EQ(store_password(), next);
        const std::string store = read_file(path("kvsrvr.fkf"));
        EXPECT_EQ(store.compare(0, 5, "pvf2\x1a") == 0, (flags & kStoreFormat2) != 0);
        // the sealed blob's scope byte (format 1: the file itself)
        if ((flags & kStoreFormat2) == 0) {
            EXPECT_EQ(store[5], (flags & kStoreMachineScope) ? 1 : 0);
        }
        struct stat st{};
        ASSERT_EQ(::stat(path("kvsrvr.fkf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(logs_gone());
        EXPECT_FALSE(file_exists(path("kvsrvr.pvf.cmpnew")));
        pw = next;
    }
}

TEST_F(KeyChange, AStoreThatCannotBeReadRefusesTheChange)
{
    write_file(path("kvsrvr.fkf"), "not a store at all");
    setenv("KAVEL_MASTER_KEY_FILE", "kvsrvr.fkf", 1);
    const std::string pvf = read_file(path("kvsrvr.pvf"));
    EXPECT_NE(change(1, {"old-pw", "new-pw"}), 0);
    EXPECT_EQ(read_file(path("kvsrvr.pvf")), pvf);
    EXPECT_TRUE(key_is("old-pw"));
    EXPECT_TRUE(logs_gone());
}

// A failure at any step puts back every byte of the key files, keeps the
// old key and removes the log once all is back.
TEST_F(KeyChange, AFailedChangeIsUndone)
{
    char error[200];
    ASSERT_EQ(kvWritePasswordStore("old-pw", 6, "kvsrvr.fkf", error, sizeof error, kStoreFormat2), 0);
    setenv("KAVEL_MASTER_KEY_FILE", "kvsrvr.fkf", 1);
    const std::string pvf = read_file(path("kvsrvr.pvf"));
    const std::string store = read_file(path("kvsrvr.fkf"));
    for (int fail_at : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(fail_at);
        g_replace_calls = 0;
        g_replace_fail_at = fail_at;
        plat().protect.keyfile_replace = failing_replace;
        EXPECT_NE(change(1, {"old-pw", "new-pw"}), 0);
        plat().protect.keyfile_replace = plat_defaults().protect.keyfile_replace;
        EXPECT_EQ(read_file(path("kvsrvr.pvf")), pvf);
        EXPECT_EQ(read_file(path("kvsrvr.fkf")), store);
        EXPECT_TRUE(key_is("old-pw"));
        EXPECT_TRUE(logs_gone());
        EXPECT_FALSE(file_exists(path("kvsrvr.pvf.cmpnew")));
        EXPECT_FALSE(file_exists(path("kvsrvr.fkf.cmpnew")));
    }
    // a file that cannot be opened fails the change before any key file
    EXPECT_EQ(change(1, {"old-pw", "new-pw", "missing.dat"}, 1), 12);
    EXPECT_EQ(read_file(path("kvsrvr.pvf")), pvf);
    EXPECT_TRUE(key_is("old-pw"));
    EXPECT_TRUE(logs_gone());
    // transaction-log names are skipped, not failures
    EXPECT_EQ(change(1, {"old-pw", "new-pw", "L0000001.QZS"}, 1), 0);
    EXPECT_TRUE(key_is("new-pw"));
    EXPECT_TRUE(verifies("new-pw"));
}

// A recovery log that cannot be removed after the commit would undo the
// change at the next start: the change must not be reported as done then.
// What the call reports is what holds after the next start.
int failing_log_remove(const char* name)
{
    const std::string n(name);
    const std::string log(kCmpRecovLogName);
    if (n.size() >= log.size() && n.compare(n.size() - log.size(), log.size(), log) == 0) return -EIO;
    return plat_defaults().protect.keyfile_remove(name);
}

TEST_F(KeyChange, ALogThatStaysIsNoChange)
{
    plat().protect.keyfile_remove = failing_log_remove;
    const int rc = change(1, {"old-pw", "new-pw"});
    plat().protect.keyfile_remove = plat_defaults().protect.keyfile_remove;
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(key_is("old-pw"));
    EXPECT_TRUE(verifies("old-pw"));
    // the next start replays the log that stayed and finds the same state
    char message[300] = {};
    EXPECT_EQ(kvcmprecovRecover(message, sizeof message), 0) << message;
    EXPECT_TRUE(verifies("old-pw"));
    EXPECT_FALSE(verifies("new-pw"));
    EXPECT_TRUE(logs_gone());
}

}  // namespace

namespace {

// The AWS secret manager as a model: a current and a previous secret.
struct AwsModel {
    std::string current, previous;
    bool fail_get = false, fail_put = false;
    int puts = 0;
} g_aws;

char g_key_id[] = "arn:test-key";

int fake_credentials(AwsCredentialPair* out, int, int, int, AwsAllocFn alloc, int*, char*, int)
{
    out->access_key = static_cast<char*>(alloc(4));
    out->secret = static_cast<char*>(alloc(4));
    std::memcpy(out->access_key, "AK", 3);
    std::memcpy(out->secret, "SK", 3);
    return 1;
}

int fake_get(const char*, const char* stage, const AwsCredentialPair*, const char*, char* secret, int size,
             int* status, char* error, int error_size)
{
    if (g_aws.fail_get) {
        *status = 5;
        std::snprintf(error, static_cast<size_t>(error_size), "model: unreachable");
        return 0;
    }
    const std::string& s = std::strcmp(stage, "AWSCURRENT") == 0 ? g_aws.current : g_aws.previous;
    std::snprintf(secret, static_cast<size_t>(size), "%s", s.c_str());
    return 1;
}

int fake_put(const char*, const char* secret, const AwsCredentialPair*, const char*, int* status, char* error,
             int error_size)
{
    ++g_aws.puts;
    if (g_aws.fail_put) {
        *status = 9;
        std::snprintf(error, static_cast<size_t>(error_size), "model: refused");
        return 0;
    }
    g_aws.previous = g_aws.current;
    g_aws.current = secret;
    return 1;
}

class AwsKeyChange : public KeyChange {
protected:
    void SetUp() override
    {
        KeyChange::SetUp();
        g_aws = AwsModel{"old-pw", "older-pw"};
        kvClearAWSCredentials();
        EngineInstanceState& s = inst();
        saved_ = s.aws;
        s.aws.get_credentials = fake_credentials;
        s.aws.get_secret = fake_get;
        s.aws.put_secret = fake_put;
        s.aws_key_id = g_key_id;
    }
    void TearDown() override
    {
        inst().aws = saved_;
        inst().aws_key_id = nullptr;
        kvClearAWSCredentials();
        KeyChange::TearDown();
    }
    AwsEntryTable saved_{};
};

TEST_F(AwsKeyChange, TheNewSecretIsStoredAndTheOldOneCheckedFirst)
{
    // no old password in the request: the current secret is fetched and
    // must be the key in force
    ASSERT_EQ(change(5, {"new-pw"}), 0);
    EXPECT_EQ(g_aws.current, "new-pw");
    EXPECT_EQ(g_aws.previous, "old-pw");
    EXPECT_TRUE(key_is("new-pw"));
    EXPECT_TRUE(logs_gone());

    g_aws.current = "someone-else";
    const std::string pvf = read_file(path("kvsrvr.pvf"));
    EXPECT_EQ(change(5, {"third-pw"}), 601);
    g_aws.current = "new-pw";
    g_aws.fail_get = true;
    EXPECT_EQ(change(5, {"third-pw"}), 5);
    EXPECT_EQ(g_aws.puts, 1);
    EXPECT_EQ(read_file(path("kvsrvr.pvf")), pvf);
    EXPECT_TRUE(key_is("new-pw"));
    EXPECT_TRUE(logs_gone());
}

TEST_F(AwsKeyChange, ASecretThatCannotBeStoredUndoesTheChange)
{
    const std::string pvf = read_file(path("kvsrvr.pvf"));
    g_aws.fail_put = true;
    EXPECT_EQ(change(1, {"old-pw", "new-pw"}), 9);
    EXPECT_EQ(g_aws.current, "old-pw");
    EXPECT_EQ(read_file(path("kvsrvr.pvf")), pvf);
    EXPECT_TRUE(key_is("old-pw"));
    EXPECT_TRUE(logs_gone());
}

// At start-up an AWS entry makes the original secret current again: the
// current one when it is the original, else the previous one put back.
TEST_F(AwsKeyChange, ReplayPutsTheOriginalSecretBack)
{
    struct Case {
        const char* current;
        const char* previous;
        int code;
        const char* after;
    };
    for (const Case& c : std::vector<Case>{{"old-pw", "x", 0, "old-pw"},
                                           {"new-pw", "old-pw", 0, "old-pw"},
                                           {"new-pw", "other", 601, "new-pw"}}) {
        SCOPED_TRACE(c.current);
        g_aws = AwsModel{c.current, c.previous};
        char error[200];
        ASSERT_EQ(kvWritePasswordVerifyFile("old-pw", 6, kCmpRecovAwsName, error, 32, sizeof error), 0);
        std::string log(268 * 2, '\0');
        std::memcpy(log.data(), "undo", 4);
        log[255] = 4;
        std::memcpy(log.data() + 268, kCmpRecovAwsName, std::strlen(kCmpRecovAwsName));
        log[268 + 255] = 6;
        write_file(path(kCmpRecovLogName), log);
        ::chmod(path(kCmpRecovLogName).c_str(), 0600);
        char message[300] = {};
        EXPECT_EQ(kvcmprecovRecover(message, sizeof message), c.code) << message;
        EXPECT_EQ(g_aws.current, c.after);
        EXPECT_EQ(logs_gone(), c.code == 0);
    }
}

}  // namespace
