#include "crypto/cipher.h"

#include <cstring>

#include "crypto/cipher_modes.h"
#include "crypto/md5cipher.h"
#include "crypto/secure_zero.h"

namespace {

// The algorithms' block functions, in the context's one signature.
int des_encrypt(void* s, const uint32_t* in, uint32_t* out)
{
    return kvDesEncryptBlock(static_cast<const DesKeySchedule*>(s), in, out);
}
int des_decrypt(void* s, const uint32_t* in, uint32_t* out)
{
    return kvDesDecryptBlock(static_cast<const DesKeySchedule*>(s), in, out);
}
int blowfish_encrypt(void* s, const uint32_t* in, uint32_t* out)
{
    return kvBlowfishEncryptBlock(static_cast<const BlowfishKeySchedule*>(s), in, out);
}
int blowfish_decrypt(void* s, const uint32_t* in, uint32_t* out)
{
    return kvBlowfishDecryptBlock(static_cast<const BlowfishKeySchedule*>(s), in, out);
}
int twofish_encrypt(void* s, const uint32_t* in, uint32_t* out)
{
    return kvTwofishEncryptBlock(static_cast<const TwofishKeySchedule*>(s), in, out);
}
int twofish_decrypt(void* s, const uint32_t* in, uint32_t* out)
{
    return kvTwofishDecryptBlock(static_cast<const TwofishKeySchedule*>(s), in, out);
}
int aes_encrypt(void* s, const uint32_t* in, uint32_t* out)
{
    return kvAesEncryptBlock(static_cast<const AesKeySchedule*>(s), in, out);
}
int aes_decrypt(void* s, const uint32_t* in, uint32_t* out)
{
    return kvAesDecryptBlock(static_cast<const AesKeySchedule*>(s), in, out);
}
int md5fb_encrypt(void* s, const uint32_t* in, uint32_t* out)
{
    return kvMd5fbEncryptBlock(static_cast<Md5Context*>(s), in, out);
}
int md5fb_decrypt(void* s, const uint32_t* in, uint32_t* out)
{
    return kvMd5fbDecryptBlock(static_cast<Md5Context*>(s), in, out);
}

bool key_length_allowed(int id, int len)
{
    switch (id) {
    case kCipherDes:
        return len == 8 || len == 16 || len == 24;
    case kCipherBlowfish:
        return len >= 8 && len <= 56;
    case kCipherMd5Feedback:
        return len == 8 || len == 16 || len == 24 || len == 32;
    default:
        return len == 16 || len == 24 || len == 32;
    }
}

// The checks shared by both directions; 0 when the call may go ahead.
int check_call(const CipherContext* c, const uint8_t* data, int length)
{
    if (!kvCipherHasBlocks(c))
        return kCipherNullContext;
    if (c->mode > 2)
        return kCipherBadMode;
    if (data == nullptr)
        return kCipherNullData;
    if (length < 1)
        return kCipherBadLength;
    if (c->mode != kCipherOfb && length % static_cast<int>(4 * c->block_words) != 0)
        return kCipherBadLength;
    return 0;
}

} // namespace

void kvBytesToWords(const uint8_t* bytes, uint32_t* words, int word_count)
{
    for (int j = 0; j < word_count; ++j) {
        const uint8_t* g = bytes + 4 * j;
        words[word_count - 1 - j] =
            uint32_t(g[0]) << 24 | uint32_t(g[1]) << 16 | uint32_t(g[2]) << 8 | uint32_t(g[3]);
    }
}

void kvWordsToBytes(const uint32_t* words, int word_count, uint8_t* bytes)
{
    for (int j = 0; j < word_count; ++j) {
        uint32_t w = words[word_count - 1 - j];
        uint8_t* g = bytes + 4 * j;
        g[0] = uint8_t(w >> 24);
        g[1] = uint8_t(w >> 16);
        g[2] = uint8_t(w >> 8);
        g[3] = uint8_t(w);
    }
}

