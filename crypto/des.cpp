#include "crypto/des.h"

#include <array>
#include <cstring>

#include "crypto/secure_zero.h"

namespace {

// Tables of FIPS 46-3, positions one-based as the standard prints them.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kRotations[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kKeyBitMask[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// The four S-boxes whose output the round function keeps: 2, 4, 6 and 8.
constexpr uint8_t kSbox[4][64] = {
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};
constexpr int kBoxNumber[4] = {2, 4, 6, 8};

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Combined S-box-and-P tables: entry v (the box's six input bits, first
// bit most significant) is P applied to the box's output in its place,
// rotated left one bit as the halves are held during the rounds.
constexpr std::array<std::array<uint32_t, 64>, 4> make_sp()
{
    std::array<std::array<uint32_t, 64>, 4> sp{};
    for (int t = 0; t < 4; ++t) {
        int n = kBoxNumber[t];
        for (int v = 0; v < 64; ++v) {
            int row = ((v >> 4) & 2) | (v & 1);
            int col = (v >> 1) & 15;
            uint32_t f = uint32_t(kSbox[t][row * 16 + col]) << (28 - 4 * (n - 1));
            uint32_t out = 0;
            for (int i = 0; i < 32; ++i)
                if (f & (0x80000000u >> (kP[i] - 1)))
                    out |= 0x80000000u >> i;
            sp[t][v] = rotl(out, 1);
        }
    }
    return sp;
}

constexpr auto kSp = make_sp();

void single_schedule(const uint8_t* key, bool decrypt, uint32_t* out)
{
    uint8_t pc1[56];
    for (int j = 0; j < 56; ++j) {
        int bit = kPc1[j] - 1;
        pc1[j] = (key[bit >> 3] & kKeyBitMask[bit & 7]) ? 1 : 0;
    }
    uint8_t cd[56];
    uint8_t k48[48];
    for (int i = 0; i < 16; ++i) {
        int rot = kRotations[i];
        for (int j = 0; j < 28; ++j) {
            cd[j] = pc1[(j + rot) % 28];
            cd[28 + j] = pc1[28 + (j + rot) % 28];
        }
        for (int j = 0; j < 48; ++j)
            k48[j] = cd[kPc2[j] - 1];
        uint32_t word = 0;
        for (int t = 0; t < 4; ++t) {
            int box = kBoxNumber[t];  // its six subkey bits start at 6 (box - 1)
            uint32_t g = 0;
            for (int j = 0; j < 6; ++j)
                g = (g << 1) | k48[6 * (box - 1) + j];
            word |= g << (24 - 8 * t);
        }
        out[decrypt ? 15 - i : i] = word;
    }
    kvSecureZero(pc1, sizeof pc1);
    kvSecureZero(cd, sizeof cd);
    kvSecureZero(k48, sizeof k48);
}

void des_pass(const uint32_t* keys, uint32_t* block)
{
    uint32_t left = block[0], right = block[1], work;
    work = ((left >> 4) ^ right) & 0x0f0f0f0f;
    right ^= work;
    left ^= work << 4;
    work = ((left >> 16) ^ right) & 0x0000ffff;
    right ^= work;
    left ^= work << 16;
    work = ((right >> 2) ^ left) & 0x33333333;
    left ^= work;
    right ^= work << 2;
    work = ((right >> 8) ^ left) & 0x00ff00ff;
    left ^= work;
    right ^= work << 8;
    right = rotl(right, 1);
    work = (left ^ right) & 0xaaaaaaaa;
    left ^= work;
    right ^= work;
    left = rotl(left, 1);

    for (int round = 0; round < 16; round += 2) {
        work = right ^ keys[round];
        left ^= kSp[0][(work >> 24) & 63] | kSp[1][(work >> 16) & 63] | kSp[2][(work >> 8) & 63] |
                kSp[3][work & 63];
        work = left ^ keys[round + 1];
        right ^= kSp[0][(work >> 24) & 63] | kSp[1][(work >> 16) & 63] | kSp[2][(work >> 8) & 63] |
                 kSp[3][work & 63];
    }

    right = rotr(right, 1);
    work = (left ^ right) & 0xaaaaaaaa;
    left ^= work;
    right ^= work;
    left = rotr(left, 1);
    work = ((left >> 8) ^ right) & 0x00ff00ff;
    right ^= work;
    left ^= work << 8;
    work = ((left >> 2) ^ right) & 0x33333333;
    right ^= work;
    left ^= work << 2;
    work = ((right >> 16) ^ left) & 0x0000ffff;
    left ^= work;
    right ^= work << 16;
    work = ((right >> 4) ^ left) & 0x0f0f0f0f;
    left ^= work;
    right ^= work << 4;
    block[0] = right;
    block[1] = left;
}

} // namespace

int kvDesSetKey(DesKeySchedule* schedule, const uint8_t* key, int key_length)
{
    if (schedule == nullptr || key == nullptr ||
        (key_length != 8 && key_length != 16 && key_length != 24))
        return 0;
    std::memset(schedule, 0, sizeof *schedule);
    const uint8_t* k1 = key;
    const uint8_t* k2 = key + 8;
    const uint8_t* k3 = key_length == 24 ? key + 16 : key;
    if (key_length == 8) {
        single_schedule(k1, false, schedule->keys[0]);
        single_schedule(k1, true, schedule->keys[3]);
        schedule->option = 0;
        return 1;
    }
    single_schedule(k1, false, schedule->keys[0]);
    single_schedule(k2, true, schedule->keys[1]);
    single_schedule(k3, false, schedule->keys[2]);
    single_schedule(k3, true, schedule->keys[3]);
    single_schedule(k2, false, schedule->keys[4]);
    single_schedule(k1, true, schedule->keys[5]);
    schedule->option = key_length == 16 ? 1 : 2;
    return 1;
}

int kvDesEncryptBlock(const DesKeySchedule* schedule, const uint32_t* in, uint32_t* out)
{
    out[0] = in[0];
    out[1] = in[1];
    des_pass(schedule->keys[0], out);
    if (schedule->option != 0) {
        des_pass(schedule->keys[1], out);
        des_pass(schedule->keys[2], out);
    }
    return 0;
}

int kvDesDecryptBlock(const DesKeySchedule* schedule, const uint32_t* in, uint32_t* out)
{
    out[0] = in[0];
    out[1] = in[1];
    des_pass(schedule->keys[3], out);
    if (schedule->option != 0) {
        des_pass(schedule->keys[4], out);
        des_pass(schedule->keys[5], out);
    }
    return 0;
}
