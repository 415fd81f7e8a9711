#include "crypto/cipher_modes.h"

#include <cstring>

#include "crypto/secure_zero.h"

namespace {

inline bool reversed(const CipherContext* c) { return (c->flags & kCipherRawBytes) == 0; }

inline void store(const CipherContext* c, const uint32_t* w, uint8_t* p)
{
    if (reversed(c))
        kvWordsToBytes(w, static_cast<int>(c->block_words), p);
    else
        std::memcpy(p, w, 4 * c->block_words);
}

// The checks of the workers' own entry points: 1 for a context that cannot
// encrypt, 7 for a null buffer with bytes to process; 0 when the call may
// go ahead.
inline int check(const CipherContext* c, const uint8_t* data, int length)
{
    if (!kvCipherHasBlocks(c))
        return kCipherNullContext;
    if (data == nullptr && length > 0)
        return kCipherNullData;
    return 0;
}

// 0 when length is a whole number of blocks (a length of 0 is).
inline bool whole_blocks(const CipherContext* c, int length)
{
    return length >= 0 && length % static_cast<int>(4 * c->block_words) == 0;
}

int ecb(CipherContext* c, uint8_t* data, int length, bool encrypt)
{
    if (int rc = check(c, data, length))
        return rc;
    if (!whole_blocks(c, length))
        return kCipherBadLength;
    const int bs = static_cast<int>(4 * c->block_words);
    if (kvCipherIsAes(c)) {
        kvAesEcbBlocks(&c->schedule.aes, data, static_cast<size_t>(length / 16), encrypt, reversed(c));
        return 0;
    }
    CipherBlockFn fn = encrypt ? c->encrypt_block : c->decrypt_block;
    uint32_t x[4], y[4];
    for (int i = 0; i < length; i += bs) {
        kvCipherLoadBlock(c, data + i, x);
        fn(&c->schedule, x, y);
        store(c, y, data + i);
    }
    kvSecureZero(x, sizeof x);
    kvSecureZero(y, sizeof y);
    return 0;
}

// XORs n keystream bytes from ks into data, by words where it can.
inline void xor_bytes(uint8_t* data, const uint8_t* ks, int n)
{
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t d, x;
        std::memcpy(&d, data + k, 8);
        std::memcpy(&x, ks + k, 8);
        d ^= x;
        std::memcpy(data + k, &d, 8);
    }
    for (; k < n; ++k)
        data[k] ^= ks[k];
}

// The OFB keystream: the bytes left of the current block first, then whole
// blocks (under AES in one bulk call, else one block function call each),
// then a new block of which the tail uses the first bytes. The context ends
// as after byte-by-byte use: chain the last keystream block, keystream its
// bytes, keystream_pos the next byte (0: the block is used up).
int ofb(CipherContext* c, uint8_t* data, int length)
{
    if (int rc = check(c, data, length))
        return rc;
    if (length <= 0)
        return 0;
    const int bs = static_cast<int>(4 * c->block_words);
    int pos = c->keystream_pos;
    int i = 0;
    if (pos > 0) {
        i = bs - pos < length ? bs - pos : length;
        xor_bytes(data, c->keystream + pos, i);
        pos = (pos + i) % bs;
    }
    const int whole = (length - i) / bs;
    if (whole > 0) {
        if (kvCipherIsAes(c)) {
            kvAesOfbBlocks(&c->schedule.aes, data + i, static_cast<size_t>(whole),
                           reinterpret_cast<uint8_t*>(c->chain), reversed(c));
        } else {
            uint32_t y[4];
            for (int b = 0; b < whole; ++b) {
                c->encrypt_block(&c->schedule, c->chain, y);
                std::memcpy(c->chain, y, 4 * c->block_words);
                store(c, y, c->keystream);
                xor_bytes(data + i + b * bs, c->keystream, bs);
            }
            kvSecureZero(y, sizeof y);
        }
        store(c, c->chain, c->keystream);
        i += whole * bs;
        pos = 0;
    }
    if (i < length) {
        uint32_t y[4];
        c->encrypt_block(&c->schedule, c->chain, y);
        std::memcpy(c->chain, y, 4 * c->block_words);
        store(c, y, c->keystream);
        kvSecureZero(y, sizeof y);
        pos = length - i;
        xor_bytes(data + i, c->keystream, pos);
    }
    c->keystream_pos = pos;
    return 0;
}

} // namespace

int kvEcbEncrypt(CipherContext* context, uint8_t* data, int length)
{
    return ecb(context, data, length, true);
}

int kvEcbDecrypt(CipherContext* context, uint8_t* data, int length)
{
    return ecb(context, data, length, false);
}

int kvCbcEncrypt(CipherContext* c, uint8_t* data, int length)
{
    if (int rc = check(c, data, length))
        return rc;
    if (!whole_blocks(c, length))
        return kCipherBadLength;
    if (kvCipherIsAes(c)) {
        kvAesCbcEncryptBlocks(&c->schedule.aes, data, static_cast<size_t>(length / 16),
                              reinterpret_cast<uint8_t*>(c->chain), reversed(c));
        return 0;
    }
    const int bs = static_cast<int>(4 * c->block_words);
    const int w = static_cast<int>(c->block_words);
    uint32_t x[4];
    for (int i = 0; i < length; i += bs) {
        kvCipherLoadBlock(c, data + i, x);
        for (int j = 0; j < w; ++j)
            x[j] ^= c->chain[j];
        c->encrypt_block(&c->schedule, x, c->chain);
        store(c, c->chain, data + i);
    }
    kvSecureZero(x, sizeof x);
    return 0;
}

int kvCbcDecrypt(CipherContext* c, uint8_t* data, int length)
{
    if (int rc = check(c, data, length))
        return rc;
    if (!whole_blocks(c, length))
        return kCipherBadLength;
    if (kvCipherIsAes(c)) {
        kvAesCbcDecryptBlocks(&c->schedule.aes, data, static_cast<size_t>(length / 16),
                              reinterpret_cast<uint8_t*>(c->chain), reversed(c));
        return 0;
    }
    const int bs = static_cast<int>(4 * c->block_words);
    const int w = static_cast<int>(c->block_words);
    uint32_t x[4], y[4];
    for (int i = 0; i < length; i += bs) {
        kvCipherLoadBlock(c, data + i, x);
        c->decrypt_block(&c->schedule, x, y);
        for (int j = 0; j < w; ++j)
            y[j] ^= c->chain[j];
        std::memcpy(c->chain, x, 4 * c->block_words);
        store(c, y, data + i);
    }
    kvSecureZero(x, sizeof x);
    kvSecureZero(y, sizeof y);
    return 0;
}

int kvOfbCrypt(CipherContext* context, uint8_t* data, int length)
{
    return ofb(context, data, length);
}

int kvOfbCrypt2(CipherContext* context, uint8_t* data, int length)
{
    // The block functions of this build take no keystream position, so the
    // position-passing form produces the same keystream as kvOfbCrypt.
    return ofb(context, data, length);
}
