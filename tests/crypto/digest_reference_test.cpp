// The digests fed in random pieces (empty and single-byte updates, cuts on
// the padding and block boundaries) against one call; CRC-32 on both paths
// against a bit-at-a-time register at every length up to 300 and every
// alignment; HMAC keys around the block size against the definition.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sys/mman.h>
#include <vector>

#include "crypto/crc32.h"
#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/sha.h"
#include "hex_util.h"

namespace {

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// Cuts of a message of length n: the boundaries named, then random pieces
// with plenty of zero- and one-byte ones.
std::vector<size_t> pieces(std::mt19937& rng, size_t n)
{
    std::vector<size_t> out;
    size_t done = 0;
    while (done < n) {
        size_t p;
        switch (rng() % 4) {
        case 0: p = 0; break;
        case 1: p = 1; break;
        case 2: p = std::vector<size_t>{55, 56, 63, 64, 111, 112, 127, 128}[rng() % 8]; break;
        default: p = rng() % 300; break;
        }
        p = std::min(p, n - done);
        out.push_back(p);
        done += p;
    }
    out.push_back(0);
    return out;
}

std::string md5_of(const uint8_t* p, const std::vector<size_t>& cuts)
{
    Md5Context c;
    kvMd5Init(&c);
    for (size_t n : cuts) {
        kvMd5Update(&c, p, int(n));
        p += n;
    }
    uint8_t d[16];
    kvMd5Final(d, &c);
    return hex(d, 16);
}

std::string sha_of(uint32_t size, const uint8_t* p, const std::vector<size_t>& cuts)
{
    ShaContext c;
    kvShaInit(&c, size);
    for (size_t n : cuts) {
        kvShaUpdate(&c, p, uint32_t(n));
        p += n;
    }
    uint8_t d[64];
    kvShaFinal(d, &c);
    return hex(d, size);
}

uint32_t crc_bitwise(const uint8_t* p, size_t n, uint32_t reg)
{
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int k = 0; k < 8; ++k)
            reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1)));
    }
    return reg;
}

} // namespace

TEST(Digests, RandomPiecesMatchOneCall)
{
    std::mt19937 rng(55);
    for (size_t n : {0, 1, 55, 56, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 700, 2049}) {
        auto msg = random_bytes(rng, n);
        const std::vector<size_t> whole{n};
        const std::string md5 = md5_of(msg.data(), whole);
        const std::string sha256 = sha_of(32, msg.data(), whole);
        const std::string sha512 = sha_of(64, msg.data(), whole);
        for (int trial = 0; trial < 8; ++trial) {
            auto cuts = pieces(rng, n);
            EXPECT_EQ(md5_of(msg.data(), cuts), md5) << n;
            EXPECT_EQ(sha_of(32, msg.data(), cuts), sha256) << n;
            EXPECT_EQ(sha_of(64, msg.data(), cuts), sha512) << n;
        }
    }
}

TEST(Crc32, EveryLengthAndAlignmentAgainstABitwiseRegister)
{
    std::mt19937 rng(3309);
    auto buf = random_bytes(rng, 300 + 16);
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t len = 0; len <= 300; ++len) {
            const uint8_t* p = buf.data() + offset;
            const uint32_t start = rng();
            const uint32_t want = crc_bitwise(p, len, start);
            ASSERT_EQ(kvCrc32Register(p, len, start, true), want) << len << " " << offset;
            ASSERT_EQ(kvCrc32Register(p, len, start, false), want) << len << " " << offset;
            ASSERT_EQ(kvCrc32(p, len, ~start), ~want) << len << " " << offset;
        }
}

TEST(HmacSha256, KeysAroundTheBlockSizeFollowTheDefinition)
{
    std::mt19937 rng(2104);
    auto msg = random_bytes(rng, 100);
    for (size_t klen : {0, 1, 63, 64, 65, 128, 200}) {
        auto key = random_bytes(rng, klen);
        // H((K' ^ opad) || H((K' ^ ipad) || m)), K' = K padded, or H(K) padded when K is longer
        // than the 64-byte block.
        uint8_t k[64] = {};
        if (klen > 64) {
            ShaContext h;
            kvShaInit(&h, 32);
            kvShaUpdate(&h, key.data(), uint32_t(klen));
            kvShaFinal(k, &h);
        } else if (klen > 0) {
            std::memcpy(k, key.data(), klen);
        }
        uint8_t pad[64], inner[32], want[32];
        ShaContext h;
        kvShaInit(&h, 32);
        for (int i = 0; i < 64; ++i)
            pad[i] = k[i] ^ 0x36;
        kvShaUpdate(&h, pad, 64);
        kvShaUpdate(&h, msg.data(), uint32_t(msg.size()));
        kvShaFinal(inner, &h);
        for (int i = 0; i < 64; ++i)
            pad[i] = k[i] ^ 0x5c;
        kvShaInit(&h, 32);
        kvShaUpdate(&h, pad, 64);
        kvShaUpdate(&h, inner, 32);
        kvShaFinal(want, &h);

        HmacSha256Context c;
        kvHmacSha256Init(&c, key.data(), klen);
        kvHmacSha256Update(&c, msg.data(), 0);
        kvHmacSha256Update(&c, msg.data(), msg.size());
        uint8_t mac[32];
        kvHmacSha256Final(mac, &c);
        EXPECT_EQ(hex(mac, 32), hex(want, 32)) << klen;
        HmacSha256Context zero;
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0) << "context not wiped, key " << klen;
    }
}

// The largest single update the interface takes, 2^32 - 1 bytes, after one
// byte already waits in the buffer: the bit count carries into its high
// word (2^35 bits in all) and the block loop's offsets come within one
// block of 2^32. The digest was computed independently. Runs only in
// optimised builds without the address sanitizer, where hashing 4 GiB
// takes seconds rather than minutes.
TEST(Sha, LargestUpdateAfterAPartialBlock)
{
#if !defined(KV_TEST_ENGINE_OPTIMISED) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "hashes 4 GiB; run in an optimised build without the address sanitizer";
#else
    const size_t len = 0xFFFFFFFFu;
    void* map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED)
        GTEST_SKIP() << "cannot map 4 GiB of address space";
    ShaContext c;
    kvShaInit(&c, 32);
    const uint8_t one = 1;
    kvShaUpdate(&c, &one, 1);
    kvShaUpdate(&c, map, uint32_t(len));
    uint8_t d[32];
    kvShaFinal(d, &c);
    munmap(map, len);
    EXPECT_EQ(hex(d, 32), "470BA1D311B2AFCC0C80406298E185096F2E0B0E6E4242713455C862901BEDD2");
#endif
}
