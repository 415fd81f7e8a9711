// Throughput of the ciphers, digests and CRC-32 over 2048-byte units (the
// page-encryption unit), and the AES modes and digests side by side with
// OpenSSL's EVP interface on the same 128 KiB buffers (bench/side_by_side.h
// prints the ratios and their goals, with and without the instructions).
// With KV_BENCH_NO_AVX512 set ours runs as on a processor without AVX-512
// and the 512-bit AES forms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "bench/side_by_side.h"

#include "crypto/aes.h"
#include "crypto/cipher.h"
#include "crypto/crc32.h"
#include "crypto/md5.h"
#include "crypto/sha.h"

namespace {

constexpr int kUnit = 2048;
constexpr int kUnits = 64;  // 128 KB per iteration

std::vector<uint8_t> buffer(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 131 + 7);
    return b;
}

// Args: cipher id, mode, 1 encrypt / 0 decrypt, 1 portable AES path, key
// length (DES: 24, triple DES; the others 32 unless stated).
void BM_Cipher(benchmark::State& state)
{
    const int id = int(state.range(0)), mode = int(state.range(1));
    const bool encrypt = state.range(2) != 0;
    kvAesForcePortable(state.range(3) != 0);
    uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(i + 1);
    uint8_t iv[16] = {};
    CipherContext c;
    if (kvCipherInit(&c, id, mode, key, int(state.range(4)), iv, 16) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    auto data = buffer(size_t(kUnit) * kUnits);
    for (auto _ : state) {
        for (int u = 0; u < kUnits; ++u) {
            std::memcpy(iv, &u, sizeof u);
            kvCipherSetIv(&c, iv, 16);  // a new chain per unit, as page encryption does
            uint8_t* p = data.data() + size_t(u) * kUnit;
            if (encrypt)
                kvCipherEncrypt(&c, p, kUnit);
            else
                kvCipherDecrypt(&c, p, kUnit);
        }
        benchmark::ClobberMemory();
    }
    kvCipherWipe(&c);
    kvAesForcePortable(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * kUnit * kUnits);
    static const char* modes[] = {"ECB", "CBC", "OFB"};
    state.SetLabel(std::string("id ") + std::to_string(id) + " " + modes[mode] +
                   (encrypt ? " encrypt" : " decrypt") + " key " + std::to_string(state.range(4)) +
                   (state.range(3) ? " portable" : ""));
}

void cipher_args(benchmark::internal::Benchmark* b)
{
    for (int id = 2; id <= 8; ++id)
        for (int mode = 0; mode <= 2; ++mode)
            for (int enc = 1; enc >= 0; --enc) {
                if (mode == 2 && enc == 0)
                    continue;  // OFB is one operation
                b->Args({id, mode, enc, 0, id == 2 ? 24 : 32});
                if ((id == 7 || id == 8) && mode == 1) {
                    b->Args({id, mode, enc, 0, 16});
                    b->Args({id, mode, enc, 1, 32});
                }
            }
}
BENCHMARK(BM_Cipher)->Apply(cipher_args)->ArgNames({"id", "mode", "enc", "portable", "key"});

// Page encryption over many units at once: each unit its own chain, the
// chains run side by side under AES.
void BM_CipherCbcUnits(benchmark::State& state)
{
    const int id = int(state.range(0));
    const int units = int(state.range(1));
    kvAesForcePortable(state.range(2) != 0);
    uint8_t key[32] = {4, 5, 6};
    CipherContext c;
    kvCipherInit(&c, id, kCipherCbc, key, 32, nullptr, 0);
    auto data = buffer(size_t(kUnit) * size_t(units));
    auto ivs = buffer(size_t(16) * size_t(units));
    for (auto _ : state) {
        kvCipherCbcUnits(&c, data.data(), kUnit, units, ivs.data(), true);
        benchmark::ClobberMemory();
    }
    kvCipherWipe(&c);
    kvAesForcePortable(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * kUnit * units);
    state.SetLabel("id " + std::to_string(id) + " CBC encrypt, " + std::to_string(units) +
                   " units per call" + (state.range(2) ? " portable" : ""));
}
BENCHMARK(BM_CipherCbcUnits)->Args({8, 8, 0})->Args({8, 32, 0})->Args({5, 32, 0})->Args({8, 32, 1});

// Set-up per unit (the page encoder sets its context up once per call).
void BM_CipherInitAndUnit(benchmark::State& state)
{
    const int id = int(state.range(0));
    uint8_t key[32] = {1, 2, 3};
    uint8_t iv[16] = {};
    auto data = buffer(kUnit);
    for (auto _ : state) {
        CipherContext c;
        kvCipherInit(&c, id, kCipherCbc, key, 32, iv, 16);
        kvCipherEncrypt(&c, data.data(), kUnit);
        kvCipherWipe(&c);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kUnit);
}
BENCHMARK(BM_CipherInitAndUnit)->Arg(4)->Arg(5)->Arg(8);

void BM_Md5(benchmark::State& state)
{
    auto data = buffer(size_t(kUnit) * kUnits);
    uint8_t d[16];
    for (auto _ : state) {
        Md5Context c;
        kvMd5Init(&c);
        kvMd5Update(&c, data.data(), int(data.size()));
        kvMd5Final(d, &c);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Md5);

void BM_Sha(benchmark::State& state)
{
    auto data = buffer(size_t(kUnit) * kUnits);
    uint8_t d[64];
    for (auto _ : state) {
        ShaContext c;
        kvShaInit(&c, uint32_t(state.range(0)));
        kvShaUpdate(&c, data.data(), uint32_t(data.size()));
        kvShaFinal(d, &c);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.SetLabel(state.range(0) == 32 ? "SHA-256" : "SHA-512");
}
BENCHMARK(BM_Sha)->Arg(32)->Arg(64);

// CRC-32 over 2048-byte units, and the ratio of zlib's time to ours on the
// same buffer (above 1: ours is faster).
void BM_Crc32(benchmark::State& state)
{
    auto data = buffer(size_t(kUnit) * kUnits);
    using clock = std::chrono::steady_clock;
    clock::duration ours{}, theirs{};
    uint32_t sink = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int u = 0; u < kUnits; ++u)
            sink ^= kvCrc32(data.data() + size_t(u) * kUnit, kUnit, 0);
        auto t1 = clock::now();
        for (int u = 0; u < kUnits; ++u)
            sink ^= uint32_t(crc32(0, data.data() + size_t(u) * kUnit, kUnit));
        auto t2 = clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    benchmark::DoNotOptimize(sink);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()) * 2);
    state.counters["ours_MBps"] =
        double(state.iterations()) * double(data.size()) / 1e6 /
        std::chrono::duration<double>(ours).count();
    state.counters["zlib_MBps"] =
        double(state.iterations()) * double(data.size()) / 1e6 /
        std::chrono::duration<double>(theirs).count();
    state.counters["ratio_to_zlib"] = std::chrono::duration<double>(theirs).count() /
                                      std::chrono::duration<double>(ours).count();
}
BENCHMARK(BM_Crc32);

