// Every AES path against a plain byte-at-a-time AES written straight from
// the standard's description (field arithmetic by shift and add, the S-box
// found by searching for inverses, the inverse cipher in its direct form),
// on random keys of every length and random blocks, through the block
// functions and the bulk forms, in place, out of place and at odd addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/aes.h"
#include "aes_paths.h"

namespace {

uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1)
            p ^= a;
        bool hi = a & 0x80;
        a = uint8_t(a << 1);
        if (hi)
            a ^= 0x1B;
        b >>= 1;
    }
    return p;
}

struct RefAes {
    uint8_t sbox[256], inv[256];
    uint8_t w[240];
    int nr = 0;

    RefAes(const uint8_t* key, int len)
    {
        for (int x = 0; x < 256; ++x) {
            uint8_t inverse = 0;
            for (int y = 1; y < 256 && x != 0; ++y)
                if (gmul(uint8_t(x), uint8_t(y)) == 1)
                    inverse = uint8_t(y);
            uint8_t s = 0x63;
            for (int bit = 0; bit < 8; ++bit) {
                int v = ((inverse >> bit) ^ (inverse >> ((bit + 4) % 8)) ^ (inverse >> ((bit + 5) % 8)) ^
                         (inverse >> ((bit + 6) % 8)) ^ (inverse >> ((bit + 7) % 8))) & 1;
                s ^= uint8_t(v << bit);
            }
            sbox[x] = s;
            inv[s] = uint8_t(x);
        }
        const int nk = len / 4;
        nr = nk + 6;
        std::memcpy(w, key, size_t(len));
        uint8_t rcon = 1;
        for (int i = nk; i < 4 * (nr + 1); ++i) {
            uint8_t t[4];
            std::memcpy(t, w + 4 * (i - 1), 4);
            if (i % nk == 0) {
                uint8_t first = t[0];
                t[0] = uint8_t(sbox[t[1]] ^ rcon);
                t[1] = sbox[t[2]];
                t[2] = sbox[t[3]];
                t[3] = sbox[first];
                rcon = gmul(rcon, 2);
            } else if (nk > 6 && i % nk == 4) {
                for (auto& x : t)
                    x = sbox[x];
            }
            for (int j = 0; j < 4; ++j)
                w[4 * i + j] = uint8_t(w[4 * (i - nk) + j] ^ t[j]);
        }
    }

    // State byte (row r, column c) is block byte r + 4c.
    void add_key(uint8_t* s, int round) const
    {
        for (int i = 0; i < 16; ++i)
            s[i] ^= w[16 * round + i];
    }
    static void shift_rows(uint8_t* s, bool inverse)
    {
        uint8_t t[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                int from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
                t[r + 4 * c] = s[r + 4 * from];
            }
        std::memcpy(s, t, 16);
    }
    static void mix_columns(uint8_t* s, const uint8_t m[4])
    {
        for (int c = 0; c < 4; ++c) {
            uint8_t a[4];
            std::memcpy(a, s + 4 * c, 4);
            for (int r = 0; r < 4; ++r)
                s[4 * c + r] = uint8_t(gmul(a[r], m[0]) ^ gmul(a[(r + 1) % 4], m[1]) ^
                                       gmul(a[(r + 2) % 4], m[2]) ^ gmul(a[(r + 3) % 4], m[3]));
        }
    }
    void encrypt(uint8_t* s) const
    {
        static const uint8_t m[4] = {2, 3, 1, 1};
        add_key(s, 0);
        for (int round = 1; round <= nr; ++round) {
            for (int i = 0; i < 16; ++i)
                s[i] = sbox[s[i]];
            shift_rows(s, false);
            if (round != nr)
                mix_columns(s, m);
            add_key(s, round);
        }
    }
    void decrypt(uint8_t* s) const
    {
        static const uint8_t m[4] = {14, 11, 13, 9};
        add_key(s, nr);
        for (int round = nr - 1; round >= 0; --round) {
            shift_rows(s, true);
            for (int i = 0; i < 16; ++i)
                s[i] = inv[s[i]];
            add_key(s, round);
            if (round != 0)
                mix_columns(s, m);
        }
    }
};

class AesAgainstReference : public AesPathTest {};

INSTANTIATE_TEST_SUITE_P(Paths, AesAgainstReference, all_aes_paths(), aes_path_test_name);

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

} // namespace

TEST_P(AesAgainstReference, BlockFunctionsOnRandomKeysAndBlocks)
{
    std::mt19937 rng(2121);
    for (int len : {16, 24, 32})
        for (bool rijndael : {false, true})
            for (int trial = 0; trial < 6; ++trial) {
                auto key = random_bytes(rng, size_t(len));
                std::vector<uint8_t> ref_key = key;
                if (rijndael)
                    std::reverse(ref_key.begin(), ref_key.end());
                RefAes ref(ref_key.data(), len);
                AesKeySchedule s;
                ASSERT_EQ((rijndael ? kvRijndaelSetKey : kvAesSetKey)(&s, key.data(), len), 1);
                for (int block = 0; block < 4; ++block) {
                    auto plain = random_bytes(rng, 16);
                    uint8_t want[16];
                    std::memcpy(want, plain.data(), 16);
                    ref.encrypt(want);
                    uint32_t in[4], out[4];
                    std::memcpy(in, plain.data(), 16);
                    kvAesEncryptBlock(&s, in, out);
                    EXPECT_EQ(std::memcmp(out, want, 16), 0) << len << rijndael;
                    kvAesEncryptBlock(&s, in, in);  // in place
                    EXPECT_EQ(std::memcmp(in, want, 16), 0) << len << rijndael;

                    // Decryption of an unrelated block against the direct inverse cipher.
                    auto other = random_bytes(rng, 16);
                    uint8_t back[16];
                    std::memcpy(back, other.data(), 16);
                    ref.decrypt(back);
                    std::memcpy(in, other.data(), 16);
                    kvAesDecryptBlock(&s, in, out);
                    EXPECT_EQ(std::memcmp(out, back, 16), 0) << len << rijndael;
                    kvAesDecryptBlock(&s, in, in);
                    EXPECT_EQ(std::memcmp(in, back, 16), 0) << len << rijndael;
                }
            }
}

