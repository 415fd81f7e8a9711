#include "crypto/pwverify.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "crypto/aes.h"
#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/pwfile.h"
#include "crypto/pwstore.h"
#include "crypto/secure_zero.h"
#include "crypto/wiped_block.h"
#include "platform/seam.h"

namespace {

constexpr int kBlockBytes = 16;
constexpr int kBlocks = kVerifyRecordBytes / kBlockBytes;
constexpr int kOldFormKeyLength = 16;

const char* system_text(int err)
{
    return err == 0 ? "unexpected end of file" : std::strerror(err);
}

bool cipher_takes(int key_length)
{
    return key_length == 16 || key_length == 24 || key_length == 32;
}

// The working state of both file operations, on the heap and wiped after.
struct VerifyWork {
    RandomContext random;
    Md5Context md5;
    AesKeySchedule schedule;
    uint8_t key[kMaxMasterKeyLength];
    uint8_t record[kVerifyRecordBytes];
};


void record_digest(VerifyWork* w, uint8_t* digest)
{
    kvMd5Init(&w->md5);
    kvMd5Update(&w->md5, w->record, kVerifyRecordBytes - 16);
    kvMd5Final(digest, &w->md5);
}

// The eight blocks, each on its own, as they lie in the record.
void crypt_blocks(VerifyWork* w, bool encrypt)
{
    for (int i = 0; i < kBlocks; ++i) {
        uint32_t block[4];
        std::memcpy(block, w->record + i * kBlockBytes, kBlockBytes);
        if (encrypt)
            kvAesEncryptBlock(&w->schedule, block, block);
        else
            kvAesDecryptBlock(&w->schedule, block, block);
        std::memcpy(w->record + i * kBlockBytes, block, kBlockBytes);
        kvSecureZero(block, sizeof block);
    }
}

// D1 = MD5(data); D(k+1) = MD5(data || Dk), followed by k as 4 bytes LE
// when counted; out is D1 || D2 || ... cut to out_length bytes.
void md5_chain(uint8_t* out, int out_length, const void* data, int data_length, bool counted)
{
    if (out == nullptr || out_length < 1)
        return;
    if (data == nullptr || data_length < 0)
        data_length = 0;
    Md5Context md5;
    uint8_t digest[16];
    kvMd5Init(&md5);
    kvMd5Update(&md5, data, data_length);
    kvMd5Final(digest, &md5);
    int done = 0;
    for (uint32_t k = 1;; ++k) {
        int take = out_length - done < 16 ? out_length - done : 16;
        std::memcpy(out + done, digest, static_cast<size_t>(take));
        done += take;
        if (done >= out_length)
            break;
        const uint8_t counter[4] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8),
                                    static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 24)};
        kvMd5Init(&md5);
        kvMd5Update(&md5, data, data_length);
        kvMd5Update(&md5, digest, 16);
        if (counted)
            kvMd5Update(&md5, counter, 4);
        kvMd5Final(digest, &md5);
    }
    kvSecureZero(digest, sizeof digest);
    kvSecureZero(&md5, sizeof md5);
}

} // namespace

void kvPasswordToKey(const char* password, int password_length, uint8_t* key, int key_length)
{
    md5_chain(key, key_length, password, password_length, true);
}

void kvMd5Expand(uint8_t* out, int out_length, const void* data, int data_length)
{
    md5_chain(out, out_length, data, data_length, false);
}

