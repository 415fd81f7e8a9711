#include "crypto/sha.h"

#include <cpuid.h>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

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

#define KV_ALWAYS_INLINE __attribute__((always_inline)) inline

template <class Word>
KV_ALWAYS_INLINE Word rotr(Word x, int n)
{
    return Word((x >> n) | (x << (8 * sizeof(Word) - n)));
}

template <class Word>
KV_ALWAYS_INLINE Word load_be(const uint8_t* p)
{
    Word v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (sizeof(Word) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

// x rotated right by r[0], r[1] and r[2], XORed.
template <class Word>
KV_ALWAYS_INLINE Word sum3(Word x, const int (&r)[3])
{
    return rotr(x, r[0]) ^ rotr(x, r[1]) ^ rotr(x, r[2]);
}

// One round. The eight working variables rotate by renaming (the caller
// passes them shifted by one each round), so a round changes only d and h.
template <class W, class Word = typename W::Word>
KV_ALWAYS_INLINE void sha2_round(Word a, Word b, Word& d, Word e, Word f, Word g, Word& h, Word& bc,
                                 Word k_plus_w)
{
    // h and the constant first, the parts that wait on e last.
    h += k_plus_w;
    h += g ^ (e & (f ^ g));
    h += sum3(e, W::kSum1);
    d += h;
    // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)); this round's a ^ b is the
    // next round's b ^ c.
    const Word ab = a ^ b;
    h += sum3(a, W::kSum0) + (b ^ (ab & bc));
    bc = ab;
}

// Message word j of the current 16 (in the 16-word ring w), computed from
// the ring when Expand, else as loaded.
template <class W, bool Expand, class Word = typename W::Word>
KV_ALWAYS_INLINE Word sha2_word(Word* w, int j)
{
    if (Expand) {
        const Word x = w[(j + 1) & 15], y = w[(j + 14) & 15];
        w[j] += (rotr(y, W::kSigma1[0]) ^ rotr(y, W::kSigma1[1]) ^ (y >> W::kSigma1[2])) + w[(j + 9) & 15] +
                (rotr(x, W::kSigma0[0]) ^ rotr(x, W::kSigma0[1]) ^ (x >> W::kSigma0[2]));
    }
    return w[j];
}

// Eight rounds; kw(j) gives round j's constant plus message word, bc
// carries b ^ c from round to round.
template <class W, class KW, class Word = typename W::Word>
KV_ALWAYS_INLINE void sha2_eight(Word& a, Word& b, Word& c, Word& d, Word& e, Word& f, Word& g, Word& h,
                                 Word& bc, KW kw)
{
    sha2_round<W>(a, b, d, e, f, g, h, bc, kw(0));
    sha2_round<W>(h, a, c, d, e, f, g, bc, kw(1));
    sha2_round<W>(g, h, b, c, d, e, f, bc, kw(2));
    sha2_round<W>(f, g, a, b, c, d, e, bc, kw(3));
    sha2_round<W>(e, f, h, a, b, c, d, bc, kw(4));
    sha2_round<W>(d, e, g, h, a, b, c, bc, kw(5));
    sha2_round<W>(c, d, f, g, h, a, b, bc, kw(6));
    sha2_round<W>(b, c, e, f, g, h, a, bc, kw(7));
}

template <class W>
KV_ALWAYS_INLINE void add_to_state(typename W::Word state[8], const typename W::Word (&v)[8])
{
    for (int i = 0; i < 8; ++i)
        state[i] += v[i];
}

// The plain form: the message schedule in a ring of 16 words, extended
// between the rounds.
template <class W>
KV_ALWAYS_INLINE void transform_body(typename W::Word state[8], const uint8_t* block, size_t blocks)
{
    using Word = typename W::Word;
    Word w[16];
    for (; blocks > 0; --blocks, block += 16 * sizeof(Word)) {
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j)
            w[j] = load_be<Word>(block + sizeof(Word) * j);
        Word a = state[0], b = state[1], c = state[2], d = state[3];
        Word e = state[4], f = state[5], g = state[6], h = state[7];
        Word bc = b ^ c;
        for (int i = 0; i < W::kRounds; i += 16) {
            const Word* k = W::kK + i;
            if (i == 0) {
                sha2_eight<W>(a, b, c, d, e, f, g, h, bc, [&](int j) { return k[j] + w[j]; });
                sha2_eight<W>(a, b, c, d, e, f, g, h, bc, [&](int j) { return k[8 + j] + w[8 + j]; });
            } else {
                sha2_eight<W>(a, b, c, d, e, f, g, h, bc,
                              [&](int j) { return k[j] + sha2_word<W, true>(w, j); });
                sha2_eight<W>(a, b, c, d, e, f, g, h, bc,
                              [&](int j) { return k[8 + j] + sha2_word<W, true>(w, 8 + j); });
            }
        }
        add_to_state<W>(state, {a, b, c, d, e, f, g, h});
    }
    kvSecureZero(w, sizeof w);
}

template <class W>
void transform_plain(typename W::Word state[8], const uint8_t* block, size_t blocks)
{
    transform_body<W>(state, block, blocks);
}

// The same rounds with BMI2's rotations (rorx leaves its source intact).
template <class W>
__attribute__((target("bmi2"))) void transform_bmi2(typename W::Word state[8], const uint8_t* block,
                                                     size_t blocks)
{
    transform_body<W>(state, block, blocks);
}

// ---- SHA-256 with the message schedule four words at a time ----
//
// The vector form extends the message on the SSE registers, eight words
// ahead of the rounds, which run on the integer registers with BMI2's
// rotations: the two streams are independent and overlap.

#define KV_VECTOR_SCHEDULE __attribute__((target("ssse3,bmi2")))

template <int N>
KV_VECTOR_SCHEDULE KV_ALWAYS_INLINE __m128i rotr32(__m128i x)
{
    return _mm_or_si128(_mm_srli_epi32(x, N), _mm_slli_epi32(x, 32 - N));
}

// The message words of SHA-256, four to a register: x holds words t-16 to
// t-1, and step() appends words t to t+3, storing them plus their round
// constants to kw.
struct Schedule256 {
    __m128i x[4];

    KV_VECTOR_SCHEDULE KV_ALWAYS_INLINE Schedule256(const uint8_t* block, uint32_t* kw)
    {
        const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), swap);
            store_kw(kw, 4 * i, x[i]);
        }
    }

    KV_VECTOR_SCHEDULE KV_ALWAYS_INLINE static void store_kw(uint32_t* kw, int t, __m128i w)
    {
        _mm_store_si128(reinterpret_cast<__m128i*>(kw + t),
                        _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK256 + t))));
    }

    KV_VECTOR_SCHEDULE KV_ALWAYS_INLINE static __m128i sigma1(__m128i y)
    {
        return _mm_xor_si128(_mm_xor_si128(rotr32<17>(y), rotr32<19>(y)), _mm_srli_epi32(y, 10));
    }

    KV_VECTOR_SCHEDULE KV_ALWAYS_INLINE void step(uint32_t* kw, int t)
    {
        const __m128i w15 = _mm_alignr_epi8(x[1], x[0], 4);   // t-15 .. t-12
        const __m128i w7 = _mm_alignr_epi8(x[3], x[2], 4);    // t-7 .. t-4
        const __m128i s0 = _mm_xor_si128(_mm_xor_si128(rotr32<7>(w15), rotr32<18>(w15)), _mm_srli_epi32(w15, 3));
        __m128i n = _mm_add_epi32(_mm_add_epi32(x[0], s0), w7);
        // Words t and t+1 take sigma1 of t-2 and t-1; t+2 and t+3 that of
        // the new t and t+1.
        n = _mm_add_epi32(n, _mm_move_epi64(sigma1(_mm_shuffle_epi32(x[3], 0xEE))));
        n = _mm_add_epi32(n, _mm_slli_si128(sigma1(n), 8));
        x[0] = x[1];
        x[1] = x[2];
        x[2] = x[3];
        x[3] = n;
        store_kw(kw, t, n);
    }

    // Words t0 to t0 + 7, those below 64.
    KV_VECTOR_SCHEDULE KV_ALWAYS_INLINE void eight(uint32_t* kw, int t0)
    {
        for (int t = t0; t < t0 + 8 && t < 64; t += 4)
            step(kw, t);
    }
};

