#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "crypto/aes.h"
#include "crypto/cipher.h"
#include "crypto/cipher_modes.h"
#include "aes_paths.h"
#include "hex_util.h"

namespace {

struct Sp80038a {
    const char* key;
    const char* ecb;
    const char* cbc;
    const char* ofb;
};

const char* kPlain =
    "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51"
    "30C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710";
const char* kIv = "000102030405060708090A0B0C0D0E0F";

const Sp80038a kSp[] = {
    {"2B7E151628AED2A6ABF7158809CF4F3C",
     "3AD77BB40D7A3660A89ECAF32466EF97F5D3D58503B9699DE785895A96FDBAAF"
     "43B1CD7F598ECE23881B00E3ED0306887B0C785E27E8AD3F8223207104725DD4",
     "7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B2"
     "73BED6B8E3C1743B7116E69E222295163FF1CAA1681FAC09120ECA307586E1A7",
     "3B3FD92EB72DAD20333449F8E83CFB4A7789508D16918F03F53C52DAC54ED825"
     "9740051E9C5FECF64344F7A82260EDCC304C6528F659C77866A510D9C1D6AE5E"},
    {"8E73B0F7DA0E6452C810F32B809079E562F8EAD2522C6B7B",
     "BD334F1D6E45F25FF712A214571FA5CC974104846D0AD3AD7734ECB3ECEE4EEF"
     "EF7AFD2270E2E60ADCE0BA2FACE6444E9A4B41BA738D6C72FB16691603C18E0E",
     "4F021DB243BC633D7178183A9FA071E8B4D9ADA9AD7DEDF4E5E738763F69145A"
     "571B242012FB7AE07FA9BAAC3DF102E008B0E27988598881D920A9E64F5615CD",
     "CDC80D6FDDF18CAB34C25909C99A4174FCC28B8D4C63837C09E81700C1100401"
     "8D9A9AEAC0F6596F559C6D4DAF59A5F26D9F200857CA6C3E9CAC524BD9ACC92A"},
    {"603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4",
     "F3EED1BDB5D2A03C064B5A7E3DB181F8591CCB10D410ED26DC5BA74A31362870"
     "B6ED21B99CA6F4F9F153E7B1BEAFED1D23304B7A39F9F3FF067D8D8F9E24ECC7",
     "F58C4C04D6E5F1BA779EABFB5F7BFBD69CFC4E967EDB808D679F777BC6702C7D"
     "39F23369A9D9BACFA530E26304231461B2EB05E2C39BE9FCDA6C19078C6A9D1B",
     "DC7E84BFDA79164B7ECD8486985D38604FEBDC6740D20B3AC88F6AD82A4FB08D"
     "71AB47A086E86EEDF39D1C5BBA97C4080126141D67F37BE8538F5A8BE740E484"},
};

std::vector<uint8_t> run(int id, int mode, const std::vector<uint8_t>& key,
                         const std::vector<uint8_t>& iv, std::vector<uint8_t> data, bool encrypt)
{
    CipherContext c;
    EXPECT_EQ(kvCipherInit(&c, id, mode, key.data(), int(key.size()), iv.empty() ? nullptr : iv.data(),
                           int(iv.size())),
              0);
    int rc = encrypt ? kvCipherEncrypt(&c, data.data(), int(data.size()))
                     : kvCipherDecrypt(&c, data.data(), int(data.size()));
    EXPECT_EQ(rc, 0);
    kvCipherWipe(&c);
    return data;
}

// Every AES path for every context test that runs AES.
class CipherPaths : public AesPathTest {};

// Id 5 at the byte level, from the rule: one block P under key K is
// reverse(AES under reverse(K) of reverse(P)); the modes chain over that.
std::vector<uint8_t> id5_model(int mode, std::vector<uint8_t> key, std::vector<uint8_t> iv,
                               std::vector<uint8_t> data)
{
    std::reverse(key.begin(), key.end());
    AesKeySchedule s;
    kvAesSetKey(&s, key.data(), int(key.size()));
    auto f = [&s](const uint8_t* in, uint8_t* out) {
        uint8_t t[16];
        std::reverse_copy(in, in + 16, t);
        uint32_t w[4];
        std::memcpy(w, t, 16);
        kvAesEncryptBlock(&s, w, w);
        std::memcpy(t, w, 16);
        std::reverse_copy(t, t + 16, out);
    };
    std::vector<uint8_t> chain = iv.empty() ? std::vector<uint8_t>(16, 0) : iv;
    chain.resize(16);
    for (size_t b = 0; b < data.size(); b += 16) {
        uint8_t* p = data.data() + b;
        if (mode == kCipherEcb) {
            f(p, p);
        } else if (mode == kCipherCbc) {
            for (int j = 0; j < 16; ++j)
                p[j] ^= chain[j];
            f(p, p);
            std::copy(p, p + 16, chain.begin());
        } else {
            f(chain.data(), chain.data());
            for (int j = 0; j < 16 && b + j < data.size(); ++j)
                p[j] ^= chain[j];
        }
    }
    return data;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Paths, CipherPaths, all_aes_paths(), aes_path_test_name);

TEST_P(CipherPaths, AesIdsFollowSp80038a)
{
    auto plain = unhex(kPlain);
    auto iv = unhex(kIv);
    for (int id : {7, 8}) {
        for (const auto& v : kSp) {
            auto key = unhex(v.key);
            EXPECT_EQ(hex(run(id, kCipherEcb, key, {}, plain, true)), v.ecb) << id << v.key;
            EXPECT_EQ(hex(run(id, kCipherCbc, key, iv, plain, true)), v.cbc) << id << v.key;
            EXPECT_EQ(hex(run(id, kCipherOfb, key, iv, plain, true)), v.ofb) << id << v.key;
            EXPECT_EQ(hex(run(id, kCipherEcb, key, {}, unhex(v.ecb), false)), kPlain);
            EXPECT_EQ(hex(run(id, kCipherCbc, key, iv, unhex(v.cbc), false)), kPlain);
            EXPECT_EQ(hex(run(id, kCipherOfb, key, iv, unhex(v.ofb), false)), kPlain);
        }
    }
}

TEST_P(CipherPaths, Fips197ThroughTheContext)
{
    auto plain = unhex("00112233445566778899AABBCCDDEEFF");
    auto key = unhex("000102030405060708090A0B0C0D0E0F");
    EXPECT_EQ(hex(run(8, kCipherEcb, key, {}, plain, true)), "69C4E0D86A7B0430D8CDB78070B4C55A");
    EXPECT_EQ(hex(run(7, kCipherEcb, key, {}, plain, true)), "69C4E0D86A7B0430D8CDB78070B4C55A");
    EXPECT_EQ(hex(run(5, kCipherEcb, key, {}, plain, true)), "D0BFE1C79A57A7E74B276E90CCA5A729");
    EXPECT_EQ(hex(run(5, kCipherEcb, key, {}, unhex("D0BFE1C79A57A7E74B276E90CCA5A729"), false)),
              hex(plain));
    auto k256 = unhex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    EXPECT_EQ(hex(run(7, kCipherEcb, k256, {}, plain, true)), "8EA2B7CA516745BFEAFC49904B496089");
}

TEST_P(CipherPaths, RijndaelIdFollowsTheReversalRuleInEveryMode)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> data(16 * 37 + 5);
    for (auto& b : data)
        b = uint8_t(rng());
    auto iv = unhex("F0E1D2C3B4A5968778695A4B3C2D1E0F");
    for (size_t klen : {16, 24, 32}) {
        std::vector<uint8_t> key(klen);
        for (auto& b : key)
            b = uint8_t(rng());
        for (int mode : {kCipherEcb, kCipherCbc, kCipherOfb}) {
            std::vector<uint8_t> d(data.begin(), data.end() - (mode == kCipherOfb ? 0 : 5));
            auto want = id5_model(mode, key, iv, d);
            auto got = run(5, mode, key, iv, d, true);
            EXPECT_EQ(hex(got), hex(want)) << klen << " mode " << mode;
            EXPECT_EQ(hex(run(5, mode, key, iv, got, false)), hex(d)) << klen << " mode " << mode;
        }
    }
}