// ---- side by side with OpenSSL ----

struct EvpCipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using EvpCipher = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherFree>;

const EVP_CIPHER* evp_aes(int key_length, int mode)
{
    if (mode == kCipherEcb)
        return key_length == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
    if (mode == kCipherCbc)
        return key_length == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    return key_length == 16 ? EVP_aes_128_ofb() : EVP_aes_256_ofb();
}

// The buffers, keys and contexts every row works on: one 128 KiB buffer of
// 64 units, the unit IVs, our context and OpenSSL's for each row.
struct Shared {
    std::vector<uint8_t> data = buffer(size_t(kUnit) * kUnits);
    std::vector<uint8_t> ivs = buffer(16 * kUnits);
    uint8_t key[32];
    Shared()
    {
        for (int i = 0; i < 32; ++i)
            key[i] = uint8_t(3 * i + 1);
    }
};

Shared& shared()
{
    static Shared s;
    return s;
}

struct AesRow {
    std::shared_ptr<CipherContext> ours;
    std::shared_ptr<EVP_CIPHER_CTX> theirs;
};

AesRow aes_row(int id, int mode, int key_length, bool encrypt)
{
    Shared& sh = shared();
    AesRow r;
    r.ours = std::make_shared<CipherContext>();
    if (kvCipherInit(r.ours.get(), id, mode, sh.key, key_length, sh.ivs.data(), 16) != 0)
        std::abort();
    r.theirs.reset(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (EVP_CipherInit_ex(r.theirs.get(), evp_aes(key_length, mode), nullptr, sh.key,
                          sh.ivs.data(), encrypt ? 1 : 0) != 1)
        std::abort();
    EVP_CIPHER_CTX_set_padding(r.theirs.get(), 0);
    return r;
}

void evp_update(EVP_CIPHER_CTX* c, uint8_t* p, int n)
{
    int out = 0;
    if (EVP_CipherUpdate(c, p, &out, p, n) != 1 || out != n)
        std::abort();
}

// OpenSSL over the whole buffer, one unit at a time, each under its IV.
void evp_per_unit(EVP_CIPHER_CTX* c)
{
    Shared& sh = shared();
    for (int u = 0; u < kUnits; ++u) {
        EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, sh.ivs.data() + 16 * u, -1);
        evp_update(c, sh.data.data() + size_t(u) * kUnit, kUnit);
    }
}

