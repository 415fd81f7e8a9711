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

TEST(Blowfish, KeyLengthsUpToTheLimit)
{
    // The published variable-length-key values: prefixes of one key, 1 to
    // 24 bytes, on the block FEDCBA9876543210.
    const char* full = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
    const char* want[24] = {"F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3",
                            "BE1E639408640F05", "B39E44481BDB1E6E", "9457AA83B1928C0D",
                            "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577",
                            "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
                            "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
                            "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B",
                            "AFD5AED1C1BC96A8", "10851C0E3858DA9F", "E6F51ED79B9DB21F",
                            "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080"};
    for (int n = 1; n <= 24; ++n)
        EXPECT_EQ(bf(std::string(full, size_t(2 * n)), "FEDCBA9876543210", true), want[n - 1]) << n;

    // The key is read cyclically: 8 bytes, and the same 8 bytes seven times
    // over (56, the longest the context takes), give the same cipher through
    // the context; changing the last of the 56 bytes changes it.
    auto k8 = unhex("0123456789ABCDEF");
    std::vector<uint8_t> k56;
    for (int i = 0; i < 7; ++i)
        k56.insert(k56.end(), k8.begin(), k8.end());
    auto through = [](const std::vector<uint8_t>& key) {
        CipherContext c;
        EXPECT_EQ(kvCipherInit(&c, 3, kCipherEcb, key.data(), int(key.size()), nullptr, 0), 0);
        auto d = unhex("1111111111111111");
        EXPECT_EQ(kvCipherEncrypt(&c, d.data(), 8), 0);
        kvCipherWipe(&c);
        return hex(d);
    };
    EXPECT_EQ(through(k56), "2281B09661F9C380");
    k56[55] ^= 1;
    EXPECT_NE(through(k56), "2281B09661F9C380");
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
