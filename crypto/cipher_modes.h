// The buffer-level mode workers of the cipher context: ECB, CBC and OFB over
// a whole buffer in place. ECB and CBC return 6 (nothing changed) when the
// length is not a multiple of the block size; a length of 0 does nothing.
// The OFB workers take any length, keep the keystream position in the
// context between calls and serve both directions. Every worker returns 1
// for a null context or one without a cipher (refused set-up, wiped) and 7
// for a null buffer, changing nothing.
#pragma once

#include <cstdint>
#include <cstring>

#include "crypto/cipher.h"

// Whether the context's blocks of 16 bytes go through the bulk AES routines
// (ids 5, 7 and 8), which keep the instructions' pipeline full; the net
// bytes are those of the block-by-block rule.
inline bool kvCipherIsAes(const CipherContext* c)
{
    return c->cipher_id == kCipherRijndael || c->cipher_id == kCipherAes ||
           c->cipher_id == kCipherAes2;
}

// One block (or IV) from data byte order into the context's word order.
inline void kvCipherLoadBlock(const CipherContext* c, const uint8_t* p, uint32_t* w)
{
    if (c->flags & kCipherRawBytes)
        std::memcpy(w, p, 4 * c->block_words);
    else
        kvBytesToWords(p, w, static_cast<int>(c->block_words));
}

int kvEcbEncrypt(CipherContext* context, uint8_t* data, int length);
int kvEcbDecrypt(CipherContext* context, uint8_t* data, int length);
int kvCbcEncrypt(CipherContext* context, uint8_t* data, int length);
int kvCbcDecrypt(CipherContext* context, uint8_t* data, int length);
int kvOfbCrypt(CipherContext* context, uint8_t* data, int length);
int kvOfbCrypt2(CipherContext* context, uint8_t* data, int length);
