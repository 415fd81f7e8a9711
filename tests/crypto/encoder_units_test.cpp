// Page encryption by 2048-byte units over many units at once: every cipher
// id, both directions and the restore, checked unit by unit against the
// cipher context driven by hand with IVs computed by zlib's CRC-32.
#include <gtest/gtest.h>

#include <random>
#include <vector>
#include <zlib.h>

#include "crypto/cipher.h"
#include "crypto/encoder.h"
#include "support/instance_guard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The unit's IV from its offset u: word j is the CRC-32 register, started at
// 0xFFFFFFFF and never inverted, after j + 1 copies of u's four bytes (least
// significant first); each word stored least significant byte first.
void unit_iv(uint32_t u, uint8_t iv[16])
{
    uint8_t copies[16];
    for (int i = 0; i < 16; ++i)
        copies[i] = static_cast<uint8_t>(u >> (8 * (i % 4)));
    for (int j = 0; j < 4; ++j) {
        uint32_t w = ~static_cast<uint32_t>(crc32(0, copies, static_cast<uInt>(4 * (j + 1))));
        for (int b = 0; b < 4; ++b)
            iv[4 * j + b] = static_cast<uint8_t>(w >> (8 * b));
    }
}

// One unit through a fresh context, as a reader that knows only the rule.
Bytes one_unit(int mode, const uint8_t* key, int key_length, uint32_t offset, const uint8_t* in,
               bool encrypt)
{
    uint8_t iv[16];
    unit_iv(offset, iv);
    CipherContext c;
    EXPECT_EQ(kvCipherInit(&c, mode, kCipherCbc, key, key_length, iv, 16), 0);
    Bytes unit(in, in + kEncryptUnitBytes);
    EXPECT_EQ(encrypt ? kvCipherEncrypt(&c, unit.data(), kEncryptUnitBytes)
                      : kvCipherDecrypt(&c, unit.data(), kEncryptUnitBytes),
              0);
    kvCipherWipe(&c);
    return unit;
}

// 70 units: more than one batch of the encoder, and a partial last batch.
TEST(EncoderUnits, ManyUnitsEqualUnitByUnitForEveryCipher)
{
    ScratchInstance inst;
    constexpr uint32_t kUnits = 70;
    constexpr uint32_t kLength = kUnits * kEncryptUnitBytes;
    constexpr uint32_t kOffset = 0xFFFF0000u;   // the unit offsets wrap past 2^32
    Bytes plain(kLength);
    std::mt19937 rng(11);
    for (auto& b : plain)
        b = static_cast<uint8_t>(rng());
    uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(7 * i + 1);

    struct Case {
        int mode;
        int key_length;
    };
    for (Case c : {Case{2, 24}, Case{3, 32}, Case{4, 32}, Case{5, 32}, Case{6, 32}, Case{7, 16},
                   Case{8, 32}}) {
        SCOPED_TRACE(c.mode);
        Bytes buf = plain;
        uint8_t* out = kvEncodeData(buf.data(), 0, kOffset, kLength, kEncodeAction, 0, key,
                                    static_cast<uint32_t>(c.key_length), c.mode);
        ASSERT_NE(out, nullptr);
        Bytes stored(out, out + kLength);
        // Into the work buffer: the caller's page stays plain, and the
        // restore hands the work buffer back without touching the page.
        EXPECT_EQ(out, inst.state().encode_work_buffer);
        EXPECT_EQ(buf, plain);
        EXPECT_EQ(kvEncodeData(buf.data(), 0, kOffset, kLength, kRestoreAction, 0, key,
                               static_cast<uint32_t>(c.key_length), c.mode),
                  out);
        EXPECT_EQ(buf, plain);

        for (uint32_t u = 0; u < kUnits; ++u) {
            const uint32_t at = u * kEncryptUnitBytes;
            Bytes want = one_unit(c.mode, key, c.key_length, kOffset + at, plain.data() + at, true);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), stored.begin() + at)) << "unit " << u;
        }
        Bytes back = stored;
        EXPECT_EQ(kvEncodeData(back.data(), 0, kOffset, kLength, kDecodeAction, 0, key,
                               static_cast<uint32_t>(c.key_length), c.mode),
                  back.data());
        EXPECT_EQ(back, plain);
        kvFreeEncryptWorkBuffer(&inst.state().encode_work_buffer);
    }
}

} // namespace
