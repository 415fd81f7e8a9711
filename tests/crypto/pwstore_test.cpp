// The encrypted password store: both formats taken apart byte by byte by a
// reader written from the layout, round trips for both scopes, and the
// sealing's refusal of altered, foreign or malformed stores.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "crypto/data_protect.h"
#include "crypto/md5.h"
#include "crypto/pwstore.h"
#include "crypto/pwverify.h"
#include "crypto/sha.h"
#include "crypto/store_scrambler.h"
#include "platform/seam.h"
#include "support/openssl_tool.h"
#include "support/tempdir.h"

namespace {

// Undoes the format-2 scrambler from its description: the pool is salt
// bytes 1..15, the blob, then the first salt[0] padding bytes; the swap
// indices are the file's last 2R bytes, read forwards two at a time.
struct DecodedV2 {
    std::string salt;   // as it was before the swaps
    std::string blob;   // the sealed blob, unscrambled
    size_t padding = 0;
};

DecodedV2 decode_v2(std::string file)
{
    DecodedV2 d;
    const size_t padding = static_cast<uint8_t>(file[5]) + kStorePaddingBase;
    const size_t n = file.size() - 21 - padding;
    d.padding = padding;
    const size_t m = 15 + n + static_cast<uint8_t>(file[5]);
    auto pool = [&](size_t pos) -> char& { return file[6 + pos]; };   // contiguous in the file
    const size_t tail = file.size() - 2 * kStoreSwapRounds;
    for (size_t k = 0; k < kStoreSwapRounds; ++k) {
        size_t b = static_cast<uint8_t>(file[tail + 2 * k]) % m;
        size_t a = static_cast<uint8_t>(file[tail + 2 * k + 1]) % m;
        if (a != b)
            std::swap(pool(a), pool(b));
    }
    d.salt = file.substr(5, 16);
    d.blob = file.substr(21, n);
    for (size_t i = 0; i < n; ++i)
        d.blob[i] = static_cast<char>(
            static_cast<uint8_t>(d.blob[i]) ^
            static_cast<uint8_t>(static_cast<uint8_t>(d.salt[i % 16]) + kStoreScrambleAddend + i));
    return d;
}

std::string sha512(const std::string& data)
{
    ShaContext sha;
    kvShaInit(&sha, 64);
    kvShaUpdate(&sha, data.data(), static_cast<uint32_t>(data.size()));
    uint8_t out[64];
    kvShaFinal(out, &sha);
    return std::string(reinterpret_cast<char*>(out), 64);
}

std::string unseal(const std::string& blob, const std::string& entropy)
{
    ProtectedData out;
    uint32_t rc = kvUnprotectData(blob.data(), blob.size(), entropy.data(), entropy.size(), &out);
    if (rc != 0)
        return "error " + std::to_string(rc);
    std::string plain(reinterpret_cast<char*>(out.data), out.length);
    kvFreeProtectedData(&out);
    return plain;
}

uint32_t u32(const std::string& s, size_t at)
{
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_file(dir_.file("machine-id"), "4f2a9c0e1b7d4e8f9a6b3c2d1e0f9a8b\n");
        use_user("alice");
        setenv("KAVEL_MACHINE_ID_FILE", dir_.file("machine-id").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KAVEL_PROTECT_DIR");
        unsetenv("KAVEL_MACHINE_ID_FILE");
    }
    // Another account: another directory, another user secret.
    void use_user(const std::string& who)
    {
        setenv("KAVEL_PROTECT_DIR", dir_.file("secret-" + who).c_str(), 1);
    }
    std::string path(const char* name = "kvsrvr.fkf") const { return dir_.file(name); }
    int write(const std::string& pw, uint32_t flags, const char* name = "kvsrvr.fkf")
    {
        return kvWritePasswordStore(pw.data(), static_cast<int>(pw.size()), path(name).c_str(),
                                    err_, sizeof err_, flags);
    }
    // The password read back, or "rc: message".
    std::string read(const char* name = "kvsrvr.fkf", int out_size = 64)
    {
        char out[80];
        std::memset(out, '#', sizeof out);
        int rc = kvReadPasswordStore(path(name).c_str(), nullptr, out, out_size, err_, sizeof err_);
        if (rc != 0)
            return std::to_string(rc) + ": " + err_;
        return std::string(out, strnlen(out, static_cast<size_t>(out_size)));
    }

    TempDir dir_;
    char err_[256] = {};
};

TEST_F(Store, Format2TakenApart)
{
    for (uint32_t scope : {0u, kStoreMachineScope}) {
        const std::string pw = "mellon";
        ASSERT_EQ(write(pw, kStoreFormat2 | scope), 0) << err_;
        const std::string file = read_file(path());
        ASSERT_EQ(file.substr(0, 5), std::string("pvf2\x1a", 5));
        DecodedV2 d = decode_v2(file);
        // The sealed blob: header, IV, a whole number of blocks, the tag.
        ASSERT_GE(d.blob.size(), 8u + 16 + 112 + 32);
        EXPECT_EQ(d.blob.substr(0, 4), "KVDP");
        EXPECT_EQ(d.blob[4], 1);
        EXPECT_EQ(static_cast<uint32_t>(d.blob[5]), scope ? 1u : 0u);
        EXPECT_EQ((d.blob.size() - 8 - 16 - 32) % 16, 0u);

        const std::string record = unseal(d.blob, sha512(d.salt));
        ASSERT_EQ(record.size(), 104u) << record;
        EXPECT_EQ(u32(record, 0), 104u);
        EXPECT_EQ(record.substr(4, 16), d.salt);
        EXPECT_EQ(record.substr(20, 64), pw + std::string(64 - pw.size(), '\0'));
        EXPECT_EQ(u32(record, 100), pw.size());
        Md5Context md5;
        uint8_t digest[16];
        kvMd5Init(&md5);
        kvMd5Update(&md5, record.data(), 80);
        kvMd5Final(digest, &md5);
        EXPECT_EQ(record.substr(84, 16), std::string(reinterpret_cast<char*>(digest), 16));
        // Without the salt's entropy the blob does not open.
        EXPECT_EQ(unseal(d.blob, ""), "error 13");
    }
}

// Both formats opened with another SHA-2, HMAC and AES than the engine's:
// the system's openssl program. The scope secret is the user's 32-byte
// secret file, or HMAC-SHA-256 keyed with the fixed machine label over the
// machine identity; the AES-256-CBC key and the MAC key are HMAC-SHA-256 of
// that secret over "enc" or "mac" with a zero byte, the 8 header bytes and
// the entropy (SHA-512 of the salt in format 2, none in format 1); the tag
// is HMAC-SHA-256 under the MAC key over every byte before it.
TEST_F(Store, SealedRecordOpensWithAnotherImplementation)
{
    if (!openssl_available())
        GTEST_SKIP() << "no openssl program here";
    auto hmac = [&](const std::string& key, const std::string& data) {
        return openssl_run(
            {"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + openssl_hex(key), "-binary"},
            data);
    };

    const std::string pw = "open sesame";
    for (uint32_t flags : {0u, kStoreMachineScope, kStoreFormat2, kStoreFormat2 | kStoreMachineScope}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(write(pw, flags), 0) << err_;
        const std::string file = read_file(path());
        std::string blob = file, entropy;
        if (flags & kStoreFormat2) {
            DecodedV2 d = decode_v2(file);
            blob = d.blob;
            entropy = openssl_run({"dgst", "-sha512", "-binary"}, d.salt);
            ASSERT_EQ(entropy.size(), 64u);
        }
        const std::string secret =
            (flags & kStoreMachineScope)
                ? hmac("kavel data protection: machine scope v1",
                       "4f2a9c0e1b7d4e8f9a6b3c2d1e0f9a8b")
                : read_file(dir_.file("secret-alice/user.key"));
        ASSERT_EQ(secret.size(), 32u);
        ASSERT_GT(blob.size(), 8u + 16 + 32);
        const std::string header = blob.substr(0, 8);
        const std::string enc_key = hmac(secret, std::string("enc\0", 4) + header + entropy);
        const std::string mac_key = hmac(secret, std::string("mac\0", 4) + header + entropy);
        EXPECT_EQ(hmac(mac_key, blob.substr(0, blob.size() - 32)), blob.substr(blob.size() - 32));

        write_file(dir_.file("body.bin"), blob.substr(24, blob.size() - 24 - 32));
        const std::string record =
            openssl_run({"enc", "-d", "-aes-256-cbc", "-K", openssl_hex(enc_key), "-iv",
                         openssl_hex(blob.substr(8, 16)), "-in", dir_.file("body.bin")});
        ASSERT_EQ(record.size(), 104u);
        EXPECT_EQ(u32(record, 0), 104u);
        EXPECT_EQ(record.substr(20, 64), pw + std::string(64 - pw.size(), '\0'));
        EXPECT_EQ(u32(record, 100), pw.size());
        EXPECT_EQ(record.substr(84, 16),
                  openssl_run({"dgst", "-md5", "-binary"}, record.substr(0, 80)));
    }
}

TEST_F(Store, Format1IsTheBlobAloneSealedWithoutEntropy)
{
    for (uint32_t scope : {0u, kStoreMachineScope}) {
        ASSERT_EQ(write("mellon", scope), 0) << err_;
        const std::string file = read_file(path());
        EXPECT_EQ(file.substr(0, 4), "KVDP");
        EXPECT_EQ(static_cast<uint32_t>(file[5]), scope ? 1u : 0u);
        const std::string record = unseal(file, "");
        ASSERT_EQ(record.size(), 104u) << record;
        EXPECT_EQ(record.substr(20, 6), "mellon");
        struct stat st;
        ASSERT_EQ(stat(path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(Store, RoundTripsForBothFormatsScopesAndLengths)
{
    ASSERT_EQ(kvWritePasswordVerifyFile("x", 1, path("unused.pvf").c_str(), nullptr, 32, 0), 0);
    for (uint32_t flags : {0u, kStoreFormat2, kStoreMachineScope, kStoreFormat2 | kStoreMachineScope}) {
        for (size_t length : {1u, 63u, 64u}) {
            std::string pw;
            for (size_t i = 0; i < length; ++i)
                pw += static_cast<char>('!' + (i * 7) % 90);
            ASSERT_EQ(write(pw, flags), 0) << err_;
            EXPECT_EQ(read(), pw) << flags << "/" << length;

            // With a verification file: the key derived from the stored password.
            ASSERT_EQ(kvWritePasswordVerifyFile(pw.data(), static_cast<int>(length),
                                                path("kvsrvr.pvf").c_str(), nullptr, 32, 0),
                      0);
            uint8_t key[32], expected[32];
            ASSERT_EQ(kvReadPasswordStore(path().c_str(), path("kvsrvr.pvf").c_str(), key, 32,
                                          err_, sizeof err_),
                      0)
                << err_;
            kvPasswordToKey(pw.data(), static_cast<int>(length), expected, 32);
            EXPECT_EQ(std::memcmp(key, expected, 32), 0);
            EXPECT_EQ(kvReadPasswordStore(path().c_str(), path("unused.pvf").c_str(), key, 32,
                                          err_, sizeof err_),
                      15);
            EXPECT_STREQ(err_,
                         "Master password verification failed: Incorrect master password specified.");
        }
    }
    EXPECT_EQ(write(std::string(65, 'p'), kStoreFormat2), 2);
    EXPECT_STREQ(err_, "Key length (65) exceeds maximum key length (64)");
    EXPECT_EQ(write("pw", kStoreFormat2), 0);
    EXPECT_EQ(kvWritePasswordStore("pw", -1, path().c_str(), err_, sizeof err_, 0), 2);
}

TEST_F(Store, OutBufferBoundaries)
{
    ASSERT_EQ(write("twelve chars", kStoreFormat2), 0);
    char out[16];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(kvReadPasswordStore(path().c_str(), nullptr, out, 12, err_, sizeof err_), 0);
    EXPECT_EQ(std::string(out, 13), "twelve chars#");   // exactly as long: no terminator
    ASSERT_EQ(kvReadPasswordStore(path().c_str(), nullptr, out, 13, err_, sizeof err_), 0);
    EXPECT_STREQ(out, "twelve chars");
    EXPECT_EQ(kvReadPasswordStore(path().c_str(), nullptr, out, 11, err_, sizeof err_), 2);
    EXPECT_STREQ(err_, "Encrypted store password exceeds buffer size");
}

TEST_F(Store, EverySaltLengthAndSwapPosition)
{
    // The padding grows with salt[0]; many stores cover small and large
    // values and swaps that land in the salt, the blob and the padding.
    bool small_seen = false, large_seen = false;
    for (int i = 0; i < 60; ++i) {
        const std::string pw = "pw" + std::to_string(i);
        ASSERT_EQ(write(pw, kStoreFormat2), 0);
        const std::string file = read_file(path());
        const size_t salt0 = static_cast<uint8_t>(file[5]);
        small_seen |= salt0 < 64;
        large_seen |= salt0 >= 192;
        ASSERT_EQ(file.size(), 21 + decode_v2(file).blob.size() + salt0 + kStorePaddingBase);
        EXPECT_EQ(read(), pw);
    }
    EXPECT_TRUE(small_seen && large_seen);
}

TEST_F(Store, ScramblerInvertsAtTheExtremes)
{
    // salt[0] of 0 (padding exactly P bytes) and 255, with index bytes that
    // pick the first and last pool positions and equal pairs.
    for (uint8_t salt0 : {uint8_t{0}, uint8_t{255}}) {
        uint8_t salt[16], blob[40], padding[255 + kStorePaddingBase];
        for (int i = 0; i < 16; ++i)
            salt[i] = static_cast<uint8_t>(i * 37 + 1);
        salt[0] = salt0;
        for (int i = 0; i < 40; ++i)
            blob[i] = static_cast<uint8_t>(i * 11);
        const size_t plen = kvStorePaddingLength(salt0);
        const size_t m = 15 + 40 + salt0;
        for (size_t i = 0; i < plen; ++i)
            padding[i] = static_cast<uint8_t>(i * 13);
        padding[plen - 1] = 0;
        padding[plen - 2] = static_cast<uint8_t>((m - 1) % 256);
        padding[plen - 3] = 5;
        padding[plen - 4] = 5;
        uint8_t s2[16], b2[40], p2[sizeof padding];
        std::memcpy(s2, salt, 16);
        std::memcpy(b2, blob, 40);
        std::memcpy(p2, padding, plen);
        kvStoreXorPass(b2, 40, s2);
        kvStoreSwapPass(s2, b2, 40, p2);
        EXPECT_NE(std::memcmp(b2, blob, 40), 0);
        EXPECT_EQ(s2[0], salt0);
        kvStoreUnswapPass(s2, b2, 40, p2);
        kvStoreXorPass(b2, 40, s2);
        EXPECT_EQ(std::memcmp(s2, salt, 16), 0);
        EXPECT_EQ(std::memcmp(b2, blob, 40), 0);
        EXPECT_EQ(std::memcmp(p2, padding, plen), 0);
    }
}

TEST_F(Store, SealedForOneUserDoesNotOpenForAnother)
{
    ASSERT_EQ(write("alice's", kStoreFormat2), 0);
    ASSERT_EQ(write("alice's", 0, "v1.fkf"), 0);
    ASSERT_EQ(write("anyone's", kStoreFormat2 | kStoreMachineScope, "machine.fkf"), 0);
    use_user("bob");
    const std::string refused = "13: Failed to decrypt encrypted password store '" + path() +
                                "': The data is invalid.";
    EXPECT_EQ(read(), refused);   // bob has no secret yet
    ASSERT_EQ(write("bob's", 0, "bob.fkf"), 0);
    EXPECT_EQ(read(), refused);   // nor with one of his own
    EXPECT_EQ(read("v1.fkf").substr(0, 3), "13:");
    EXPECT_EQ(read("machine.fkf"), "anyone's");
    use_user("alice");
    EXPECT_EQ(read(), "alice's");
    EXPECT_EQ(read("bob.fkf").substr(0, 3), "13:");
    // Another machine.
    write_file(dir_.file("machine-id"), "00000000000000000000000000000000\n");
    EXPECT_EQ(read("machine.fkf").substr(0, 3), "13:");
}

// The file positions whose bytes the reader uses: in format 2 the magic,
// salt[0], the 2R index bytes, and every byte that the swaps carry into the
// salt or the blob. The rest of the padding carries nothing.
std::vector<bool> used_positions(const std::string& file, bool format2)
{
    std::vector<bool> used(file.size(), !format2);
    if (!format2)
        return used;
    const size_t salt0 = static_cast<uint8_t>(file[5]);
    const size_t n = file.size() - 21 - salt0 - kStorePaddingBase;
    const size_t m = 15 + n + salt0;
    std::vector<size_t> origin(m);   // pool position -> file position after the unswap
    for (size_t i = 0; i < m; ++i)
        origin[i] = 6 + i;
    const size_t tail = file.size() - 2 * kStoreSwapRounds;
    for (size_t k = 0; k < kStoreSwapRounds; ++k) {
        size_t b = static_cast<uint8_t>(file[tail + 2 * k]) % m;
        size_t a = static_cast<uint8_t>(file[tail + 2 * k + 1]) % m;
        std::swap(origin[a], origin[b]);
    }
    for (size_t i = 0; i < 6; ++i)
        used[i] = true;
    for (size_t i = 0; i < 15 + n; ++i)
        used[origin[i]] = true;
    for (size_t i = tail; i < file.size(); ++i)
        used[i] = true;
    return used;
}

TEST_F(Store, OneFlippedByteIsRefused)
{
    for (uint32_t flags : {0u, kStoreFormat2, kStoreMachineScope | kStoreFormat2}) {
        ASSERT_EQ(write("unchanged", flags), 0);
        const std::string file = read_file(path());
        const bool format2 = (flags & kStoreFormat2) != 0;
        const std::vector<bool> used = used_positions(file, format2);
        const size_t tail = file.size() - 2 * kStoreSwapRounds;
        size_t refused = 0;
        for (size_t at = 0; at < file.size(); ++at) {
            std::string altered = file;
            altered[at] = static_cast<char>(altered[at] ^ 0x01);
            write_file(path(), altered);
            const std::string got = read();
            if (!used[at]) {
                EXPECT_EQ(got, "unchanged") << flags << "@" << at;
                continue;
            }
            ++refused;
            if (format2 && at == 5)   // salt[0]: the padding length moves
                EXPECT_TRUE(got.rfind("11:", 0) == 0 || got.rfind("13:", 0) == 0) << got;
            else if (format2 && at >= tail && got == "unchanged")
                continue;   // an index flip that swaps two equal bytes or stays put
            else
                EXPECT_EQ(got.rfind("13: Failed to decrypt", 0), 0u) << flags << "@" << at << got;
        }
        EXPECT_GE(refused, 168u);   // at least the sealed blob
    }
}

// A write that fails at any of its stages (magic, salt, blob, padding) or
// at the rename keeps the earlier store as it was, and leaves nothing else.
TEST_F(Store, FailedWriteKeepsTheExistingStore)
{
    ASSERT_EQ(write("original", kStoreFormat2), 0);
    const std::string before = read_file(path());
    static int writes, failing;
    for (uint32_t flags : {0u, kStoreFormat2}) {
        const int stages = flags ? 4 : 1;
        for (int stage = 1; stage <= stages + 1; ++stage) {
            SCOPED_TRACE(std::to_string(flags) + "/" + std::to_string(stage));
            SeamGuard guard;
            writes = 0;
            failing = stage;
            plat().protect.keyfile_write = [](int fd, const void* d, size_t n) -> long {
                return ++writes == failing ? -ENOSPC : plat_defaults().protect.keyfile_write(fd, d, n);
            };
            if (stage > stages)
                plat().protect.keyfile_replace = [](const char*, const char*) { return -EXDEV; };
            EXPECT_EQ(write("replacement", flags), 6);
            EXPECT_EQ(std::string(err_).rfind("Failed to write encrypted password store '", 0), 0u)
                << err_;
            EXPECT_EQ(read_file(path()), before);
            size_t others = 0;
            if (DIR* d = opendir(dir_.path().c_str())) {
                while (dirent* e = readdir(d))
                    others += e->d_name[0] != '.' && std::string(e->d_name) != "kvsrvr.fkf" &&
                              std::string(e->d_name).rfind("secret-", 0) != 0 &&
                              std::string(e->d_name) != "machine-id";
                closedir(d);
            }
            EXPECT_EQ(others, 0u);
        }
    }
    EXPECT_EQ(read(), "original");
}

TEST_F(Store, ShortAndMissingFiles)
{
    EXPECT_EQ(read("missing.fkf"), "10: Failed to open encrypted password store '" +
                                       path("missing.fkf") + "' for reading: " + strerror(ENOENT));
    write_file(path(), "pvf2");
    EXPECT_EQ(read(), "11: Could not read encrypted password store '" + path() +
                          "': Reached the end of the file.");
    write_file(path(), "");
    EXPECT_EQ(read().substr(0, 3), "11:");
    // Format 2 with less than its salt, padding and one byte of blob.
    std::string header = std::string("pvf2\x1a", 5) + std::string(16, '\0');   // salt[0] = 0
    write_file(path(), header + std::string(kStorePaddingBase, 'p'));
    EXPECT_EQ(read().substr(0, 3), "11:");
    write_file(path(), "not a store at all");
    EXPECT_EQ(read().substr(0, 3), "13:");
    // A file cut short after its first bytes were read (rewritten in place
    // by another program): its size is below what was already read.
    ASSERT_EQ(write("pw", kStoreFormat2), 0);
    {
        SeamGuard guard;
        plat().protect.keyfile_size = [](int) -> long long { return 2; };
        EXPECT_EQ(read().substr(0, 3), "11:");
    }
}

TEST_F(Store, MalformedRecordsAreRefusedBeforeUse)
{
    // Well-sealed blobs whose record is not a store record.
    auto seal_v1 = [&](std::string record) {
        ProtectedData blob;
        ASSERT_EQ(kvProtectData(record.data(), record.size(), nullptr, 0, 0, &blob), 0u);
        write_file(path(), std::string(reinterpret_cast<char*>(blob.data), blob.length));
        kvFreeProtectedData(&blob);
    };
    std::string good(104, '\0');
    uint32_t v = 104;
    std::memcpy(good.data(), &v, 4);
    good.replace(20, 2, "pw");
    v = 2;
    std::memcpy(good.data() + 100, &v, 4);
    seal_v1(good);
    EXPECT_EQ(read(), "pw");

    seal_v1(good.substr(0, 100));
    EXPECT_EQ(read(), "15: Encrypted store file size is 100 but expected 104");
    std::string bad = good;
    v = 4096;
    std::memcpy(bad.data(), &v, 4);
    seal_v1(bad);
    EXPECT_EQ(read(), "15: Encrypted store file size is 4096 but expected 104");
    for (int32_t length : {65, -1, 0x7FFFFFFF}) {
        bad = good;
        std::memcpy(bad.data() + 100, &length, 4);
        seal_v1(bad);
        EXPECT_EQ(read().substr(0, 3), "15:") << length;
    }
}

TEST_F(Store, UserSecretIsPrivateAndRefusedWhenNot)
{
    ASSERT_EQ(write("pw", 0), 0);
    const std::string secret_dir = dir_.file("secret-alice");
    struct stat st;
    ASSERT_EQ(stat(secret_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((secret_dir + "/user.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    chmod((secret_dir + "/user.key").c_str(), 0640);
    EXPECT_EQ(write("pw", 0, "other.fkf"), 7);
    EXPECT_STREQ(err_, "Could not encrypt data: Access is denied.");
    EXPECT_EQ(read().substr(0, 3), "13:");
    EXPECT_NE(std::string(err_).find("Access is denied."), std::string::npos);
    chmod((secret_dir + "/user.key").c_str(), 0600);
    EXPECT_EQ(read(), "pw");
    // A directory other accounts can write is refused too.
    chmod(secret_dir.c_str(), 0777);
    EXPECT_EQ(write("pw", 0, "other.fkf"), 7);
    chmod(secret_dir.c_str(), 0700);
    // A secret reached through a symbolic link is not taken.
    const std::string key = secret_dir + "/user.key";
    ASSERT_EQ(rename(key.c_str(), (key + ".real").c_str()), 0);
    ASSERT_EQ(symlink((key + ".real").c_str(), key.c_str()), 0);
    EXPECT_EQ(read().substr(0, 3), "13:");
    EXPECT_NE(std::string(err_).find("Access is denied."), std::string::npos);
    ASSERT_EQ(unlink(key.c_str()), 0);
    ASSERT_EQ(rename((key + ".real").c_str(), key.c_str()), 0);
    EXPECT_EQ(read(), "pw");
    // The machine scope needs a usable identity.
    setenv("KAVEL_MACHINE_ID_FILE", dir_.file("no-such-id").c_str(), 1);
    EXPECT_EQ(write("pw", kStoreMachineScope, "other.fkf"), 7);
    EXPECT_STREQ(err_, "Could not encrypt data: The system cannot find the file specified.");
    setenv("KAVEL_MACHINE_ID_FILE", dir_.file("machine-id").c_str(), 1);
    write_file(dir_.file("machine-id"), "\n");
    EXPECT_EQ(write("pw", kStoreMachineScope, "other.fkf"), 7);
    EXPECT_STREQ(err_, "Could not encrypt data: The data is invalid.");
    EXPECT_FALSE(file_exists(path("other.fkf")));
}

TEST(SystemErrorText, AppendsTheSystemsMessage)
{
    char buf[64];
    kvAppendSystemErrorText(13, buf, sizeof buf, "Failed %s: ", "here");
    EXPECT_STREQ(buf, "Failed here: The data is invalid.");
    kvAppendSystemErrorText(0xBEEF, buf, sizeof buf, "x ");
    EXPECT_STREQ(buf, "x Unknown(beef)");
    kvAppendSystemErrorText(13, buf, 8, "prefix-too-long");
    EXPECT_STREQ(buf, "prefix-");
    kvAppendSystemErrorText(13, buf, 12, "ab: ");
    EXPECT_STREQ(buf, "ab: The dat");
}

// The text comes from the system's message table (the platform seam), with
// its line end dropped; errno-based numbers get the C library's text.
TEST(SystemErrorText, TakesTheSystemTableAndDropsItsLineEnd)
{
    char buf[64];
    kvAppendSystemErrorText(20000 + ENOSPC, buf, sizeof buf, "w: ");
    EXPECT_EQ(std::string(buf), std::string("w: ") + std::strerror(ENOSPC));
    {
        SeamGuard guard;
        plat().base.error_text = [](uint32_t code, char* out, size_t size) {
            if (code != 77) return false;
            std::snprintf(out, size, "%s", "Seventy-seven.\r\n");
            return true;
        };
        kvAppendSystemErrorText(77, buf, sizeof buf, "e: ");
        EXPECT_STREQ(buf, "e: Seventy-seven.");
        kvAppendSystemErrorText(78, buf, sizeof buf, "e: ");
        EXPECT_STREQ(buf, "e: Unknown(4e)");
    }
}

} // namespace
