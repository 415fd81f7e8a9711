#include "crypto/data_protect.h"

#include <cstring>

#include "crypto/aes.h"
#include "crypto/hmac.h"
#include "crypto/secure_zero.h"
#include "crypto/wiped_block.h"
#include "platform/file_errors.h"
#include "platform/os_file.h"
#include "platform/os_protect.h"
#include "platform/seam.h"

namespace {

constexpr uint8_t kMagic[4] = {'K', 'V', 'D', 'P'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kScopeUser = 0;
constexpr uint8_t kScopeMachine = 1;
constexpr char kMachineLabel[] = "kavel data protection: machine scope v1";
constexpr size_t kBlock = 16;
constexpr size_t kMinBlob = kProtectHeaderBytes + kProtectIvBytes + kBlock + kProtectTagBytes;
constexpr size_t kMachineIdMax = 256;

// Keys and the cipher's schedule, on the heap (the schedule is large) and
// wiped when the call is done.
struct Work {
    uint8_t secret[32];
    uint8_t enc_key[32];
    uint8_t mac_key[32];
    AesKeySchedule schedule;
    HmacSha256Context mac;
    char machine_id[kMachineIdMax];
};


uint32_t scope_secret(uint8_t scope, bool create, Work* w)
{
    if (scope == kScopeUser)
        return plat().protect.user_secret(w->secret, create);
    size_t length = 0;
    uint32_t err = plat().protect.machine_id(w->machine_id, sizeof w->machine_id, &length);
    if (err != 0)
        return err;
    kvHmacSha256(kMachineLabel, sizeof kMachineLabel - 1, w->machine_id, length, w->secret);
    return 0;
}

void derive_key(const uint8_t* secret, const char* label, const uint8_t* header,
                const void* entropy, size_t entropy_length, HmacSha256Context* mac,
                uint8_t* key)
{
    kvHmacSha256Init(mac, secret, 32);
    kvHmacSha256Update(mac, label, std::strlen(label) + 1);
    kvHmacSha256Update(mac, header, kProtectHeaderBytes);
    if (entropy_length > 0)
        kvHmacSha256Update(mac, entropy, entropy_length);
    kvHmacSha256Final(key, mac);
}

void derive_keys(Work* w, const uint8_t* header, const void* entropy, size_t entropy_length)
{
    derive_key(w->secret, "enc", header, entropy, entropy_length, &w->mac, w->enc_key);
    derive_key(w->secret, "mac", header, entropy, entropy_length, &w->mac, w->mac_key);
}

} // namespace

uint32_t kvProtectData(const void* data, size_t length, const void* entropy,
                       size_t entropy_length, uint32_t flags, ProtectedData* out)
{
    if (out == nullptr || (data == nullptr && length > 0) ||
        (entropy == nullptr && entropy_length > 0))
        return kWinErrInvalidParameter;
    *out = ProtectedData{};
    WipedBlock guard(sizeof(Work));
    auto* w = guard.as<Work>();
    if (w == nullptr)
        return kWinErrNotEnoughMemory;
    const uint8_t scope = (flags & kProtectLocalMachine) ? kScopeMachine : kScopeUser;
    if (uint32_t err = scope_secret(scope, true, w); err != 0)
        return err;

    const size_t padded = (length / kBlock + 1) * kBlock;
    const size_t total = kProtectHeaderBytes + kProtectIvBytes + padded + kProtectTagBytes;
    auto* blob = static_cast<uint8_t*>(plat().base.mem_calloc(1, total));
    if (blob == nullptr)
        return kWinErrNotEnoughMemory;
    std::memcpy(blob, kMagic, sizeof kMagic);
    blob[4] = kVersion;
    blob[5] = scope;
    uint8_t* iv = blob + kProtectHeaderBytes;
    uint8_t* body = iv + kProtectIvBytes;
    if (!plat().entropy.system_entropy(iv, kProtectIvBytes)) {
        plat().base.mem_free(blob);
        return 1117;   // the entropy source failed: an I/O device error
    }
    derive_keys(w, blob, entropy, entropy_length);

    if (length > 0)
        std::memcpy(body, data, length);
    const uint8_t pad = static_cast<uint8_t>(padded - length);
    std::memset(body + length, pad, pad);
    uint8_t chain[kBlock];
    std::memcpy(chain, iv, kBlock);
    kvAesSetKey(&w->schedule, w->enc_key, 32);
    kvAesCbcEncryptBlocks(&w->schedule, body, padded / kBlock, chain, false);
    kvSecureZero(chain, sizeof chain);

    kvHmacSha256(w->mac_key, sizeof w->mac_key, blob, total - kProtectTagBytes,
                 blob + total - kProtectTagBytes);
    out->data = blob;
    out->length = total;
    return 0;
}

uint32_t kvUnprotectData(const void* blob_in, size_t length, const void* entropy,
                         size_t entropy_length, ProtectedData* out)
{
    if (out == nullptr || (blob_in == nullptr && length > 0) ||
        (entropy == nullptr && entropy_length > 0))
        return kWinErrInvalidParameter;
    *out = ProtectedData{};
    const auto* blob = static_cast<const uint8_t*>(blob_in);
    if (length < kMinBlob || (length - kMinBlob) % kBlock != 0 ||
        std::memcmp(blob, kMagic, sizeof kMagic) != 0 || blob[4] != kVersion ||
        (blob[5] != kScopeUser && blob[5] != kScopeMachine) || blob[6] != 0 || blob[7] != 0)
        return kWinErrInvalidData;

    WipedBlock guard(sizeof(Work));
    auto* w = guard.as<Work>();
    if (w == nullptr)
        return kWinErrNotEnoughMemory;
    if (uint32_t err = scope_secret(blob[5], false, w); err != 0) {
        // Without this account's secret nothing sealed for it can be opened.
        if (err == kWinErrFileNotFound || err == kWinErrPathNotFound)
            return kWinErrInvalidData;
        return err;
    }
    derive_keys(w, blob, entropy, entropy_length);

    uint8_t tag[kProtectTagBytes];
    kvHmacSha256(w->mac_key, sizeof w->mac_key, blob, length - kProtectTagBytes, tag);
    const bool authentic = kvMacEqual(tag, blob + length - kProtectTagBytes, sizeof tag);
    kvSecureZero(tag, sizeof tag);
    if (!authentic)
        return kWinErrInvalidData;

    const size_t padded = length - kProtectHeaderBytes - kProtectIvBytes - kProtectTagBytes;
    auto* plain = static_cast<uint8_t*>(plat().base.mem_calloc(1, padded));
    if (plain == nullptr)
        return kWinErrNotEnoughMemory;
    std::memcpy(plain, blob + kProtectHeaderBytes + kProtectIvBytes, padded);
    uint8_t chain[kBlock];
    std::memcpy(chain, blob + kProtectHeaderBytes, kBlock);
    kvAesSetKey(&w->schedule, w->enc_key, 32);
    kvAesCbcDecryptBlocks(&w->schedule, plain, padded / kBlock, chain, false);
    kvSecureZero(chain, sizeof chain);

    const uint8_t pad = plain[padded - 1];
    bool padding_ok = pad >= 1 && pad <= kBlock;
    for (size_t i = 0; padding_ok && i < pad; ++i)
        padding_ok = plain[padded - 1 - i] == pad;
    if (!padding_ok) {
        kvSecureZero(plain, padded);
        plat().base.mem_free(plain);
        return kWinErrInvalidData;
    }
    kvSecureZero(plain + padded - pad, pad);
    out->data = plain;
    out->length = padded - pad;
    return 0;
}

void kvFreeProtectedData(ProtectedData* data)
{
    if (data == nullptr || data->data == nullptr)
        return;
    kvSecureZero(data->data, data->length);
    plat().base.mem_free(data->data);
    *data = ProtectedData{};
}