int kvWritePasswordVerifyFile(const char* password, int password_length, const char* file_name,
                              char* error_text_buffer, int key_length, int error_text_size)
{
    char* et = error_text_buffer;
    const int es = error_text_size;
    if (key_length > kMaxMasterKeyLength) {
        kvErrorText(et, es, "Key length (%d) exceeds maximum supported key length (%d)", key_length,
                   kMaxMasterKeyLength);
        return 6;
    }
    // The cipher's key schedule takes these lengths only; any other would
    // encrypt under an empty schedule.
    if (!cipher_takes(key_length)) {
        kvErrorText(et, es, "Key length (%d) is not supported (16, 24 or 32)", key_length);
        return 6;
    }
    KeyFileWriter file;
    if (file_name == nullptr) {
        kvErrorText(et, es, "Failed to open password verification file %s for writing: %s",
                   "(null)", std::strerror(EINVAL));
        return 1;
    }
    if (int err = file.create(file_name); err != 0) {
        kvErrorText(et, es, "Failed to open password verification file %s for writing: %s",
                   file_name, std::strerror(err));
        return 1;
    }
    WipedBlock guard(sizeof(VerifyWork));
    auto* w = guard.as<VerifyWork>();
    if (w == nullptr) {
        kvErrorText(et, es, "Unable to allocate memory");
        return 6;
    }
    kvPasswordToKey(password, password_length, w->key, key_length);
    if (!kvRandomInit(&w->random)) {
        kvErrorText(et, es, "Failed to initialize random number generator");
        return 2;
    }
    if (!kvRandomBytes(&w->random, w->record, 16)) {
        kvErrorText(et, es, "Failed to generate random number");
        return 3;
    }
    kvRandomWipe(&w->random);
    std::memset(w->record + 16, 0, 96);
    record_digest(w, w->record + 112);
    kvRijndaelSetKey(&w->schedule, w->key, key_length);
    crypt_blocks(w, true);

    if (int err = file.write_all(w->record, kVerifyRecordBytes); err != 0) {
        kvErrorText(et, es, "Failed to write data to master file %s: %s", file_name,
                   std::strerror(err));
        return 4;
    }
    const uint8_t length_bytes[4] = {
        static_cast<uint8_t>(key_length), static_cast<uint8_t>(key_length >> 8),
        static_cast<uint8_t>(key_length >> 16), static_cast<uint8_t>(key_length >> 24)};
    if (int err = file.write_all(length_bytes, sizeof length_bytes); err != 0) {
        kvErrorText(et, es, "Failed to write key length to master file %s: %s", file_name,
                   std::strerror(err));
        return 5;
    }
    if (int err = file.commit(); err != 0) {
        kvErrorText(et, es, "Failed to write data to master file %s: %s", file_name,
                   std::strerror(err));
        return 4;
    }
    return 0;
}

int kvVerifyMasterPassword(const char* password, int password_length, const char* file_name,
                           char* error_text_buffer, int error_text_size)
{
    char* et = error_text_buffer;
    const int es = error_text_size;
    KeyFileReader file;
    if (int err = file_name == nullptr ? EINVAL : file.open(file_name); err != 0) {
        kvErrorText(et, es, "Failed to open password verification file %s for reading: %s",
                   file_name != nullptr ? file_name : "(null)", std::strerror(err));
        return 1;
    }
    uint8_t stored[kVerifyRecordBytes];
    long got = file.read_up_to(stored, sizeof stored);
    if (got != kVerifyRecordBytes) {
        kvErrorText(et, es, "Failed to read master file %s: %s", file_name,
                   system_text(got < 0 ? static_cast<int>(-got) : 0));
        return 2;
    }
    uint8_t length_bytes[4];
    int key_length = kOldFormKeyLength;
    got = file.read_up_to(length_bytes, sizeof length_bytes);
    if (got < 0) {
        kvErrorText(et, es, "Failed to read master file %s: %s", file_name,
                   std::strerror(static_cast<int>(-got)));
        return 2;
    }
    if (got == 4)
        key_length = static_cast<int>(static_cast<uint32_t>(length_bytes[0]) |
                                      static_cast<uint32_t>(length_bytes[1]) << 8 |
                                      static_cast<uint32_t>(length_bytes[2]) << 16 |
                                      static_cast<uint32_t>(length_bytes[3]) << 24);
    if (key_length > kMaxMasterKeyLength) {
        kvErrorText(et, es, "Key length (%d) exceeds maximum supported key length (%d)", key_length,
                   kMaxMasterKeyLength);
        return 4;
    }
    if (!cipher_takes(key_length)) {
        kvErrorText(et, es, "Key length (%d) is not supported (16, 24 or 32)", key_length);
        return 4;
    }
    WipedBlock guard(sizeof(VerifyWork));
    auto* w = guard.as<VerifyWork>();
    if (w == nullptr) {
        kvErrorText(et, es, "Master password verification failed: Unable to allocate memory.");
        return 5;
    }
    std::memcpy(w->record, stored, sizeof stored);
    kvPasswordToKey(password, password_length, w->key, key_length);
    kvRijndaelSetKey(&w->schedule, w->key, key_length);
    crypt_blocks(w, false);
    uint8_t digest[16];
    record_digest(w, digest);
    const bool right = kvMacEqual(digest, w->record + 112, sizeof digest);
    kvSecureZero(digest, sizeof digest);
    if (!right) {
        kvErrorText(et, es,
                   "Master password verification failed: Incorrect master password specified.");
        return 3;
    }
    return 0;
}

int kvPasswordRandomBytes(RandomContext* context, void* buffer, int length)
{
    return kvRandomBytes(context, buffer, length);
}
