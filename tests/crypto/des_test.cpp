#include <gtest/gtest.h>

#include <cstring>
#include <random>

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


// DES written out bit by bit from the tables of FIPS 46-3 (bit 1 is the most
// significant bit of byte 0), with a choice of which S-boxes count: all
// eight gives the standard, the even ones the variant of cipher id 2.
struct BitDes {
    static constexpr int kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
    static constexpr int kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                   12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                   22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
    static constexpr int kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                   2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
    static constexpr int kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                     10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                     63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                     14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
    static constexpr int kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                     26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                     51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
    static constexpr int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
    static constexpr int kS[8][64] = {
        {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11,
         9, 5, 3, 8, 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11,
         3, 14, 10, 0, 6, 13},
        {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10,
         6, 9, 11, 5, 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11,
         6, 7, 12, 0, 5, 14, 9},
        {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14,
         12, 11, 15, 1, 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4,
         15, 14, 3, 11, 5, 2, 12},
        {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12,
         1, 10, 14, 9, 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9,
         4, 5, 11, 12, 7, 2, 14},
        {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10,
         3, 9, 8, 6, 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6,
         15, 0, 9, 10, 4, 5, 3},
        {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14,
         0, 11, 3, 8, 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11,
         14, 1, 7, 6, 0, 8, 13},
        {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12,
         2, 15, 8, 6, 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9,
         5, 0, 15, 14, 2, 3, 12},
        {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11,
         0, 14, 9, 2, 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15,
         12, 9, 0, 3, 5, 6, 11},
    };

    // Bits as 0/1 values, index 0 = bit 1 of the standard.
    static std::vector<int> bits(const std::vector<uint8_t>& b)
    {
        std::vector<int> v;
        for (uint8_t x : b)
            for (int i = 7; i >= 0; --i)
                v.push_back((x >> i) & 1);
        return v;
    }

    static std::vector<uint8_t> run(const std::vector<uint8_t>& key, const std::vector<uint8_t>& block,
                                    bool decrypt, bool even_boxes_only)
    {
        std::vector<int> k = bits(key), m = bits(block);
        std::vector<int> cd(56);
        for (int i = 0; i < 56; ++i)
            cd[size_t(i)] = k[size_t(kPc1[i] - 1)];
        std::vector<std::vector<int>> sub(16, std::vector<int>(48));
        for (int r = 0; r < 16; ++r) {
            for (int s = 0; s < kShifts[r]; ++s) {
                std::rotate(cd.begin(), cd.begin() + 1, cd.begin() + 28);
                std::rotate(cd.begin() + 28, cd.begin() + 29, cd.end());
            }
            for (int i = 0; i < 48; ++i)
                sub[size_t(r)][size_t(i)] = cd[size_t(kPc2[i] - 1)];
        }
        std::vector<int> lr(64);
        for (int i = 0; i < 64; ++i)
            lr[size_t(i)] = m[size_t(kIp[i] - 1)];
        std::vector<int> l(lr.begin(), lr.begin() + 32), r(lr.begin() + 32, lr.end());
        for (int round = 0; round < 16; ++round) {
            const auto& kr = sub[size_t(decrypt ? 15 - round : round)];
            std::vector<int> x(48), f(32, 0), pf(32);
            for (int i = 0; i < 48; ++i)
                x[size_t(i)] = r[size_t(kE[i] - 1)] ^ kr[size_t(i)];
            for (int box = 0; box < 8; ++box) {
                if (even_boxes_only && box % 2 == 0)
                    continue;  // boxes 1, 3, 5, 7 count as zero
                const int* g = &x[size_t(6 * box)];
                int row = g[0] * 2 + g[5], col = g[1] * 8 + g[2] * 4 + g[3] * 2 + g[4];
                int v = kS[box][row * 16 + col];
                for (int j = 0; j < 4; ++j)
                    f[size_t(4 * box + j)] = (v >> (3 - j)) & 1;
            }
            for (int i = 0; i < 32; ++i)
                pf[size_t(i)] = f[size_t(kP[i] - 1)];
            for (int i = 0; i < 32; ++i)
                l[size_t(i)] ^= pf[size_t(i)];
            std::swap(l, r);
        }
        std::vector<int> pre(r);  // R16 L16
        pre.insert(pre.end(), l.begin(), l.end());
        std::vector<int> out(64);
        for (int i = 0; i < 64; ++i)
            out[size_t(kIp[i] - 1)] = pre[size_t(i)];  // the final permutation undoes IP
        std::vector<uint8_t> o(8, 0);
        for (int i = 0; i < 64; ++i)
            o[size_t(i / 8)] = uint8_t(o[size_t(i / 8)] | out[size_t(i)] << (7 - i % 8));
        return o;
    }
};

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

TEST(DesVariant, MatchesABitLevelReference)
{
    // The reference with all eight boxes is standard DES (the known value of
    // FIPS 46-3 for this key and block), and with the even boxes alone it
    // gives the variant's known value; the block functions then agree with
    // it on random keys and blocks, both directions.
    auto key = unhex("133457799BBCDFF1");
    auto block = unhex("0123456789ABCDEF");
    ASSERT_EQ(hex(BitDes::run(key, block, false, false)), "85E813540F0AB405");
    ASSERT_EQ(hex(BitDes::run(key, block, false, true)), "02338A4F44500BDF");
    std::mt19937 rng(46);
    for (int n = 0; n < 200; ++n) {
        std::vector<uint8_t> k(8), b(8);
        for (auto& x : k)
            x = uint8_t(rng());
        for (auto& x : b)
            x = uint8_t(rng());
        EXPECT_EQ(des_block(k, hex(b)), hex(BitDes::run(k, b, false, true))) << hex(k);
        EXPECT_EQ(des_block(k, hex(b), false), hex(BitDes::run(k, b, true, true))) << hex(k);
    }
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
