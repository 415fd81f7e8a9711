#include "crypto/aes.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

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

inline uint8_t b(uint32_t w, int k) { return uint8_t(w >> (8 * k)); }

struct TableView {
    const uint32_t (*fwd)[256];
    const uint32_t (*inv)[256];
    const uint32_t (*fwd_last)[256];
    const uint32_t (*inv_last)[256];
};

inline TableView view(const AesKeySchedule* s)
{
    if (s->tables_built)
        return {s->fwd, s->inv, s->fwd_last, s->inv_last};
    return {kTables.fwd, kTables.inv, kTables.fwd_last, kTables.inv_last};
}

void encrypt_portable(const AesKeySchedule* s, const uint32_t* in, uint32_t* out)
{
    TableView t = view(s);
    const uint32_t* rk = s->enc_keys;
    int rounds = static_cast<int>(s->nk) + 6;
    uint32_t s0 = in[0] ^ rk[0], s1 = in[1] ^ rk[1], s2 = in[2] ^ rk[2], s3 = in[3] ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        uint32_t t0 = t.fwd[0][b(s0, 0)] ^ t.fwd[1][b(s1, 1)] ^ t.fwd[2][b(s2, 2)] ^ t.fwd[3][b(s3, 3)] ^ rk[0];
        uint32_t t1 = t.fwd[0][b(s1, 0)] ^ t.fwd[1][b(s2, 1)] ^ t.fwd[2][b(s3, 2)] ^ t.fwd[3][b(s0, 3)] ^ rk[1];
        uint32_t t2 = t.fwd[0][b(s2, 0)] ^ t.fwd[1][b(s3, 1)] ^ t.fwd[2][b(s0, 2)] ^ t.fwd[3][b(s1, 3)] ^ rk[2];
        uint32_t t3 = t.fwd[0][b(s3, 0)] ^ t.fwd[1][b(s0, 1)] ^ t.fwd[2][b(s1, 2)] ^ t.fwd[3][b(s2, 3)] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const auto& L = t.fwd_last;
    out[0] = L[0][b(s0, 0)] ^ L[1][b(s1, 1)] ^ L[2][b(s2, 2)] ^ L[3][b(s3, 3)] ^ rk[0];
    uint32_t o1 = L[0][b(s1, 0)] ^ L[1][b(s2, 1)] ^ L[2][b(s3, 2)] ^ L[3][b(s0, 3)] ^ rk[1];
    uint32_t o2 = L[0][b(s2, 0)] ^ L[1][b(s3, 1)] ^ L[2][b(s0, 2)] ^ L[3][b(s1, 3)] ^ rk[2];
    uint32_t o3 = L[0][b(s3, 0)] ^ L[1][b(s0, 1)] ^ L[2][b(s1, 2)] ^ L[3][b(s2, 3)] ^ rk[3];
    out[1] = o1, out[2] = o2, out[3] = o3;
}

void decrypt_portable(const AesKeySchedule* s, const uint32_t* in, uint32_t* out)
{
    TableView t = view(s);
    const uint32_t* rk = s->dec_keys;
    int rounds = static_cast<int>(s->nk) + 6;
    uint32_t s0 = in[0] ^ rk[0], s1 = in[1] ^ rk[1], s2 = in[2] ^ rk[2], s3 = in[3] ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        uint32_t t0 = t.inv[0][b(s0, 0)] ^ t.inv[1][b(s3, 1)] ^ t.inv[2][b(s2, 2)] ^ t.inv[3][b(s1, 3)] ^ rk[0];
        uint32_t t1 = t.inv[0][b(s1, 0)] ^ t.inv[1][b(s0, 1)] ^ t.inv[2][b(s3, 2)] ^ t.inv[3][b(s2, 3)] ^ rk[1];
        uint32_t t2 = t.inv[0][b(s2, 0)] ^ t.inv[1][b(s1, 1)] ^ t.inv[2][b(s0, 2)] ^ t.inv[3][b(s3, 3)] ^ rk[2];
        uint32_t t3 = t.inv[0][b(s3, 0)] ^ t.inv[1][b(s2, 1)] ^ t.inv[2][b(s1, 2)] ^ t.inv[3][b(s0, 3)] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const auto& L = t.inv_last;
    out[0] = L[0][b(s0, 0)] ^ L[1][b(s3, 1)] ^ L[2][b(s2, 2)] ^ L[3][b(s1, 3)] ^ rk[0];
    uint32_t o1 = L[0][b(s1, 0)] ^ L[1][b(s0, 1)] ^ L[2][b(s3, 2)] ^ L[3][b(s2, 3)] ^ rk[1];
    uint32_t o2 = L[0][b(s2, 0)] ^ L[1][b(s1, 1)] ^ L[2][b(s0, 2)] ^ L[3][b(s3, 3)] ^ rk[2];
    uint32_t o3 = L[0][b(s3, 0)] ^ L[1][b(s2, 1)] ^ L[2][b(s1, 2)] ^ L[3][b(s0, 3)] ^ rk[3];
    out[1] = o1, out[2] = o2, out[3] = o3;
}

