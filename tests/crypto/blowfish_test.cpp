#include <gtest/gtest.h>

#include "crypto/blowfish.h"
#include "crypto/cipher.h"
#include "hex_util.h"

namespace {

std::string bf(const std::string& key, const std::string& block, bool encrypt)
{
    auto k = unhex(key);
    BlowfishKeySchedule s;
    EXPECT_EQ(kvBlowfishSetKey(&s, k.data(), int(k.size())), 1);
    return block64_hex(block, [&](const uint32_t* in, uint32_t* out) {
        if (encrypt)
            kvBlowfishEncryptBlock(&s, in, out);
        else
            kvBlowfishDecryptBlock(&s, in, out);
    });
}

} // namespace

TEST(Blowfish, PublishedVectors)
{
    const char* cases[][3] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(bf(c[0], c[1], true), c[2]) << c[0];
        EXPECT_EQ(bf(c[0], c[2], false), c[1]) << c[0];
    }
}

TEST(Blowfish, ContextSwapsTheHalves)
{
    auto key = unhex("0123456789ABCDEF");
    CipherContext c;
    ASSERT_EQ(kvCipherInit(&c, 3, kCipherEcb, key.data(), 8, nullptr, 0), 0);
    auto d = unhex("1111111111111111");
    ASSERT_EQ(kvCipherEncrypt(&c, d.data(), 8), 0);
    EXPECT_EQ(hex(d), "2281B09661F9C380");
    kvCipherWipe(&c);
}

TEST(Blowfish, KeyLengths)
{
    BlowfishKeySchedule s;
    uint8_t key[57] = {1};
    EXPECT_EQ(kvBlowfishSetKey(&s, key, 1), 1);
    EXPECT_EQ(kvBlowfishSetKey(&s, key, 56), 1);
    EXPECT_EQ(kvBlowfishSetKey(&s, key, 57), 0);
    EXPECT_EQ(kvBlowfishSetKey(&s, key, 0), 0);
    CipherContext c;
    EXPECT_EQ(kvCipherInit(&c, 3, 0, key, 1, nullptr, 0), 4);
    EXPECT_EQ(kvCipherInit(&c, 3, 0, key, 57, nullptr, 0), 4);
}