TEST_P(CipherPaths, PiecesEqualOneCall)
{
    // Every id in every mode: one call over the buffer equals calls over
    // pieces (whole blocks for ECB and CBC, any split for OFB).
    std::vector<uint8_t> data(96);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 11 + 1);
    std::vector<uint8_t> key(16, 0x5C);
    auto iv = unhex(kIv);
    for (int id = 2; id <= 8; ++id) {
        for (int mode : {kCipherEcb, kCipherCbc, kCipherOfb}) {
            auto whole = run(id, mode, key, iv, data, true);
            CipherContext c;
            ASSERT_EQ(kvCipherInit(&c, id, mode, key.data(), 16, iv.data(), 16), 0);
            std::vector<uint8_t> d = data;
            std::vector<int> cuts = mode == kCipherOfb ? std::vector<int>{7, 9, 5, 11, 64}
                                                       : std::vector<int>{16, 32, 48};
            int at = 0;
            for (int n : cuts) {
                ASSERT_EQ(kvCipherEncrypt(&c, d.data() + at, n), 0);
                at += n;
            }
            EXPECT_EQ(d, whole) << "id " << id << " mode " << mode;
            EXPECT_NE(d, data);
            EXPECT_EQ(run(id, mode, key, iv, whole, false), data) << "id " << id << " mode " << mode;
            kvCipherWipe(&c);
        }
    }
}

