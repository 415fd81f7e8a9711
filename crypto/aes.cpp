#include "crypto/aes.h"

#include <array>
#include <cpuid.h>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

#include "crypto/aes_vperm_tables.h"
#include "crypto/secure_zero.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the block layouts assume little-endian words");

namespace {

// The tables every schedule carries, computed at compile time by the same
// construction the schedule's set-up describes: powers of 3 and their
// logarithms in GF(2^8) mod 0x11B, the S-box as inverse plus affine map,
// and the round tables from field products.
//
// A state column is a little-endian word: row 0 in the low byte.
struct Tables {
    uint8_t exp[256];
    uint8_t log[256];
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t rcon[10];
    uint32_t fwd[4][256];
    uint32_t inv[4][256];
    uint32_t fwd_last[4][256];
    uint32_t inv_last[4][256];
};

constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
constexpr uint32_t rotl32(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

constexpr Tables make_tables()
{
    Tables t{};
    uint8_t x = 1;
    for (int i = 0; i < 256; ++i) {
        t.exp[i] = x;
        t.log[x] = uint8_t(i);
        x = uint8_t(x ^ xtime(x));
    }
    t.log[1] = 0;
    auto mul = [&t](uint8_t a, uint8_t b) -> uint8_t {
        if (a == 0 || b == 0)
            return 0;
        return t.exp[(t.log[a] + t.log[b]) % 255];
    };
    uint8_t r = 1;
    for (int i = 0; i < 10; ++i) {
        t.rcon[i] = r;
        r = xtime(r);
    }
    for (int i = 0; i < 256; ++i) {
        uint8_t inv = i == 0 ? 0 : t.exp[255 - t.log[i]];
        uint8_t s = uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
        t.sbox[i] = s;
        t.inv_sbox[s] = uint8_t(i);
    }
    for (int i = 0; i < 256; ++i) {
        uint8_t s = t.sbox[i];
        uint32_t f = uint32_t(mul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(mul(s, 3)) << 24;
        uint8_t v = t.inv_sbox[i];
        uint32_t g = uint32_t(mul(v, 14)) | uint32_t(mul(v, 9)) << 8 | uint32_t(mul(v, 13)) << 16 |
                     uint32_t(mul(v, 11)) << 24;
        for (int k = 0; k < 4; ++k) {
            t.fwd[k][i] = rotl32(f, 8 * k);
            t.inv[k][i] = rotl32(g, 8 * k);
            t.fwd_last[k][i] = uint32_t(s) << (8 * k);
            t.inv_last[k][i] = uint32_t(v) << (8 * k);
        }
    }
    return t;
}

constexpr Tables kTables = make_tables();

// ---- portable block functions over a schedule's (or the shared) tables ----

#define KV_ALWAYS_INLINE __attribute__((always_inline)) inline

inline uint8_t b(uint32_t w, int k) { return uint8_t(w >> (8 * k)); }

// One table round of one block: output column i takes row k of input
// column i + k (encryption) or i - k (decryption), through the four
// byte-position tables, then the round key.
template <bool Encrypt>
KV_ALWAYS_INLINE void table_round(const uint32_t (&tab)[4][256], uint32_t (&x)[4], const uint32_t* rk)
{
    constexpr int d = Encrypt ? 1 : 3;
    const uint32_t in[4] = {x[0], x[1], x[2], x[3]};
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        x[i] = tab[0][b(in[i], 0)] ^ tab[1][b(in[(i + d) & 3], 1)] ^ tab[2][b(in[(i + 2) & 3], 2)] ^
               tab[3][b(in[(i + 3 * d) & 3], 3)] ^ rk[i];
}

// The portable rounds over N blocks at once ("lanes"): the blocks are
// independent, so their table loads overlap instead of waiting on each
// other. T is the schedule itself (its copied tables) or the shared Tables;
// both name the same arrays, so one base register reaches every table.
template <bool Encrypt, int N, class T>
KV_ALWAYS_INLINE void crypt_lanes(const T& t, const uint32_t* rk, int rounds, uint32_t (&x)[N][4])
{
    const auto& inner = Encrypt ? t.fwd : t.inv;
    const auto& last = Encrypt ? t.fwd_last : t.inv_last;
#pragma GCC unroll 4
    for (int l = 0; l < N; ++l)
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            x[l][j] ^= rk[j];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
#pragma GCC unroll 4
        for (int l = 0; l < N; ++l)
            table_round<Encrypt>(inner, x[l], rk);
    }
    rk += 4;
#pragma GCC unroll 4
    for (int l = 0; l < N; ++l)
        table_round<Encrypt>(last, x[l], rk);
}

// Calls f with the tables the schedule's blocks run on: its own copy when
// it carries one, else the shared tables.
template <class F>
KV_ALWAYS_INLINE void with_tables(const AesKeySchedule* s, F f)
{
    if (s->tables_built)
        f(*s);
    else
        f(kTables);
}

template <int N>
KV_ALWAYS_INLINE void crypt_portable(const AesKeySchedule* s, bool encrypt, uint32_t (&x)[N][4])
{
    const int rounds = static_cast<int>(s->nk) + 6;
    with_tables(s, [&](const auto& t) {
        if (encrypt)
            crypt_lanes<true, N>(t, s->enc_keys, rounds, x);
        else
            crypt_lanes<false, N>(t, s->dec_keys, rounds, x);
    });
}

void encrypt_portable(const AesKeySchedule* s, const uint32_t* in, uint32_t* out)
{
    uint32_t x[1][4] = {{in[0], in[1], in[2], in[3]}};
    crypt_portable<1>(s, true, x);
    std::memcpy(out, x[0], 16);
}

void decrypt_portable(const AesKeySchedule* s, const uint32_t* in, uint32_t* out)
{
    uint32_t x[1][4] = {{in[0], in[1], in[2], in[3]}};
    crypt_portable<1>(s, false, x);
    std::memcpy(out, x[0], 16);
}

// A block between the data and the state words. reversed: the block's 16
// bytes in reverse order, i.e. the words in reverse order, each byte-swapped.
inline void load_block(const uint8_t* p, uint32_t* w, bool reversed)
{
    std::memcpy(w, p, 16);
    if (reversed) {
        const uint32_t w0 = w[0], w1 = w[1];
        w[0] = __builtin_bswap32(w[3]);
        w[1] = __builtin_bswap32(w[2]);
        w[2] = __builtin_bswap32(w1);
        w[3] = __builtin_bswap32(w0);
    }
}

inline void store_block(const uint32_t* w, uint8_t* p, bool reversed)
{
    uint32_t t[4] = {w[0], w[1], w[2], w[3]};
    if (reversed) {
        t[0] = __builtin_bswap32(w[3]);
        t[1] = __builtin_bswap32(w[2]);
        t[2] = __builtin_bswap32(w[1]);
        t[3] = __builtin_bswap32(w[0]);
    }
    std::memcpy(p, t, 16);
}

// Blocks of ECB and CBC decryption, and the chains of several CBC units,
// kPortableLanes at a time (four lanes' loads overlap; more spill).
constexpr int kPortableLanes = 4;

void ecb_portable(const AesKeySchedule* s, uint8_t* data, size_t n, bool encrypt, bool reversed)
{
    constexpr int N = kPortableLanes;
    uint32_t x[N][4];
    size_t i = 0;
    for (; i + N <= n; i += N) {
        for (int l = 0; l < N; ++l)
            load_block(data + 16 * (i + l), x[l], reversed);
        crypt_portable<N>(s, encrypt, x);
        for (int l = 0; l < N; ++l)
            store_block(x[l], data + 16 * (i + l), reversed);
    }
    uint32_t y[1][4];
    for (; i < n; ++i) {
        load_block(data + 16 * i, y[0], reversed);
        crypt_portable<1>(s, encrypt, y);
        store_block(y[0], data + 16 * i, reversed);
    }
    kvSecureZero(x, sizeof x);
    kvSecureZero(y, sizeof y);
}

void cbc_encrypt_portable(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain,
                          bool reversed)
{
    uint32_t c[1][4], x[4];
    std::memcpy(c[0], chain, 16);
    for (size_t i = 0; i < n; ++i) {
        load_block(data + 16 * i, x, reversed);
        for (int j = 0; j < 4; ++j)
            c[0][j] ^= x[j];
        crypt_portable<1>(s, true, c);
        store_block(c[0], data + 16 * i, reversed);
    }
    std::memcpy(chain, c[0], 16);
    kvSecureZero(x, sizeof x);
}

void cbc_decrypt_portable(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain,
                          bool reversed)
{
    constexpr int N = kPortableLanes;
    uint32_t prev[4], c[N][4], x[N][4];
    std::memcpy(prev, chain, 16);
    size_t i = 0;
    for (; i + N <= n; i += N) {
        for (int l = 0; l < N; ++l) {
            load_block(data + 16 * (i + l), c[l], reversed);
            std::memcpy(x[l], c[l], 16);
        }
        crypt_portable<N>(s, false, x);
        for (int l = 0; l < N; ++l) {
            const uint32_t* before = l == 0 ? prev : c[l - 1];
            for (int j = 0; j < 4; ++j)
                x[l][j] ^= before[j];
            store_block(x[l], data + 16 * (i + l), reversed);
        }
        std::memcpy(prev, c[N - 1], 16);
    }
    uint32_t y[1][4];
    for (; i < n; ++i) {
        load_block(data + 16 * i, c[0], reversed);
        std::memcpy(y[0], c[0], 16);
        crypt_portable<1>(s, false, y);
        for (int j = 0; j < 4; ++j)
            y[0][j] ^= prev[j];
        store_block(y[0], data + 16 * i, reversed);
        std::memcpy(prev, c[0], 16);
    }
    std::memcpy(chain, prev, 16);
    kvSecureZero(x, sizeof x);
    kvSecureZero(y, sizeof y);
    kvSecureZero(c, sizeof c);
}

// N chains side by side, one block of each per step: unit l is the
// unit_blocks blocks at data + 16 * unit_blocks * l, its chaining block at
// chains + 16 l.
template <int N>
void cbc_encrypt_lanes_portable(const AesKeySchedule* s, uint8_t* data, size_t unit_blocks,
                                uint8_t* chains, bool reversed)
{
    const size_t stride = 16 * unit_blocks;
    uint32_t c[N][4], x[4];
    for (int l = 0; l < N; ++l)
        std::memcpy(c[l], chains + 16 * l, 16);
    for (size_t blk = 0; blk < unit_blocks; ++blk) {
        for (int l = 0; l < N; ++l) {
            load_block(data + stride * l + 16 * blk, x, reversed);
            for (int j = 0; j < 4; ++j)
                c[l][j] ^= x[j];
        }
        crypt_portable<N>(s, true, c);
        for (int l = 0; l < N; ++l)
            store_block(c[l], data + stride * l + 16 * blk, reversed);
    }
    for (int l = 0; l < N; ++l)
        std::memcpy(chains + 16 * l, c[l], 16);
    kvSecureZero(c, sizeof c);
    kvSecureZero(x, sizeof x);
}

void ofb_portable(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain, bool reversed)
{
    uint32_t c[1][4], k[4], x[4];
    std::memcpy(c[0], chain, 16);
    for (size_t i = 0; i < n; ++i) {
        crypt_portable<1>(s, true, c);
        store_block(c[0], reinterpret_cast<uint8_t*>(k), reversed);
        std::memcpy(x, data + 16 * i, 16);
        for (int j = 0; j < 4; ++j)
            x[j] ^= k[j];
        std::memcpy(data + 16 * i, x, 16);
    }
    std::memcpy(chain, c[0], 16);
    kvSecureZero(c, sizeof c);
    kvSecureZero(k, sizeof k);
    kvSecureZero(x, sizeof x);
}

// ---- the AES instructions ----
//
// The kernels in both encodings: legacy:: for every processor with the AES
// instructions, vex:: where AVX is there too (chosen once, after the same
// known-answer check).

#define KV_AESNI __attribute__((target("aes,sse4.1")))
#define KV_AESNI_INLINE __attribute__((target("aes,sse4.1"), always_inline)) inline
namespace legacy {
#include "crypto/aes_instructions.inc"
} // namespace legacy
#undef KV_AESNI
#undef KV_AESNI_INLINE

#define KV_AESNI __attribute__((target("aes,sse4.1,avx")))
#define KV_AESNI_INLINE __attribute__((target("aes,sse4.1,avx"), always_inline)) inline
namespace vex {
#include "crypto/aes_instructions.inc"
} // namespace vex
#undef KV_AESNI
#undef KV_AESNI_INLINE

// ---- the 512-bit AES instructions: four blocks an instruction ----

#define KV_VAES __attribute__((target("aes,sse4.1,avx512f,avx512bw,vaes")))
#define KV_VAES_INLINE __attribute__((target("aes,sse4.1,avx512f,avx512bw,vaes"), always_inline)) inline

// (The masked forms with a zero source: the plain ones start from an
// undefined register that this compiler warns about.)
KV_VAES_INLINE __m512i broadcast4(__m128i x) { return _mm512_mask_broadcast_i32x4(_mm512_setzero_si512(), 0xFFFF, x); }

template <bool Reversed>
KV_VAES_INLINE __m512i rev4(__m512i x)
{
    if (!Reversed)
        return x;
    // the byte shuffle works inside each 128-bit block
    const __m512i order = broadcast4(_mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    return _mm512_shuffle_epi8(x, order);
}

KV_VAES_INLINE __m512i round_key4(const __m128i* k, int r) { return broadcast4(_mm_loadu_si128(k + r)); }

// CBC decryption 32 blocks at a time (eight registers of four), the rest by
// the 128-bit form. Every ciphertext block is in a register before the
// first plain block is stored; the block before each is the register pair
// shifted by one block, the chaining block before the first.
template <int Rounds, bool Reversed>
KV_VAES void cbc_decrypt_vaes(const AesKeySchedule* s, uint8_t* p, size_t n, uint8_t* chain)
{
    const __m128i* k = vex::hw_keys(s->dec_keys);
    size_t i = 0;
    if (n >= 32) {
        __m512i before = _mm512_inserti32x4(_mm512_setzero_si512(), vex::load(chain), 3);
        const __m512i k0 = round_key4(k, 0);
        const __m512i kl = round_key4(k, Rounds);
        for (; i + 32 <= n; i += 32) {
            uint8_t* q = p + 16 * i;
            __m512i c[8], x[8];
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                c[j] = rev4<Reversed>(_mm512_loadu_si512(q + 64 * j));
                x[j] = _mm512_xor_si512(c[j], k0);
            }
#pragma GCC unroll 14
            for (int r = 1; r < Rounds; ++r) {
                const __m512i kr = round_key4(k, r);
#pragma GCC unroll 8
                for (int j = 0; j < 8; ++j)
                    x[j] = _mm512_aesdec_epi128(x[j], kr);
            }
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                const __m512i prev =
                    _mm512_mask_alignr_epi64(_mm512_setzero_si512(), 0xFF, c[j], j == 0 ? before : c[j - 1], 6);
                x[j] = _mm512_aesdeclast_epi128(x[j], _mm512_xor_si512(kl, prev));
                _mm512_storeu_si512(q + 64 * j, rev4<Reversed>(x[j]));
            }
            before = c[7];
        }
        vex::store(chain, _mm512_mask_extracti32x4_epi32(_mm_setzero_si128(), 0xF, before, 3));
    }
    vex::cbc_decrypt_hw<Rounds, Reversed>(s, p + 16 * i, n - i, chain);
}

// Calls f.template operator()<Rounds, Reversed>() for the schedule's key
// length; false (nothing called) for a schedule without a key.
template <class F>
bool by_shape(const AesKeySchedule* s, bool reversed, F f)
{
    switch (s->nk) {
    case 4:
        reversed ? f.template operator()<10, true>() : f.template operator()<10, false>();
        return true;
    case 6:
        reversed ? f.template operator()<12, true>() : f.template operator()<12, false>();
        return true;
    case 8:
        reversed ? f.template operator()<14, true>() : f.template operator()<14, false>();
        return true;
    default:
        return false;
    }
}

// ---- vector permute: the rounds without the AES instructions ----
//
// Byte shuffles of nibble tables in registers (crypto/aes_vperm.inc): in
// the SSSE3 encoding for every processor that has it, and where AVX2 is
// there too in the VEX encoding, one block per 128-bit register for the
// serial modes and two per 256-bit register for the others (each chosen
// once, after a known-answer check).

#define KV_VP __attribute__((target("ssse3")))
#define KV_VP_INLINE __attribute__((target("ssse3"), always_inline)) inline
#define KV_VP_WIDE 0
namespace vp_sse {
#include "crypto/aes_vperm.inc"
} // namespace vp_sse
#undef KV_VP
#undef KV_VP_INLINE
#undef KV_VP_WIDE

#define KV_VP __attribute__((target("avx2")))
#define KV_VP_INLINE __attribute__((target("avx2"), always_inline)) inline
#define KV_VP_WIDE 0
namespace vp_avx {
#include "crypto/aes_vperm.inc"
} // namespace vp_avx
#undef KV_VP_WIDE
#define KV_VP_WIDE 1
namespace vp_wide {
#include "crypto/aes_vperm.inc"
} // namespace vp_wide
#undef KV_VP
#undef KV_VP_INLINE
#undef KV_VP_WIDE

// ---- selection ----

int expand(AesKeySchedule* s, const uint8_t* key_bytes, int key_length, bool reverse,
           bool build_tables);

bool g_force_portable = false;
bool g_force_tables = false;
bool g_force_no_wide = false;
bool g_force_no_avx = false;
bool g_vex_passed = false;   // set by the known-answer check

// AVX as the compiler's run-time library reports it: the processor's bit
// and the operating system saving the registers' state.
bool vex_present()
{
    return __builtin_cpu_supports("avx");
}

// The known answer every kernel gives before it is chosen: FIPS-197's
// AES-128 example (appendix C.1).
constexpr uint8_t kKnownKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kKnownPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
constexpr uint8_t kKnownCipher[16] = {0x69, 0xC4, 0xE0, 0xD8, 0x6A, 0x7B, 0x04, 0x30,
                                      0xD8, 0xCD, 0xB7, 0x80, 0x70, 0xB4, 0xC5, 0x5A};

bool hardware_passes_known_answer()
{
    static AesKeySchedule s;  // the instructions need no tables
    expand(&s, kKnownKey, 16, false, false);
    uint32_t in[4], out[4], back[4];
    std::memcpy(in, kKnownPlain, 16);
    legacy::encrypt_hw(&s, in, out);
    legacy::decrypt_hw(&s, out, back);
    // Without AVX the VEX kernels must never run: they would fault on
    // their first instruction.
    bool vex_ok = false;
    if (vex_present()) {
        uint32_t out2[4], back2[4];
        vex::encrypt_hw(&s, in, out2);
        vex::decrypt_hw(&s, out2, back2);
        vex_ok = std::memcmp(out2, kKnownCipher, 16) == 0 && std::memcmp(back2, kKnownPlain, 16) == 0;
    }
    bool ok = std::memcmp(out, kKnownCipher, 16) == 0 && std::memcmp(back, kKnownPlain, 16) == 0;
    kvSecureZero(&s, sizeof s);
    g_vex_passed = vex_ok;
    return ok;
}

bool hardware_usable()
{
    static const bool usable = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1") &&
                               hardware_passes_known_answer();
    return usable;
}

inline bool use_hw() { return !g_force_portable && !g_force_tables && hardware_usable(); }

// The VEX kernels: where the processor has AVX and they gave the known
// answer beside the SSE ones (use_hw() true).
inline bool use_vex() { return !g_force_no_avx && g_vex_passed; }

// The 512-bit forms: where the processor has them and they give the
// known answer of the 128-bit form over a run of blocks.
bool wide_passes_known_answer()
{
    static AesKeySchedule s;
    uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(i * 11 + 3);
    expand(&s, key, 32, false, false);
    uint8_t data[16 * 40], wide[16 * 40], iv[16], chain1[16], chain2[16];
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<uint8_t>(i);
    std::memcpy(wide, data, sizeof data);
    std::memcpy(chain1, iv, 16);
    std::memcpy(chain2, iv, 16);
    vex::cbc_decrypt_hw<14, false>(&s, data, 40, chain1);
    cbc_decrypt_vaes<14, false>(&s, wide, 40, chain2);
    const bool ok = std::memcmp(data, wide, sizeof data) == 0 && std::memcmp(chain1, chain2, 16) == 0;
    kvSecureZero(&s, sizeof s);
    return ok;
}

// The 512-bit forms need AVX-512 F and BW and VAES in the processor, and an
// operating system that saves the vector state they use: XCR0 bits 1 and 2
// (SSE, AVX) and 5 to 7 (opmask, upper ZMM halves, ZMM 16-31). Read from
// CPUID and XGETBV directly, as every compiler of the project can.
bool wide_instructions_present()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 27)) == 0)   // OSXSAVE
        return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
        return false;
    const bool avx512f = (b & (1u << 16)) != 0, avx512bw = (b & (1u << 30)) != 0;
    const bool vaes = (c & (1u << 9)) != 0;
    if (!avx512f || !avx512bw || !vaes)
        return false;
    uint32_t xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    (void)xcr0_high;
    return (xcr0_low & 0xE6u) == 0xE6u;
}