// Eight rounds at a time, each eight computing the schedule eight words
// ahead: the vector and integer instructions are independent and overlap.
template <class W, class Schedule>
KV_VECTOR_SCHEDULE void transform_vector(typename W::Word state[8], const uint8_t* block, size_t blocks)
{
    using Word = typename W::Word;
    alignas(16) Word kw[W::kRounds];
    for (; blocks > 0; --blocks, block += 16 * sizeof(Word)) {
        Schedule schedule(block, kw);
        Word a = state[0], b = state[1], c = state[2], d = state[3];
        Word e = state[4], f = state[5], g = state[6], h = state[7];
        Word bc = b ^ c;
#pragma GCC unroll 10
        for (int i = 0; i < W::kRounds; i += 8) {
            schedule.eight(kw, i + 16);
            sha2_eight<W>(a, b, c, d, e, f, g, h, bc, [&](int j) { return kw[i + j]; });
        }
        add_to_state<W>(state, {a, b, c, d, e, f, g, h});
    }
    kvSecureZero(kw, sizeof kw);
}

// ---- SHA-512 with the message schedule four words at a time ----
//
// The same overlap for SHA-512 on the AVX2 registers, four 64-bit words to
// a register (with two to an SSE register the schedule did not keep up).
// The schedule is written in the compiler's generic vectors, so that one
// text serves both instruction sets it is compiled for: plain AVX2 (the
// rotations as two shifts) and AVX-512VL (one rotate instruction, which
// shortens the schedule's chain from one group of four words to the next).
// (No vector travels by value between functions: the compiler warns that
// the vector argument-passing rules differ between those instruction sets.)

