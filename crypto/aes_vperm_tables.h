// The constants of the vector-permute AES rounds (crypto/aes_vperm.inc),
// computed at compile time from the field arithmetic and checked there
// against the S-box for every byte. Included by crypto/aes.cpp alone.
//
// The rounds never index memory by a secret: every lookup is a byte
// shuffle (pshufb) of a 16-entry table held in a register, indexed by the
// nibbles of the state. SubBytes is the inverse in GF(2^8) followed by an
// affine map; the inverse is computed in an isomorphic tower field,
// GF(2^8) = GF(16)[z] / (z^2 + z + L), where it takes inverses in GF(16)
// only (nibble tables). The state between rounds is kept in that tower
// basis, so each round needs one split into nibbles; the round keys are
// carried into the same basis before the rounds (per call).
//
// The inverse in the tower field. An element is a = h z + l (h, l in
// GF(16)); its conjugate is h (z + 1) + l, and a times its conjugate is the
// norm N = L h^2 + h l + l^2, so 1/a = (h / N) z + (h + l) / N. A state
// byte holds i = h in its high nibble and k = l / L in its low one. With
// a = 1/L and j = i + k,
//   r1 = 1 / (1/i + a/k) + j = N / (L (h + l))  =  1 / (L c_l)
//   r2 = 1 / (1/j + a/k) + i,  with 1/r2 = c_h + (L + 1) c_l
// where 1/a = c_h z + c_l. Each r is one shuffle of the inverse table and
// one XOR away from the nibbles, and the inverse (so any linear map of it,
// such as the S-box's affine part with MixColumns' factors) is a sum of a
// table of r1 and a table of r2. Division by zero is "infinity": the
// inverse table gives 0x80 for 0, which a shuffle turns into 0, and which
// survives an XOR with a nibble; the case analysis (i, k, j zero or not)
// comes out right for every byte, which the check below confirms. The
// S-box's constant 0x63 (and the inverse S-box's) is not in the tables:
// it goes into the round keys, so that the output of the zero byte (both
// r infinite, both tables 0) is right too.
//
// ShiftRows is never done on its own: the state is kept permuted. After t
// rounds the register holds P with true state = Pi_t(P), Pi_t = SR^t Pi_0
// (InvShiftRows for decryption), Pi_0 the byte reversal of cipher id 5 or
// the identity. A round then mixes columns through the rotations
// conjugated by Pi_t, the round key is stored permuted by Pi_t^-1, and
// after the last round one shuffle (Pi_0^-1 Pi_Nr) puts the bytes back.
// Since SR^4 is the identity these depend on t mod 4 only.
#pragma once

#include <cstdint>

namespace aes_vperm {

// ---- field arithmetic ----

// GF(2^8) mod x^8 + x^4 + x^3 + x + 1 (AES byte order: bit 0 is x^0).
constexpr uint8_t gf256_mul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1)
            p ^= a;
        const bool carry = (a & 0x80) != 0;
        a = uint8_t(a << 1);
        if (carry)
            a ^= 0x1B;
        b >>= 1;
    }
    return p;
}

constexpr uint8_t gf256_inv(uint8_t a)   // a^254; 0 for 0
{
    uint8_t r = 1, x = a;
    for (int e = 254; e != 0; e >>= 1) {
        if (e & 1)
            r = gf256_mul(r, x);
        x = gf256_mul(x, x);
    }
    return r;
}

// GF(16) mod y^4 + y + 1.
constexpr uint8_t gf16_mul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    for (int i = 0; i < 4; ++i) {
        if (b & 1)
            p ^= a;
        a = uint8_t(a << 1);
        if (a & 0x10)
            a ^= 0x13;
        b >>= 1;
    }
    return p;
}

constexpr uint8_t gf16_inv(uint8_t a)   // 0 for 0
{
    for (uint8_t x = 1; x < 16; ++x)
        if (gf16_mul(a, x) == 1)
            return x;
    return 0;
}

// L: the least element for which z^2 + z + L has no root in GF(16), so
// that the tower is a field.
constexpr uint8_t tower_lambda()
{
    for (uint8_t l = 1; l < 16; ++l) {
        bool root = false;
        for (uint8_t t = 0; t < 16; ++t)
            root = root || (gf16_mul(t, t) ^ t) == l;
        if (!root)
            return l;
    }
    return 0;
}
constexpr uint8_t kLambda = tower_lambda();
static_assert(kLambda != 0);

