#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "crypto/aes.h"
#include "aes_paths.h"
#include "hex_util.h"

namespace {

// Runs each test on every AES path the processor has.
class AesPaths : public AesPathTest {};

std::string encrypt_hex(int (*set)(AesKeySchedule*, const uint8_t*, int), const std::string& key,
                        const std::string& plain, std::string* back = nullptr)
{
    auto k = unhex(key);
    auto p = unhex(plain);
    AesKeySchedule s;
    EXPECT_EQ(set(&s, k.data(), int(k.size())), 1);
    uint32_t in[4], out[4], again[4];
    std::memcpy(in, p.data(), 16);
    kvAesEncryptBlock(&s, in, out);
    kvAesDecryptBlock(&s, out, again);
    if (back)
        *back = hex(reinterpret_cast<uint8_t*>(again), 16);
    return hex(reinterpret_cast<uint8_t*>(out), 16);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Paths, AesPaths, all_aes_paths(), aes_path_test_name);

TEST_P(AesPaths, Fips197AppendixC)
{
    EXPECT_EQ(kvAesUsesHardware(), GetParam() == AesPath::kInstructions);
    EXPECT_EQ(kvAesUsesVectorPermute(), GetParam() == AesPath::kVectorPermute);
    const std::string plain = "00112233445566778899AABBCCDDEEFF";
    const std::pair<const char*, const char*> cases[] = {
        {"000102030405060708090A0B0C0D0E0F", "69C4E0D86A7B0430D8CDB78070B4C55A"},
        {"000102030405060708090A0B0C0D0E0F1011121314151617", "DDA97CA4864CDFE06EAF70A0EC0D7191"},
        {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
         "8EA2B7CA516745BFEAFC49904B496089"},
    };
    for (auto& [key, cipher] : cases) {
        std::string back;
        EXPECT_EQ(encrypt_hex(kvAesSetKey, key, plain, &back), cipher);
        EXPECT_EQ(back, plain);
    }
}

TEST_P(AesPaths, RijndaelEntryReversesTheKey)
{
    std::string back;
    EXPECT_EQ(encrypt_hex(kvRijndaelSetKey, "000102030405060708090A0B0C0D0E0F",
                          "00112233445566778899AABBCCDDEEFF", &back),
              "F59D7CBF08FC47375511E6D9EECB6804");
    EXPECT_EQ(back, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(encrypt_hex(kvRijndaelSetKey, "0F0E0D0C0B0A09080706050403020100",
                          "00112233445566778899AABBCCDDEEFF"),
              "69C4E0D86A7B0430D8CDB78070B4C55A");
}

TEST_P(AesPaths, SecondKeyInSameScheduleMatchesAFreshOne)
{
    auto k1 = unhex("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4");
    auto k2 = unhex("2B7E151628AED2A6ABF7158809CF4F3C");
    AesKeySchedule reused, fresh;
    kvAesSetKey(&reused, k1.data(), 32);
    kvAesSetKey(&reused, k2.data(), 16);
    kvAesSetKey(&fresh, k2.data(), 16);
    uint32_t in[4] = {1, 2, 3, 4}, a[4], b[4];
    kvAesEncryptBlock(&reused, in, a);
    kvAesEncryptBlock(&fresh, in, b);
    EXPECT_EQ(std::memcmp(a, b, 16), 0);
    EXPECT_EQ(reused.nk, 4u);
}

TEST_P(AesPaths, BulkFormsMatchTheBlockFunction)
{
    auto key = unhex("8E73B0F7DA0E6452C810F32B809079E562F8EAD2522C6B7B");
    AesKeySchedule s;
    kvAesSetKey(&s, key.data(), 24);
    uint8_t data[16 * 19];
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = uint8_t(i * 31 + 7);
    for (bool rev : {false, true}) {
        // Reference: the block function, block by block.
        uint8_t ecb[sizeof data], cbc[sizeof data];
        uint8_t chain[16] = {9, 8, 7};
        uint32_t c[4];
        std::memcpy(c, chain, 16);
        for (size_t b = 0; b < 19; ++b) {
            uint8_t blk[16];
            std::memcpy(blk, data + 16 * b, 16);
            if (rev)
                std::reverse(blk, blk + 16);
            uint32_t x[4], y[4];
            std::memcpy(x, blk, 16);
            kvAesEncryptBlock(&s, x, y);
            std::memcpy(ecb + 16 * b, y, 16);
            for (int j = 0; j < 4; ++j)
                x[j] ^= c[j];
            kvAesEncryptBlock(&s, x, c);
            std::memcpy(cbc + 16 * b, c, 16);
            if (rev) {
                std::reverse(ecb + 16 * b, ecb + 16 * b + 16);
                std::reverse(cbc + 16 * b, cbc + 16 * b + 16);
            }
        }
        uint8_t work[sizeof data];
        std::memcpy(work, data, sizeof data);
        kvAesEcbBlocks(&s, work, 19, true, rev);
        EXPECT_EQ(std::memcmp(work, ecb, sizeof data), 0) << rev;
        kvAesEcbBlocks(&s, work, 19, false, rev);
        EXPECT_EQ(std::memcmp(work, data, sizeof data), 0) << rev;

        uint8_t ch[16];
        std::memcpy(ch, chain, 16);
        kvAesCbcEncryptBlocks(&s, work, 19, ch, rev);
        EXPECT_EQ(std::memcmp(work, cbc, sizeof data), 0) << rev;
        EXPECT_EQ(std::memcmp(ch, c, 16), 0);
        std::memcpy(ch, chain, 16);
        kvAesCbcDecryptBlocks(&s, work, 19, ch, rev);
        EXPECT_EQ(std::memcmp(work, data, sizeof data), 0) << rev;
        EXPECT_EQ(std::memcmp(ch, c, 16), 0);
    }
}

TEST(Aes, SetKeyRefusesOtherLengths)
{
    AesKeySchedule s;
    uint8_t key[40] = {};
    EXPECT_EQ(kvAesSetKey(&s, key, 20), 0);
    EXPECT_EQ(kvRijndaelSetKey(&s, key, 40), 0);
    EXPECT_EQ(kvAesSetKey(nullptr, key, 16), 0);
    EXPECT_EQ(kvAesSetKey(&s, nullptr, 16), 0);
}

// A schedule made on one path (the table path copies its tables into the
// schedule, the others do not) serves every other.
TEST(Aes, ScheduleServesEveryPathWhicheverMadeIt)
{
    auto key = unhex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    const AesPath paths[] = {AesPath::kInstructions, AesPath::kVectorPermute, AesPath::kTables};
    for (AesPath made : paths) {
        select_aes_path(made);
        AesKeySchedule s;
        kvAesSetKey(&s, key.data(), 32);
        for (AesPath run : paths) {
            SCOPED_TRACE(testing::Message() << aes_path_name(made) << " schedule on " << aes_path_name(run));
            select_aes_path(run);
            auto p = unhex("00112233445566778899AABBCCDDEEFF");
            uint32_t w[4];
            std::memcpy(w, p.data(), 16);
            kvAesEncryptBlock(&s, w, w);
            EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(w), 16), "8EA2B7CA516745BFEAFC49904B496089");
            kvAesDecryptBlock(&s, w, w);
            EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(w), 16), "00112233445566778899AABBCCDDEEFF");
        }
    }
    reset_aes_path();
}