using V4 = uint64_t __attribute__((vector_size(32)));
using V4Index = int64_t __attribute__((vector_size(32)));
using V32Bytes = uint8_t __attribute__((vector_size(32)));

// Lane selection from two vectors (indices past the first vector's lanes
// take the second's): g++ and clang spell it differently.
#if defined(__clang__)
#define KV_SHUFFLE(a, b, Index, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define KV_SHUFFLE(a, b, Index, ...) __builtin_shuffle(a, b, Index{__VA_ARGS__})
#endif

// The message words of SHA-512, four to a register: x holds words t-16 to
// t-1, and step() appends words t to t+3, storing them plus their round
// constants to kw.
struct Schedule512 {
    V4 x[4];

    KV_ALWAYS_INLINE Schedule512(const uint8_t* block, uint64_t* kw)
    {
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            V32Bytes bytes;
            std::memcpy(&bytes, block + 32 * i, 32);
            bytes = KV_SHUFFLE(bytes, bytes, V32Bytes, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                               10, 9, 8, 23, 22, 21, 20, 19, 18, 17, 16, 31, 30, 29, 28, 27, 26,
                               25, 24);
            x[i] = reinterpret_cast<V4>(bytes);
            store_kw(kw, 4 * i, x[i]);
        }
    }

    KV_ALWAYS_INLINE static void store_kw(uint64_t* kw, int t, const V4& w)
    {
        V4 k;
        std::memcpy(&k, kK512 + t, 32);
        k += w;
        std::memcpy(kw + t, &k, 32);
    }

    // n += sigma1(y): y rotated right by 19 and 61, XORed with y >> 6.
    KV_ALWAYS_INLINE static void add_sigma1(V4& n, const V4& y)
    {
        n += ((y >> 19) | (y << 45)) ^ ((y >> 61) | (y << 3)) ^ (y >> 6);
    }

    KV_ALWAYS_INLINE void step(uint64_t* kw, int t)
    {
        const V4 w15 = KV_SHUFFLE(x[0], x[1], V4Index, 1, 2, 3, 4);   // t-15 .. t-12
        const V4 w7 = KV_SHUFFLE(x[2], x[3], V4Index, 1, 2, 3, 4);    // t-7 .. t-4
        // sigma0: rotated right by 1 and 8, XORed with >> 7.
        V4 n = x[0] + (((w15 >> 1) | (w15 << 63)) ^ ((w15 >> 8) | (w15 << 56)) ^ (w15 >> 7)) + w7;
        // Words t and t+1 take sigma1 of t-2 and t-1 (moved down); t+2 and
        // t+3 that of the new t and t+1 (moved up).
        const V4 zero{};
        add_sigma1(n, KV_SHUFFLE(x[3], zero, V4Index, 2, 3, 4, 4));
        add_sigma1(n, KV_SHUFFLE(n, zero, V4Index, 4, 4, 0, 1));
        x[0] = x[1];
        x[1] = x[2];
        x[2] = x[3];
        x[3] = n;
        store_kw(kw, t, n);
    }

    // Words t0 to t0 + 7, those below 80.
    KV_ALWAYS_INLINE void eight(uint64_t* kw, int t0)
    {
        for (int t = t0; t < t0 + 8 && t < 80; t += 4)
            step(kw, t);
    }
};