// The tower field, an element h z + l held as the byte h << 4 | l.
constexpr uint8_t tower_mul(uint8_t a, uint8_t b)
{
    const uint8_t ah = a >> 4, al = a & 15, bh = b >> 4, bl = b & 15;
    const uint8_t hh = gf16_mul(ah, bh);
    const uint8_t h = uint8_t(hh ^ gf16_mul(ah, bl) ^ gf16_mul(al, bh));
    const uint8_t l = uint8_t(gf16_mul(hh, kLambda) ^ gf16_mul(al, bl));
    return uint8_t(h << 4 | l);
}

// The isomorphism from the AES field: x goes to a root of the AES
// polynomial in the tower field (the least one), and since the map is
// linear over GF(2) it is given by the images of x^0 .. x^7.
struct Basis {
    uint8_t power[8];       // root^m in the tower field
    uint8_t to_tower[256];  // AES byte -> tower element
    uint8_t from_tower[256];
};

constexpr Basis make_basis()
{
    Basis b{};
    for (int r = 2; r < 256; ++r) {
        uint8_t p[9] = {1};
        for (int m = 1; m <= 8; ++m)
            p[m] = tower_mul(p[m - 1], uint8_t(r));
        if ((p[8] ^ p[4] ^ p[3] ^ p[1] ^ p[0]) != 0)
            continue;
        for (int m = 0; m < 8; ++m)
            b.power[m] = p[m];
        break;
    }
    for (int x = 0; x < 256; ++x) {
        uint8_t t = 0;
        for (int m = 0; m < 8; ++m)
            if (x >> m & 1)
                t ^= b.power[m];
        b.to_tower[x] = t;
        b.from_tower[t] = uint8_t(x);
    }
    return b;
}
constexpr Basis kBasis = make_basis();

// A state byte: the tower element with its low nibble divided by L.
constexpr uint8_t kInvLambda = gf16_inv(kLambda);
constexpr uint8_t to_state(uint8_t x)
{
    const uint8_t t = kBasis.to_tower[x];
    return uint8_t((t & 0xF0) | gf16_mul(t & 15, kInvLambda));
}

// The linear part of the S-box's affine map and its inverse.
constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t(x << n | x >> (8 - n)); }
constexpr uint8_t affine(uint8_t v) { return uint8_t(v ^ rotl8(v, 1) ^ rotl8(v, 2) ^ rotl8(v, 3) ^ rotl8(v, 4)); }
struct AffineInverse {
    uint8_t of[256];
};
constexpr AffineInverse make_affine_inverse()
{
    AffineInverse a{};
    for (int x = 0; x < 256; ++x)
        a.of[affine(uint8_t(x))] = uint8_t(x);
    return a;
}
constexpr AffineInverse kAffineInverse = make_affine_inverse();
constexpr uint8_t affine_inv(uint8_t y) { return kAffineInverse.of[y]; }

// ---- the tables ----

// pshufb on one byte: 0 where the index has its top bit set.
constexpr uint8_t shuffle(const uint8_t (&t)[16], uint8_t i) { return (i & 0x80) ? 0 : t[i & 15]; }

// Masks of byte permutations as the shuffle takes them: result byte p is
// byte m[p] of the source. Each is stored twice (32 bytes), for the 256-bit
// registers that carry two blocks.
struct Perm {
    uint8_t m[16];
};

constexpr Perm perm_product(const Perm& x, const Perm& y)   // x after y
{
    Perm r{};
    for (int p = 0; p < 16; ++p)
        r.m[p] = y.m[x.m[p]];
    return r;
}

constexpr Perm perm_inverse(const Perm& x)
{
    Perm r{};
    for (int p = 0; p < 16; ++p)
        r.m[x.m[p]] = uint8_t(p);
    return r;
}

// Byte 4c + r is row r of column c.
constexpr Perm perm_identity()
{
    Perm r{};
    for (int p = 0; p < 16; ++p)
        r.m[p] = uint8_t(p);
    return r;
}
constexpr Perm perm_shift_rows(bool inverse)
{
    Perm r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            r.m[4 * c + row] = uint8_t(4 * ((inverse ? c - row + 4 : c + row) & 3) + row);
    return r;
}
constexpr Perm perm_rotate_rows(int n)   // row r takes row r + n of its column
{
    Perm r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            r.m[4 * c + row] = uint8_t(4 * c + ((row + n) & 3));
    return r;
}
constexpr Perm perm_reverse()
{
    Perm r{};
    for (int p = 0; p < 16; ++p)
        r.m[p] = uint8_t(15 - p);
    return r;
}

