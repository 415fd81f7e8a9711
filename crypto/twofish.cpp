#include "crypto/twofish.h"

#include <array>
#include <cstring>

#include "crypto/secure_zero.h"

namespace {

// The 4-bit tables from which the fixed permutations q0 and q1 are built.
constexpr uint8_t kQt[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

constexpr uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B},
    {0x5B, 0xEF, 0xEF, 0x01},
    {0xEF, 0x5B, 0x01, 0xEF},
    {0xEF, 0x01, 0xEF, 0x5B},
};

constexpr uint8_t kRs[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03},
};

constexpr uint8_t ror4(uint8_t x) { return uint8_t(((x >> 1) | (x << 3)) & 15); }

constexpr std::array<std::array<uint8_t, 256>, 2> make_q()
{
    std::array<std::array<uint8_t, 256>, 2> q{};
    for (int n = 0; n < 2; ++n)
        for (int x = 0; x < 256; ++x) {
            uint8_t a0 = uint8_t(x >> 4), b0 = uint8_t(x & 15);
            uint8_t a1 = a0 ^ b0, b1 = uint8_t((a0 ^ ror4(b0) ^ (8 * a0)) & 15);
            uint8_t a2 = kQt[n][0][a1], b2 = kQt[n][1][b1];
            uint8_t a3 = a2 ^ b2, b3 = uint8_t((a2 ^ ror4(b2) ^ (8 * a2)) & 15);
            uint8_t a4 = kQt[n][2][a3], b4 = kQt[n][3][b3];
            q[n][x] = uint8_t(16 * b4 + a4);
        }
    return q;
}

constexpr uint8_t gf_mul(uint8_t a, uint8_t b, unsigned poly)
{
    unsigned r = 0, x = a;
    for (int i = 0; i < 8; ++i) {
        if (b & (1 << i))
            r ^= x;
        x <<= 1;
        if (x & 0x100)
            x ^= poly;
    }
    return uint8_t(r);
}

// Column j of the MDS matrix times each byte value (GF(2^8) mod 0x169).
constexpr std::array<std::array<uint32_t, 256>, 4> make_mds()
{
    std::array<std::array<uint32_t, 256>, 4> m{};
    for (int j = 0; j < 4; ++j)
        for (int v = 0; v < 256; ++v) {
            uint32_t w = 0;
            for (int r = 0; r < 4; ++r)
                w |= uint32_t(gf_mul(kMds[r][j], uint8_t(v), 0x169)) << (8 * r);
            m[j][v] = w;
        }
    return m;
}

constexpr auto kQ = make_q();
constexpr auto kMdsCol = make_mds();

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint8_t byte(uint32_t w, int j) { return uint8_t(w >> (8 * j)); }

// The q permutations each input byte position passes through, from the
// outermost key level (k = 4) inwards; the last is the one before the MDS.
// h's byte j for k key words: q chain with key bytes XORed in between.
uint8_t h_byte(uint8_t x, int j, const uint32_t* l, int k)
{
    static constexpr int q4[4] = {1, 0, 0, 1};
    static constexpr int q3[4] = {1, 1, 0, 0};
    static constexpr int q2[4] = {0, 1, 0, 1};
    static constexpr int q1[4] = {0, 0, 1, 1};
    static constexpr int q0[4] = {1, 0, 1, 0};
    uint8_t y = x;
    if (k == 4)
        y = kQ[q4[j]][y] ^ byte(l[3], j);
    if (k >= 3)
        y = kQ[q3[j]][y] ^ byte(l[2], j);
    y = kQ[q2[j]][y] ^ byte(l[1], j);
    y = kQ[q1[j]][y] ^ byte(l[0], j);
    return kQ[q0[j]][y];
}

uint32_t h(uint32_t x, const uint32_t* l, int k)
{
    uint32_t z = 0;
    for (int j = 0; j < 4; ++j)
        z ^= kMdsCol[j][h_byte(byte(x, j), j, l, k)];
    return z;
}

inline uint32_t g(const TwofishKeySchedule* s, uint32_t x)
{
    return s->g[0][byte(x, 0)] ^ s->g[1][byte(x, 1)] ^ s->g[2][byte(x, 2)] ^ s->g[3][byte(x, 3)];
}

} // namespace

