// The password verification file: decrypted independently of the reader,
// its failure paths driven through the key-file calls of the seam.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "crypto/aes.h"
#include "crypto/md5.h"
#include "crypto/pwverify.h"
#include "platform/seam.h"
#include "support/tempdir.h"

namespace {

std::string hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Decrypts a verification file as its layout says: the key length after
// the record, the key reversed byte for byte, eight separate AES blocks,
// then the digest check. Returns the plaintext record, or empty when the
// digest does not match.
std::string decode_file(const std::string& bytes, const std::string& password)
{
    int key_length = 16;
    if (bytes.size() >= 132)
        std::memcpy(&key_length, bytes.data() + 128, 4);
    uint8_t key[64];
    kvPasswordToKey(password.data(), static_cast<int>(password.size()), key, key_length);
    uint8_t reversed[64];
    for (int i = 0; i < key_length; ++i)
        reversed[i] = key[key_length - 1 - i];
    AesKeySchedule schedule;
    EXPECT_EQ(kvAesSetKey(&schedule, reversed, key_length), 1);
    uint8_t record[128];
    std::memcpy(record, bytes.data(), 128);
    for (int b = 0; b < 8; ++b) {
        uint32_t block[4];
        std::memcpy(block, record + 16 * b, 16);
        kvAesDecryptBlock(&schedule, block, block);
        std::memcpy(record + 16 * b, block, 16);
    }
    Md5Context md5;
    uint8_t digest[16];
    kvMd5Init(&md5);
    kvMd5Update(&md5, record, 112);
    kvMd5Final(digest, &md5);
    if (std::memcmp(digest, record + 112, 16) != 0)
        return {};
    return std::string(reinterpret_cast<char*>(record), 128);
}

TEST(PasswordToKey, ChainsDigestsWithACounter)
{
    // Computed apart from this code: MD5("abc"), then MD5("abc" || D1 ||
    // 01 00 00 00), then MD5("abc" || D2 || 02 00 00 00).
    uint8_t key[48];
    kvPasswordToKey("abc", 3, key, 48);
    EXPECT_EQ(hex(key, 48), "900150983cd24fb0d6963f7d28e17f72420fd9448f55e30dfe5930c68c50ce92"
                            "57a6ba2e28e555b3b7a16c7c303f5559");
    uint8_t short_key[20];
    kvPasswordToKey("abc", 3, short_key, 20);
    EXPECT_EQ(hex(short_key, 20), hex(key, 20));

    uint8_t expanded[32];
    kvMd5Expand(expanded, 32, "abc", 3);
    EXPECT_EQ(hex(expanded, 32),
              "900150983cd24fb0d6963f7d28e17f725567b5b1fead6d0204c32317844fdc96");
}

class VerifyFile : public ::testing::Test {
protected:
    std::string path(const char* name = "kvsrvr.pvf") const { return dir_.file(name); }
    int write(const std::string& pw, int key_length, const char* name = "kvsrvr.pvf")
    {
        return kvWritePasswordVerifyFile(pw.data(), static_cast<int>(pw.size()),
                                         path(name).c_str(), err_, key_length, sizeof err_);
    }
    int verify(const std::string& pw, const char* name = "kvsrvr.pvf")
    {
        return kvVerifyMasterPassword(pw.data(), static_cast<int>(pw.size()), path(name).c_str(),
                                      err_, sizeof err_);
    }