bool wide_usable()
{
    static const bool usable =
        hardware_usable() && wide_instructions_present() && wide_passes_known_answer();
    return usable;
}

// The vector-permute kernels: the FIPS-197 known answer both ways, one
// block and (two blocks a register) a pair, in each encoding.
bool vperm_kernel_passes(int encoding)
{
    static AesKeySchedule s;
    expand(&s, kKnownKey, 16, false, false);
    uint32_t in[4], out[4], back[4];
    std::memcpy(in, kKnownPlain, 16);
    uint8_t pair[32];
    std::memcpy(pair, kKnownPlain, 16);
    std::memcpy(pair + 16, kKnownPlain, 16);
    bool ok = true;
    if (encoding == 0) {
        vp_sse::block<10, true>(&s, in, out);
        vp_sse::block<10, false>(&s, out, back);
    } else {
        vp_avx::block<10, true>(&s, in, out);
        vp_avx::block<10, false>(&s, out, back);
        ok = vp_wide::ecb<10, false, true>(&s, pair, 2) == 2 && std::memcmp(pair, kKnownCipher, 16) == 0 &&
             std::memcmp(pair + 16, kKnownCipher, 16) == 0;
        ok = ok && vp_wide::ecb<10, false, false>(&s, pair, 2) == 2 &&
             std::memcmp(pair, kKnownPlain, 16) == 0 && std::memcmp(pair + 16, kKnownPlain, 16) == 0;
    }
    ok = ok && std::memcmp(out, kKnownCipher, 16) == 0 && std::memcmp(back, kKnownPlain, 16) == 0;
    kvSecureZero(&s, sizeof s);
    return ok;
}