// ---- the AES instructions ----

#define KV_AESNI __attribute__((target("aes,sse4.1")))

KV_AESNI inline __m128i enc_hw(const __m128i* k, int rounds, __m128i x)
{
    x = _mm_xor_si128(x, _mm_loadu_si128(k));
    for (int r = 1; r < rounds; ++r)
        x = _mm_aesenc_si128(x, _mm_loadu_si128(k + r));
    return _mm_aesenclast_si128(x, _mm_loadu_si128(k + rounds));
}

KV_AESNI inline __m128i dec_hw(const __m128i* k, int rounds, __m128i x)
{
    x = _mm_xor_si128(x, _mm_loadu_si128(k));
    for (int r = 1; r < rounds; ++r)
        x = _mm_aesdec_si128(x, _mm_loadu_si128(k + r));
    return _mm_aesdeclast_si128(x, _mm_loadu_si128(k + rounds));
}

KV_AESNI void encrypt_hw(const AesKeySchedule* s, const uint32_t* in, uint32_t* out)
{
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    x = enc_hw(reinterpret_cast<const __m128i*>(s->enc_keys), int(s->nk) + 6, x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

KV_AESNI void decrypt_hw(const AesKeySchedule* s, const uint32_t* in, uint32_t* out)
{
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    x = dec_hw(reinterpret_cast<const __m128i*>(s->dec_keys), int(s->nk) + 6, x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

KV_AESNI inline __m128i maybe_reverse(__m128i x, bool reversed)
{
    if (!reversed)
        return x;
    return _mm_shuffle_epi8(x, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// Eight independent blocks at a time keep the AES unit's pipeline full.
template <bool Encrypt>
KV_AESNI void ecb_hw(const AesKeySchedule* s, uint8_t* data, size_t n, bool reversed)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(Encrypt ? s->enc_keys : s->dec_keys);
    const int rounds = int(s->nk) + 6;
    auto* p = reinterpret_cast<__m128i*>(data);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i x[8];
        __m128i k0 = _mm_loadu_si128(k);
        for (int j = 0; j < 8; ++j)
            x[j] = _mm_xor_si128(maybe_reverse(_mm_loadu_si128(p + i + j), reversed), k0);
        for (int r = 1; r < rounds; ++r) {
            __m128i kr = _mm_loadu_si128(k + r);
            for (int j = 0; j < 8; ++j)
                x[j] = Encrypt ? _mm_aesenc_si128(x[j], kr) : _mm_aesdec_si128(x[j], kr);
        }
        __m128i kl = _mm_loadu_si128(k + rounds);
        for (int j = 0; j < 8; ++j) {
            x[j] = Encrypt ? _mm_aesenclast_si128(x[j], kl) : _mm_aesdeclast_si128(x[j], kl);
            _mm_storeu_si128(p + i + j, maybe_reverse(x[j], reversed));
        }
    }
    for (; i < n; ++i) {
        __m128i x = maybe_reverse(_mm_loadu_si128(p + i), reversed);
        x = Encrypt ? enc_hw(k, rounds, x) : dec_hw(k, rounds, x);
        _mm_storeu_si128(p + i, maybe_reverse(x, reversed));
    }
}

KV_AESNI void cbc_encrypt_hw(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain,
                             bool reversed)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(s->enc_keys);
    const int rounds = int(s->nk) + 6;
    auto* p = reinterpret_cast<__m128i*>(data);
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    for (size_t i = 0; i < n; ++i) {
        __m128i x = _mm_xor_si128(maybe_reverse(_mm_loadu_si128(p + i), reversed), c);
        c = enc_hw(k, rounds, x);
        _mm_storeu_si128(p + i, maybe_reverse(c, reversed));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
}

KV_AESNI void cbc_decrypt_hw(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain,
                             bool reversed)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(s->dec_keys);
    const int rounds = int(s->nk) + 6;
    auto* p = reinterpret_cast<__m128i*>(data);
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i c[8], x[8];
        __m128i k0 = _mm_loadu_si128(k);
        for (int j = 0; j < 8; ++j) {
            c[j] = maybe_reverse(_mm_loadu_si128(p + i + j), reversed);
            x[j] = _mm_xor_si128(c[j], k0);
        }
        for (int r = 1; r < rounds; ++r) {
            __m128i kr = _mm_loadu_si128(k + r);
            for (int j = 0; j < 8; ++j)
                x[j] = _mm_aesdec_si128(x[j], kr);
        }
        __m128i kl = _mm_loadu_si128(k + rounds);
        for (int j = 0; j < 8; ++j) {
            x[j] = _mm_xor_si128(_mm_aesdeclast_si128(x[j], kl), j == 0 ? prev : c[j - 1]);
            _mm_storeu_si128(p + i + j, maybe_reverse(x[j], reversed));
        }
        prev = c[7];
    }
    for (; i < n; ++i) {
        __m128i c = maybe_reverse(_mm_loadu_si128(p + i), reversed);
        __m128i x = _mm_xor_si128(dec_hw(k, rounds, c), prev);
        _mm_storeu_si128(p + i, maybe_reverse(x, reversed));
        prev = c;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), prev);
}

// W chains side by side, one block of each per step.
template <int W>
KV_AESNI void cbc_encrypt_lanes_hw(const AesKeySchedule* s, uint8_t* data, size_t unit_blocks,
                                   uint8_t* chains, bool reversed)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(s->enc_keys);
    const int rounds = int(s->nk) + 6;
    __m128i* p[W];
    __m128i c[W];
    for (int j = 0; j < W; ++j) {
        p[j] = reinterpret_cast<__m128i*>(data + 16 * unit_blocks * size_t(j));
        c[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chains + 16 * j));
    }
    for (size_t b = 0; b < unit_blocks; ++b) {
        __m128i k0 = _mm_loadu_si128(k);
        for (int j = 0; j < W; ++j)
            c[j] = _mm_xor_si128(_mm_xor_si128(maybe_reverse(_mm_loadu_si128(p[j] + b), reversed), c[j]), k0);
        for (int r = 1; r < rounds; ++r) {
            __m128i kr = _mm_loadu_si128(k + r);
            for (int j = 0; j < W; ++j)
                c[j] = _mm_aesenc_si128(c[j], kr);
        }
        __m128i kl = _mm_loadu_si128(k + rounds);
        for (int j = 0; j < W; ++j) {
            c[j] = _mm_aesenclast_si128(c[j], kl);
            _mm_storeu_si128(p[j] + b, maybe_reverse(c[j], reversed));
        }
    }
    for (int j = 0; j < W; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chains + 16 * j), c[j]);
}

