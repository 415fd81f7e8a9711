// The cipher context: the one object of every keyed encryption. A caller
// picks an algorithm (CipherId) and a chaining mode (CipherMode), gives the
// key and an optional IV, encrypts or decrypts buffers in place, and wipes
// the context when done.
//
// Byte order: for ids 2 to 6 every block, the IV and the OFB keystream are
// handed to the algorithm with their bytes reversed (kvBytesToWords) and
// reversed back afterwards (on the 8-byte ciphers this swaps the two 4-byte
// halves); for ids 7 and 8 they pass unchanged.
//
// Result codes: 0 success, 1 null context (or, for the calls after set-up,
// one that holds no cipher: its set-up was refused or it was wiped), 2 bad
// cipher id, 3 bad mode, 4 bad key, 5 IV too short, 6 bad length, 7 null data.
#pragma once

#include <cstdint>

#include "crypto/aes.h"
#include "crypto/blowfish.h"
#include "crypto/des.h"
#include "crypto/md5.h"
#include "crypto/twofish.h"

enum CipherId : int {
    kCipherDes = 2,
    kCipherBlowfish = 3,
    kCipherTwofish = 4,
    kCipherRijndael = 5,
    kCipherMd5Feedback = 6,
    kCipherAes = 7,
    kCipherAes2 = 8,
};

enum CipherMode : int {
    kCipherEcb = 0,
    kCipherCbc = 1,
    kCipherOfb = 2,
};

constexpr int kCipherOk = 0;
constexpr int kCipherNullContext = 1;
constexpr int kCipherBadId = 2;
constexpr int kCipherBadMode = 3;
constexpr int kCipherBadKey = 4;
constexpr int kCipherShortIv = 5;
constexpr int kCipherBadLength = 6;
constexpr int kCipherNullData = 7;

// Flag bit 0: blocks go to the algorithm in data byte order (ids 7 and 8).
constexpr uint32_t kCipherRawBytes = 0x1;

// A block function: (key schedule, input block words, output block words).
using CipherBlockFn = int (*)(void* schedule, const uint32_t* in, uint32_t* out);

union CipherKeySchedule {
    AesKeySchedule aes;
    DesKeySchedule des;
    BlowfishKeySchedule blowfish;
    TwofishKeySchedule twofish;
    Md5Context md5;
};

struct CipherContext {
    uint32_t cipher_id;
    uint32_t mode;
    uint32_t block_words;        // 2 for ids 2 and 3, else 4
    uint32_t chain[4];           // IV, then last ciphertext (CBC) or keystream block (OFB)
    uint8_t keystream[16];       // OFB: current keystream block, data byte order
    int32_t keystream_pos;       // OFB: next keystream byte; -1 after set-up
    CipherBlockFn encrypt_block;
    CipherBlockFn decrypt_block;
    uint32_t flags;
    CipherKeySchedule schedule;
};

// Whether the context can encrypt: false for a null context and for one
// without block functions (its set-up was refused, or it was wiped), which
// every call refuses as no context at all.
inline bool kvCipherHasBlocks(const CipherContext* c)
{
    return c != nullptr && (c->block_words == 2 || c->block_words == 4) &&
           c->encrypt_block != nullptr && c->decrypt_block != nullptr;
}

// Sets the context up (iv may be null: an all-zero IV). 0 or an error code.
int kvCipherInit(CipherContext* context, int cipher_id, int mode, const uint8_t* key,
                 int key_length, const uint8_t* iv, int iv_length);
// Starts a new chain under the same key: stores the IV by the rule of
// kvCipherInit (and empties the OFB keystream). 0, 1 null context, 5 IV
// too short; a null iv gives an all-zero IV.
int kvCipherSetIv(CipherContext* context, const uint8_t* iv, int iv_length);
// In place, in the context's mode. 0 or an error code; a rejected call
// changes neither the data nor the context.
int kvCipherEncrypt(CipherContext* context, uint8_t* data, int length);
int kvCipherDecrypt(CipherContext* context, uint8_t* data, int length);
// CBC over `units` consecutive units of unit_length bytes, unit i under
// its own IV (one block at ivs + i * block bytes, in data byte order): the
// same bytes as kvCipherSetIv and kvCipherEncrypt (or Decrypt) per unit,
// and the context ends as after the last unit. Under AES the units of an
// encryption run side by side. 0, 1 null context, 3 mode not CBC, 6 bad
// unit length or count, 7 null data or IVs.
int kvCipherCbcUnits(CipherContext* context, uint8_t* data, int unit_length, int units,
                     const uint8_t* ivs, bool encrypt);
// Overwrites the whole context with zeros; 0, or 1 for a null context.
int kvCipherWipe(CipherContext* context);

// Word count - 1 - j receives the 4-byte group j read most significant byte
// first (on a little-endian machine: the block's bytes reversed), and back.
void kvBytesToWords(const uint8_t* bytes, uint32_t* words, int word_count);
void kvWordsToBytes(const uint32_t* words, int word_count, uint8_t* bytes);