bool vperm_usable()
{
    static const bool usable = __builtin_cpu_supports("ssse3") && vperm_kernel_passes(0);
    return usable;
}

// AVX2 as the compiler's run-time library reports it (the processor's bit
// and the operating system saving the 256-bit registers).
bool vperm_avx2_usable()
{
    static const bool usable = vperm_usable() && __builtin_cpu_supports("avx2") && vperm_kernel_passes(1);
    return usable;
}

// Without the AES instructions (or with them forced off): the
// vector-permute rounds unless the tables are forced, in the VEX encoding
// unless AVX is forced off.
inline bool use_vperm() { return !g_force_tables && !use_hw() && vperm_usable(); }
inline bool use_vperm_avx2() { return !g_force_no_avx && vperm_avx2_usable(); }

// ---- key expansion ----
//
// No address or branch depends on the key here either: the S-box runs on
// the rounds' byte shuffles (the table lookup only on a processor without
// SSSE3, whose block functions index the tables anyway), InvMixColumns on
// shifts and XORs.

// The words after the key's nk: w[i] for nk <= i < total; sub is the S-box
// on each byte of a word.
#define KV_EXPAND_WORDS(sub)                                                   \
    for (int i = nk; i < total; ++i) {                                         \
        uint32_t t = w[i - 1];                                                 \
        if (i % nk == 0)                                                       \
            t = sub(rotl32(t, 24)) ^ kTables.rcon[i / nk - 1];                 \
        else if (nk > 6 && i % nk == 4)                                        \
            t = sub(t);                                                        \
        w[i] = w[i - nk] ^ t;                                                  \
    }