KV_ALWAYS_INLINE void transform512_vector_body(uint64_t state[8], const uint8_t* block, size_t blocks)
{
    using W = Sha512Words;
    alignas(32) uint64_t kw[W::kRounds];
    for (; blocks > 0; --blocks, block += 128) {
        Schedule512 schedule(block, kw);
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        uint64_t bc = b ^ c;
#pragma GCC unroll 10
        for (int i = 0; i < W::kRounds; i += 8) {
            schedule.eight(kw, i + 16);
            sha2_eight<W>(a, b, c, d, e, f, g, h, bc, [&](int j) { return kw[i + j]; });
        }
        add_to_state<W>(state, {a, b, c, d, e, f, g, h});
    }
    kvSecureZero(kw, sizeof kw);
}

__attribute__((target("avx2,bmi2"))) void transform512_avx2(uint64_t state[8], const uint8_t* block,
                                                            size_t blocks)
{
    transform512_vector_body(state, block, blocks);
}

__attribute__((target("avx2,avx512vl,bmi2"))) void transform512_avx512vl(uint64_t state[8],
                                                                        const uint8_t* block, size_t blocks)
{
    transform512_vector_body(state, block, blocks);
}

// ---- SHA-256 on the SHA instructions ----
//
// The state lives in two registers, ABEF and CDGH; each sha256rnds2 does two
// rounds, and sha256msg1 / sha256msg2 extend the message four words at a
// time, in a ring of four registers.

#define KV_SHANI __attribute__((target("sha,sse4.1")))

KV_SHANI void transform256_ni(uint32_t state[8], const uint8_t* block, size_t blocks)
{
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));       // D C B A
    __m128i cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));  // H G F E
    t = _mm_shuffle_epi32(t, 0xB1);                                               // C D A B
    cdgh = _mm_shuffle_epi32(cdgh, 0x1B);                                         // E F G H
    __m128i abef = _mm_alignr_epi8(t, cdgh, 8);                                   // A B E F
    cdgh = _mm_blend_epi16(cdgh, t, 0xF0);                                        // C D G H
    for (; blocks > 0; --blocks, block += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i m[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i& cur = m[g & 3];
            if (g < 4)
                cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), swap);
            __m128i x = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK256 + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, x);
            if (g >= 3 && g <= 14) {
                __m128i& next = m[(g + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(cur, m[(g + 3) & 3], 4));
                next = _mm_sha256msg2_epu32(next, cur);
            }
            x = _mm_shuffle_epi32(x, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, x);
            if (g >= 1 && g <= 12)
                m[(g + 3) & 3] = _mm_sha256msg1_epu32(m[(g + 3) & 3], cur);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }
    t = _mm_shuffle_epi32(abef, 0x1B);                  // F E B A
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);               // D C H G
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(t, cdgh, 0xF0));     // D C B A
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, t, 8));  // H G F E
}