TEST(Cipher, SetUpErrors)
{
    CipherContext c;
    uint8_t key[64] = {};
    uint8_t iv[20] = {};
    EXPECT_EQ(kvCipherInit(nullptr, 7, 0, key, 16, nullptr, 0), 1);
    EXPECT_EQ(kvCipherInit(&c, 9, 0, nullptr, 16, nullptr, 0), 4);  // null key before the id
    for (int id : {1, 9, -1, 0})
        EXPECT_EQ(kvCipherInit(&c, id, 0, key, 16, nullptr, 0), 2) << id;
    EXPECT_EQ(kvCipherInit(&c, 7, 3, key, 16, nullptr, 0), 3);
    EXPECT_EQ(kvCipherInit(&c, 7, -1, key, 16, nullptr, 0), 3);

    const std::pair<int, int> bad_keys[] = {{4, 40}, {5, 40}, {7, 40}, {8, 40}, {2, 32},
                                            {3, 7},  {3, 57}, {6, 12}, {7, 0},  {2, 7}};
    for (auto [id, len] : bad_keys) {
        EXPECT_EQ(kvCipherInit(&c, id, 1, key, len, nullptr, 0), 4) << id << " " << len;
        EXPECT_EQ(c.cipher_id, uint32_t(id));
        EXPECT_EQ(c.keystream_pos, -1);
        EXPECT_EQ(c.encrypt_block, nullptr);
    }
    const std::pair<int, int> good_keys[] = {{2, 8}, {2, 16}, {2, 24}, {3, 8},  {3, 56}, {4, 24},
                                             {5, 32}, {6, 8}, {6, 32}, {7, 24}, {8, 16}};
    for (auto [id, len] : good_keys)
        EXPECT_EQ(kvCipherInit(&c, id, 0, key, len, nullptr, 0), 0) << id << " " << len;

    EXPECT_EQ(kvCipherInit(&c, 7, 1, key, 16, iv, 12), 5);
    EXPECT_EQ(c.chain[0] | c.chain[1] | c.chain[2] | c.chain[3], 0u);
    EXPECT_EQ(kvCipherInit(&c, 2, 1, key, 8, iv, 8), 0);  // one 8-byte block is enough for DES
    EXPECT_EQ(kvCipherInit(&c, 2, 1, key, 8, iv, 7), 5);
    EXPECT_EQ(kvCipherWipe(nullptr), 1);
    EXPECT_EQ(kvCipherWipe(&c), 0);
}

TEST(Cipher, IvRules)
{
    auto key = unhex("2B7E151628AED2A6ABF7158809CF4F3C");
    auto plain = unhex(kPlain);
    // A 20-byte IV: only the first 16 bytes count.
    auto iv20 = unhex(std::string(kIv) + "DEADBEEF");
    EXPECT_EQ(hex(run(7, kCipherCbc, key, iv20, plain, true)), kSp[0].cbc);
    // No IV is an all-zero IV.
    EXPECT_EQ(run(7, kCipherCbc, key, {}, plain, true),
              run(7, kCipherCbc, key, std::vector<uint8_t>(16, 0), plain, true));
    // Replacing the IV between calls starts a new chain.
    CipherContext c;
    ASSERT_EQ(kvCipherInit(&c, 7, kCipherCbc, key.data(), 16, nullptr, 0), 0);
    std::vector<uint8_t> d = plain;
    ASSERT_EQ(kvCipherEncrypt(&c, d.data(), 64), 0);
    auto iv = unhex(kIv);
    ASSERT_EQ(kvCipherSetIv(&c, iv.data(), 16), 0);
    d = plain;
    ASSERT_EQ(kvCipherEncrypt(&c, d.data(), 64), 0);
    EXPECT_EQ(hex(d), kSp[0].cbc);
    EXPECT_EQ(kvCipherSetIv(&c, iv.data(), 15), 5);
    // Id 5 stores its IV byte-reversed into the chaining value.
    ASSERT_EQ(kvCipherInit(&c, 5, kCipherCbc, key.data(), 16, iv.data(), 16), 0);
    uint32_t want[4];
    kvBytesToWords(iv.data(), want, 4);
    EXPECT_EQ(std::memcmp(c.chain, want, 16), 0);
    EXPECT_EQ(want[3], 0x00010203u);
    kvCipherWipe(&c);
}