// The S-box on each byte of w by the vector-permute nibble pipeline.
__attribute__((target("ssse3"), always_inline)) inline uint32_t sub_word_shuffled(uint32_t w)
{
    const auto& t = aes_vperm::kTables;
    const __m128i m = vp_sse::tab1(t.low_nibbles);
    __m128i r1, r2;
    vp_sse::nibble_inverse(vp_sse::through(_mm_cvtsi32_si128(static_cast<int>(w)), m, t.enc_in), m,
                           vp_sse::tab1(t.inv), vp_sse::tab1(t.ak), r1, r2);
    const __m128i s = _mm_xor_si128(vp_sse::output(t.enc_out[2], r1, r2), _mm_set1_epi8(0x63));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

__attribute__((target("ssse3"))) void expand_words_shuffled(uint32_t* w, int nk, int total)
{
    KV_EXPAND_WORDS(sub_word_shuffled)
}

inline uint32_t sub_word_tables(uint32_t w)
{
    return uint32_t(kTables.sbox[b(w, 0)]) | uint32_t(kTables.sbox[b(w, 1)]) << 8 |
           uint32_t(kTables.sbox[b(w, 2)]) << 16 | uint32_t(kTables.sbox[b(w, 3)]) << 24;
}

// On the shuffles where the processor has SSSE3, unless the tables are
// forced (as on a processor without it).
void expand_words(uint32_t* w, int nk, int total)
{
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles && !g_force_tables) {
        expand_words_shuffled(w, nk, total);
        return;
    }
    KV_EXPAND_WORDS(sub_word_tables)
}
#undef KV_EXPAND_WORDS

