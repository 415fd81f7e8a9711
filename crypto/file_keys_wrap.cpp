// The wrapped key block of a cipher-mode file, the random bytes it is made
// of, the master-key length rule and the checked reading of an encryption
// record.
//
// Every buffer that held a clear key or the clear block is wiped before it
// goes out of scope; a generator that fails leaves no block wrapped.
#include <cstring>

#include "base/errors.h"
#include "crypto/cipher.h"
#include "crypto/file_keys.h"
#include "crypto/masterkey.h"
#include "crypto/md5.h"
#include "crypto/random.h"
#include "crypto/secure_zero.h"
#include "files/header.h"

namespace {

constexpr uint32_t kRandomPart = 16;
constexpr uint32_t kDigestAt = 32;
constexpr uint32_t kKeyAt = 48;
constexpr int kWrapCipher = kCipherRijndael;

// The digest over bytes 0..15, the two record fields, bytes 16..31 and
// bytes 48..111 of the clear block.
void block_digest(const uint8_t* block, uint32_t key_length, uint32_t mode, uint8_t digest[16])
{
    uint8_t fields[8];
    wr32(fields, key_length);
    wr32(fields + 4, mode);
    Md5Context md5;
    kvMd5Init(&md5);
    kvMd5Update(&md5, block, kRandomPart);
    kvMd5Update(&md5, fields, sizeof fields);
    kvMd5Update(&md5, block + kRandomPart, kDigestAt - kRandomPart);
    kvMd5Update(&md5, block + kKeyAt, kWrappedKeyBytes - kKeyAt);
    kvMd5Final(digest, &md5);
    kvSecureZero(&md5, sizeof md5);
}

// One pass of the wrapping cipher over the block, in place: 0, or the
// internal error of the failing step.
int run_cipher(uint8_t* block, const uint8_t* master, uint32_t master_length, bool encrypt,
               int init_error, int run_error)
{
    CipherContext context;
    int failure = 0;
    if (kvCipherInit(&context, kWrapCipher, kCipherCbc, master, static_cast<int>(master_length), nullptr, 0) !=
        0) {
        failure = init_error;
    } else {
        const int rc = encrypt ? kvCipherEncrypt(&context, block, kWrappedKeyBytes)
                               : kvCipherDecrypt(&context, block, kWrappedKeyBytes);
        if (rc != 0) failure = run_error;
    }
    kvCipherWipe(&context);
    return failure;
}

}  // namespace

int kvRandomFill(void* buffer, int32_t length)
{
    if (length <= 0) return 1;
    if (buffer == nullptr) return 0;
    RandomContext context;
    const bool ok = kvRandomInit(&context) == 1 && kvRandomBytes(&context, buffer, length) == 1;
    kvRandomWipe(&context);
    if (!ok) kvSecureZero(buffer, static_cast<size_t>(length));
    return ok ? 1 : 0;
}

int16_t kvCheckMasterKeyLength(const FCB* file, uint32_t flags, uint32_t* length)
{
    (void)file;
    const int have = kvMasterKeyPresent() ? kvMasterKeyLength() : 0;
    const uint32_t need = (flags & kEncFlagMaster32) ? 32 : 16;
    const bool fits = (flags & kEncFlagMaster32) ? have == 32 : have >= 16;
    if (!fits) return 952;
    if (length != nullptr) *length = need;
    return 0;
}

int16_t kvWrapFileKey(const uint8_t* key, uint32_t key_length, uint32_t mode, const uint8_t* master,
                      uint32_t master_length, uint8_t block[kWrappedKeyBytes])
{
    if (key_length > kWrappedKeyRoom) return 749;
    uint8_t clear[kWrappedKeyBytes] = {};
    std::memcpy(clear + kKeyAt, key, key_length);
    if (kvRandomFill(clear, kRandomPart) != 1) {
        kvSecureZero(clear, sizeof clear);
        return NO_MEMORY_ERR;
    }
    block_digest(clear, key_length, mode, clear + kDigestAt);
    const int failure = run_cipher(clear, master, master_length, true, 8881, 8880);
    if (failure != 0) {
        kvSecureZero(clear, sizeof clear);
        kvInternalError(failure);
    }
    std::memcpy(block, clear, kWrappedKeyBytes);
    kvSecureZero(clear, sizeof clear);
    return 0;
}

int16_t kvUnwrapFileKey(const uint8_t block[kWrappedKeyBytes], uint32_t key_length, uint32_t mode,
                        const uint8_t* master, uint32_t master_length, uint8_t* key, int init_error,
                        int run_error)
{
    if (key_length > kWrappedKeyRoom) return 749;
    uint8_t clear[kWrappedKeyBytes];
    std::memcpy(clear, block, kWrappedKeyBytes);
    const int failure = run_cipher(clear, master, master_length, false, init_error, run_error);
    if (failure != 0) {
        kvSecureZero(clear, sizeof clear);
        kvInternalError(failure);
    }
    uint8_t digest[16];
    block_digest(clear, key_length, mode, digest);
    const bool same = std::memcmp(digest, clear + kDigestAt, sizeof digest) == 0;
    if (same) std::memcpy(key, clear + kKeyAt, key_length);
    kvSecureZero(clear, sizeof clear);
    kvSecureZero(digest, sizeof digest);
    return same ? 0 : 606;
}

int16_t kvParseEncryptionRecord(const uint8_t* record, uint32_t length, EncryptionRecordView* out)
{
    if (record == nullptr || length < kEncRecordHead || length > kEncRecordMax) return 749;
    EncryptionRecordView v;
    v.start = rd32(record + encrec::kStart);
    v.key_length = rd32(record + encrec::kKeyLength);
    v.mode = rd32(record + encrec::kMode);
    v.phys_end = rd32(record + encrec::kPhysEnd);
    v.unit = rd32(record + encrec::kUnit);
    v.flags = rd32(record + encrec::kFlags);
    if (v.unit != 2048 || v.mode > kCipherAes2 || v.key_length == 0) return 749;
    const bool wrapped = v.mode >= 2;
    if (wrapped && v.key_length > kWrappedKeyRoom) return 749;
    v.key_field_length = wrapped ? kWrappedKeyBytes : v.key_length;
    // 64-bit: a key length near 4 GB must not wrap round the record's length
    if (static_cast<uint64_t>(kEncRecordHead) + v.key_field_length > length) return 749;
    v.key_field = record + kEncRecordHead;
    *out = v;
    return 0;
}
