#include "crypto/sha.h"

#include <cpuid.h>
#include <cstddef>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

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
    if constexpr (sizeof(Word) == 8) {
        // SHA-512: the sums kept in this order (the empty asm statements
        // stop the compiler from regrouping them), Ch, then Sigma1, then
        // Maj, then Sigma0 each added to h on its own; regrouped, the
        // rounds ran 2-3% slower. (SHA-256 ran slower in this order.)
        h += g ^ (e & (f ^ g));
        __asm__("" : "+r"(h));
        h += sum3(e, W::kSum1);
        __asm__("" : "+r"(h));
        d += h;
        const Word ab = a ^ b;
        h += b ^ (ab & bc);
        __asm__("" : "+r"(h));
        h += sum3(a, W::kSum0);
        bc = ab;
    } else {
        h += g ^ (e & (f ^ g));
        h += sum3(e, W::kSum1);
        d += h;
        // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)); this round's a ^ b is
        // the next round's b ^ c.
        const Word ab = a ^ b;
        h += sum3(a, W::kSum0) + (b ^ (ab & bc));
        bc = ab;
    }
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

// The working variables added to the state one word at a time: left to
// itself the compiler gathers them into vector registers through memory,
// and the wide load waits on the eight narrow stores it cannot forward.
template <class W>
KV_ALWAYS_INLINE void add_to_state(typename W::Word state[8], const typename W::Word (&v)[8])
{
    for (int i = 0; i < 8; ++i) {
        typename W::Word word = v[i];
        __asm__("" : "+r"(word));
        state[i] += word;
    }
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

// ---- two blocks' message schedules in one register set ----
//
// Each 256-bit register holds the same message words of two blocks, the
// first block's in the low 128 bits and the second's in the high 128 bits
// (two 64-bit words of each for SHA-512, four 32-bit words for SHA-256).
// Every shuffle the schedule needs stays within a 128-bit half, so one
// instruction extends both blocks' schedules. The first block's rounds run
// beside the extension of both; the second block's rounds then find all
// their words ready and run on the integer registers alone.
//
// kw holds the words plus their round constants in the register order:
// for each group of P words (P per half), the first block's P, then the
// second's; index() finds word t of block `second`.
//
// The schedules are written in the compiler's generic vectors, so that one
// text serves both instruction sets it is compiled for: plain AVX2 (the
// rotations as two shifts and an OR) and AVX-512VL (one rotate
// instruction). (No vector travels by value between functions: the
// compiler warns that the vector argument-passing rules differ between
// those instruction sets.)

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

using V8 = uint32_t __attribute__((vector_size(32)));
using V8Index = int32_t __attribute__((vector_size(32)));

// The round constants in the same order: each group of P twice.
template <class Word, int N, int P>
struct DoubledConstants {
    Word k[2 * N];
    constexpr DoubledConstants(const Word* single) : k{}
    {
        for (int t = 0; t < N; ++t)
            k[(t / P) * 2 * P + t % P] = k[(t / P) * 2 * P + P + t % P] = single[t];
    }
};

constexpr DoubledConstants<uint64_t, 80, 2> kK512Doubled(kK512);
constexpr DoubledConstants<uint32_t, 64, 4> kK256Doubled(kK256);

template <class Vec, int P>
struct TwoBlockLayout {
    static constexpr int index(int t, int second) { return (t / P) * 2 * P + second * P + t % P; }

    // Registers i and i + 1 from the 64 bytes at offset 32 i of the two
    // blocks: (both with halves in the blocks' order as loaded).
    template <class V, class Index>
    KV_ALWAYS_INLINE static void load_two(V& low, V& high, const uint8_t* first, const uint8_t* second)
    {
        V a, b;
        std::memcpy(&a, first, 32);
        std::memcpy(&b, second, 32);
        constexpr int n = int(sizeof(V) / sizeof(a[0])), h = n / 2;
        if constexpr (n == 4) {
            low = KV_SHUFFLE(a, b, Index, 0, 1, 4, 5);
            high = KV_SHUFFLE(a, b, Index, 2, 3, 6, 7);
        } else {
            static_assert(n == 8 && h == 4);
            low = KV_SHUFFLE(a, b, Index, 0, 1, 2, 3, 8, 9, 10, 11);
            high = KV_SHUFFLE(a, b, Index, 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }

    // The sixteen words of both blocks (big-endian in the blocks) into x,
    // and with their constants (k: the doubled constants) into kw.
    template <class Index, class Word>
    KV_ALWAYS_INLINE static void start(Vec (&x)[16 / P], const uint8_t* first, const uint8_t* second,
                                       Word* kw, const Word* k)
    {
#pragma GCC unroll 4
        for (int i = 0; i < 16 / P; i += 2)
            load_two<Vec, Index>(x[i], x[i + 1], first + 16 * i, second + 16 * i);
#pragma GCC unroll 8
        for (int i = 0; i < 16 / P; ++i) {
            V32Bytes bytes = reinterpret_cast<V32Bytes>(x[i]);
            if constexpr (P == 2)
                bytes = KV_SHUFFLE(bytes, bytes, V32Bytes, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                   10, 9, 8, 23, 22, 21, 20, 19, 18, 17, 16, 31, 30, 29, 28, 27, 26,
                                   25, 24);
            else
                bytes = KV_SHUFFLE(bytes, bytes, V32Bytes, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14,
                                   13, 12, 19, 18, 17, 16, 23, 22, 21, 20, 27, 26, 25, 24, 31, 30, 29,
                                   28);
            x[i] = reinterpret_cast<Vec>(bytes);
            store_kw(kw, k, P * i, x[i]);
        }
    }

    // kw gets words t .. t + P - 1 of both blocks (w) plus their constants
    // (k: the doubled constants).
    template <class Word>
    KV_ALWAYS_INLINE static void store_kw(Word* kw, const Word* k, int t, const Vec& w)
    {
        Vec v;
        std::memcpy(&v, k + 2 * t, 32);
        v += w;
        std::memcpy(kw + 2 * t, &v, 32);
    }
};

// SHA-512: x[i] holds words 2i and 2i + 1 of the last sixteen (t-16 ..
// t-1), and step() appends words t and t + 1, which depend only on words
// before t: no step waits on itself.
struct TwoSchedule512 : TwoBlockLayout<V4, 2> {
    using Word = uint64_t;
    V4 x[8];

    KV_ALWAYS_INLINE TwoSchedule512(const uint8_t* first, const uint8_t* second, uint64_t* kw)
    {
        start<V4Index>(x, first, second, kw, kK512Doubled.k);
    }

    KV_ALWAYS_INLINE void step(uint64_t* kw, int t)
    {
        const V4 w15 = KV_SHUFFLE(x[0], x[1], V4Index, 1, 4, 3, 6);   // t-15, t-14
        const V4 w7 = KV_SHUFFLE(x[4], x[5], V4Index, 1, 4, 3, 6);    // t-7, t-6
        const V4 y = x[7];                                             // t-2, t-1
        // sigma0: rotated right by 1 and 8, XORed with >> 7; sigma1: by 19
        // and 61, with >> 6. The rotation by 8 moves whole bytes: one byte
        // shuffle where the rotate instruction is missing, not two shifts
        // and an OR.
        const V32Bytes b15 = reinterpret_cast<V32Bytes>(w15);
        const V4 r8 = reinterpret_cast<V4>(KV_SHUFFLE(b15, b15, V32Bytes, 1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11,
                                                      12, 13, 14, 15, 8, 17, 18, 19, 20, 21, 22, 23, 16,
                                                      25, 26, 27, 28, 29, 30, 31, 24));
        const V4 s0 = ((w15 >> 1) | (w15 << 63)) ^ r8 ^ (w15 >> 7);
        const V4 s1 = ((y >> 19) | (y << 45)) ^ ((y >> 61) | (y << 3)) ^ (y >> 6);
        const V4 n = x[0] + s0 + w7 + s1;
#pragma GCC unroll 8
        for (int i = 0; i < 7; ++i)
            x[i] = x[i + 1];
        x[7] = n;
        store_kw(kw, kK512Doubled.k, t, n);
    }
};

// SHA-256: x[i] holds words 4i .. 4i + 3 of the last sixteen; step()
// appends words t .. t + 3 (t + 2 and t + 3 take sigma1 of the new t and
// t + 1).
struct TwoSchedule256 : TwoBlockLayout<V8, 4> {
    using Word = uint32_t;
    V8 x[4];

    KV_ALWAYS_INLINE TwoSchedule256(const uint8_t* first, const uint8_t* second, uint32_t* kw)
    {
        start<V8Index>(x, first, second, kw, kK256Doubled.k);
    }

    // sigma1 of two words per half, each given spread over both halves of
    // a 64-bit lane (w, w): a 64-bit shift of (w, w) leaves w rotated in
    // its low half, so each rotation is one shift. The results come back in
    // words 0 and 1 of each half (High false) or words 2 and 3 (High true),
    // zero in the other two.
    template <bool High>
    KV_ALWAYS_INLINE static void sigma1(V8& s, const V8& spread)
    {
        V4 q = reinterpret_cast<V4>(spread);
        q = ((q >> 17) ^ (q >> 19) ^ reinterpret_cast<V4>(spread >> 10)) & 0xffffffffu;
        const V8 d = reinterpret_cast<V8>(q);
        if (High)
            s = KV_SHUFFLE(d, d, V8Index, 1, 3, 0, 2, 5, 7, 4, 6);
        else
            s = KV_SHUFFLE(d, d, V8Index, 0, 2, 1, 3, 4, 6, 5, 7);
    }

    KV_ALWAYS_INLINE void step(uint32_t* kw, int t)
    {
        const V8 w15 = KV_SHUFFLE(x[0], x[1], V8Index, 1, 2, 3, 8, 5, 6, 7, 12);   // t-15 .. t-12
        const V8 w7 = KV_SHUFFLE(x[2], x[3], V8Index, 1, 2, 3, 8, 5, 6, 7, 12);    // t-7 .. t-4
        V8 n = x[0] + (((w15 >> 7) | (w15 << 25)) ^ ((w15 >> 18) | (w15 << 14)) ^ (w15 >> 3)) + w7;
        V8 s1;
        sigma1<false>(s1, KV_SHUFFLE(x[3], x[3], V8Index, 2, 2, 3, 3, 6, 6, 7, 7));  // t-2, t-1
        n += s1;
        sigma1<true>(s1, KV_SHUFFLE(n, n, V8Index, 0, 0, 1, 1, 4, 4, 5, 5));          // t, t+1
        n += s1;
        x[0] = x[1];
        x[1] = x[2];
        x[2] = x[3];
        x[3] = n;
        store_kw(kw, kK256Doubled.k, t, n);
    }
};

// Rounds of one block from kw, sixteen to a pass of a loop: fully unrolled,
// the rounds of both blocks make some 25 KB of code, which ran slower than
// the loop (more than the processor keeps decoded). The first block's
// rounds (Second false) extend both schedules sixteen words ahead as they
// go: SHA-256 eight words before each eight rounds, SHA-512 two words
// beside each two rounds. Sixteen rounds leave the
// working variables and the schedule's registers where they found them, so
// the loop moves none.
// The first block's last sixteen rounds extend nothing: with LastInLoop
// they run in the loop all the same, else in a copy after it. (On AVX2,
// SHA-512's copy spilled working variables to the stack every round, 3% of
// its speed; SHA-256, and both on AVX-512VL, measured 1.5% faster with the
// copy.)
template <class W, class S, bool LastInLoop, bool Second>
KV_ALWAYS_INLINE void two_block_rounds(typename W::Word state[8], typename W::Word* kw, S& schedule)
{
    using Word = typename W::Word;
    constexpr int P = 32 / 2 / int(sizeof(Word));
    Word a = state[0], b = state[1], c = state[2], d = state[3];
    Word e = state[4], f = state[5], g = state[6], h = state[7];
    Word bc = b ^ c;
    // The rounds read their words back from memory: the compiler, seeing
    // them in the schedule's registers, would otherwise move each one over
    // from the vector side, which costs more than the load. The schedule
    // writes them through the same pointer, so that one register addresses
    // both (two would leave too few for the working variables).
    Word* words = kw;
    __asm__("" : "+r"(words));
    // Rounds i .. i + 15; their words start at words + 2 i (i a multiple of
    // 16, so of P).
    const auto sixteen = [&](int i, bool extend) __attribute__((always_inline)) {
        const Word* at = words + 2 * i;
#pragma GCC unroll 2
        for (int half = 0; half < 16; half += 8) {
            if constexpr (P == 2) {
                // SHA-512: each step of the schedule beside the two rounds
                // that read the words it follows, not four steps before
                // eight rounds: 4% faster on AVX2.
                sha2_eight<W>(a, b, c, d, e, f, g, h, bc, [&](int j) {
                    if (extend && j % P == 0)
                        schedule.step(words, i + 16 + half + j);
                    return at[S::index(half + j, Second)];
                });
            } else {
                if (extend) {
#pragma GCC unroll 4
                    for (int k = 0; k < 8; k += P)
                        schedule.step(words, i + 16 + half + k);
                }
                sha2_eight<W>(a, b, c, d, e, f, g, h, bc,
                              [&](int j) { return at[S::index(half + j, Second)]; });
            }
        }
    };
    const int looped = Second || LastInLoop ? W::kRounds : W::kRounds - 16;
#pragma GCC unroll 1
    for (int i = 0; i < looped; i += 16)
        sixteen(i, !Second && (!LastInLoop || i + 16 < W::kRounds));
    if (!Second && !LastInLoop)
        sixteen(W::kRounds - 16, false);
    add_to_state<W>(state, {a, b, c, d, e, f, g, h});
}

template <class W, class S, bool LastInLoop>
KV_ALWAYS_INLINE void two_block_body(typename W::Word state[8], const uint8_t* block, size_t blocks)
{
    using Word = typename W::Word;
    constexpr size_t kBlock = 16 * sizeof(Word);
    alignas(32) Word kw[2 * W::kRounds];
    while (blocks > 0) {
        // An odd last block goes in both halves; its second copy's rounds
        // do not run.
        const bool pair = blocks >= 2;
        S schedule(block, pair ? block + kBlock : block, kw);
        two_block_rounds<W, S, LastInLoop, false>(state, kw, schedule);
        if (pair)
            two_block_rounds<W, S, LastInLoop, true>(state, kw, schedule);
        block += pair ? 2 * kBlock : kBlock;
        blocks -= pair ? 2 : 1;
    }
    kvSecureZero(kw, sizeof kw);
}

template <class W, class S>
__attribute__((target("avx2,bmi2"))) void transform_two_avx2(typename W::Word state[8],
                                                             const uint8_t* block, size_t blocks)
{
    two_block_body<W, S, sizeof(typename W::Word) == 8>(state, block, blocks);
}

template <class W, class S>
__attribute__((target("avx2,avx512vl,bmi2"))) void transform_two_avx512vl(typename W::Word state[8],
                                                                         const uint8_t* block,
                                                                         size_t blocks)
{
    two_block_body<W, S, false>(state, block, blocks);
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
bool g_force_no_avx2 = false;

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

// A vector path's compression of three blocks (a pair and an odd one)
// against the plain rounds' (which the published vectors check).
template <class W>
bool passes_against_plain(void (*path)(typename W::Word*, const uint8_t*, size_t))
{
    using Word = typename W::Word;
    uint8_t blocks[3 * 16 * sizeof(Word)];
    for (size_t i = 0; i < sizeof blocks; ++i)
        blocks[i] = static_cast<uint8_t>(i * 29 + 5);
    Word want[8], got[8];
    for (int i = 0; i < 8; ++i)
        want[i] = got[i] = W::kK[i];
    transform_plain<W>(want, blocks, 3);
    path(got, blocks, 3);
    return std::memcmp(want, got, sizeof want) == 0;
}

bool vector_schedule_usable()
{
    static const bool usable = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("bmi2") &&
                               passes_against_plain<Sha256Words>(transform_vector<Sha256Words, Schedule256>);
    return usable;
}

// AVX2 and AVX-512VL as the compiler's run-time library reports them: the
// processor's bits and the operating system saving the registers' state.
bool avx2_present()
{
    static const bool present = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return present;
}

bool avx512vl_present()
{
    static const bool present = avx2_present() && __builtin_cpu_supports("avx512vl");
    return present;
}

// The two-block paths, each where its instructions are present and it
// gives the plain rounds' answer.
template <class W, class S>
bool two_avx2_usable()
{
    static const bool usable = avx2_present() && passes_against_plain<W>(transform_two_avx2<W, S>);
    return usable;
}

template <class W, class S>
bool two_avx512vl_usable()
{
    static const bool usable = avx512vl_present() && passes_against_plain<W>(transform_two_avx512vl<W, S>);
    return usable;
}

inline bool use_sha_ni() { return !g_force_portable && !g_force_plain && sha_ni_usable(); }
inline bool use_bmi2() { return !g_force_plain && __builtin_cpu_supports("bmi2"); }

// SHA-256: the SHA instructions, else the two-block schedule (AVX-512VL,
// then AVX2), else the SSSE3 schedule, else the plain rounds. SHA-512: the
// two-block schedule, else the plain rounds.
template <class W>
void transform(typename W::Word state[8], const uint8_t* block, size_t blocks)
{
    constexpr bool is256 = sizeof(typename W::Word) == 4;
    using Two = std::conditional_t<is256, TwoSchedule256, TwoSchedule512>;
    if constexpr (is256) {
        if (use_sha_ni()) {
            transform256_ni(state, block, blocks);
            return;
        }
    }
    if (!g_force_plain) {
        if (!g_force_no_avx512 && !g_force_no_avx2 && two_avx512vl_usable<W, Two>()) {
            transform_two_avx512vl<W, Two>(state, block, blocks);
            return;
        }
        if (!g_force_no_avx2 && two_avx2_usable<W, Two>()) {
            transform_two_avx2<W, Two>(state, block, blocks);
            return;
        }
        if constexpr (is256) {
            if (vector_schedule_usable()) {
                transform_vector<W, Schedule256>(state, block, blocks);
                return;
            }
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

bool kvShaUsesTwoBlockSchedule(uint32_t size)
{
    if (g_force_plain || g_force_no_avx2 || (size == 32 && use_sha_ni()))
        return false;
    const auto chosen = [](auto words) {
        using W = decltype(words);
        using Two = std::conditional_t<sizeof(typename W::Word) == 4, TwoSchedule256, TwoSchedule512>;
        return (!g_force_no_avx512 && two_avx512vl_usable<W, Two>()) || two_avx2_usable<W, Two>();
    };
    return size == 32 ? chosen(Sha256Words{}) : chosen(Sha512Words{});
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

void kvShaForceNoAvx2(bool force)
{
    g_force_no_avx2 = force;
}