// Each byte times x in GF(2^8) (SSE2, which every processor of the
// instruction set has).
inline __m128i xtime16(__m128i v)
{
    const __m128i carry = _mm_cmpgt_epi8(_mm_setzero_si128(), v);   // top bit set
    return _mm_xor_si128(_mm_add_epi8(v, v), _mm_and_si128(carry, _mm_set1_epi8(0x1B)));
}

// InvMixColumns of a round key's four columns: row r of a column becomes
// 14 a_r + 11 a_r+1 + 13 a_r+2 + 9 a_r+3 (rows mod 4, row 0 the low byte).
inline void inv_mix_columns(const uint32_t* in, uint32_t* out)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i x2 = xtime16(x), x4 = xtime16(x2), x8 = xtime16(x4);
    const __m128i m9 = _mm_xor_si128(x8, x), m11 = _mm_xor_si128(m9, x2), m13 = _mm_xor_si128(m9, x4);
    const __m128i m14 = _mm_xor_si128(_mm_xor_si128(x8, x4), x2);
    // a column word shifted right by 8 k holds row r + k in row r
    const __m128i r1 = _mm_or_si128(_mm_srli_epi32(m11, 8), _mm_slli_epi32(m11, 24));
    const __m128i r2 = _mm_or_si128(_mm_srli_epi32(m13, 16), _mm_slli_epi32(m13, 16));
    const __m128i r3 = _mm_or_si128(_mm_srli_epi32(m9, 24), _mm_slli_epi32(m9, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(_mm_xor_si128(m14, r1), _mm_xor_si128(r2, r3)));
}