void ours_per_unit(CipherContext* c, bool encrypt)
{
    Shared& sh = shared();
    for (int u = 0; u < kUnits; ++u) {
        kvCipherSetIv(c, sh.ivs.data() + 16 * u, 16);
        uint8_t* p = sh.data.data() + size_t(u) * kUnit;
        if (encrypt)
            kvCipherEncrypt(c, p, kUnit);
        else
            kvCipherDecrypt(c, p, kUnit);
    }
}

void add_aes_rows(SideBySide& t, int id, int key_length, bool masked)
{
    const size_t bytes = size_t(kUnit) * kUnits;
    const std::string name = (id == kCipherRijndael ? "id 5 " : "") + std::string("AES-") +
                             (key_length == 16 ? "128 " : "256 ");
    auto goal = [masked](double with_instructions) { return masked ? 0.9 : with_instructions; };
    for (bool encrypt : {true, false}) {
        AesRow r = aes_row(id, kCipherEcb, key_length, encrypt);
        t.add(name + (encrypt ? "ECB encrypt" : "ECB decrypt"), goal(0.95), bytes,
              [r, encrypt] {
                  uint8_t* p = shared().data.data();
                  if (encrypt)
                      kvCipherEncrypt(r.ours.get(), p, int(shared().data.size()));
                  else
                      kvCipherDecrypt(r.ours.get(), p, int(shared().data.size()));
              },
              [r] { evp_update(r.theirs.get(), shared().data.data(), int(shared().data.size())); });
    }
    for (bool encrypt : {true, false}) {
        AesRow r = aes_row(id, kCipherCbc, key_length, encrypt);
        t.add(name + "CBC " + (encrypt ? "encrypt" : "decrypt") + " per unit", goal(1.0), bytes,
              [r, encrypt] { ours_per_unit(r.ours.get(), encrypt); },
              [r] { evp_per_unit(r.theirs.get()); });
    }
    for (bool encrypt : {true, false}) {
        AesRow r = aes_row(id, kCipherCbc, key_length, encrypt);
        t.add(name + "kvCipherCbcUnits " + (encrypt ? "encrypt" : "decrypt"),
              goal(encrypt ? 1.5 : 1.0), bytes,
              [r, encrypt] {
                  Shared& sh = shared();
                  kvCipherCbcUnits(r.ours.get(), sh.data.data(), kUnit, kUnits, sh.ivs.data(),
                                   encrypt);
              },
              [r] { evp_per_unit(r.theirs.get()); });
    }
    AesRow r = aes_row(id, kCipherOfb, key_length, true);
    t.add(name + "OFB", 0.9, bytes,
          [r] { kvCipherEncrypt(r.ours.get(), shared().data.data(), int(shared().data.size())); },
          [r] { evp_update(r.theirs.get(), shared().data.data(), int(shared().data.size())); });
}