// ---- selection ----

int expand(AesKeySchedule* s, const uint8_t* key_bytes, int key_length, bool reverse,
           bool build_tables);

bool g_force_portable = false;

bool hardware_passes_known_answer()
{
    static const uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    static const uint8_t cipher[16] = {0x69, 0xC4, 0xE0, 0xD8, 0x6A, 0x7B, 0x04, 0x30,
                                       0xD8, 0xCD, 0xB7, 0x80, 0x70, 0xB4, 0xC5, 0x5A};
    static AesKeySchedule s;  // the instructions need no tables
    expand(&s, key, 16, false, false);
    uint32_t in[4], out[4], back[4];
    std::memcpy(in, plain, 16);
    encrypt_hw(&s, in, out);
    decrypt_hw(&s, out, back);
    bool ok = std::memcmp(out, cipher, 16) == 0 && std::memcmp(back, plain, 16) == 0;
    kvSecureZero(&s, sizeof s);
    return ok;
}

bool hardware_usable()
{
    static const bool usable = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1") &&
                               hardware_passes_known_answer();
    return usable;
}

inline bool use_hw() { return !g_force_portable && hardware_usable(); }

// ---- key expansion ----

inline uint32_t sub_word(uint32_t w)
{
    return uint32_t(kTables.sbox[b(w, 0)]) | uint32_t(kTables.sbox[b(w, 1)]) << 8 |
           uint32_t(kTables.sbox[b(w, 2)]) << 16 | uint32_t(kTables.sbox[b(w, 3)]) << 24;
}

inline uint32_t inv_mix_column(uint32_t w)
{
    return kTables.inv[0][kTables.sbox[b(w, 0)]] ^ kTables.inv[1][kTables.sbox[b(w, 1)]] ^
           kTables.inv[2][kTables.sbox[b(w, 2)]] ^ kTables.inv[3][kTables.sbox[b(w, 3)]];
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
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0)
            t = sub_word(rotl32(t, 24)) ^ kTables.rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            t = sub_word(t);
        w[i] = w[i - nk] ^ t;
    }
    // Equivalent inverse cipher: round keys in reverse order, InvMixColumns
    // applied to those of the inner rounds.
    for (int r = 0; r <= rounds; ++r)
        for (int j = 0; j < 4; ++j) {
            uint32_t k = w[4 * (rounds - r) + j];
            s->dec_keys[4 * r + j] = (r == 0 || r == rounds) ? k : inv_mix_column(k);
        }
    kvSecureZero(key, sizeof key);
    return 1;
}