int expand(AesKeySchedule* s, const uint8_t* key_bytes, int key_length, bool reverse,
           bool build_tables)
{
    if (s == nullptr)
        return 0;
    kvSecureZero(s, sizeof *s);
    if (key_bytes == nullptr || (key_length != 16 && key_length != 24 && key_length != 32))
        return 0;
    uint8_t key[32];
    for (int i = 0; i < key_length; ++i)
        key[i] = reverse ? key_bytes[key_length - 1 - i] : key_bytes[i];

    // The round tables are the portable path's; the AES instructions do not
    // read them, so a schedule made for that path skips the copy.
    if (build_tables) {
        std::memcpy(s->exp_table, kTables.exp, 256);
        std::memcpy(s->log_table, kTables.log, 256);
        std::memcpy(s->sbox, kTables.sbox, 256);
        std::memcpy(s->inv_sbox, kTables.inv_sbox, 256);
        std::memcpy(s->rcon, kTables.rcon, sizeof s->rcon);
        std::memcpy(s->fwd, kTables.fwd, sizeof s->fwd);
        std::memcpy(s->inv, kTables.inv, sizeof s->inv);
        std::memcpy(s->fwd_last, kTables.fwd_last, sizeof s->fwd_last);
        std::memcpy(s->inv_last, kTables.inv_last, sizeof s->inv_last);
        s->tables_built = 1;
    }

    const int nk = (key_length * 8 + 31) / 32;
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    s->nk = static_cast<uint32_t>(nk);
    uint32_t* w = s->enc_keys;
    std::memcpy(w, key, static_cast<size_t>(key_length));
    expand_words(w, nk, total);
    // Equivalent inverse cipher: round keys in reverse order, InvMixColumns
    // applied to those of the inner rounds.
    std::memcpy(s->dec_keys, w + 4 * rounds, 16);
    for (int r = 1; r < rounds; ++r)
        inv_mix_columns(w + 4 * (rounds - r), s->dec_keys + 4 * r);
    std::memcpy(s->dec_keys + 4 * rounds, w, 16);
    kvSecureZero(key, sizeof key);
    return 1;
}