TEST(Cipher, CallErrorsChangeNothing)
{
    auto key = unhex("2B7E151628AED2A6ABF7158809CF4F3C");
    for (int mode : {kCipherEcb, kCipherCbc, kCipherOfb}) {
        CipherContext c;
        ASSERT_EQ(kvCipherInit(&c, 7, mode, key.data(), 16, nullptr, 0), 0);
        std::vector<uint8_t> d(32, 0xAB);
        CipherContext before = c;
        EXPECT_EQ(kvCipherEncrypt(&c, d.data(), 0), 6);
        EXPECT_EQ(kvCipherDecrypt(&c, d.data(), -16), 6);
        EXPECT_EQ(kvCipherEncrypt(&c, nullptr, 16), 7);
        EXPECT_EQ(kvCipherEncrypt(nullptr, d.data(), 16), 1);
        if (mode != kCipherOfb) {
            EXPECT_EQ(kvCipherEncrypt(&c, d.data(), 15), 6);
            EXPECT_EQ(kvCipherDecrypt(&c, d.data(), 20), 6);
        }
        EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
        EXPECT_EQ(d, std::vector<uint8_t>(32, 0xAB));
        c.mode = 3;
        EXPECT_EQ(kvCipherEncrypt(&c, d.data(), 16), 3);
    }
}

TEST(CipherModes, WorkersCheckLengthsThemselves)
{
    auto key = unhex("2B7E151628AED2A6ABF7158809CF4F3C");
    CipherContext c;
    ASSERT_EQ(kvCipherInit(&c, 7, kCipherEcb, key.data(), 16, nullptr, 0), 0);
    std::vector<uint8_t> d(32, 1);
    EXPECT_EQ(kvEcbEncrypt(&c, d.data(), 20), 6);
    EXPECT_EQ(kvCbcDecrypt(&c, d.data(), 17), 6);
    EXPECT_EQ(d, std::vector<uint8_t>(32, 1));
    EXPECT_EQ(kvEcbEncrypt(&c, d.data(), 0), 0);
    // The two OFB workers produce the same stream, in pieces or not.
    CipherContext a, b;
    auto iv = unhex(kIv);
    ASSERT_EQ(kvCipherInit(&a, 7, kCipherOfb, key.data(), 16, iv.data(), 16), 0);
    ASSERT_EQ(kvCipherInit(&b, 7, kCipherOfb, key.data(), 16, iv.data(), 16), 0);
    std::vector<uint8_t> x = unhex(kPlain), y = unhex(kPlain);
    kvOfbCrypt(&a, x.data(), 5);
    kvOfbCrypt(&a, x.data() + 5, 59);
    kvOfbCrypt2(&b, y.data(), 64);
    EXPECT_EQ(x, y);
    EXPECT_EQ(hex(x), kSp[0].ofb);
}

TEST(CipherModes, WorkersRefuseAContextWithoutACipher)
{
    // The workers are entry points of their own: a null context, one whose
    // set-up was refused and one already wiped give 1, a null buffer 7, and
    // nothing is touched (the lengths are whole blocks of either size).
    using Worker = int (*)(CipherContext*, uint8_t*, int);
    const Worker workers[] = {kvEcbEncrypt, kvEcbDecrypt, kvCbcEncrypt,
                              kvCbcDecrypt, kvOfbCrypt,   kvOfbCrypt2};
    uint8_t key[40] = {};
    CipherContext refused, wiped, good;
    ASSERT_EQ(kvCipherInit(&refused, 2, kCipherCbc, key, 40, nullptr, 0), 4);
    ASSERT_EQ(kvCipherInit(&wiped, 4, kCipherCbc, key, 16, nullptr, 0), 0);
    kvCipherWipe(&wiped);
    ASSERT_EQ(kvCipherInit(&good, 3, kCipherCbc, key, 8, nullptr, 0), 0);
    for (Worker w : workers) {
        std::vector<uint8_t> d(32, 0x3C);
        EXPECT_EQ(w(nullptr, d.data(), 16), 1);
        for (CipherContext* c : {&refused, &wiped}) {
            CipherContext before = *c;
            EXPECT_EQ(w(c, d.data(), 16), 1);
            EXPECT_EQ(w(c, d.data(), 20), 1);
            EXPECT_EQ(std::memcmp(c, &before, sizeof before), 0);
        }
        EXPECT_EQ(w(&good, nullptr, 16), 7);
        EXPECT_EQ(w(&good, nullptr, 0), 0);
        EXPECT_EQ(d, std::vector<uint8_t>(32, 0x3C));
    }
    kvCipherWipe(&good);
}

