// Every cipher id in every mode through the context, against a model put
// together here from the algorithms' block functions and the context's
// byte-order rule (halves swapped for the 8-byte ciphers, all 16 bytes
// reversed for ids 4 to 6, unchanged for 7 and 8), with the modes written
// out at the byte level. Triple DES is composed from single-DES schedules,
// the MD5 feedback cipher from plain digests of the growing stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "crypto/aes.h"
#include "crypto/blowfish.h"
#include "crypto/cipher.h"
#include "crypto/des.h"
#include "crypto/md5.h"
#include "crypto/twofish.h"
#include "aes_paths.h"
#include "hex_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using BlockFn = std::function<void(uint8_t*)>;  // one block in place, data byte order

struct ByteCipher {
    int block = 0;
    BlockFn enc, dec;
};

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void put_be32(uint32_t w, uint8_t* p)
{
    p[0] = uint8_t(w >> 24);
    p[1] = uint8_t(w >> 16);
    p[2] = uint8_t(w >> 8);
    p[3] = uint8_t(w);
}

// An 8-byte cipher whose words are the block's halves read most significant
// byte first; through the context the halves are swapped before and after.
BlockFn swapped_halves(std::function<void(uint32_t*)> fn)
{
    return [fn](uint8_t* p) {
        uint32_t w[2] = {be32(p + 4), be32(p)};
        fn(w);
        put_be32(w[1], p);
        put_be32(w[0], p + 4);
    };
}

// A 16-byte cipher on the block's bytes in memory order, reversed before
// and after (or not, for ids 7 and 8).
BlockFn memory_order(std::function<void(uint32_t*)> fn, bool reverse)
{
    return [fn, reverse](uint8_t* p) {
        uint8_t t[16];
        if (reverse)
            std::reverse_copy(p, p + 16, t);
        else
            std::memcpy(t, p, 16);
        uint32_t w[4];
        std::memcpy(w, t, 16);
        fn(w);
        std::memcpy(t, w, 16);
        if (reverse)
            std::reverse_copy(t, t + 16, p);
        else
            std::memcpy(p, t, 16);
    };
}

// The schedules the model owns (shared_ptr so the lambdas may keep them).
ByteCipher des_model(const Bytes& key)
{
    // EK3(DK2(EK1(x))) from three single-DES schedules; K3 = K1 for 16 bytes.
    std::vector<std::shared_ptr<DesKeySchedule>> parts;
    for (size_t i = 0; i < 3; ++i) {
        size_t off = key.size() == 8 ? 0 : key.size() == 16 ? (i == 1 ? 8 : 0) : 8 * i;
        auto s = std::make_shared<DesKeySchedule>();
        EXPECT_EQ(kvDesSetKey(s.get(), key.data() + off, 8), 1);
        parts.push_back(s);
    }
    const bool triple = key.size() != 8;
    auto pass = [](const DesKeySchedule* s, uint32_t* w, bool e) {
        uint32_t o[2];
        if (e)
            kvDesEncryptBlock(s, w, o);
        else
            kvDesDecryptBlock(s, w, o);
        w[0] = o[0];
        w[1] = o[1];
    };
    ByteCipher c;
    c.block = 8;
    c.enc = swapped_halves([=](uint32_t* w) {
        pass(parts[0].get(), w, true);
        if (triple) {
            pass(parts[1].get(), w, false);
            pass(parts[2].get(), w, true);
        }
    });
    c.dec = swapped_halves([=](uint32_t* w) {
        if (triple) {
            pass(parts[2].get(), w, false);
            pass(parts[1].get(), w, true);
        }
        pass(parts[0].get(), w, false);
    });
    return c;
}

ByteCipher blowfish_model(const Bytes& key)
{
    auto s = std::make_shared<BlowfishKeySchedule>();
    EXPECT_EQ(kvBlowfishSetKey(s.get(), key.data(), int(key.size())), 1);
    ByteCipher c;
    c.block = 8;
    c.enc = swapped_halves([s](uint32_t* w) {
        uint32_t o[2];
        kvBlowfishEncryptBlock(s.get(), w, o);
        std::memcpy(w, o, 8);
    });
    c.dec = swapped_halves([s](uint32_t* w) {
        uint32_t o[2];
        kvBlowfishDecryptBlock(s.get(), w, o);
        std::memcpy(w, o, 8);
    });
    return c;
}

ByteCipher twofish_model(const Bytes& key)
{
    auto s = std::make_shared<TwofishKeySchedule>();
    EXPECT_EQ(kvTwofishSetKey(s.get(), key.data(), int(key.size())), 1);
    ByteCipher c;
    c.block = 16;
    c.enc = memory_order([s](uint32_t* w) {
        uint32_t o[4];
        kvTwofishEncryptBlock(s.get(), w, o);
        std::memcpy(w, o, 16);
    }, true);
    c.dec = memory_order([s](uint32_t* w) {
        uint32_t o[4];
        kvTwofishDecryptBlock(s.get(), w, o);
        std::memcpy(w, o, 16);
    }, true);
    return c;
}

