// The verification file reader (kvVerifyMasterPassword) on any file bytes,
// against a reading of the file's layout made with OpenSSL's MD5 and AES:
// the key length after the 128-byte record (16 when the file has fewer than
// four bytes there), the key derived from the password and used in reversed
// byte order, eight separate AES blocks, the digest of the first 112 bytes.
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "crypto/pwverify.h"
#include "fuzz_common.h"
#include "fuzz_keys.h"
#include "support/tempdir.h"

namespace {

// 0 right, 2 unreadable, 3 wrong password, 4 key length not taken.
int expected(const std::string& file, const std::string& password)
{
    if (file.size() < 128) return 2;
    int32_t key_length = 16;
    if (file.size() >= 132) std::memcpy(&key_length, file.data() + 128, 4);
    if (key_length != 16 && key_length != 24 && key_length != 32) return 4;
    std::string key = kvfuzz::derive_key(password, key_length);
    const std::string reversed(key.rbegin(), key.rend());
    const EVP_CIPHER* cipher = key_length == 16 ? EVP_aes_128_ecb()
                               : key_length == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char plain[128 + 16];
    int n = 0;
    EVP_DecryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(reversed.data()), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, plain, &n, reinterpret_cast<const unsigned char*>(file.data()), 128);
    EVP_CIPHER_CTX_free(ctx);
    KV_FUZZ_CHECK(n == 128);
    const std::string digest = kvfuzz::md5(std::string(reinterpret_cast<char*>(plain), 112));
    return std::memcmp(digest.data(), plain + 112, 16) == 0 ? 0 : 3;
}

std::string path()
{
    return kvfuzz::work_dir() + "/kvsrvr.pvf";
}

void make_seeds()
{
    char err[256];
    for (int key_length : {16, 24, 32}) {
        if (kvWritePasswordVerifyFile(kvfuzz::kPassword.data(), static_cast<int>(kvfuzz::kPassword.size()), path().c_str(),
                                      err, key_length, sizeof err) != 0) {
            kvfuzz::mismatch("the seed's verification file", "%s", err);
        }
        const std::string bytes = read_file(path());
        KV_FUZZ_CHECK(expected(bytes, kvfuzz::kPassword) == 0, "the seed does not verify");
        kvfuzz::write_seed("pvf-" + std::to_string(key_length), bytes);
        if (key_length == 16) kvfuzz::write_seed("pvf-old-form", bytes.substr(0, 128));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::work_dir();
    kvfuzz::seeds_then_exit(make_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    write_file(path(), file);
    char err[64] = {};
    // the right password for the seeds, and a wrong one
    for (const std::string& pw : {kvfuzz::kPassword, std::string("fuzz master passworD")}) {
        const int rc = kvVerifyMasterPassword(pw.data(), static_cast<int>(pw.size()), path().c_str(), err,
                                              sizeof err);
        const int want = expected(file, pw);
        KV_FUZZ_CHECK(rc == want, "reader %d, layout %d", rc, want);
        KV_FUZZ_CHECK(std::memchr(err, '\0', sizeof err) != nullptr);
    }
    return 0;
}
