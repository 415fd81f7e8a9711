#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <zlib.h>

#include "crypto/crc32.h"
#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/sha.h"
#include "hex_util.h"

namespace {

std::string md5_hex(const std::string& msg)
{
    Md5Context c;
    kvMd5Init(&c);
    kvMd5Update(&c, msg.data(), static_cast<int>(msg.size()));
    uint8_t d[16];
    kvMd5Final(d, &c);
    return hex(d, 16);
}

std::string sha_hex(uint32_t size, const std::string& msg, int repeat = 1)
{
    ShaContext c;
    EXPECT_EQ(kvShaInit(&c, size), 0);
    for (int i = 0; i < repeat; ++i)
        kvShaUpdate(&c, msg.data(), static_cast<uint32_t>(msg.size()));
    uint8_t d[64];
    kvShaFinal(d, &c);
    return hex(d, size);
}

} // namespace

TEST(Md5, Rfc1321Suite)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (auto& [msg, want] : cases)
        EXPECT_EQ(md5_hex(msg), want) << msg;
}

TEST(Md5, SplitUpdatesMatchOneUpdate)
{
    std::string msg(300, '\0');
    for (size_t i = 0; i < msg.size(); ++i)
        msg[i] = char(i * 7 + 3);
    std::string whole = md5_hex(msg);
    for (size_t cut : {0, 1, 55, 56, 63, 64, 65, 128, 299, 300}) {
        Md5Context c;
        kvMd5Init(&c);
        kvMd5Update(&c, msg.data(), int(cut));
        kvMd5Update(&c, msg.data() + cut, int(msg.size() - cut));
        uint8_t d[16];
        kvMd5Final(d, &c);
        EXPECT_EQ(hex(d, 16), whole) << cut;
    }
}

TEST(Md5, PadKeepsTheStreamRunning)
{
    Md5Context c;
    kvMd5Init(&c);
    kvMd5Update(&c, "abc", 3);
    kvMd5Pad(&c);
    uint8_t state[16];
    std::memcpy(state, c.state, 16);  // little-endian words: the digest bytes
    EXPECT_EQ(hex(state, 16), md5_hex("abc"));

    // The stream is now abc, its 61 bytes of padding and length; 16 more
    // bytes and another pad give the MD5 of that 80-byte stream.
    uint8_t more[16];
    for (int i = 0; i < 16; ++i)
        more[i] = uint8_t(0xA0 + i);
    kvMd5Update(&c, more, 16);
    kvMd5Pad(&c);
    std::memcpy(state, c.state, 16);

    std::string stream = "abc";
    stream += char(0x80);
    stream.append(52, '\0');
    const uint8_t bits[8] = {24, 0, 0, 0, 0, 0, 0, 0};
    stream.append(reinterpret_cast<const char*>(bits), 8);
    stream.append(reinterpret_cast<const char*>(more), 16);
    ASSERT_EQ(stream.size(), 80u);
    EXPECT_EQ(hex(state, 16), md5_hex(stream));
}

TEST(Md5, FinalWithoutDigestOnlyWipes)
{
    Md5Context c;
    kvMd5Init(&c);
    kvMd5Update(&c, "secret", 6);
    kvMd5Final(nullptr, &c);
    Md5Context zero{};
    EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);
}