// Id 5: AES under the reversed key on reversed blocks; ids 7, 8: plain AES.
ByteCipher aes_model(Bytes key, bool rijndael)
{
    if (rijndael)
        std::reverse(key.begin(), key.end());
    auto s = std::make_shared<AesKeySchedule>();
    EXPECT_EQ(kvAesSetKey(s.get(), key.data(), int(key.size())), 1);
    ByteCipher c;
    c.block = 16;
    c.enc = memory_order([s](uint32_t* w) { kvAesEncryptBlock(s.get(), w, w); }, rijndael);
    c.dec = memory_order([s](uint32_t* w) { kvAesDecryptBlock(s.get(), w, w); }, rijndael);
    return c;
}

// Id 6 in bytes: the keystream of a block is MD5 of the stream so far,
// byte-reversed; the stream then grows by its MD5 padding and length and
// by the ciphertext block, reversed.
ByteCipher md5fb_model(const Bytes& key)
{
    auto stream = std::make_shared<Bytes>(key);
    auto step = [stream](uint8_t* p, bool encrypt) {
        uint8_t d[16];
        Md5Context m;
        kvMd5Init(&m);
        kvMd5Update(&m, stream->data(), int(stream->size()));
        kvMd5Final(d, &m);
        uint64_t bits = uint64_t(stream->size()) * 8;
        stream->push_back(0x80);
        while (stream->size() % 64 != 56)
            stream->push_back(0);
        for (int i = 0; i < 8; ++i)
            stream->push_back(uint8_t(bits >> (8 * i)));
        uint8_t cipher[16];
        for (int j = 0; j < 16; ++j) {
            uint8_t out = uint8_t(p[j] ^ d[15 - j]);
            cipher[j] = encrypt ? out : p[j];
            p[j] = out;
        }
        for (int j = 15; j >= 0; --j)
            stream->push_back(cipher[j]);
    };
    ByteCipher c;
    c.block = 16;
    c.enc = [step](uint8_t* p) { step(p, true); };
    c.dec = [step](uint8_t* p) { step(p, false); };
    return c;
}

ByteCipher model_for(int id, const Bytes& key)
{
    switch (id) {
    case 2:
        return des_model(key);
    case 3:
        return blowfish_model(key);
    case 4:
        return twofish_model(key);
    case 5:
        return aes_model(key, true);
    case 6:
        return md5fb_model(key);
    default:
        return aes_model(key, false);
    }
}

// The modes at the byte level: C1 = E(P1 XOR IV), Ci = E(Pi XOR Ci-1) for
// CBC; for OFB the keystream blocks are E(IV), E(E(IV)), ...
Bytes model_run(int id, int mode, const Bytes& key, Bytes iv, Bytes data, bool encrypt)
{
    ByteCipher c = model_for(id, key);
    const size_t bs = size_t(c.block);
    iv.resize(bs);
    for (size_t at = 0; at < data.size(); at += bs) {
        uint8_t* p = data.data() + at;
        if (mode == kCipherEcb) {
            (encrypt ? c.enc : c.dec)(p);
        } else if (mode == kCipherCbc) {
            if (encrypt) {
                for (size_t j = 0; j < bs; ++j)
                    p[j] ^= iv[j];
                c.enc(p);
                std::copy(p, p + bs, iv.begin());
            } else {
                Bytes cipher(p, p + bs);
                c.dec(p);
                for (size_t j = 0; j < bs; ++j)
                    p[j] ^= iv[j];
                iv = cipher;
            }
        } else {
            c.enc(iv.data());
            for (size_t j = 0; j < bs && at + j < data.size(); ++j)
                p[j] ^= iv[j];
        }
    }
    return data;
}

Bytes random_bytes(std::mt19937& rng, size_t n)
{
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

struct IdKeys {
    int id;
    std::vector<int> key_lengths;
};

const IdKeys kIds[] = {
    {2, {8, 16, 24}}, {3, {8, 13, 56}},     {4, {16, 24, 32}}, {5, {16, 24, 32}},
    {6, {8, 16, 24, 32}}, {7, {16, 24, 32}}, {8, {16, 24, 32}},
};

class CipherModel : public AesPathTest {};

INSTANTIATE_TEST_SUITE_P(Paths, CipherModel, all_aes_paths(), aes_path_test_name);

} // namespace

