// The decode side of the encoder (kvEncodeData, action 2) on any stored
// bytes, position, skip bound and key: in the substitution modes (0, 1)
// every byte from the skip bound on is what the independent substitution
// decoder gives, and the bytes below it are untouched; in the unit modes
// (2 to 8) a decode followed by an encode gives back the stored bytes.
#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/cipher.h"
#include "crypto/encoder.h"
#include "fuzz_common.h"
#include "base/instance.h"
#include "support/instance_guard.h"
#include "support/subst_decoder.h"

namespace {


std::string control(uint8_t mode, uint8_t key_length, uint32_t offset, uint32_t skip_below, uint8_t units)
{
    std::string c;
    c += static_cast<char>(mode);
    c += static_cast<char>(key_length);
    for (int i = 0; i < 4; ++i) c += static_cast<char>(offset >> (8 * i));
    for (int i = 0; i < 4; ++i) c += static_cast<char>(skip_below >> (8 * i));
    c += static_cast<char>(units);
    return c;
}

// The instance's encode work buffer lives as long as the instance; each
// run gives it back, so that the leak check sees what one input leaves.
void release_work_buffer()
{
    kvFreeEncryptWorkBuffer(&kvCur().encode_work_buffer);
    kvCur().encode_work_size = 0;
}

void make_seeds()
{
    const std::string key = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string plain = "settings=1\nname=kvsrvr\n" + std::string(100, 'x');
    for (uint8_t mode : {0, 1}) {
        for (uint8_t klen : {1, 16, 7}) {
            const uint32_t offset = mode ? 0x12345 : 0;
            const std::string k = key.substr(0, klen);
            kvfuzz::write_seed("subst-" + std::to_string(mode) + "-" + std::to_string(klen),
                               control(mode, klen, offset, mode ? 0x12350 : 0, 0) + k +
                                   subst_encode(plain, offset, k, kSubstA, kSubstB));
        }
    }
    const struct {
        int mode, key_length;
    } ciphers[] = {{kCipherDes, 8}, {kCipherBlowfish, 16}, {kCipherTwofish, 32}, {kCipherRijndael, 24},
                   {kCipherMd5Feedback, 16}, {kCipherAes, 16}, {kCipherAes2, 32}};
    for (const auto& c : ciphers) {
        std::string units(2 * kEncryptUnitBytes, '\0');
        for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char>(i * 7);
        const std::string k = key.substr(0, static_cast<size_t>(c.key_length));
        const uint8_t* stored =
            kvEncodeData(reinterpret_cast<uint8_t*>(units.data()), 0, 4096, static_cast<uint32_t>(units.size()),
                         kEncodeAction, 0, reinterpret_cast<const uint8_t*>(k.data()),
                         static_cast<uint32_t>(k.size()), c.mode);
        units.assign(reinterpret_cast<const char*>(stored), units.size());
        release_work_buffer();
        kvfuzz::write_seed("units-" + std::to_string(c.mode),
                           control(static_cast<uint8_t>(c.mode), static_cast<uint8_t>(c.key_length), 4096, 0, 2) +
                               k + units);
    }
}

// A key the cipher takes: the unit modes stop the process on any other.
bool cipher_takes(int mode, const uint8_t* key, uint32_t key_length)
{
    CipherContext context;
    uint8_t iv[16] = {};
    const bool ok = kvCipherInit(&context, mode, kCipherCbc, key, static_cast<int>(key_length), iv, 16) == 0;
    kvCipherWipe(&context);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static ScratchInstance inst("kvFUZZ_ENCODER");
    kvBuildSubstitution();
    kvfuzz::seeds_then_exit(make_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvfuzz::Bytes in(data, size);
    const int mode = in.u8() % 9;
    const uint32_t key_length = in.u8();
    const uint32_t offset = in.u32();
    const uint32_t skip_below = in.u32();
    const uint32_t units = in.u8() % 4;
    const std::string key = in.take(key_length);
    if (key.size() != key_length || key.empty()) return 0;
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    std::string stored = in.rest();

    if (mode < 2) {
        std::string buffer = stored;
        auto* b = reinterpret_cast<uint8_t*>(buffer.data());
        const uint8_t* r = kvEncodeData(b, 0, offset, static_cast<uint32_t>(buffer.size()), kDecodeAction,
                                        skip_below, k, key_length, mode);
        KV_FUZZ_CHECK(r == b, "a decode works in place");
        const size_t skip = offset >= skip_below ? 0 : std::min<size_t>(skip_below - offset, stored.size());
        KV_FUZZ_CHECK(buffer.compare(0, skip, stored, 0, skip) == 0, "bytes below the skip bound changed");
        const std::string want = subst_decode(stored.substr(skip), offset + static_cast<uint32_t>(skip), key,
                                              kSubstA, kSubstB);
        KV_FUZZ_CHECK(buffer.compare(skip, std::string::npos, want) == 0, "the substitution decodes otherwise");
        return 0;
    }
    if (!cipher_takes(mode, k, key_length)) return 0;
    stored.resize(units * kEncryptUnitBytes, '\0');
    std::string buffer = stored;
    auto* b = reinterpret_cast<uint8_t*>(buffer.data());
    const uint32_t length = static_cast<uint32_t>(buffer.size());
    uint8_t* plain = kvEncodeData(b, 0, offset, length, kDecodeAction, 0, k, key_length, mode);
    KV_FUZZ_CHECK(plain == b, "a decode works in place");
    const uint8_t* again = kvEncodeData(plain, 0, offset, length, kEncodeAction, 0, k, key_length, mode);
    KV_FUZZ_CHECK(std::memcmp(again, stored.data(), length) == 0, "decode then encode changed the unit");
    release_work_buffer();
    return 0;
}