TEST(Sha, Fips180Examples)
{
    EXPECT_EQ(sha_hex(32, "abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(sha_hex(32, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
    EXPECT_EQ(sha_hex(32, std::string(1000, 'a'), 1000),
              "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0");
    EXPECT_EQ(sha_hex(64, "abc"),
              "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
              "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F");
    EXPECT_EQ(sha_hex(64, "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                          "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
              "8E959B75DAE313DA8CF4F72814FC143F8F7779C6EB9F7FA17299AEADB6889018"
              "501D289E4900F7E4331B99DEC4B5433AC7D329EEB6DD26545E96E55B874BE909");
    EXPECT_EQ(sha_hex(64, std::string(1000, 'a'), 1000),
              "E718483D0CE769644E2E42C7BC15B4638E1F98B13B2044285632A803AFA973EB"
              "DE0FF244877EA60A4CB0432CE577C31BEB009C5C2C49AA2E4EADB217AD8CC09B");
}

TEST(Sha, SplitUpdatesMatchOneUpdate)
{
    std::string msg(400, '\0');
    for (size_t i = 0; i < msg.size(); ++i)
        msg[i] = char(i * 13 + 1);
    for (uint32_t size : {32u, 64u}) {
        std::string whole = sha_hex(size, msg);
        for (size_t cut : {1, 55, 64, 111, 112, 127, 128, 129, 399}) {
            ShaContext c;
            kvShaInit(&c, size);
            kvShaUpdate(&c, msg.data(), uint32_t(cut));
            kvShaUpdate(&c, msg.data() + cut, uint32_t(msg.size() - cut));
            uint8_t d[64];
            kvShaFinal(d, &c);
            EXPECT_EQ(hex(d, size), whole) << size << " " << cut;
        }
    }
}

TEST(Sha, InitRefusesOtherSizesAndFinalKeepsOnlyTheSize)
{
    ShaContext c;
    std::memset(&c, 0x5A, sizeof c);
    ShaContext before = c;
    EXPECT_EQ(kvShaInit(&c, 48), 1);
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);

    kvShaInit(&c, 64);
    kvShaUpdate(&c, "abc", 3);
    uint8_t d[64];
    kvShaFinal(d, &c);
    ShaContext expect{};
    expect.digest_size = 64;
    EXPECT_EQ(std::memcmp(&c, &expect, sizeof c), 0);
}

TEST(Crc32, CheckValueAndHelpers)
{
    EXPECT_EQ(kvCrc32("123456789", 9, 0), 0xCBF43926u);
    EXPECT_EQ(kvCrc32("x", 0, 0x1234u), 0x1234u);
    // Continuing from a previous result.
    EXPECT_EQ(kvCrc32("6789", 4, kvCrc32("12345", 5, 0)), 0xCBF43926u);

    uint32_t v = 0x04030201;
    uint32_t chain[3];
    kvCrc32Chain(v, chain, 3);
    const uint8_t four[12] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(chain[k], kvCrc32(four, 4 * (k + 1), 0)) << k;

    EXPECT_EQ(~kvCrc32Word(v, 0xFFFFFFFFu), kvCrc32(four, 4, 0));
    uint32_t reg = 0xFFFFFFFFu;
    for (uint8_t b : {1, 2, 3, 4})
        reg = kvCrc32Byte(b, reg);
    EXPECT_EQ(reg, kvCrc32Word(v, 0xFFFFFFFFu));
    const uint32_t words[2] = {v, v};
    EXPECT_EQ(~kvCrc32Words(words, 2, 0xFFFFFFFFu), kvCrc32(four, 8, 0));
}

TEST(Crc32, BothPathsAgreeWithZlib)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(5000);
    for (auto& b : buf)
        b = uint8_t(rng());
    for (size_t len : {1, 15, 16, 63, 64, 65, 79, 80, 127, 128, 1000, 2048, 4999, 5000}) {
        for (size_t off : {0, 1, 3}) {
            if (off + len > buf.size())
                continue;
            const uint8_t* p = buf.data() + off;
            uint32_t want = static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(len)));
            EXPECT_EQ(kvCrc32(p, len, 0), want) << len << " " << off;
            EXPECT_EQ(~kvCrc32Register(p, len, 0xFFFFFFFFu, false), want) << len;
            EXPECT_EQ(kvCrc32(p, len, 0x89ABCDEFu),
                      static_cast<uint32_t>(crc32(0x89ABCDEFu, p, static_cast<uInt>(len))));
        }
    }
}

TEST(HmacSha256, Rfc4231Cases)
{
    struct Case {
        std::vector<uint8_t> key, data;
        const char* mac;
        size_t bytes;
    };
    const Case cases[] = {
        {std::vector<uint8_t>(20, 0x0b), bytes_of("Hi There"),
         "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7", 32},
        {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
         "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843", 32},
        {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
         "773EA91E36800E46854DB8EBD09181A72959098B3EF8C122D9635514CED565FE", 32},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
         "82558A389A443C0EA4CC819899F2083A85F0FAA3E578F8077A2E3FF46729665B", 32},
        {std::vector<uint8_t>(20, 0x0c), bytes_of("Test With Truncation"),
         "A3B6167473100EE06E0C796C2955552B", 16},
        {std::vector<uint8_t>(131, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54", 32},
        {std::vector<uint8_t>(131, 0xaa),
         bytes_of("This is a test using a larger than block-size key and a larger than block-size "
                  "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9B09FFA71B942FCB27635FBCD5B0E944BFDC63644F0713938A7F51535C3A35E2", 32},
    };
    for (const auto& c : cases) {
        uint8_t mac[32];
        kvHmacSha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac);
        EXPECT_EQ(hex(mac, c.bytes), c.mac);
        // In pieces.
        HmacSha256Context ctx;
        kvHmacSha256Init(&ctx, c.key.data(), c.key.size());
        kvHmacSha256Update(&ctx, c.data.data(), 5);
        kvHmacSha256Update(&ctx, c.data.data() + 5, c.data.size() - 5);
        uint8_t mac2[32];
        kvHmacSha256Final(mac2, &ctx);
        EXPECT_TRUE(kvMacEqual(mac, mac2, 32));
    }
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
    EXPECT_FALSE(kvMacEqual(a, b, 4));
    EXPECT_TRUE(kvMacEqual(a, b, 3));
}