    TempDir dir_;
    char err_[256] = {};
};

TEST_F(VerifyFile, LayoutDecodesIndependentlyForEachKeyLength)
{
    for (int key_length : {16, 24, 32}) {
        ASSERT_EQ(write("river stone", key_length), 0) << err_;
        std::string bytes = read_file(path());
        ASSERT_EQ(bytes.size(), 132u);
        int32_t stored;
        std::memcpy(&stored, bytes.data() + 128, 4);
        EXPECT_EQ(stored, key_length);
        std::string record = decode_file(bytes, "river stone");
        ASSERT_EQ(record.size(), 128u) << "digest mismatch for key length " << key_length;
        EXPECT_EQ(record.substr(16, 96), std::string(96, '\0'));
        EXPECT_EQ(decode_file(bytes, "river stonf"), "");
        EXPECT_EQ(verify("river stone"), 0) << err_;
    }
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VerifyFile, RightAndWrongPasswords)
{
    ASSERT_EQ(write("correct horse", 32), 0);
    EXPECT_EQ(verify("correct horse"), 0);
    for (const std::string wrong : {"correct hors", "correct horsf", "", "Correct horse"}) {
        EXPECT_EQ(verify(wrong), 3) << wrong;
        EXPECT_STREQ(err_,
                     "Master password verification failed: Incorrect master password specified.");
    }
}

TEST_F(VerifyFile, TwoFilesOfOnePasswordDifferAndBothVerify)
{
    ASSERT_EQ(write("same", 32, "a.pvf"), 0);
    ASSERT_EQ(write("same", 32, "b.pvf"), 0);
    EXPECT_NE(read_file(path("a.pvf")), read_file(path("b.pvf")));
    EXPECT_EQ(verify("same", "a.pvf"), 0);
    EXPECT_EQ(verify("same", "b.pvf"), 0);
}

TEST_F(VerifyFile, OlderFormWithoutKeyLengthMeansSixteen)
{
    ASSERT_EQ(write("legacy", 16), 0);
    std::string bytes = read_file(path());
    write_file(path(), bytes.substr(0, 128));
    EXPECT_EQ(verify("legacy"), 0) << err_;
    EXPECT_EQ(verify("legacz"), 3);
    // One to three stray bytes are not a key length either.
    write_file(path(), bytes.substr(0, 130));
    EXPECT_EQ(verify("legacy"), 0) << err_;
}

TEST_F(VerifyFile, StoredKeyLengthsTheCipherDoesNotTake)
{
    ASSERT_EQ(write("pw", 32), 0);
    std::string bytes = read_file(path());
    struct Case {
        int32_t length;
        const char* message;
    };
    const Case cases[] = {
        {65, "Key length (65) exceeds maximum supported key length (64)"},
        {1000000, "Key length (1000000) exceeds maximum supported key length (64)"},
        {20, "Key length (20) is not supported (16, 24 or 32)"},
        {0, "Key length (0) is not supported (16, 24 or 32)"},
        {-16, "Key length (-16) is not supported (16, 24 or 32)"},
    };
    for (const Case& c : cases) {
        std::string altered = bytes;
        std::memcpy(altered.data() + 128, &c.length, 4);
        write_file(path(), altered);
        EXPECT_EQ(verify("pw"), 4) << c.length;
        EXPECT_STREQ(err_, c.message);
    }
}

TEST_F(VerifyFile, WriterRefusesKeyLengthsTheCipherDoesNotTake)
{
    EXPECT_EQ(write("pw", 65), 6);
    EXPECT_STREQ(err_, "Key length (65) exceeds maximum supported key length (64)");
    EXPECT_EQ(write("pw", 20), 6);
    EXPECT_EQ(write("pw", 0), 6);
    EXPECT_FALSE(file_exists(path()));
}

TEST_F(VerifyFile, ReadFailures)
{
    EXPECT_EQ(verify("pw", "missing.pvf"), 1);
    EXPECT_EQ(std::string(err_), "Failed to open password verification file " +
                                     path("missing.pvf") + " for reading: " + strerror(ENOENT));
    write_file(path(), std::string(100, 'x'));
    EXPECT_EQ(verify("pw"), 2);
    EXPECT_EQ(std::string(err_).rfind("Failed to read master file " + path() + ": ", 0), 0u);
}

TEST_F(VerifyFile, ErrorTextIsBoundedAndOptional)
{
    char small[12];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(kvVerifyMasterPassword("pw", 2, path("none").c_str(), small, 8), 1);
    EXPECT_STREQ(small, "Failed ");
    EXPECT_EQ(small[8], '#');
    char untouched[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(kvVerifyMasterPassword("pw", 2, path("none").c_str(), untouched, 0), 1);
    EXPECT_EQ(untouched[0], '#');
    EXPECT_EQ(kvVerifyMasterPassword("pw", 2, path("none").c_str(), nullptr, 256), 1);
}

// Failures while the file is written leave the earlier file exactly as it
// was and no temporary file behind.
TEST_F(VerifyFile, FailedWriteKeepsTheExistingFile)
{
    ASSERT_EQ(write("original", 32), 0);
    const std::string before = read_file(path());

    struct Fault {
        const char* what;
        void (*install)(ProtectCalls&);
        int result;
        const char* message_start;
    };
    static int writes;
    const Fault faults[] = {
        {"create", [](ProtectCalls& p) { p.keyfile_create_temp = [](const char*, char*, size_t) { return -EACCES; }; },
         1, "Failed to open password verification file "},
        {"record write", [](ProtectCalls& p) { p.keyfile_write = [](int, const void*, size_t) -> long { return -ENOSPC; }; },
         4, "Failed to write data to master file "},
        {"length write", [](ProtectCalls& p) {
             writes = 0;
             p.keyfile_write = [](int fd, const void* d, size_t n) -> long {
                 return ++writes == 1 ? plat_defaults().protect.keyfile_write(fd, d, n) : -ENOSPC;
             };
         },
         5, "Failed to write key length to master file "},
        {"write accepting nothing", [](ProtectCalls& p) { p.keyfile_write = [](int, const void*, size_t) -> long { return 0; }; },
         4, "Failed to write data to master file "},
        {"sync", [](ProtectCalls& p) { p.keyfile_sync = [](int) { return -EIO; }; },
         4, "Failed to write data to master file "},
        {"close", [](ProtectCalls& p) {
             p.keyfile_close = [](int fd) {
                 plat_defaults().protect.keyfile_close(fd);
                 return -EIO;
             };
         },
         4, "Failed to write data to master file "},
        {"rename", [](ProtectCalls& p) { p.keyfile_replace = [](const char*, const char*) { return -EXDEV; }; },
         4, "Failed to write data to master file "},
    };
    for (const Fault& f : faults) {
        SeamGuard guard;
        f.install(plat().protect);
        EXPECT_EQ(write("replacement", 32), f.result) << f.what;
        EXPECT_EQ(std::string(err_).rfind(f.message_start, 0), 0u) << f.what << ": " << err_;
        EXPECT_EQ(read_file(path()), before) << f.what;
        EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"kvsrvr.pvf"}) << f.what;
    }
    EXPECT_EQ(verify("original"), 0);
}

TEST_F(VerifyFile, EntropyAndMemoryFailures)
{
    {
        SeamGuard guard;
        plat().entropy.system_entropy = [](void*, size_t) { return false; };
        EXPECT_EQ(write("pw", 32), 2);
        EXPECT_STREQ(err_, "Failed to initialize random number generator");
    }
    {
        SeamGuard guard;
        plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
        EXPECT_EQ(write("pw", 32), 6);
        EXPECT_STREQ(err_, "Unable to allocate memory");
    }
    EXPECT_FALSE(file_exists(path()));
    ASSERT_EQ(write("pw", 32), 0);
    {
        SeamGuard guard;
        plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
        EXPECT_EQ(verify("pw"), 5);
        EXPECT_STREQ(err_, "Master password verification failed: Unable to allocate memory.");
    }
}

} // namespace