namespace {

// Every bulk form and the block functions on one path against the round
// tables: random keys of each length, runs of 0 to 200 blocks (every count
// to 40, then around the multiples of the four- and eight-block steps,
// then random), both byte orders, the chaining block after the call
// included and the byte past the run untouched; ECB both ways, CBC both
// ways, OFB, single blocks both ways and in place; units of several chains
// likewise, 1 to 20 of 0 to 9 blocks. select(false) chooses the path under
// test, select(true) the tables.
void expect_agreement_with_the_tables(const std::function<void(bool)>& select, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto random_bytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    };
    static const size_t kAround[] = {31, 32, 33, 63, 64, 65, 127, 128, 129};
    for (int trial = 0; trial < 150; ++trial) {
        const int key_length = 16 + 8 * (trial % 3);
        const bool reversed = (trial / 3) % 2 == 1;
        const size_t n = trial <= 40 ? static_cast<size_t>(trial)
                         : trial < 50 ? kAround[trial - 41] : rng() % 201;
        SCOPED_TRACE(testing::Message() << "key " << key_length << " blocks " << n << " reversed " << reversed);
        const auto key = random_bytes(static_cast<size_t>(key_length));
        const auto data = random_bytes(16 * n + 16);
        const auto iv = random_bytes(16);
        AesKeySchedule s;
        ASSERT_EQ((trial % 2 ? kvRijndaelSetKey : kvAesSetKey)(&s, key.data(), key_length), 1);
        constexpr int kOps = 6;   // CBC encrypt, CBC decrypt, ECB encrypt, ECB decrypt, OFB, blocks
        std::vector<uint8_t> out[2][kOps], chains[2][kOps];   // [tables][op]
        for (int tables = 0; tables < 2; ++tables) {
            select(tables != 0);
            for (int op = 0; op < kOps; ++op) {
                std::vector<uint8_t>& o = out[tables][op];
                std::vector<uint8_t>& c = chains[tables][op];
                o = data;
                c = iv;
                switch (op) {
                case 0: kvAesCbcEncryptBlocks(&s, o.data(), n, c.data(), reversed); break;
                case 1: kvAesCbcDecryptBlocks(&s, o.data(), n, c.data(), reversed); break;
                case 2: kvAesEcbBlocks(&s, o.data(), n, true, reversed); break;
                case 3: kvAesEcbBlocks(&s, o.data(), n, false, reversed); break;
                case 4: kvAesOfbBlocks(&s, o.data(), n, c.data(), reversed); break;
                default:
                    // the first eight blocks: encrypted out of place (kept
                    // in c), decrypted in place
                    c.assign(16 * 8, 0);
                    for (size_t b = 0; b < n && b < 8; ++b) {
                        uint32_t w[4], e[4];
                        std::memcpy(w, o.data() + 16 * b, 16);
                        kvAesEncryptBlock(&s, w, e);
                        kvAesDecryptBlock(&s, w, w);
                        std::memcpy(o.data() + 16 * b, w, 16);
                        std::memcpy(c.data() + 16 * b, e, 16);
                    }
                    break;
                }
            }
        }
        select(false);
        for (int op = 0; op < kOps; ++op) {
            EXPECT_EQ(out[0][op], out[1][op]) << "op " << op;
            EXPECT_EQ(chains[0][op], chains[1][op]) << "op " << op;
            EXPECT_EQ(out[0][op].back(), data.back()) << "a byte past the run";
        }
        // several chains side by side
        const size_t units = 1 + rng() % 20, unit_blocks = rng() % 10;
        const auto many = random_bytes(16 * unit_blocks * units);
        const auto ivs = random_bytes(16 * units);
        std::vector<uint8_t> u[2], c[2];
        for (int tables = 0; tables < 2; ++tables) {
            select(tables != 0);
            u[tables] = many;
            c[tables] = ivs;
            kvAesCbcEncryptUnits(&s, u[tables].data(), unit_blocks, units, c[tables].data(), reversed);
        }
        select(false);
        EXPECT_EQ(u[0], u[1]) << units << " units of " << unit_blocks;
        EXPECT_EQ(c[0], c[1]);
    }
}

} // namespace

