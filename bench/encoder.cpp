// Throughput of kvEncodeData: the keyed substitution (mode 1) and unit mode
// with the AES ids, against the cipher context alone over the same bytes in
// 2048-byte CBC units. Goals: mode 1 at 1 GB/s or more; unit mode at 0.9
// times the bare cipher or better. Side by side with OpenSSL (see
// bench/side_by_side.h): unit-mode decoding of 128 KiB against OpenSSL's CBC
// decryption of the same units under the same IVs, computed the encoder's
// way; goal at least 1.0 with the AES instructions. Beside it, without a
// goal, the cipher alone over the same units against the same reference.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <openssl/evp.h>
#include <vector>

#include "base/registry.h"
#include "bench/side_by_side.h"
#include "crypto/aes.h"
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

// ---- side by side with OpenSSL ----

constexpr uint32_t kSideBytes = 128 * 1024;
constexpr uint32_t kSideOffset = 8192;   // the file offset of the first unit

// A unit's IV as the encoder derives it: chained CRC steps over the unit's
// file offset, the four words in little-endian byte order.
void crc_iv(uint32_t offset, uint8_t iv[16])
{
    uint32_t words[4];
    kvCrcChain(offset, words, 4);
    for (int j = 0; j < 4; ++j)
        for (int b = 0; b < 4; ++b)
            iv[4 * j + b] = static_cast<uint8_t>(words[j] >> (8 * b));
}

// OpenSSL's CBC decryption of the kSideBytes at data, unit by unit under
// the encoder's IVs: derived per unit as the encoder derives them, or read
// from ivs (16 bytes a unit) where ours is given them ready too.
void evp_decrypt_units(EVP_CIPHER_CTX* evp, uint8_t* data, const uint8_t* ivs = nullptr)
{
    uint8_t derived[16];
    for (uint32_t at = 0; at < kSideBytes; at += kEncryptUnitBytes) {
        const uint8_t* iv = derived;
        if (ivs != nullptr)
            iv = ivs + 16 * (at / kEncryptUnitBytes);
        else
            crc_iv(kSideOffset + at, derived);
        EVP_DecryptInit_ex(evp, nullptr, nullptr, nullptr, iv);
        int out = 0;
        EVP_DecryptUpdate(evp, data + at, &out, data + at, static_cast<int>(kEncryptUnitBytes));
    }
}

void prepare_side_by_side(SideBySide& t)
{
    ensure_setup();
    const bool masked = kvBenchMaskedPass();
    kvAesForcePortable(masked);
    // KV_BENCH_NO_AVX512 set: ours runs as on a processor without AVX-512
    // or the 512-bit AES forms (OpenSSL's AES and SHA-2 do not use them).
    const bool no_avx512 = std::getenv("KV_BENCH_NO_AVX512") != nullptr;
    kvAesForceNoWide(no_avx512);
    static std::vector<uint8_t> buf(kSideBytes);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 31 + 7);
    static const auto key = unit_key();
    static std::vector<uint8_t> ivs(16 * (kSideBytes / kEncryptUnitBytes));
    for (uint32_t at = 0; at < kSideBytes; at += kEncryptUnitBytes)
        crc_iv(kSideOffset + at, ivs.data() + 16 * (at / kEncryptUnitBytes));
    for (int key_length : {16, 32}) {
        std::shared_ptr<EVP_CIPHER_CTX> evp(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        if (EVP_DecryptInit_ex(evp.get(), key_length == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(),
                               nullptr, key.data(), nullptr) != 1)
            std::abort();
        EVP_CIPHER_CTX_set_padding(evp.get(), 0);
        const uint32_t klen = static_cast<uint32_t>(key_length);
        t.add(std::string("kvEncodeData unit decode, AES-") + (key_length == 16 ? "128" : "256"),
              masked ? 0.9 : 1.0, kSideBytes,
              [klen] {
                  kvEncodeData(buf.data(), 0, kSideOffset, kSideBytes, kDecodeAction, 0, key.data(), klen,
                               kCipherAes2);
              },
              [evp] { evp_decrypt_units(evp.get(), buf.data()); });
        // The cipher alone over the same units and IVs against the same
        // reference (both given the IVs ready), shown without a goal: where
        // the encoder's ratio moves from run to run, this one moves with it
        // when the cause is the cipher's own speed on the processor at that
        // moment (rounds that wait on table loads move with the cache's
        // state, the byte-shuffle rounds of both sides' masked forms do
        // not), not the encoder's work around it.
        std::shared_ptr<CipherContext> bare = std::make_shared<CipherContext>();
        if (kvCipherInit(bare.get(), kCipherAes2, kCipherCbc, key.data(), key_length, nullptr, 0) != 0)
            std::abort();
        t.add(std::string("kvCipherCbcUnits decrypt alone, AES-") + (key_length == 16 ? "128" : "256"), 0,
              kSideBytes,
              [bare] {
                  kvCipherCbcUnits(bare.get(), buf.data(), static_cast<int>(kEncryptUnitBytes),
                                   static_cast<int>(kSideBytes / kEncryptUnitBytes), ivs.data(), false);
              },
              [evp] { evp_decrypt_units(evp.get(), buf.data(), ivs.data()); });
    }
}

} // namespace

int main(int argc, char** argv)
{
    return kvRunSideBySide(argc, argv, prepare_side_by_side);
}