template <typename Ours>
void add_digest_row(SideBySide& t, const char* what, const EVP_MD* md, Ours ours)
{
    t.add(what, 0.9, shared().data.size(),
          [ours] {
              uint8_t d[64];
              ours(shared().data.data(), shared().data.size(), d);
              benchmark::DoNotOptimize(d);
          },
          [md] {
              uint8_t d[64];
              unsigned n = 0;
              EVP_Digest(shared().data.data(), shared().data.size(), d, &n, md, nullptr);
              benchmark::DoNotOptimize(d);
          });
}

// Id 5 against id 8 on the same key and buffer: the byte reversal of id 5
// may cost at most 10% (a speed ratio of 1 / 1.1).
void add_reversal_rows(SideBySide& t)
{
    const size_t bytes = size_t(kUnit) * kUnits;
    auto pair = [](int mode, bool encrypt) {
        auto make = [mode, encrypt](int id) {
            auto c = std::make_shared<CipherContext>();
            if (kvCipherInit(c.get(), id, mode, shared().key, 32, shared().ivs.data(), 16) != 0)
                std::abort();
            return [c, mode, encrypt] {
                Shared& sh = shared();
                if (mode == kCipherCbc)
                    ours_per_unit(c.get(), encrypt);
                else if (encrypt)
                    kvCipherEncrypt(c.get(), sh.data.data(), int(sh.data.size()));
                else
                    kvCipherDecrypt(c.get(), sh.data.data(), int(sh.data.size()));
            };
        };
        return std::make_pair(make(kCipherRijndael), make(kCipherAes2));
    };
    const struct {
        const char* what;
        int mode;
        bool encrypt;
    } rows[] = {{"ECB encrypt", kCipherEcb, true},
                {"ECB decrypt", kCipherEcb, false},
                {"CBC encrypt per unit", kCipherCbc, true},
                {"CBC decrypt per unit", kCipherCbc, false},
                {"OFB", kCipherOfb, true}};
    for (const auto& r : rows) {
        auto [id5, id8] = pair(r.mode, r.encrypt);
        t.add(std::string("id 5 against id 8, AES-256 ") + r.what, 1 / 1.1, bytes, id5, id8);
    }
}

void prepare_side_by_side(SideBySide& t)
{
    const bool masked = kvBenchMaskedPass();
    kvAesForcePortable(masked);
    // KV_BENCH_NO_AVX512 set: ours runs as on a processor without AVX-512
    // or the 512-bit AES forms (OpenSSL's AES and SHA-2 do not use them).
    const bool no_avx512 = std::getenv("KV_BENCH_NO_AVX512") != nullptr;
    kvAesForceNoWide(no_avx512);
    kvShaForcePortable(masked);
    kvShaForceNoAvx512(no_avx512);
    for (int key_length : {16, 32})
        add_aes_rows(t, kCipherAes2, key_length, masked);
    add_aes_rows(t, kCipherRijndael, 32, masked);
    add_reversal_rows(t);
    add_digest_row(t, "MD5", EVP_md5(), [](const uint8_t* p, size_t n, uint8_t* d) {
        Md5Context c;
        kvMd5Init(&c);
        kvMd5Update(&c, p, int(n));
        kvMd5Final(d, &c);
    });
    for (uint32_t size : {32u, 64u})
        add_digest_row(t, size == 32 ? "SHA-256" : "SHA-512", size == 32 ? EVP_sha256() : EVP_sha512(),
                       [size](const uint8_t* p, size_t n, uint8_t* d) {
                           ShaContext c;
                           kvShaInit(&c, size);
                           kvShaUpdate(&c, p, uint32_t(n));
                           kvShaFinal(d, &c);
                       });
}

} // namespace

int main(int argc, char** argv)
{
    return kvRunSideBySide(argc, argv, prepare_side_by_side);
}