int set_key(AesKeySchedule* s, const uint8_t* key_bytes, int key_length, bool reverse)
{
    return expand(s, key_bytes, key_length, reverse, !use_hw());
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
        encrypt_hw(schedule, in, out);
    else
        encrypt_portable(schedule, in, out);
    return 1;
}

int kvAesDecryptBlock(const AesKeySchedule* schedule, const uint32_t* in, uint32_t* out)
{
    if (use_hw())
        decrypt_hw(schedule, in, out);
    else
        decrypt_portable(schedule, in, out);
    return 1;
}

namespace {

inline void load_block(const uint8_t* p, uint32_t* w, bool reversed)
{
    if (reversed) {
        uint8_t t[16];
        for (int i = 0; i < 16; ++i)
            t[i] = p[15 - i];
        std::memcpy(w, t, 16);
    } else {
        std::memcpy(w, p, 16);
    }
}

inline void store_block(const uint32_t* w, uint8_t* p, bool reversed)
{
    if (reversed) {
        uint8_t t[16];
        std::memcpy(t, w, 16);
        for (int i = 0; i < 16; ++i)
            p[i] = t[15 - i];
    } else {
        std::memcpy(p, w, 16);
    }
}

} // namespace

void kvAesEcbBlocks(const AesKeySchedule* s, uint8_t* data, size_t n, bool encrypt, bool reversed)
{
    if (use_hw()) {
        if (encrypt)
            ecb_hw<true>(s, data, n, reversed);
        else
            ecb_hw<false>(s, data, n, reversed);
        return;
    }
    uint32_t x[4];
    for (size_t i = 0; i < n; ++i) {
        load_block(data + 16 * i, x, reversed);
        if (encrypt)
            encrypt_portable(s, x, x);
        else
            decrypt_portable(s, x, x);
        store_block(x, data + 16 * i, reversed);
    }
    kvSecureZero(x, sizeof x);
}

void kvAesCbcEncryptBlocks(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain,
                           bool reversed)
{
    if (use_hw()) {
        cbc_encrypt_hw(s, data, n, chain, reversed);
        return;
    }
    uint32_t c[4], x[4];
    std::memcpy(c, chain, 16);
    for (size_t i = 0; i < n; ++i) {
        load_block(data + 16 * i, x, reversed);
        for (int j = 0; j < 4; ++j)
            x[j] ^= c[j];
        encrypt_portable(s, x, c);
        store_block(c, data + 16 * i, reversed);
    }
    std::memcpy(chain, c, 16);
    kvSecureZero(x, sizeof x);
}

void kvAesCbcDecryptBlocks(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain,
                           bool reversed)
{
    if (use_hw()) {
        cbc_decrypt_hw(s, data, n, chain, reversed);
        return;
    }
    uint32_t prev[4], c[4], x[4];
    std::memcpy(prev, chain, 16);
    for (size_t i = 0; i < n; ++i) {
        load_block(data + 16 * i, c, reversed);
        decrypt_portable(s, c, x);
        for (int j = 0; j < 4; ++j)
            x[j] ^= prev[j];
        std::memcpy(prev, c, 16);
        store_block(x, data + 16 * i, reversed);
    }
    std::memcpy(chain, prev, 16);
    kvSecureZero(x, sizeof x);
}

void kvAesCbcEncryptUnits(const AesKeySchedule* s, uint8_t* data, size_t unit_blocks, size_t units,
                          uint8_t* chains, bool reversed)
{
    size_t u = 0;
    if (use_hw()) {
        for (; u + 8 <= units; u += 8)
            cbc_encrypt_lanes_hw<8>(s, data + 16 * unit_blocks * u, unit_blocks, chains + 16 * u, reversed);
        for (; u + 4 <= units; u += 4)
            cbc_encrypt_lanes_hw<4>(s, data + 16 * unit_blocks * u, unit_blocks, chains + 16 * u, reversed);
    }
    for (; u < units; ++u)
        kvAesCbcEncryptBlocks(s, data + 16 * unit_blocks * u, unit_blocks, chains + 16 * u, reversed);
}

bool kvAesUsesHardware()
{
    return use_hw();
}

void kvAesForcePortable(bool force)
{
    g_force_portable = force;
}
