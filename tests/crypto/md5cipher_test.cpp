#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto/cipher.h"
#include "crypto/md5.h"
#include "crypto/md5cipher.h"
#include "hex_util.h"

namespace {

std::vector<uint8_t> md5(const std::vector<uint8_t>& m)
{
    Md5Context c;
    kvMd5Init(&c);
    kvMd5Update(&c, m.data(), int(m.size()));
    std::vector<uint8_t> d(16);
    kvMd5Final(d.data(), &c);
    return d;
}

} // namespace

TEST(Md5Feedback, KeystreamFromTheRunningHash)
{
    auto key = unhex("0011223344556677");
    CipherContext c;
    ASSERT_EQ(kvCipherInit(&c, 6, kCipherEcb, key.data(), 8, nullptr, 0), 0);
    std::vector<uint8_t> d(32, 0);
    ASSERT_EQ(kvCipherEncrypt(&c, d.data(), 32), 0);

    auto d1 = md5(key);
    std::vector<uint8_t> c1(d1.rbegin(), d1.rend());
    EXPECT_EQ(hex(d.data(), 16), hex(c1));

    // The stream: key, its padding and bit length (56 bytes), then the first
    // ciphertext block reversed (the context reverses every block).
    std::vector<uint8_t> stream = key;
    stream.push_back(0x80);
    stream.resize(56, 0);
    stream.push_back(64);
    stream.resize(64, 0);
    stream.insert(stream.end(), d1.begin(), d1.end());
    ASSERT_EQ(stream.size(), 80u);
    auto d2 = md5(stream);
    std::vector<uint8_t> c2(d2.rbegin(), d2.rend());
    EXPECT_EQ(hex(d.data() + 16, 16), hex(c2));
    kvCipherWipe(&c);
}

TEST(Md5Feedback, SplitCallsAndOrderOfDecryption)
{
    auto key = unhex("000102030405060708090A0B0C0D0E0F1011121314151617");
    std::vector<uint8_t> plain(32);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(3 * i + 1);
    CipherContext a, b;
    ASSERT_EQ(kvCipherInit(&a, 6, kCipherCbc, key.data(), 24, nullptr, 0), 0);
    ASSERT_EQ(kvCipherInit(&b, 6, kCipherCbc, key.data(), 24, nullptr, 0), 0);
    auto x = plain, y = plain;
    kvCipherEncrypt(&a, x.data(), 32);
    kvCipherEncrypt(&b, y.data(), 16);
    kvCipherEncrypt(&b, y.data() + 16, 16);
    EXPECT_EQ(x, y);

    ASSERT_EQ(kvCipherInit(&a, 6, kCipherCbc, key.data(), 24, nullptr, 0), 0);
    auto z = x;
    kvCipherDecrypt(&a, z.data(), 32);
    EXPECT_EQ(z, plain);

    // The second block alone, from a fresh start, does not come back.
    ASSERT_EQ(kvCipherInit(&a, 6, kCipherCbc, key.data(), 24, nullptr, 0), 0);
    std::vector<uint8_t> second(x.begin() + 16, x.end());
    kvCipherDecrypt(&a, second.data(), 16);
    EXPECT_NE(second, std::vector<uint8_t>(plain.begin() + 16, plain.end()));
    kvCipherWipe(&a);
    kvCipherWipe(&b);
}

TEST(Md5Feedback, CombinedBlockFunctionMatchesBothDirections)
{
    Md5Context e1, e2, d1;
    uint8_t key[16] = {9};
    kvMd5fbSetKey(&e1, key, 16);
    kvMd5fbSetKey(&e2, key, 16);
    kvMd5fbSetKey(&d1, key, 16);
    uint32_t p[4] = {1, 2, 3, 4}, c1[4], c2[4], back[4];
    kvMd5fbEncryptBlock(&e1, p, c1);
    kvMd5fbBlock(&e2, p, c2, 1);
    EXPECT_EQ(std::memcmp(c1, c2, 16), 0);
    kvMd5fbBlock(&d1, c1, back, 0);
    EXPECT_EQ(std::memcmp(back, p, 16), 0);
    EXPECT_EQ(std::memcmp(&d1, &e1, sizeof d1), 0);  // both fed the ciphertext
}