struct alignas(64) Tables {
    // Nibble tables. inv: 1/n in GF(16); ak: 1/(L n); both 0x80 for 0.
    uint8_t inv[16];
    uint8_t ak[16];
    uint8_t low_nibbles[16];   // 0x0F in every byte
    // The change into the state basis, low nibble then high nibble of the
    // byte. Encryption: to_state(x). Decryption: the state of the byte the
    // inverse S-box inverts, to_state(affine_inv(y ^ 0x63)).
    uint8_t enc_in[2][16];
    uint8_t dec_in[2][16];
    // Output tables, [table of r1, table of r2]; v is the inverse.
    // Encryption: state of affine(v), of 2 affine(v), for the last round
    // affine(v) in AES bytes, and the state of 3 affine(v). Decryption: state of the byte that the
    // inverse S-box gives times 14, 11, 13, 9 (InvMixColumns' factors), and
    // for the last round that byte v itself.
    uint8_t enc_out[4][2][16];
    uint8_t dec_out[5][2][16];
    // Permutation masks [reversed][t mod 4], 32 bytes each:
    // rho1, rho2, rho3: rows rotated by one, two and three within the
    // columns, seen through Pi_t; key: Pi_t^-1, for the round keys; last: Pi_0^-1 Pi_t,
    // after the last round (t = round count mod 4).
    uint8_t enc_rho1[2][4][32], enc_rho2[2][4][32], enc_rho3[2][4][32], enc_key[2][4][32], enc_last[2][4][32];
    uint8_t dec_rho1[2][4][32], dec_key[2][4][32], dec_last[2][4][32];
    uint8_t reverse[32];   // the byte reversal of each block
};

template <class F>
constexpr void fill_input(uint8_t (&t)[2][16], F f)
{
    for (int n = 0; n < 16; ++n) {
        t[0][n] = f(uint8_t(n));
        t[1][n] = uint8_t(f(uint8_t(n << 4)) ^ f(0));   // the constant once, in the low table
    }
}

// The tables of r1 and r2 for the linear map f of the inverse (see above:
// r1 carries c_l = 1/(L r1) and (L + 1) c_l of c_h, r2 the rest of c_h).
template <class F>
constexpr void fill_output(uint8_t (&t)[2][16], F f)
{
    t[0][0] = t[1][0] = 0;   // never reached: a finite r is never 0
    for (int r = 1; r < 16; ++r) {
        const uint8_t cl = gf16_inv(gf16_mul(kLambda, uint8_t(r)));
        const uint8_t ch = gf16_mul(kLambda ^ 1, cl);
        t[0][r] = f(kBasis.from_tower[ch << 4 | cl]);
        t[1][r] = f(kBasis.from_tower[gf16_inv(uint8_t(r)) << 4]);
    }
}

constexpr void store_perm(uint8_t (&out)[32], const Perm& p)
{
    for (int i = 0; i < 32; ++i)
        out[i] = p.m[i & 15];
}