int set_key(AesKeySchedule* s, const uint8_t* key_bytes, int key_length, bool reverse)
{
    return expand(s, key_bytes, key_length, reverse, !use_hw() && !use_vperm());
}

// W chains side by side on the instructions, in the chosen encoding.
template <int R, bool Rev, int W>
void cbc_encrypt_lanes(const AesKeySchedule* s, uint8_t* data, size_t unit_blocks, uint8_t* chains)
{
    if (use_vex())
        vex::cbc_encrypt_lanes_hw<R, Rev, W>(s, data, unit_blocks, chains);
    else
        legacy::cbc_encrypt_lanes_hw<R, Rev, W>(s, data, unit_blocks, chains);
}

// The block functions on the vector-permute rounds; false for a schedule
// without a key.
bool vperm_block(const AesKeySchedule* s, const uint32_t* in, uint32_t* out, bool encrypt)
{
    return by_shape(s, false, [&]<int R, bool>() {
        if (use_vperm_avx2())
            encrypt ? vp_avx::block<R, true>(s, in, out) : vp_avx::block<R, false>(s, in, out);
        else
            encrypt ? vp_sse::block<R, true>(s, in, out) : vp_sse::block<R, false>(s, in, out);
    });
}

} // namespace

int kvAesSetKey(AesKeySchedule* schedule, const uint8_t* key, int key_length)
{
    return set_key(schedule, key, key_length, false);
}

int kvRijndaelSetKey(AesKeySchedule* schedule, const uint8_t* key, int key_length)
{
    return set_key(schedule, key, key_length, true);
}

int kvAesEncryptBlock(const AesKeySchedule* schedule, const uint32_t* in, uint32_t* out)
{
    if (use_hw())
        use_vex() ? vex::encrypt_hw(schedule, in, out) : legacy::encrypt_hw(schedule, in, out);
    else if (!use_vperm() || !vperm_block(schedule, in, out, true))
        encrypt_portable(schedule, in, out);
    return 1;
}

int kvAesDecryptBlock(const AesKeySchedule* schedule, const uint32_t* in, uint32_t* out)
{
    if (use_hw())
        use_vex() ? vex::decrypt_hw(schedule, in, out) : legacy::decrypt_hw(schedule, in, out);
    else if (!use_vperm() || !vperm_block(schedule, in, out, false))
        decrypt_portable(schedule, in, out);
    return 1;
}

void kvAesEcbBlocks(const AesKeySchedule* s, uint8_t* data, size_t n, bool encrypt, bool reversed)
{
    if (use_hw() && by_shape(s, reversed, [&]<int R, bool Rev>() {
            if (use_vex())
                encrypt ? vex::ecb_hw<R, Rev, true>(s, data, n) : vex::ecb_hw<R, Rev, false>(s, data, n);
            else
                encrypt ? legacy::ecb_hw<R, Rev, true>(s, data, n) : legacy::ecb_hw<R, Rev, false>(s, data, n);
        }))
        return;
    if (use_vperm() && by_shape(s, reversed, [&]<int R, bool Rev>() {
            if (use_vperm_avx2()) {
                const size_t done =
                    encrypt ? vp_wide::ecb<R, Rev, true>(s, data, n) : vp_wide::ecb<R, Rev, false>(s, data, n);
                encrypt ? vp_avx::ecb<R, Rev, true>(s, data + 16 * done, n - done)
                        : vp_avx::ecb<R, Rev, false>(s, data + 16 * done, n - done);
            } else {
                encrypt ? vp_sse::ecb<R, Rev, true>(s, data, n) : vp_sse::ecb<R, Rev, false>(s, data, n);
            }
        }))
        return;
    ecb_portable(s, data, n, encrypt, reversed);
}

void kvAesCbcEncryptBlocks(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain,
                           bool reversed)
{
    if (use_hw() && by_shape(s, reversed, [&]<int R, bool Rev>() {
            use_vex() ? vex::cbc_encrypt_hw<R, Rev>(s, data, n, chain)
                      : legacy::cbc_encrypt_hw<R, Rev>(s, data, n, chain);
        }))
        return;
    if (use_vperm() && by_shape(s, reversed, [&]<int R, bool Rev>() {
            use_vperm_avx2() ? vp_avx::cbc_encrypt<R, Rev>(s, data, n, chain)
                             : vp_sse::cbc_encrypt<R, Rev>(s, data, n, chain);
        }))
        return;
    cbc_encrypt_portable(s, data, n, chain, reversed);
}