int kvTwofishSetKey(TwofishKeySchedule* schedule, const uint8_t* key, int key_length)
{
    if (schedule == nullptr || key == nullptr ||
        (key_length != 16 && key_length != 24 && key_length != 32))
        return 0;
    std::memset(schedule, 0, sizeof *schedule);
    // Word i is key bytes 4i to 4i+3, most significant first; m holds the
    // same words' bytes least significant first, the order of the
    // Reed-Solomon code.
    uint32_t words[8];
    uint8_t m[32];
    const int n = key_length / 4;
    for (int i = 0; i < n; ++i) {
        words[i] = uint32_t(key[4 * i]) << 24 | uint32_t(key[4 * i + 1]) << 16 |
                   uint32_t(key[4 * i + 2]) << 8 | uint32_t(key[4 * i + 3]);
        for (int j = 0; j < 4; ++j)
            m[4 * i + j] = byte(words[i], j);
    }
    const int k = key_length / 8;
    schedule->k = static_cast<uint32_t>(k);
    uint32_t even[4], odd[4];
    for (int i = 0; i < k; ++i) {
        even[i] = words[2 * i];
        odd[i] = words[2 * i + 1];
        uint32_t s = 0;
        for (int r = 0; r < 4; ++r) {
            uint8_t v = 0;
            for (int c = 0; c < 8; ++c)
                v ^= gf_mul(kRs[r][c], m[8 * i + c], 0x14D);
            s |= uint32_t(v) << (8 * r);
        }
        schedule->sbox_keys[k - 1 - i] = s;
    }
    for (int i = 0; i < 20; ++i) {
        uint32_t a = h(uint32_t(2 * i) * 0x01010101u, even, k);
        uint32_t b = rotl(h(uint32_t(2 * i + 1) * 0x01010101u, odd, k), 8);
        schedule->subkeys[2 * i] = a + b;
        schedule->subkeys[2 * i + 1] = rotl(a + 2 * b, 9);
    }
    for (int j = 0; j < 4; ++j)
        for (int x = 0; x < 256; ++x)
            schedule->g[j][x] = kMdsCol[j][h_byte(uint8_t(x), j, schedule->sbox_keys, k)];
    kvSecureZero(words, sizeof words);
    kvSecureZero(m, sizeof m);
    kvSecureZero(even, sizeof even);
    kvSecureZero(odd, sizeof odd);
    return 1;
}

int kvTwofishEncryptBlock(const TwofishKeySchedule* s, const uint32_t* in, uint32_t* out)
{
    const uint32_t* K = s->subkeys;
    uint32_t r0 = in[0] ^ K[0], r1 = in[1] ^ K[1], r2 = in[2] ^ K[2], r3 = in[3] ^ K[3];
    for (int r = 0; r < 16; r += 2) {
        uint32_t t0 = g(s, r0), t1 = g(s, rotl(r1, 8));
        r2 = rotr(r2 ^ (t0 + t1 + K[2 * r + 8]), 1);
        r3 = rotl(r3, 1) ^ (t0 + 2 * t1 + K[2 * r + 9]);
        t0 = g(s, r2);
        t1 = g(s, rotl(r3, 8));
        r0 = rotr(r0 ^ (t0 + t1 + K[2 * r + 10]), 1);
        r1 = rotl(r1, 1) ^ (t0 + 2 * t1 + K[2 * r + 11]);
    }
    out[0] = r2 ^ K[4];
    out[1] = r3 ^ K[5];
    out[2] = r0 ^ K[6];
    out[3] = r1 ^ K[7];
    return 1;
}

int kvTwofishDecryptBlock(const TwofishKeySchedule* s, const uint32_t* in, uint32_t* out)
{
    const uint32_t* K = s->subkeys;
    uint32_t r2 = in[0] ^ K[4], r3 = in[1] ^ K[5], r0 = in[2] ^ K[6], r1 = in[3] ^ K[7];
    for (int r = 14; r >= 0; r -= 2) {
        uint32_t t0 = g(s, r2), t1 = g(s, rotl(r3, 8));
        r0 = rotl(r0, 1) ^ (t0 + t1 + K[2 * r + 10]);
        r1 = rotr(r1 ^ (t0 + 2 * t1 + K[2 * r + 11]), 1);
        t0 = g(s, r0);
        t1 = g(s, rotl(r1, 8));
        r2 = rotl(r2, 1) ^ (t0 + t1 + K[2 * r + 8]);
        r3 = rotr(r3 ^ (t0 + 2 * t1 + K[2 * r + 9]), 1);
    }
    out[0] = r0 ^ K[0];
    out[1] = r1 ^ K[1];
    out[2] = r2 ^ K[2];
    out[3] = r3 ^ K[3];
    return 1;
}