constexpr Tables make_tables()
{
    Tables t{};
    for (int n = 0; n < 16; ++n) {
        t.inv[n] = n == 0 ? 0x80 : gf16_inv(uint8_t(n));
        t.ak[n] = n == 0 ? 0x80 : gf16_inv(gf16_mul(kLambda, uint8_t(n)));
        t.low_nibbles[n] = 0x0F;
    }
    fill_input(t.enc_in, [](uint8_t x) { return to_state(x); });
    fill_input(t.dec_in, [](uint8_t y) { return to_state(affine_inv(uint8_t(y ^ 0x63))); });
    fill_output(t.enc_out[0], [](uint8_t v) { return to_state(affine(v)); });
    fill_output(t.enc_out[1], [](uint8_t v) { return to_state(gf256_mul(2, affine(v))); });
    fill_output(t.enc_out[2], [](uint8_t v) { return affine(v); });
    fill_output(t.enc_out[3], [](uint8_t v) { return to_state(gf256_mul(3, affine(v))); });
    constexpr uint8_t factors[4] = {14, 11, 13, 9};
    for (int f = 0; f < 4; ++f) {
        const uint8_t c = factors[f];
        fill_output(t.dec_out[f], [c](uint8_t v) { return to_state(affine_inv(gf256_mul(c, v))); });
    }
    fill_output(t.dec_out[4], [](uint8_t v) { return v; });

    const Perm rot1 = perm_rotate_rows(1), rot2 = perm_rotate_rows(2), rot3 = perm_rotate_rows(3);
    for (int rev = 0; rev < 2; ++rev)
        for (int decrypt = 0; decrypt < 2; ++decrypt) {
            const Perm pi0 = rev ? perm_reverse() : perm_identity();
            const Perm sr = perm_shift_rows(decrypt != 0);
            Perm pi = pi0;   // Pi_t
            for (int m = 0; m < 4; ++m) {
                const Perm pinv = perm_inverse(pi);
                const Perm r1 = perm_product(pinv, perm_product(rot1, pi));
                const Perm r2 = perm_product(pinv, perm_product(rot2, pi));
                const Perm r3 = perm_product(pinv, perm_product(rot3, pi));
                const Perm last = perm_product(perm_inverse(pi0), pi);
                if (decrypt) {
                    store_perm(t.dec_rho1[rev][m], r1);
                    store_perm(t.dec_key[rev][m], pinv);
                    store_perm(t.dec_last[rev][m], last);
                } else {
                    store_perm(t.enc_rho1[rev][m], r1);
                    store_perm(t.enc_rho2[rev][m], r2);
                    store_perm(t.enc_rho3[rev][m], r3);
                    store_perm(t.enc_key[rev][m], pinv);
                    store_perm(t.enc_last[rev][m], last);
                }
                pi = perm_product(sr, pi);
            }
        }
    store_perm(t.reverse, perm_reverse());
    return t;
}

inline constexpr Tables kTables = make_tables();

// The nibble pipeline of crypto/aes_vperm.inc on one state byte.
constexpr uint8_t sub_output(const Tables& t, uint8_t s, const uint8_t (&out)[2][16])
{
    const uint8_t k = s & 15, i = s >> 4, j = i ^ k;
    const uint8_t ak = shuffle(t.ak, k);
    const uint8_t iak = ak ^ shuffle(t.inv, i), jak = ak ^ shuffle(t.inv, j);
    const uint8_t r1 = shuffle(t.inv, iak) ^ j, r2 = shuffle(t.inv, jak) ^ i;
    return shuffle(out[0], r1) ^ shuffle(out[1], r2);
}

constexpr uint8_t input(const uint8_t (&in)[2][16], uint8_t x) { return in[0][x & 15] ^ in[1][x >> 4]; }

// Every byte through every table pair against the field: the forward
// S-box without its constant (times 1, 2 and 3 in the state basis, and in
// AES bytes) and the inverse S-box's output (times InvMixColumns' factors).
constexpr bool tables_agree_with_the_field(int first, int end)
{
    const Tables& t = kTables;
    for (int x = first; x < end; ++x) {
        const uint8_t v = gf256_inv(uint8_t(x));
        const uint8_t se = input(t.enc_in, uint8_t(x));
        if (se != to_state(uint8_t(x)))
            return false;
        if (sub_output(t, se, t.enc_out[0]) != to_state(affine(v)) ||
            sub_output(t, se, t.enc_out[1]) != to_state(gf256_mul(2, affine(v))) ||
            sub_output(t, se, t.enc_out[2]) != affine(v) ||
            sub_output(t, se, t.enc_out[3]) != to_state(gf256_mul(3, affine(v))))
            return false;
        // y: the byte whose inverse S-box output is v
        const uint8_t y = uint8_t(affine(uint8_t(x)) ^ 0x63);
        const uint8_t sd = input(t.dec_in, y);
        constexpr uint8_t factors[4] = {14, 11, 13, 9};
        for (int f = 0; f < 4; ++f)
            if (sub_output(t, sd, t.dec_out[f]) != to_state(affine_inv(gf256_mul(factors[f], v))))
                return false;
        if (sub_output(t, sd, t.dec_out[4]) != v)
            return false;
    }
    return true;
}
// In four parts: each is its own constant evaluation, within every
// compiler's step limit.
static_assert(tables_agree_with_the_field(0, 64), "the vector-permute tables do not compute the S-box");
static_assert(tables_agree_with_the_field(64, 128), "the vector-permute tables do not compute the S-box");
static_assert(tables_agree_with_the_field(128, 192), "the vector-permute tables do not compute the S-box");
static_assert(tables_agree_with_the_field(192, 256), "the vector-permute tables do not compute the S-box");

}   // namespace aes_vperm
