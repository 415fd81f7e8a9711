// Page encryption by 2048-byte units over many units at once: every cipher
// id, both directions and the restore, checked unit by unit against the
// cipher context driven by hand with IVs computed by zlib's CRC-32.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "crypto/aes.h"
#include "crypto/cipher.h"
#include "crypto/encoder.h"
#include "platform/seam.h"
#include "support/instance_guard.h"
#include "aes_paths.h"
#include "unit_iv.h"

namespace {

using Bytes = std::vector<uint8_t>;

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

// The schedule kept between calls: random runs of encodes and decodes that
// switch keys (also keys that differ only in their last byte), modes and
// key lengths, with the work buffer growing and being given up and a key
// forgotten on the way, each call's units against the fresh context.
TEST(EncoderUnits, KeptScheduleFollowsEveryChangeOfKeyOrMode)
{
    ScratchInstance inst;
    std::mt19937 rng(29);
    uint8_t keys[3][32];
    for (auto& k : keys)
        for (auto& b : k)
            b = static_cast<uint8_t>(rng());
    keys[2][31] = static_cast<uint8_t>(keys[1][31] ^ 1);
    std::memcpy(keys[2], keys[1], 31);
    struct Shape {
        int mode;
        int key_length;
    };
    const Shape shapes[] = {{8, 32}, {5, 32}, {7, 16}, {5, 16}, {4, 32}, {2, 24}, {6, 32}};
    for (int step = 0; step < 300; ++step) {
        const Shape sh = shapes[rng() % std::size(shapes)];
        const uint8_t* key = keys[rng() % 3];
        const uint32_t units = 1 + rng() % 5;
        const uint32_t offset = (rng() % 64) * kEncryptUnitBytes;
        const bool encode = rng() % 2 == 0;
        SCOPED_TRACE(testing::Message() << "step " << step << " mode " << sh.mode);
        Bytes data(units * kEncryptUnitBytes);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        Bytes buf = data;
        uint8_t* out = kvEncodeData(buf.data(), 0, offset, static_cast<uint32_t>(data.size()),
                                    encode ? kEncodeAction : kDecodeAction, 0, key,
                                    static_cast<uint32_t>(sh.key_length), sh.mode);
        for (uint32_t u = 0; u < units; ++u) {
            const uint32_t at = u * kEncryptUnitBytes;
            Bytes want = one_unit(sh.mode, key, sh.key_length, offset + at, data.data() + at, encode);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), out + at)) << "unit " << u;
        }
        switch (rng() % 16) {
        case 0:
            kvFreeEncryptWorkBuffer(&inst.state().encode_work_buffer);
            break;
        case 1:
            kvForgetEncodeSchedule(key, static_cast<uint32_t>(sh.key_length));
            break;
        default:
            break;
        }
    }
    kvFreeEncryptWorkBuffer(&inst.state().encode_work_buffer);
}

