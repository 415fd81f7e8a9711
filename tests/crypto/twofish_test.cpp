#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto/cipher.h"
#include "crypto/twofish.h"
#include "hex_util.h"

namespace {

// The published keys read each 4-byte group least significant byte first;
// this system reads them most significant first.
std::vector<uint8_t> system_key(std::vector<uint8_t> k)
{
    for (size_t i = 0; i < k.size(); i += 4)
        std::reverse(k.begin() + long(i), k.begin() + long(i) + 4);
    return k;
}

std::vector<uint8_t> tf(const std::vector<uint8_t>& published_key, const std::vector<uint8_t>& block,
                        bool encrypt = true)
{
    auto k = system_key(published_key);
    TwofishKeySchedule s;
    EXPECT_EQ(kvTwofishSetKey(&s, k.data(), int(k.size())), 1);
    uint32_t in[4], out[4];
    std::memcpy(in, block.data(), 16);
    if (encrypt)
        kvTwofishEncryptBlock(&s, in, out);
    else
        kvTwofishDecryptBlock(&s, in, out);
    std::vector<uint8_t> r(16);
    std::memcpy(r.data(), out, 16);
    return r;
}

} // namespace

TEST(Twofish, PublishedVectors)
{
    std::vector<uint8_t> zero(16, 0);
    EXPECT_EQ(hex(tf(zero, zero)), "9F589F5CF6122C32B6BFEC2F2AE8C35A");
    EXPECT_EQ(hex(tf(zero, unhex("9F589F5CF6122C32B6BFEC2F2AE8C35A"))),
              "D491DB16E7B1C39E86CB086B789F5419");
    EXPECT_EQ(hex(tf(unhex("0123456789ABCDEFFEDCBA98765432100011223344556677"), zero)),
              "CFD1D2E5A9BE9CDF501F13B892BD2248");
    EXPECT_EQ(hex(tf(unhex("0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF"), zero)),
              "37527BE0052334B89F0CFCCAE87CFA20");
    // The same value straight from the system's form of the 192-bit key.
    auto k = unhex("67452301EFCDAB8998BADCFE103254763322110077665544");
    TwofishKeySchedule s;
    ASSERT_EQ(kvTwofishSetKey(&s, k.data(), 24), 1);
    uint32_t in[4] = {}, out[4], back[4];
    kvTwofishEncryptBlock(&s, in, out);
    EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(out), 16), "CFD1D2E5A9BE9CDF501F13B892BD2248");
    kvTwofishDecryptBlock(&s, out, back);
    EXPECT_EQ(std::memcmp(back, in, 16), 0);
}

TEST(Twofish, ChainedKnownAnswerTables)
{
    // The chained tables: the next key is the current plaintext followed by
    // the current key's leading bytes; the next plaintext is the ciphertext.
    struct Table {
        size_t key_bytes;
        const char* ct[3];
        const char* ct49;
    };
    const Table tables[] = {
        {16,
         {"9F589F5CF6122C32B6BFEC2F2AE8C35A", "D491DB16E7B1C39E86CB086B789F5419",
          "019F9809DE1711858FAAC3A3BA20FBC3"},
         "5D9D4EEFFA9151575524F115815A12E0"},
        {24,
         {"EFA71F788965BD4453F860178FC19101", "88B2B2706B105E36B446BB6D731A1E88",
          "39DA69D6BA4997D585B6DC073CA341B2"},
         "E75449212BEEF9F4A390BD860A640941"},
        {32,
         {"57FF739D4DC92C1BD7FC01700CC8216F", "D43BB7556EA32E46F2A282B7D45B4E0D",
          "90AFE91BB288544F2C32DC239B2635E6"},
         "37FE26FF1CF66175F5DDF4C33B97A205"},
    };
    for (const auto& t : tables) {
        std::vector<uint8_t> key(t.key_bytes, 0), pt(16, 0);
        for (int i = 1; i <= 49; ++i) {
            auto ct = tf(key, pt);
            if (i <= 3) {
                EXPECT_EQ(hex(ct), t.ct[i - 1]) << t.key_bytes << " I=" << i;
            }
            if (i == 49) {
                EXPECT_EQ(hex(ct), t.ct49) << t.key_bytes;
            }
            EXPECT_EQ(tf(key, ct, false), pt);
            std::vector<uint8_t> next(pt);
            next.insert(next.end(), key.begin(), key.begin() + long(t.key_bytes - 16));
            key = next;
            pt = ct;
        }
    }
}

TEST(Twofish, ContextReversesTheBlock)
{
    std::vector<uint8_t> key(16, 0);
    CipherContext c;
    ASSERT_EQ(kvCipherInit(&c, 4, kCipherEcb, key.data(), 16, nullptr, 0), 0);
    std::vector<uint8_t> d(16, 0);
    ASSERT_EQ(kvCipherEncrypt(&c, d.data(), 16), 0);
    EXPECT_EQ(hex(d), "5AC3E82A2FECBFB6322C12F65C9F589F");
    kvCipherWipe(&c);
}

TEST(Twofish, SchedulesStayValidAfterAnotherSetUp)
{
    auto k1 = unhex("00112233445566778899AABBCCDDEEFF");
    auto k2 = unhex("FFEEDDCCBBAA99887766554433221100");
    TwofishKeySchedule a, b, again;
    ASSERT_EQ(kvTwofishSetKey(&a, k1.data(), 16), 1);
    uint32_t in[4] = {1, 2, 3, 4}, first[4], later[4];
    kvTwofishEncryptBlock(&a, in, first);
    ASSERT_EQ(kvTwofishSetKey(&b, k2.data(), 16), 1);
    kvTwofishEncryptBlock(&a, in, later);
    EXPECT_EQ(std::memcmp(first, later, 16), 0);
    ASSERT_EQ(kvTwofishSetKey(&again, k1.data(), 16), 1);
    EXPECT_EQ(std::memcmp(&a, &again, sizeof a), 0);
    EXPECT_EQ(kvTwofishSetKey(&a, k1.data(), 20), 0);
}
