#include "crypto/blowfish.h"

#include <cstring>

#include "crypto/blowfish_tables.h"

namespace {

inline uint32_t f(const BlowfishKeySchedule* s, uint32_t x)
{
    return ((s->S[0][x >> 24] + s->S[1][(x >> 16) & 0xFF]) ^ s->S[2][(x >> 8) & 0xFF]) +
           s->S[3][x & 0xFF];
}

void encrypt(const BlowfishKeySchedule* s, uint32_t& left, uint32_t& right)
{
    uint32_t l = left, r = right;
    for (int i = 0; i < 16; i += 2) {
        l ^= s->P[i];
        r ^= f(s, l);
        r ^= s->P[i + 1];
        l ^= f(s, r);
    }
    l ^= s->P[16];
    r ^= s->P[17];
    left = r;
    right = l;
}

void decrypt(const BlowfishKeySchedule* s, uint32_t& left, uint32_t& right)
{
    uint32_t l = left, r = right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= s->P[i];
        r ^= f(s, l);
        r ^= s->P[i - 1];
        l ^= f(s, r);
    }
    l ^= s->P[1];
    r ^= s->P[0];
    left = r;
    right = l;
}

} // namespace

int kvBlowfishSetKey(BlowfishKeySchedule* schedule, const uint8_t* key, int key_length)
{
    if (schedule == nullptr || key == nullptr || key_length < 1 || key_length > 56)
        return 0;
    std::memcpy(schedule->P, kBlowfishInitP, sizeof schedule->P);
    std::memcpy(schedule->S, kBlowfishInitS, sizeof schedule->S);
    int k = 0;
    for (int i = 0; i < 18; ++i) {
        uint32_t word = 0;
        for (int j = 0; j < 4; ++j) {
            word = (word << 8) | key[k];
            k = (k + 1) % key_length;
        }
        schedule->P[i] ^= word;
    }
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        encrypt(schedule, l, r);
        schedule->P[i] = l;
        schedule->P[i + 1] = r;
    }
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 256; i += 2) {
            encrypt(schedule, l, r);
            schedule->S[b][i] = l;
            schedule->S[b][i + 1] = r;
        }
    return 1;
}

int kvBlowfishEncryptBlock(const BlowfishKeySchedule* schedule, const uint32_t* in, uint32_t* out)
{
    uint32_t l = in[0], r = in[1];
    encrypt(schedule, l, r);
    out[0] = l;
    out[1] = r;
    return 1;
}

int kvBlowfishDecryptBlock(const BlowfishKeySchedule* schedule, const uint32_t* in, uint32_t* out)
{
    uint32_t l = in[0], r = in[1];
    decrypt(schedule, l, r);
    out[0] = l;
    out[1] = r;
    return 1;
}
