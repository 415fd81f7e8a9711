#include "crypto/md5.h"

#include <cstddef>
#include <cstring>

#include "crypto/block_feed.h"
#include "crypto/secure_zero.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the message words are read as little-endian words");

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

#define KV_ALWAYS_INLINE __attribute__((always_inline)) inline

KV_ALWAYS_INLINE uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Step i (a constant once the steps are unrolled) of the 64: its round
// function, message word and shift. The four variables rotate by renaming:
// the caller passes them shifted by one each step, so a step changes only a.
KV_ALWAYS_INLINE void step(int i, uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* m)
{
    // The constant, the message word and the parts of the round function
    // that do not read b (the newest variable) go into a first, so that b's
    // path through the step stays short. The second round's function is
    // (b & d) | (c & ~d), two parts without common bits: a sum.
    uint32_t g;
    if (i < 16)
        g = uint32_t(i);
    else if (i < 32)
        g = (5 * i + 1) & 15;
    else if (i < 48)
        g = (3 * i + 5) & 15;
    else
        g = (7 * i) & 15;
    a += kSine[i] + m[g];
    if (i < 16) {
        a += d ^ (b & (c ^ d));
    } else if (i < 32) {
        a += c & ~d;
        a += b & d;
    } else if (i < 48) {
        a += b ^ (c ^ d);
    } else {
        a += c ^ (b | ~d);
    }
    a = b + rotl(a, kShift[i]);
}

void transform(uint32_t state[4], const uint8_t* block, size_t blocks)
{
    uint32_t m[16];
    for (; blocks > 0; --blocks, block += 64) {
        std::memcpy(m, block, 64);   // little-endian words
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 16
        for (int i = 0; i < 64; i += 4) {
            step(i, a, b, c, d, m);
            step(i + 1, d, a, b, c, m);
            step(i + 2, c, d, a, b, m);
            step(i + 3, b, c, d, a, m);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    kvSecureZero(m, sizeof m);
}

} // namespace

void kvMd5Init(Md5Context* context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->count[0] = context->count[1] = 0;
}

void kvMd5Update(Md5Context* context, const void* data, int length)
{
    if (length <= 0)
        return;
    const auto* in = static_cast<const uint8_t*>(data);
    uint32_t len = static_cast<uint32_t>(length);
    uint32_t have = (context->count[0] >> 3) & 63;
    kvCountBits(context->count[0], context->count[1], len);
    kvFeedBlocks<64>(context->buffer, have, in, len,
                     [context](const uint8_t* block, size_t n) { transform(context->state, block, n); });
}

void kvMd5Pad(Md5Context* context)
{
    uint8_t length_bytes[8];
    for (int i = 0; i < 4; ++i) {
        length_bytes[i] = uint8_t(context->count[0] >> (8 * i));
        length_bytes[4 + i] = uint8_t(context->count[1] >> (8 * i));
    }
    static const uint8_t padding[64] = {0x80};
    uint32_t have = (context->count[0] >> 3) & 63;
    uint32_t pad = have < 56 ? 56 - have : 120 - have;
    kvMd5Update(context, padding, static_cast<int>(pad));
    kvMd5Update(context, length_bytes, 8);
}

void kvMd5Final(uint8_t* digest, Md5Context* context)
{
    kvMd5Pad(context);
    if (digest != nullptr)
        for (int i = 0; i < 16; ++i)
            digest[i] = uint8_t(context->state[i / 4] >> (8 * (i % 4)));
    kvSecureZero(context, sizeof *context);
}
