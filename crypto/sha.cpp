#include "crypto/sha.h"

#include <cstring>

#include "crypto/block_feed.h"
#include "crypto/secure_zero.h"

namespace {

constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

constexpr uint32_t kInit256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint64_t kInit512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                  0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                  0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// The SHA-2 compression function, shared by SHA-256 (32-bit words, 64
// rounds) and SHA-512 (64-bit words, 80 rounds); the two differ only in word
// width, round constants and rotation amounts.
struct Sha256Words {
    using Word = uint32_t;
    static constexpr int kRounds = 64;
    static constexpr const uint32_t* kK = kK256;
    static constexpr int kSigma0[3] = {7, 18, 3}, kSigma1[3] = {17, 19, 10};
    static constexpr int kSum0[3] = {2, 13, 22}, kSum1[3] = {6, 11, 25};
};

struct Sha512Words {
    using Word = uint64_t;
    static constexpr int kRounds = 80;
    static constexpr const uint64_t* kK = kK512;
    static constexpr int kSigma0[3] = {1, 8, 7}, kSigma1[3] = {19, 61, 6};
    static constexpr int kSum0[3] = {28, 34, 39}, kSum1[3] = {14, 18, 41};
};

template <class W>
void transform(typename W::Word state[8], const uint8_t* block)
{
    using Word = typename W::Word;
    constexpr int bits = 8 * sizeof(Word);
    auto rotr = [](Word x, int n) { return Word((x >> n) | (x << (bits - n))); };
    Word w[W::kRounds];
    for (int i = 0; i < 16; ++i) {
        Word v = 0;
        for (size_t j = 0; j < sizeof(Word); ++j)
            v = Word(v << 8) | block[sizeof(Word) * i + j];
        w[i] = v;
    }
    for (int i = 16; i < W::kRounds; ++i) {
        Word s0 = rotr(w[i - 15], W::kSigma0[0]) ^ rotr(w[i - 15], W::kSigma0[1]) ^
                  (w[i - 15] >> W::kSigma0[2]);
        Word s1 = rotr(w[i - 2], W::kSigma1[0]) ^ rotr(w[i - 2], W::kSigma1[1]) ^
                  (w[i - 2] >> W::kSigma1[2]);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    Word a = state[0], b = state[1], c = state[2], d = state[3];
    Word e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < W::kRounds; ++i) {
        Word t1 = h + (rotr(e, W::kSum1[0]) ^ rotr(e, W::kSum1[1]) ^ rotr(e, W::kSum1[2])) +
                  ((e & f) ^ (~e & g)) + W::kK[i] + w[i];
        Word t2 = (rotr(a, W::kSum0[0]) ^ rotr(a, W::kSum0[1]) ^ rotr(a, W::kSum0[2])) +
                  ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    kvSecureZero(w, sizeof w);
}

void update256(ShaContext* c, const uint8_t* in, uint32_t len)
{
    uint32_t have = (c->count256_low >> 3) & 63;
    kvCountBits(c->count256_low, c->count256_high, len);
    kvFeedBlocks<64>(c->buffer, have, in, len,
                     [c](const uint8_t* block) { transform<Sha256Words>(c->state256, block); });
}

void update512(ShaContext* c, const uint8_t* in, uint32_t len)
{
    uint32_t have = static_cast<uint32_t>((c->count512_low >> 3) & 127);
    uint64_t bits = uint64_t(len) << 3;
    c->count512_low += bits;
    if (c->count512_low < bits)
        ++c->count512_high;
    kvFeedBlocks<128>(c->buffer, have, in, len,
                      [c](const uint8_t* block) { transform<Sha512Words>(c->state512, block); });
}

} // namespace

int kvShaInit(ShaContext* context, uint32_t digest_size)
{
    if (digest_size != 32 && digest_size != 64)
        return 1;
    std::memset(context, 0, sizeof *context);
    context->digest_size = digest_size;
    if (digest_size == 32)
        std::memcpy(context->state256, kInit256, sizeof kInit256);
    else
        std::memcpy(context->state512, kInit512, sizeof kInit512);
    return 0;
}

void kvShaUpdate(ShaContext* context, const void* data, uint32_t length)
{
    if (length == 0)
        return;
    const auto* in = static_cast<const uint8_t*>(data);
    if (context->digest_size == 64)
        update512(context, in, length);
    else
        update256(context, in, length);
}

void kvShaFinal(uint8_t* digest, ShaContext* context)
{
    static const uint8_t padding[128] = {0x80};
    if (context->digest_size == 64) {
        uint8_t length_bytes[16];
        for (int i = 0; i < 8; ++i) {
            length_bytes[i] = uint8_t(context->count512_high >> (56 - 8 * i));
            length_bytes[8 + i] = uint8_t(context->count512_low >> (56 - 8 * i));
        }
        uint32_t have = static_cast<uint32_t>((context->count512_low >> 3) & 127);
        uint32_t pad = have < 112 ? 112 - have : 240 - have;
        update512(context, padding, pad);
        update512(context, length_bytes, 16);
        for (int i = 0; i < 64; ++i)
            digest[i] = uint8_t(context->state512[i / 8] >> (56 - 8 * (i % 8)));
    } else {
        uint8_t length_bytes[8];
        for (int i = 0; i < 4; ++i) {
            length_bytes[i] = uint8_t(context->count256_high >> (24 - 8 * i));
            length_bytes[4 + i] = uint8_t(context->count256_low >> (24 - 8 * i));
        }
        uint32_t have = (context->count256_low >> 3) & 63;
        uint32_t pad = have < 56 ? 56 - have : 120 - have;
        update256(context, padding, pad);
        update256(context, length_bytes, 8);
        for (int i = 0; i < 32; ++i)
            digest[i] = uint8_t(context->state256[i / 4] >> (24 - 8 * (i % 4)));
    }
    uint32_t size = context->digest_size;
    kvSecureZero(context, sizeof *context);
    context->digest_size = size;
}

bool kvShaUsesHardware() { return false; }
void kvShaForcePortable(bool) {}