// Every AES path the processor has gives the stored units of the round
// tables, in both directions, for the AES ids at every key length.
TEST(EncoderUnits, EveryAesPathStoresTheUnitsOfTheTables)
{
    ScratchInstance inst;
    std::mt19937 rng(31);
    const AesPath paths[] = {AesPath::kTables, AesPath::kInstructions, AesPath::kVectorPermute};
    for (int mode : {5, 7, 8})
        for (int key_length : {16, 24, 32})
            for (uint32_t units : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 15u, 33u}) {
                SCOPED_TRACE(testing::Message() << mode << "/" << key_length << "/" << units);
                uint8_t key[32];
                for (auto& b : key)
                    b = static_cast<uint8_t>(rng());
                const uint32_t offset = rng() & ~(kEncryptUnitBytes - 1);
                Bytes data(units * kEncryptUnitBytes);
                for (auto& b : data)
                    b = static_cast<uint8_t>(rng());
                Bytes results[3][2];   // [path][decode]
                for (int p = 0; p < 3; ++p) {
                    if (!select_aes_path_or_fail(paths[p]))
                        continue;   // not on this processor
                    for (bool decode : {false, true}) {
                        Bytes buf = data;
                        uint8_t* out = kvEncodeData(buf.data(), 0, offset, static_cast<uint32_t>(buf.size()),
                                                    decode ? kDecodeAction : kEncodeAction, 0, key,
                                                    static_cast<uint32_t>(key_length), mode);
                        results[p][decode].assign(out, out + buf.size());
                    }
                    // each path sets up its own schedule
                    kvFreeEncryptWorkBuffer(&inst.state().encode_work_buffer);
                }
                reset_aes_path();
                EXPECT_NE(results[0][0], data);
                for (int p = 1; p < 3; ++p) {
                    if (results[p][0].empty())
                        continue;
                    SCOPED_TRACE(aes_path_name(paths[p]));
                    EXPECT_EQ(results[p][0], results[0][0]);
                    EXPECT_EQ(results[p][1], results[0][1]);
                }
            }
}

// Allocations through the seam still to refuse (-1: all of them).
int g_refused_callocs = 0;

// A write whose work buffer cannot grow to its length: the encoded bytes
// are the rule's wherever they are made, and the restore after it gives the
// caller its plain bytes back. The growth fails with no work buffer (and
// the allocations after it succeed), or with a smaller one in place.
TEST(EncoderUnits, WriteWhoseWorkBufferCannotGrowStillRestoresThePage)
{
    struct Case {
        const char* what;
        uint32_t before;        // units of a work buffer made first, 0 none
        uint32_t units;         // of the write
        int failures;           // allocations refused from the write on (-1 all)
    };
    for (const Case c : {Case{"no buffer, one unit, first allocation refused", 0, 1, 1},
                         Case{"no buffer, three units, first allocation refused", 0, 3, 1},
                         Case{"one-unit buffer, three units, growth refused", 1, 3, -1},
                         Case{"one-unit buffer, two units, growth allowed", 1, 2, 0}}) {
        SCOPED_TRACE(c.what);
        ScratchInstance inst;
        uint8_t key[32];
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<uint8_t>(5 * i + 3);
        constexpr int kMode = 8;
        const uint32_t offset = 3 * kEncryptUnitBytes;
        if (c.before != 0) {
            ASSERT_NE(kvEncryptWorkBuffer(c.before * kEncryptUnitBytes), nullptr);
        }
        const uint32_t length = c.units * kEncryptUnitBytes;
        Bytes plain(length);
        std::mt19937 rng(c.units * 7 + c.before);
        for (auto& b : plain)
            b = static_cast<uint8_t>(rng());
        Bytes buf = plain;
        Bytes stored;
        {
            SeamGuard guard;
            g_refused_callocs = c.failures;
            plat().base.mem_calloc = [](size_t n, size_t size) -> void* {
                if (g_refused_callocs == 0) return plat_defaults().base.mem_calloc(n, size);
                if (g_refused_callocs > 0) --g_refused_callocs;
                return nullptr;
            };
            uint8_t* out = kvEncodeData(buf.data(), 0, offset, length, kEncodeAction, 0, key, 32, kMode);
            ASSERT_NE(out, nullptr);
            stored.assign(out, out + length);
            kvEncodeData(buf.data(), 0, offset, length, kRestoreAction, 0, key, 32, kMode);
        }
        EXPECT_EQ(buf, plain) << "the caller's bytes after the restore";
        for (uint32_t u = 0; u < c.units; ++u) {
            const uint32_t at = u * kEncryptUnitBytes;
            Bytes want = one_unit(kMode, key, 32, offset + at, plain.data() + at, true);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), stored.begin() + at)) << "unit " << u;
        }
        kvFreeEncryptWorkBuffer(&inst.state().encode_work_buffer);
    }
}

} // namespace
