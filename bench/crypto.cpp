// Throughput of the ciphers, digests and CRC-32 over 2048-byte units (the
// page-encryption unit).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>
#include <zlib.h>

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

} // namespace

BENCHMARK_MAIN();