TEST_P(CipherPaths, UnitsSideBySideMatchUnitByUnit)
{
    std::mt19937 rng(11);
    const int unit = 256;
    for (int id : {2, 4, 5, 7, 8}) {
        const int bs = id == 2 ? 8 : 16;
        for (int units : {1, 3, 4, 13, 40}) {
            std::vector<uint8_t> data(size_t(unit) * size_t(units)), ivs(size_t(bs) * size_t(units));
            for (auto& b : data)
                b = uint8_t(rng());
            for (auto& b : ivs)
                b = uint8_t(rng());
            std::vector<uint8_t> key(24);
            for (auto& b : key)
                b = uint8_t(rng());
            CipherContext serial, batch;
            ASSERT_EQ(kvCipherInit(&serial, id, kCipherCbc, key.data(), 24, nullptr, 0), 0);
            ASSERT_EQ(kvCipherInit(&batch, id, kCipherCbc, key.data(), 24, nullptr, 0), 0);
            auto want = data;
            for (int u = 0; u < units; ++u) {
                kvCipherSetIv(&serial, ivs.data() + bs * u, bs);
                kvCipherEncrypt(&serial, want.data() + unit * u, unit);
            }
            auto got = data;
            ASSERT_EQ(kvCipherCbcUnits(&batch, got.data(), unit, units, ivs.data(), true), 0);
            EXPECT_EQ(got, want) << "id " << id << " units " << units;
            EXPECT_EQ(std::memcmp(serial.chain, batch.chain, sizeof serial.chain), 0);
            ASSERT_EQ(kvCipherCbcUnits(&batch, got.data(), unit, units, ivs.data(), false), 0);
            EXPECT_EQ(got, data) << "id " << id << " units " << units;
            kvCipherWipe(&serial);
            kvCipherWipe(&batch);
        }
    }
    CipherContext c;
    uint8_t key[16] = {}, d[32] = {}, iv[32] = {};
    ASSERT_EQ(kvCipherInit(&c, 7, kCipherEcb, key, 16, nullptr, 0), 0);
    EXPECT_EQ(kvCipherCbcUnits(&c, d, 16, 2, iv, true), 3);
    ASSERT_EQ(kvCipherInit(&c, 7, kCipherCbc, key, 16, nullptr, 0), 0);
    EXPECT_EQ(kvCipherCbcUnits(&c, d, 15, 2, iv, true), 6);
    EXPECT_EQ(kvCipherCbcUnits(&c, nullptr, 16, 2, iv, true), 7);
    EXPECT_EQ(kvCipherCbcUnits(&c, d, 16, 2, nullptr, true), 7);
    EXPECT_EQ(kvCipherCbcUnits(nullptr, d, 16, 2, iv, true), 1);
}

TEST(Cipher, ContextWithoutACipherIsRefused)
{
    // A context whose set-up was refused for its key, and one already wiped,
    // hold no block functions: every call on them is refused with 1 and
    // changes nothing, in every mode.
    uint8_t key[40] = {};
    for (int mode : {kCipherEcb, kCipherCbc, kCipherOfb}) {
        CipherContext refused, wiped;
        ASSERT_EQ(kvCipherInit(&refused, 7, mode, key, 40, nullptr, 0), 4);
        ASSERT_EQ(kvCipherInit(&wiped, 3, mode, key, 16, nullptr, 0), 0);
        kvCipherWipe(&wiped);
        for (CipherContext* c : {&refused, &wiped}) {
            CipherContext before = *c;
            std::vector<uint8_t> d(32, 0x3C);
            EXPECT_EQ(kvCipherEncrypt(c, d.data(), 32), 1) << mode;
            EXPECT_EQ(kvCipherDecrypt(c, d.data(), 16), 1) << mode;
            uint8_t ivs[32] = {};
            EXPECT_EQ(kvCipherCbcUnits(c, d.data(), 16, 2, ivs, true), 1) << mode;
            EXPECT_EQ(d, std::vector<uint8_t>(32, 0x3C));
            EXPECT_EQ(std::memcmp(c, &before, sizeof before), 0);
        }
    }
}
