#include <gtest/gtest.h>

#include <cstring>

#include "crypto/cipher.h"
#include "crypto/des.h"
#include "hex_util.h"

namespace {

std::string des_block(const std::vector<uint8_t>& key, const std::string& block, bool encrypt = true)
{
    DesKeySchedule s;
    EXPECT_EQ(kvDesSetKey(&s, key.data(), int(key.size())), 1);
    return block64_hex(block, [&](const uint32_t* in, uint32_t* out) {
        if (encrypt)
            kvDesEncryptBlock(&s, in, out);
        else
            kvDesDecryptBlock(&s, in, out);
    });
}

} // namespace

TEST(DesVariant, KnownValueRawAndThroughTheContext)
{
    auto key = unhex("133457799BBCDFF1");
    EXPECT_EQ(des_block(key, "0123456789ABCDEF"), "02338A4F44500BDF");
    EXPECT_EQ(des_block(key, "02338A4F44500BDF", false), "0123456789ABCDEF");

    CipherContext c;
    ASSERT_EQ(kvCipherInit(&c, 2, kCipherEcb, key.data(), 8, nullptr, 0), 0);
    auto d = unhex("0123456789ABCDEF");
    ASSERT_EQ(kvCipherEncrypt(&c, d.data(), 8), 0);
    EXPECT_EQ(hex(d), "0C2A899B4667CEA1");
    ASSERT_EQ(kvCipherDecrypt(&c, d.data(), 8), 0);
    EXPECT_EQ(hex(d), "0123456789ABCDEF");
    kvCipherWipe(&c);
}

TEST(DesVariant, EqualPartsCollapseToSingleDesAndTripleDiffers)
{
    auto k = unhex("133457799BBCDFF1");
    auto k2 = unhex("133457799BBCDFF1133457799BBCDFF1");
    auto k3 = unhex("133457799BBCDFF1133457799BBCDFF1133457799BBCDFF1");
    std::string single = des_block(k, "0123456789ABCDEF");
    EXPECT_EQ(des_block(k2, "0123456789ABCDEF"), single);
    EXPECT_EQ(des_block(k3, "0123456789ABCDEF"), single);

    // Three different parts: EK3(DK2(EK1(x))) from single-DES pieces.
    auto a = unhex("0123456789ABCDEF"), b = unhex("23456789ABCDEF01"), c = unhex("456789ABCDEF0123");
    std::vector<uint8_t> abc(a);
    abc.insert(abc.end(), b.begin(), b.end());
    abc.insert(abc.end(), c.begin(), c.end());
    std::string x = "4E6F772069732074";
    std::string step = des_block(c, des_block(b, des_block(a, x), false));
    EXPECT_EQ(des_block(abc, x), step);
    EXPECT_EQ(des_block(abc, step, false), x);
    // Two parts: K3 = K1.
    std::vector<uint8_t> ab(a);
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(des_block(ab, x), des_block(a, des_block(b, des_block(a, x), false)));
}

TEST(DesVariant, ParityBitsNeverMatter)
{
    auto key = unhex("133457799BBCDFF10123456789ABCDEF");
    auto flipped = key;
    for (auto& b : flipped)
        b ^= 1;
    for (const char* block : {"0123456789ABCDEF", "0000000000000000", "FFFFFFFFFFFFFFFF"})
        EXPECT_EQ(des_block(key, block), des_block(flipped, block));
}

TEST(DesVariant, SetKeyRefusesOtherLengths)
{
    DesKeySchedule s;
    uint8_t key[32] = {};
    EXPECT_EQ(kvDesSetKey(&s, key, 32), 0);
    EXPECT_EQ(kvDesSetKey(&s, key, 0), 0);
    EXPECT_EQ(kvDesSetKey(nullptr, key, 8), 0);
}