// ---- selection ----

bool g_force_portable = false;
bool g_force_plain = false;
bool g_force_no_avx512 = false;

// The instructions' compression of one padded block of "abc" against its
// published digest.
bool sha_ni_passes_known_answer()
{
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 24;
    uint32_t state[8];
    std::memcpy(state, kInit256, sizeof state);
    transform256_ni(state, block, 1);
    static const uint32_t want[8] = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223,
                                     0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};
    return std::memcmp(state, want, sizeof want) == 0;
}

bool sha_ni_usable()
{
    static const bool usable = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || (b & (1u << 29)) == 0)
            return false;
        return __builtin_cpu_supports("sse4.1") && sha_ni_passes_known_answer();
    }();
    return usable;
}

bool vector_schedule_usable()
{
    static const bool usable = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("bmi2");
    return usable;
}

// AVX2 and AVX-512VL as the compiler's run-time library reports them: the
// processor's bits and the operating system saving the registers' state.
bool avx2_schedule_usable()
{
    static const bool usable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return usable;
}

bool avx512vl_schedule_usable()
{
    static const bool usable = avx2_schedule_usable() && __builtin_cpu_supports("avx512vl");
    return usable;
}

inline bool use_sha_ni() { return !g_force_portable && !g_force_plain && sha_ni_usable(); }
inline bool use_vector_schedule() { return !g_force_plain && vector_schedule_usable(); }
inline bool use_bmi2() { return !g_force_plain && __builtin_cpu_supports("bmi2"); }

template <class W>
void transform(typename W::Word state[8], const uint8_t* block, size_t blocks)
{
    if constexpr (sizeof(typename W::Word) == 4) {
        if (use_sha_ni()) {
            transform256_ni(state, block, blocks);
            return;
        }
        if (use_vector_schedule()) {
            transform_vector<W, Schedule256>(state, block, blocks);
            return;
        }
    } else if (!g_force_plain) {
        if (!g_force_no_avx512 && avx512vl_schedule_usable()) {
            transform512_avx512vl(state, block, blocks);
            return;
        }
        if (avx2_schedule_usable()) {
            transform512_avx2(state, block, blocks);
            return;
        }
    }
    if (use_bmi2())
        transform_bmi2<W>(state, block, blocks);
    else
        transform_plain<W>(state, block, blocks);
}

void update256(ShaContext* c, const uint8_t* in, uint32_t len)
{
    uint32_t have = (c->count256_low >> 3) & 63;
    kvCountBits(c->count256_low, c->count256_high, len);
    kvFeedBlocks<64>(c->buffer, have, in, len,
                     [c](const uint8_t* block, size_t n) { transform<Sha256Words>(c->state256, block, n); });
}

void update512(ShaContext* c, const uint8_t* in, uint32_t len)
{
    uint32_t have = static_cast<uint32_t>((c->count512_low >> 3) & 127);
    uint64_t bits = uint64_t(len) << 3;
    c->count512_low += bits;
    if (c->count512_low < bits)
        ++c->count512_high;
    kvFeedBlocks<128>(c->buffer, have, in, len,
                      [c](const uint8_t* block, size_t n) { transform<Sha512Words>(c->state512, block, n); });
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

bool kvShaUsesHardware()
{
    return use_sha_ni();
}

void kvShaForcePortable(bool force)
{
    g_force_portable = force;
}

void kvShaForcePlain(bool force)
{
    g_force_plain = force;
}

void kvShaForceNoAvx512(bool force)
{
    g_force_no_avx512 = force;
}