TEST_P(CipherModel, EveryIdAndModeMatchesTheComposedBlockFunctions)
{
    std::mt19937 rng(20261215);
    // One context for the whole test: every set-up must start over, whatever
    // id, key and mode the context held before.
    CipherContext c;
    for (const auto& [id, key_lengths] : kIds) {
        const int bs = id <= 3 ? 8 : 16;
        for (int klen : key_lengths) {
            const Bytes key = random_bytes(rng, size_t(klen));
            for (int mode : {kCipherEcb, kCipherCbc, kCipherOfb}) {
                const std::vector<int> lengths =
                    mode == kCipherOfb ? std::vector<int>{1, bs - 1, bs, bs + 1, 3 * bs + 5, 37 * bs + 3}
                                       : std::vector<int>{bs, 2 * bs, 7 * bs, 9 * bs, 37 * bs};
                for (int len : lengths) {
                    // IVs: none (all zero), exactly one block, and longer than a
                    // block (only its first block counts).
                    for (int ivlen : {0, bs, bs + 5}) {
                        const Bytes iv = random_bytes(rng, size_t(ivlen));
                        const Bytes plain = random_bytes(rng, size_t(len));
                        const Bytes want = model_run(id, mode, key, iv, plain, true);
                        SCOPED_TRACE(testing::Message() << "id " << id << " key " << klen << " mode "
                                                        << mode << " length " << len << " iv " << ivlen);
                        const uint8_t* ivp = ivlen ? iv.data() : nullptr;

                        Bytes d = plain;
                        ASSERT_EQ(kvCipherInit(&c, id, mode, key.data(), klen, ivp, ivlen), 0);
                        ASSERT_EQ(kvCipherEncrypt(&c, d.data(), len), 0);
                        EXPECT_EQ(hex(d), hex(want));

                        // The same in random pieces (whole blocks for ECB and CBC).
                        Bytes e = plain;
                        ASSERT_EQ(kvCipherInit(&c, id, mode, key.data(), klen, ivp, ivlen), 0);
                        for (int at = 0; at < len;) {
                            int n = int(rng() % unsigned(len - at)) + 1;
                            if (mode != kCipherOfb)
                                n = (n + bs - 1) / bs * bs;
                            ASSERT_EQ(kvCipherEncrypt(&c, e.data() + at, n), 0);
                            at += n;
                        }
                        EXPECT_EQ(e, want);

                        // Decryption through the context, against the model's.
                        ASSERT_EQ(kvCipherInit(&c, id, mode, key.data(), klen, ivp, ivlen), 0);
                        ASSERT_EQ(kvCipherDecrypt(&c, d.data(), len), 0);
                        EXPECT_EQ(d, plain);
                        Bytes back = want;
                        ASSERT_EQ(kvCipherInit(&c, id, mode, key.data(), klen, ivp, ivlen), 0);
                        ASSERT_EQ(kvCipherDecrypt(&c, back.data(), len), 0);
                        EXPECT_EQ(back, model_run(id, mode, key, iv, want, false));
                    }
                }
            }
        }
    }
    kvCipherWipe(&c);
}

TEST(CipherModel, BadLengthsAndShortIvsForEveryId)
{
    // Lengths that are no whole number of blocks give 6 in ECB and CBC and
    // change nothing; a length of 0 gives 6 in every mode; an IV shorter
    // than one block gives 5 at set-up and through kvCipherSetIv.
    uint8_t key[56] = {1, 2, 3};
    uint8_t iv[24] = {9};
    for (const auto& [id, key_lengths] : kIds) {
        const int bs = id <= 3 ? 8 : 16;
        for (int mode : {kCipherEcb, kCipherCbc, kCipherOfb}) {
            SCOPED_TRACE(testing::Message() << "id " << id << " mode " << mode);
            CipherContext c;
            EXPECT_EQ(kvCipherInit(&c, id, mode, key, key_lengths[0], iv, bs - 1), 5);
            ASSERT_EQ(kvCipherInit(&c, id, mode, key, key_lengths[0], iv, bs), 0);
            EXPECT_EQ(kvCipherSetIv(&c, iv, bs - 1), 5);
            Bytes d(3 * size_t(bs), 0x5A);
            CipherContext before = c;
            EXPECT_EQ(kvCipherEncrypt(&c, d.data(), 0), 6);
            EXPECT_EQ(kvCipherDecrypt(&c, d.data(), 0), 6);
            if (mode != kCipherOfb)
                for (int len : {1, bs - 1, bs + 1, 2 * bs + 3}) {
                    EXPECT_EQ(kvCipherEncrypt(&c, d.data(), len), 6) << len;
                    EXPECT_EQ(kvCipherDecrypt(&c, d.data(), len), 6) << len;
                }
            EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
            EXPECT_EQ(d, Bytes(3 * size_t(bs), 0x5A));
            kvCipherWipe(&c);
        }
    }
}