void kvAesCbcDecryptBlocks(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain,
                           bool reversed)
{
    if (use_hw() && by_shape(s, reversed, [&]<int R, bool Rev>() {
            if (n >= 32 && !g_force_no_wide && wide_usable())
                cbc_decrypt_vaes<R, Rev>(s, data, n, chain);
            else if (use_vex())
                vex::cbc_decrypt_hw<R, Rev>(s, data, n, chain);
            else
                legacy::cbc_decrypt_hw<R, Rev>(s, data, n, chain);
        }))
        return;
    if (use_vperm() && by_shape(s, reversed, [&]<int R, bool Rev>() {
            if (use_vperm_avx2()) {
                const size_t done = vp_wide::cbc_decrypt<R, Rev>(s, data, n, chain);
                vp_avx::cbc_decrypt<R, Rev>(s, data + 16 * done, n - done, chain);
            } else {
                vp_sse::cbc_decrypt<R, Rev>(s, data, n, chain);
            }
        }))
        return;
    cbc_decrypt_portable(s, data, n, chain, reversed);
}

void kvAesCbcEncryptUnits(const AesKeySchedule* s, uint8_t* data, size_t unit_blocks, size_t units,
                          uint8_t* chains, bool reversed)
{
    size_t u = 0;
    if (use_hw())
        by_shape(s, reversed, [&]<int R, bool Rev>() {
            for (; u + 8 <= units; u += 8)
                cbc_encrypt_lanes<R, Rev, 8>(s, data + 16 * unit_blocks * u, unit_blocks, chains + 16 * u);
            // the last two to seven units side by side as well
            uint8_t* const d = data + 16 * unit_blocks * u;
            uint8_t* const c = chains + 16 * u;
            switch (units - u) {
            case 7: cbc_encrypt_lanes<R, Rev, 7>(s, d, unit_blocks, c); break;
            case 6: cbc_encrypt_lanes<R, Rev, 6>(s, d, unit_blocks, c); break;
            case 5: cbc_encrypt_lanes<R, Rev, 5>(s, d, unit_blocks, c); break;
            case 4: cbc_encrypt_lanes<R, Rev, 4>(s, d, unit_blocks, c); break;
            case 3: cbc_encrypt_lanes<R, Rev, 3>(s, d, unit_blocks, c); break;
            case 2: cbc_encrypt_lanes<R, Rev, 2>(s, d, unit_blocks, c); break;
            default: return;
            }
            u = units;
        });
    else if (use_vperm())
        by_shape(s, reversed, [&]<int R, bool Rev>() {
            if (use_vperm_avx2()) {
                u = vp_wide::cbc_encrypt_unit_run<R, Rev>(s, data, unit_blocks, units, chains);
                u += vp_avx::cbc_encrypt_unit_run<R, Rev>(s, data + 16 * unit_blocks * u, unit_blocks, units - u,
                                                          chains + 16 * u);
            } else {
                u = vp_sse::cbc_encrypt_unit_run<R, Rev>(s, data, unit_blocks, units, chains);
            }
        });
    else
        for (; u + kPortableLanes <= units; u += kPortableLanes)
            cbc_encrypt_lanes_portable<kPortableLanes>(s, data + 16 * unit_blocks * u, unit_blocks,
                                                       chains + 16 * u, reversed);
    for (; u < units; ++u)
        kvAesCbcEncryptBlocks(s, data + 16 * unit_blocks * u, unit_blocks, chains + 16 * u, reversed);
}

void kvAesOfbBlocks(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain, bool reversed)
{
    if (use_hw() && by_shape(s, reversed, [&]<int R, bool Rev>() {
            use_vex() ? vex::ofb_hw<R, Rev>(s, data, n, chain) : legacy::ofb_hw<R, Rev>(s, data, n, chain);
        }))
        return;
    if (use_vperm() && by_shape(s, reversed, [&]<int R, bool Rev>() {
            use_vperm_avx2() ? vp_avx::ofb<R, Rev>(s, data, n, chain) : vp_sse::ofb<R, Rev>(s, data, n, chain);
        }))
        return;
    ofb_portable(s, data, n, chain, reversed);
}

bool kvAesUsesHardware()
{
    return use_hw();
}

void kvAesForcePortable(bool force)
{
    g_force_portable = force;
}

bool kvAesUsesVectorPermute()
{
    return use_vperm();
}

bool kvAesVectorPermuteUsesAvx2()
{
    return use_vperm() && use_vperm_avx2();
}

void kvAesForceTables(bool force)
{
    g_force_tables = force;
}

void kvAesForceNoWide(bool force)
{
    g_force_no_wide = force;
}

void kvAesForceNoAvx(bool force)
{
    g_force_no_avx = force;
}