// Block counts around the eight-block batches, each chain of the
// several-unit form around its eight- and four-lane groups, data at odd
// addresses; the expected bytes come from the reference alone.
TEST_P(AesAgainstReference, BulkFormsAtOddAddresses)
{
    std::mt19937 rng(126);
    for (int len : {16, 24, 32}) {
        auto key = random_bytes(rng, size_t(len));
        RefAes ref(key.data(), len);
        AesKeySchedule s;
        kvAesSetKey(&s, key.data(), len);
        for (size_t n : {1, 7, 8, 9, 16, 17, 33})
            for (size_t offset : {1, 3, 8})
                for (bool rev : {false, true}) {
                    auto plain = random_bytes(rng, 16 * n);
                    auto iv = random_bytes(rng, 16);
                    std::vector<uint8_t> ecb = plain, cbc = plain;
                    uint8_t chain[16];
                    std::memcpy(chain, iv.data(), 16);
                    for (size_t b = 0; b < n; ++b) {
                        uint8_t* e = ecb.data() + 16 * b;
                        uint8_t* c = cbc.data() + 16 * b;
                        if (rev) {
                            std::reverse(e, e + 16);
                            std::reverse(c, c + 16);
                        }
                        ref.encrypt(e);
                        for (int j = 0; j < 16; ++j)
                            c[j] ^= chain[j];
                        ref.encrypt(c);
                        std::memcpy(chain, c, 16);
                        if (rev) {
                            std::reverse(e, e + 16);
                            std::reverse(c, c + 16);
                        }
                    }
                    std::vector<uint8_t> store(16 * n + offset);
                    uint8_t* work = store.data() + offset;
                    std::memcpy(work, plain.data(), 16 * n);
                    kvAesEcbBlocks(&s, work, n, true, rev);
                    EXPECT_EQ(std::memcmp(work, ecb.data(), 16 * n), 0) << len << " " << n << " " << offset;
                    kvAesEcbBlocks(&s, work, n, false, rev);
                    EXPECT_EQ(std::memcmp(work, plain.data(), 16 * n), 0) << len << " " << n;

                    std::vector<uint8_t> chain_store(16 + offset);
                    uint8_t* ch = chain_store.data() + offset;
                    std::memcpy(ch, iv.data(), 16);
                    kvAesCbcEncryptBlocks(&s, work, n, ch, rev);
                    EXPECT_EQ(std::memcmp(work, cbc.data(), 16 * n), 0) << len << " " << n << " " << offset;
                    EXPECT_EQ(std::memcmp(ch, chain, 16), 0);
                    std::memcpy(ch, iv.data(), 16);
                    kvAesCbcDecryptBlocks(&s, work, n, ch, rev);
                    EXPECT_EQ(std::memcmp(work, plain.data(), 16 * n), 0) << len << " " << n;
                    EXPECT_EQ(std::memcmp(ch, chain, 16), 0);
                }

        const size_t unit_blocks = 3;
        for (size_t units : {1, 3, 4, 5, 8, 11, 12, 13, 20})
            for (bool rev : {false, true}) {
                auto plain = random_bytes(rng, 16 * unit_blocks * units);
                auto ivs = random_bytes(rng, 16 * units);
                std::vector<uint8_t> want = plain, want_chains = ivs;
                for (size_t u = 0; u < units; ++u)
                    for (size_t b = 0; b < unit_blocks; ++b) {
                        uint8_t* c = want.data() + 16 * (unit_blocks * u + b);
                        uint8_t* chain = want_chains.data() + 16 * u;
                        if (rev)
                            std::reverse(c, c + 16);
                        for (int j = 0; j < 16; ++j)
                            c[j] ^= chain[j];
                        ref.encrypt(c);
                        std::memcpy(chain, c, 16);
                        if (rev)
                            std::reverse(c, c + 16);
                    }
                std::vector<uint8_t> store(plain.size() + 5), chain_store(ivs.size() + 7);
                uint8_t* work = store.data() + 5;
                uint8_t* chains = chain_store.data() + 7;
                std::memcpy(work, plain.data(), plain.size());
                std::memcpy(chains, ivs.data(), ivs.size());
                kvAesCbcEncryptUnits(&s, work, unit_blocks, units, chains, rev);
                EXPECT_EQ(std::memcmp(work, want.data(), want.size()), 0) << len << " " << units;
                EXPECT_EQ(std::memcmp(chains, want_chains.data(), ivs.size()), 0) << len << " " << units;
            }
    }
}