// The bulk forms under the instructions (for long CBC decryption runs the
// 512-bit ones where the processor has them) against the round tables, in
// each encoding the processor offers: the default choice, without the
// 512-bit forms, and in the SSE encoding alone.
TEST(Aes, InstructionsAndTablesAgreeOverRandomRuns)
{
    if (!select_aes_path_or_fail(AesPath::kInstructions)) GTEST_SKIP() << "no AES instructions on this processor";
    for (int limit = 0; limit < 3; ++limit) {
        SCOPED_TRACE(limit == 0 ? "default" : limit == 1 ? "no 512-bit forms" : "SSE encoding");
        expect_agreement_with_the_tables(
            [limit](bool tables) {
                kvAesForceTables(tables);
                kvAesForceNoWide(limit >= 1);
                kvAesForceNoAvx(limit >= 2);
            },
            41);
    }
    reset_aes_path();
    kvAesForceNoWide(false);
    kvAesForceNoAvx(false);
}

// The byte-shuffle rounds against the round tables, with AVX2 (two blocks
// a register, where the processor has it) and in the SSSE3 encoding alone.
TEST(Aes, VectorPermuteAndTablesAgreeOverRandomRuns)
{
    if (!select_aes_path_or_fail(AesPath::kVectorPermute)) {
        reset_aes_path();
        GTEST_SKIP() << "no SSSE3 on this processor";
    }
    for (bool no_avx : {false, true}) {
        SCOPED_TRACE(no_avx ? "SSSE3 encoding" : "default");
        kvAesForceNoAvx(no_avx);
        EXPECT_TRUE(kvAesUsesVectorPermute());
        EXPECT_EQ(kvAesVectorPermuteUsesAvx2(), !no_avx && __builtin_cpu_supports("avx2"));
        expect_agreement_with_the_tables(
            [](bool tables) {
                kvAesForcePortable(true);
                kvAesForceTables(tables);
                EXPECT_EQ(kvAesUsesVectorPermute(), !tables);
            },
            no_avx ? 53 : 52);
    }
    reset_aes_path();
    kvAesForceNoAvx(false);
}