int kvCipherInit(CipherContext* context, int cipher_id, int mode, const uint8_t* key,
                 int key_length, const uint8_t* iv, int iv_length)
{
    if (context == nullptr)
        return kCipherNullContext;
    if (key == nullptr)
        return kCipherBadKey;
    if (cipher_id < kCipherDes || cipher_id > kCipherAes2)
        return kCipherBadId;
    if (static_cast<unsigned>(mode) > 2)
        return kCipherBadMode;

    std::memset(context, 0, sizeof *context);
    context->cipher_id = static_cast<uint32_t>(cipher_id);
    context->mode = static_cast<uint32_t>(mode);
    context->keystream_pos = -1;
    if (!key_length_allowed(cipher_id, key_length))
        return kCipherBadKey;

    CipherKeySchedule* s = &context->schedule;
    switch (cipher_id) {
    case kCipherDes:
        context->block_words = 2;
        context->encrypt_block = des_encrypt;
        context->decrypt_block = des_decrypt;
        kvDesSetKey(&s->des, key, key_length);
        break;
    case kCipherBlowfish:
        context->block_words = 2;
        context->encrypt_block = blowfish_encrypt;
        context->decrypt_block = blowfish_decrypt;
        kvBlowfishSetKey(&s->blowfish, key, key_length);
        break;
    case kCipherTwofish:
        context->block_words = 4;
        context->encrypt_block = twofish_encrypt;
        context->decrypt_block = twofish_decrypt;
        kvTwofishSetKey(&s->twofish, key, key_length);
        break;
    case kCipherRijndael:
        context->block_words = 4;
        context->encrypt_block = aes_encrypt;
        context->decrypt_block = aes_decrypt;
        kvRijndaelSetKey(&s->aes, key, key_length);
        break;
    case kCipherMd5Feedback:
        context->block_words = 4;
        context->encrypt_block = md5fb_encrypt;
        context->decrypt_block = md5fb_decrypt;
        kvMd5fbSetKey(&s->md5, key, key_length);
        break;
    default:  // 7 and 8
        context->block_words = 4;
        context->encrypt_block = aes_encrypt;
        context->decrypt_block = aes_decrypt;
        context->flags = kCipherRawBytes;
        kvAesSetKey(&s->aes, key, key_length);
        break;
    }

    if (iv == nullptr)
        return kCipherOk;
    if (iv_length / 4 < static_cast<int>(context->block_words))
        return kCipherShortIv;
    kvCipherLoadBlock(context, iv, context->chain);
    return kCipherOk;
}

int kvCipherSetIv(CipherContext* context, const uint8_t* iv, int iv_length)
{
    if (context == nullptr)
        return kCipherNullContext;
    if (iv != nullptr && iv_length / 4 < static_cast<int>(context->block_words))
        return kCipherShortIv;
    if (iv == nullptr)
        std::memset(context->chain, 0, sizeof context->chain);
    else
        kvCipherLoadBlock(context, iv, context->chain);
    std::memset(context->keystream, 0, sizeof context->keystream);
    context->keystream_pos = -1;
    return kCipherOk;
}

int kvCipherEncrypt(CipherContext* context, uint8_t* data, int length)
{
    if (int rc = check_call(context, data, length))
        return rc;
    switch (context->mode) {
    case kCipherEcb:
        return kvEcbEncrypt(context, data, length);
    case kCipherCbc:
        return kvCbcEncrypt(context, data, length);
    default:
        return kvOfbCrypt(context, data, length);
    }
}

int kvCipherDecrypt(CipherContext* context, uint8_t* data, int length)
{
    if (int rc = check_call(context, data, length))
        return rc;
    switch (context->mode) {
    case kCipherEcb:
        return kvEcbDecrypt(context, data, length);
    case kCipherCbc:
        return kvCbcDecrypt(context, data, length);
    default:
        return kvOfbCrypt(context, data, length);
    }
}

int kvCipherCbcUnits(CipherContext* context, uint8_t* data, int unit_length, int units,
                     const uint8_t* ivs, bool encrypt)
{
    if (!kvCipherHasBlocks(context))
        return kCipherNullContext;
    if (context->mode != kCipherCbc)
        return kCipherBadMode;
    if (data == nullptr || ivs == nullptr)
        return kCipherNullData;
    const int bs = static_cast<int>(4 * context->block_words);
    if (unit_length < 1 || unit_length % bs != 0 || units < 0)
        return kCipherBadLength;
    if (units == 0)
        return kCipherOk;
    if (encrypt && kvCipherIsAes(context) && units > 1) {
        // Each unit's chaining block in the context's representation.
        constexpr int kBatch = 32;
        uint8_t chains[16 * kBatch];
        for (int u0 = 0; u0 < units; u0 += kBatch) {
            int n = units - u0 < kBatch ? units - u0 : kBatch;
            for (int j = 0; j < n; ++j) {
                uint32_t w[4];
                kvCipherLoadBlock(context, ivs + 16 * (u0 + j), w);
                std::memcpy(chains + 16 * j, w, 16);
            }
            kvAesCbcEncryptUnits(&context->schedule.aes, data + size_t(unit_length) * size_t(u0),
                                 size_t(unit_length / 16), size_t(n), chains,
                                 (context->flags & kCipherRawBytes) == 0);
            std::memcpy(context->chain, chains + 16 * (n - 1), 16);
        }
        kvSecureZero(chains, sizeof chains);
        std::memset(context->keystream, 0, sizeof context->keystream);
        context->keystream_pos = -1;
        return kCipherOk;
    }
    for (int u = 0; u < units; ++u) {
        kvCipherSetIv(context, ivs + size_t(bs) * size_t(u), bs);
        uint8_t* p = data + size_t(unit_length) * size_t(u);
        int rc = encrypt ? kvCbcEncrypt(context, p, unit_length) : kvCbcDecrypt(context, p, unit_length);
        if (rc != 0)
            return rc;
    }
    return kCipherOk;
}

int kvCipherWipe(CipherContext* context)
{
    if (context == nullptr)
        return kCipherNullContext;
    kvSecureZero(context, sizeof *context);
    return kCipherOk;
}
