// Throughput of kvEncodeData: the keyed substitution (mode 1) and unit mode
// with the AES ids, against the cipher context alone over the same bytes in
// 2048-byte CBC units. Goals: mode 1 at 1 GB/s or more; unit mode at 0.9
// times the bare cipher or better.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/registry.h"
#include "crypto/cipher.h"
#include "crypto/encoder.h"

namespace {

constexpr size_t kBytes = 64 * 1024;

struct Setup {
    Setup()
    {
        kvRegisterInstance("bench_encoder");
        kvSwitchInstance("bench_encoder");
        kvCur().sector_factor = 16;
        kvBuildSubstitution();
    }
};

void ensure_setup()
{
    static Setup setup;
}

// The 32-byte key of the unit-mode runs: 0, 1, ..., 31.
std::array<uint8_t, 32> unit_key()
{
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    return key;
}

std::vector<uint8_t> data()
{
    std::vector<uint8_t> v(kBytes);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

void BM_SubstitutionInPlace(benchmark::State& state)
{
    ensure_setup();
    auto buf = data();
    const uint8_t key[4] = {'*', '~', '*', '~'};
    const int action = static_cast<int>(state.range(0));
    uint32_t offset = 0;
    for (auto _ : state) {
        uint8_t* out = kvEncodeData(buf.data(), 0, offset, kBytes, action, 0, key, 4, 1);
        benchmark::DoNotOptimize(out);
        offset += kBytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_SubstitutionInPlace)->Arg(kDecodeAction)->Arg(kEncodeAction);

void BM_UnitMode(benchmark::State& state)
{
    ensure_setup();
    auto buf = data();
    const auto key = unit_key();
    const int mode = static_cast<int>(state.range(0));
    const int action = static_cast<int>(state.range(1));
    for (auto _ : state) {
        uint8_t* out = kvEncodeData(buf.data(), 0, 8192, kBytes, action, 0, key.data(), 32, mode);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_UnitMode)
    ->Args({kCipherAes, kEncodeAction})
    ->Args({kCipherAes, kDecodeAction})
    ->Args({kCipherAes2, kEncodeAction})
    ->Args({kCipherAes2, kDecodeAction});

// The same bytes through the cipher context alone: one set-up, then an IV
// per 2048-byte unit, as the encoder does, without its IV rule and copies.
void BM_BareCipher(benchmark::State& state)
{
    auto buf = data();
    const auto key = unit_key();
    const int mode = static_cast<int>(state.range(0));
    const bool encrypt = state.range(1) == kEncodeAction;
    uint8_t iv[16] = {};
    for (auto _ : state) {
        CipherContext ctx;
        kvCipherInit(&ctx, mode, kCipherCbc, key.data(), 32, iv, 16);
        for (size_t at = 0; at < kBytes; at += kEncryptUnitBytes) {
            iv[0] = static_cast<uint8_t>(at >> 11);
            kvCipherSetIv(&ctx, iv, 16);
            if (encrypt) kvCipherEncrypt(&ctx, buf.data() + at, kEncryptUnitBytes);
            else kvCipherDecrypt(&ctx, buf.data() + at, kEncryptUnitBytes);
        }
        kvCipherWipe(&ctx);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_BareCipher)
    ->Args({kCipherAes, kEncodeAction})
    ->Args({kCipherAes, kDecodeAction})
    ->Args({kCipherAes2, kEncodeAction})
    ->Args({kCipherAes2, kDecodeAction});

} // namespace

BENCHMARK_MAIN();
