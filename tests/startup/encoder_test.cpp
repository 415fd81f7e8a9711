// The settings-file encoder and page encryption, checked against an
// independent decoder of the substitution and against the cipher context
// driven by hand with IVs computed by zlib's CRC-32.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/helpers_console.h"
#include "crypto/cipher.h"
#include "crypto/encoder.h"
#include "platform/seam.h"
#include "startup/pool_instance.h"
#include "support/subst_decoder.h"
#include "support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string str(const uint8_t* p, size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inst.state().sector_factor = 16;
        kvBuildSubstitution();
    }
    void TearDown() override { kvFreeEncryptWorkBuffer(&inst.state().encode_work_buffer); }

    PoolInstance inst;
};

const uint8_t kKey[4] = {'*', '~', '*', '~'};

TEST_F(EncoderTest, SubstitutionMatchesTheIndependentDecoder)
{
    std::mt19937 rng(3);
    for (uint32_t start : {0u, 1u, 255u, 4096u, 0xFFFFFF00u}) {   // the last wraps the 32-bit position
        for (const std::string& key : {std::string("\x2a\x7e\x2a\x7e", 4), std::string("k"),
                                      std::string("abcde"), std::string(300, 'q')}) {
            Bytes plain(700);
            for (auto& b : plain) b = static_cast<uint8_t>(rng());
            Bytes buf = plain;
            uint8_t* out = kvEncodeData(buf.data(), 0, start, 700, kEncodeAction, 0,
                                        reinterpret_cast<const uint8_t*>(key.data()),
                                        static_cast<uint32_t>(key.size()), 1);
            std::string stored = str(out, 700);
            EXPECT_EQ(stored, subst_encode(str(plain.data(), 700), start, key, kSubstA, kSubstB));
            EXPECT_EQ(subst_decode(stored, start, key, kSubstA, kSubstB), str(plain.data(), 700));
            uint8_t* back = kvEncodeData(out, 0, start, 700, kDecodeAction, 0,
                                         reinterpret_cast<const uint8_t*>(key.data()),
                                         static_cast<uint32_t>(key.size()), 1);
            EXPECT_EQ(str(back, 700), str(plain.data(), 700));
        }
    }
}

TEST_F(EncoderTest, OneCallEqualsSeveralAndModeZeroEqualsOne)
{
    Bytes plain(200);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes whole = plain;
    kvEncodeData(whole.data(), 0, 0, 200, kEncodeAction, 0, kKey, 4, 1);
    const std::vector<std::vector<uint32_t>> splits = {{100}, {1, 2, 3}, {13, 150, 199}, {0, 200}};
    for (int mode : {0, 1}) {
        for (const auto& cuts : splits) {
            Bytes parts = plain;
            uint32_t from = 0;
            std::vector<uint32_t> ends = cuts;
            ends.push_back(200);
            for (uint32_t to : ends) {
                if (to < from) continue;
                kvEncodeData(parts.data() + from, 0, from, to - from, kEncodeAction, 0, kKey, 4, mode);
                from = to;
            }
            EXPECT_EQ(parts, whole) << "mode " << mode;
        }
    }
}

TEST_F(EncoderTest, SkipBelowStartOffsetAndEmptyRanges)
{
    ASSERT_NE(kvEncryptWorkBuffer(4096), nullptr);   // large enough, yet not used below
    Bytes plain(300, 0x41);
    Bytes buf = plain;
    uint8_t* out = kvEncodeData(buf.data(), 0, 1000, 300, kEncodeAction, 1100, kKey, 4, 1);
    EXPECT_EQ(out, buf.data());
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, plain.begin()));
    std::string want = subst_encode(std::string(200, 'A'), 1100, "*~*~", kSubstA, kSubstB);
    EXPECT_EQ(str(buf.data() + 100, 200), want);
    // action 3 decodes in place too
    kvEncodeData(buf.data(), 0, 1000, 300, kRestoreAction, 1100, kKey, 4, 1);
    EXPECT_EQ(buf, plain);

    // a non-zero high word never skips
    buf = plain;
    kvEncodeData(buf.data(), 1, 1000, 300, kDecodeAction, 0xFFFFFFFF, kKey, 4, 1);
    EXPECT_NE(buf[0], plain[0]);

    buf = plain;
    kvEncodeData(buf.data(), 0, 1000, 0, kEncodeAction, 0, kKey, 4, 1);
    kvEncodeData(buf.data(), 0, 1000, 300, kEncodeAction, 1300, kKey, 4, 1);
    kvEncodeData(buf.data(), 0, 1000, 300, kEncodeAction, 5000, kKey, 4, 1);
    EXPECT_EQ(buf, plain);
}

TEST_F(EncoderTest, WorkBufferOrInPlace)
{
    Bytes plain(512);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
    Bytes buf = plain;

    // no work buffer: in place, and action 3 gives the plain bytes back
    uint8_t* out = kvEncodeData(buf.data(), 0, 0, 512, kEncodeAction, 0, kKey, 4, 1);
    EXPECT_EQ(out, buf.data());
    EXPECT_NE(buf, plain);
    EXPECT_EQ(kvEncodeData(out, 0, 0, 512, kRestoreAction, 0, kKey, 4, 1), buf.data());
    EXPECT_EQ(buf, plain);

    // a large enough work buffer takes the output; the caller's page stays plain
    uint8_t* work = kvEncryptWorkBuffer(2048);
    ASSERT_NE(work, nullptr);
    out = kvEncodeData(buf.data(), 0, 0, 512, kEncodeAction, 0, kKey, 4, 1);
    EXPECT_EQ(out, work);
    EXPECT_EQ(buf, plain);
    EXPECT_EQ(str(work, 512), subst_encode(str(plain.data(), 512), 0, "*~*~", kSubstA, kSubstB));
    Bytes stored(work, work + 512);
    EXPECT_EQ(kvEncodeData(out, 0, 0, 512, kRestoreAction, 0, kKey, 4, 1), work);
    EXPECT_EQ(Bytes(work, work + 512), stored);
    EXPECT_EQ(buf, plain);

    // longer than the work buffer: in place again
    Bytes big(3000, 0x11);
    out = kvEncodeData(big.data(), 0, 0, 3000, kEncodeAction, 0, kKey, 4, 1);
    EXPECT_EQ(out, big.data());
}

// IV word j of a unit at offset u: the CRC-32 register after j + 1 steps
// over u's four bytes from 0xFFFFFFFF, which is the inverse of the standard
// CRC-32 of j + 1 copies of those bytes.
void zlib_iv(uint32_t u, uint8_t iv[16])
{
    uint8_t copies[16];
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b) copies[4 * k + b] = static_cast<uint8_t>(u >> (8 * b));
    for (int j = 0; j < 4; ++j) {
        uint32_t w = ~static_cast<uint32_t>(crc32(0, copies, static_cast<uInt>(4 * (j + 1))));
        for (int b = 0; b < 4; ++b) iv[4 * j + b] = static_cast<uint8_t>(w >> (8 * b));
    }
}

TEST_F(EncoderTest, UnitModeIvsComeFromTheUnitOffset)
{
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 13 + 5);
    Bytes plain(4096);
    std::mt19937 rng(9);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    for (int mode : {7, 8, 3}) {
        SCOPED_TRACE(mode);
        Bytes buf = plain;
        uint8_t* out = kvEncodeData(buf.data(), 0, 8192, 4096, kEncodeAction, 0, key, 32, mode);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out, inst.state().encode_work_buffer);
        EXPECT_EQ(buf, plain);
        Bytes stored(out, out + 4096);

        // each unit independently, by hand
        for (uint32_t unit = 0; unit < 2; ++unit) {
            uint8_t iv[16];
            zlib_iv(8192 + 2048 * unit, iv);
            CipherContext ctx;
            ASSERT_EQ(kvCipherInit(&ctx, mode, kCipherCbc, key, 32, iv, 16), 0);
            Bytes u(stored.begin() + 2048 * unit, stored.begin() + 2048 * (unit + 1));
            ASSERT_EQ(kvCipherDecrypt(&ctx, u.data(), 2048), 0);
            kvCipherWipe(&ctx);
            EXPECT_TRUE(std::equal(u.begin(), u.end(), plain.begin() + 2048 * unit));
        }
        // the second unit read back alone
        Bytes second(stored.begin() + 2048, stored.end());
        uint8_t* back = kvEncodeData(second.data(), 0, 10240, 2048, kDecodeAction, 0, key, 32, mode);
        EXPECT_EQ(back, second.data());
        EXPECT_TRUE(std::equal(second.begin(), second.end(), plain.begin() + 2048));
        // restore after an encode into the work buffer changes nothing
        EXPECT_EQ(kvEncodeData(buf.data(), 0, 8192, 4096, kRestoreAction, 0, key, 32, mode), out);
        EXPECT_EQ(buf, plain);
    }
}

TEST_F(EncoderTest, UnitModeInPlaceWhenNoWorkBufferCanBeHad)
{
    uint8_t key[16] = {1, 2, 3};
    Bytes plain(2048, 0x5A);
    Bytes buf = plain;
    SeamGuard guard;
    plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
    uint8_t* out = kvEncodeData(buf.data(), 0, 0, 2048, kEncodeAction, 0, key, 16, 7);
    EXPECT_EQ(out, buf.data());
    EXPECT_NE(buf, plain);
    EXPECT_EQ(kvEncodeData(buf.data(), 0, 0, 2048, kRestoreAction, 0, key, 16, 7), buf.data());
    EXPECT_EQ(buf, plain);
}

// A caller with no engine instance current (tessel's encoder before any
// start, a tool) has no work buffer: every mode works in place.
TEST_F(EncoderTest, NoCurrentInstanceWorksInPlace)
{
    uint8_t key[16] = {4, 5, 6};
    EngineInstanceState* current = kvGetCurrentInstance();
    kvSetCurrentInstance(nullptr);
    for (int mode : {1, 7, 3}) {
        SCOPED_TRACE(mode);
        Bytes plain(4096);
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
        Bytes buf = plain;
        EXPECT_EQ(kvEncodeData(buf.data(), 0, 2048, 4096, kEncodeAction, 0, key, 16, mode),
                  buf.data());
        EXPECT_NE(buf, plain);
        EXPECT_EQ(kvEncodeData(buf.data(), 0, 2048, 4096, kRestoreAction, 0, key, 16, mode),
                  buf.data());
        EXPECT_EQ(buf, plain);
    }
    kvSetCurrentInstance(current);
    EXPECT_EQ(inst.state().encode_work_buffer, nullptr);
}

TEST_F(EncoderTest, CrcChainAndUnitCheck)
{
    uint32_t words[4] = {};
    EXPECT_EQ(kvCrcChain(1234, words, 0), 0xFFFFFFFFu);
    uint32_t last = kvCrcChain(8192, words, 4);
    uint8_t iv[16];
    zlib_iv(8192, iv);
    uint32_t w3;
    std::memcpy(&w3, iv + 12, 4);
    EXPECT_EQ(last, w3);
    struct Case {
        int32_t page;
        int rc;
    } cases[] = {{4096, 0}, {1024, 0}, {2048, 0}, {128, 0}, {0, 0}, {3072, 1}, {1536, 2}};
    for (const Case& c : cases) {
        char msg[200] = {};
        EXPECT_EQ(kvCheckEncryptionUnit(c.page, msg, sizeof msg), c.rc) << c.page;
        if (c.rc == 1) {
            EXPECT_STREQ(msg, "A PAGE_SIZE that is larger than the encryption block size of 2048 "
                              "is required to be a multiple of the encryption block size.");
        }
        if (c.rc == 2) {
            EXPECT_STREQ(msg, "The encryption block size of 2048 is required to be a multiple of a "
                              "PAGE_SIZE that is smaller than the encryption block size.");
        }
    }
    EXPECT_EQ(kvEncryptUnitSize(), 2048u);
    EXPECT_EQ(kvBuildSubstitution(), 1);   // built under a page size: kept
    uint8_t salt[kEncodeSaltMax];
    EXPECT_EQ(kvGetEncodeSalt(salt), 0);
}

TEST_F(EncoderTest, ExtraKeyZeroBytesAreReplaced)
{
    uint8_t* salt = kvEncodeSaltBuffer();
    const uint8_t given[6] = {0, 9, 0, 0, 4, 0};
    std::memcpy(salt, given, sizeof given);
    kvSetEncodeSaltLength(6);
    EXPECT_EQ(kvPrepareEncodeSalt(), 5);   // the largest odd length not above 6
    EXPECT_EQ(salt[1], 9);
    EXPECT_EQ(salt[4], 4);
    for (int i : {0, 2, 3, 5}) EXPECT_NE(salt[i], 0) << i;

    // with an extra key the substitution still reads back
    kvSetEncodeSaltLength(5);
    Bytes plain(600);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
    Bytes buf = plain;
    kvEncodeData(buf.data(), 0, 77, 600, kEncodeAction, 0, kKey, 4, 1);
    EXPECT_NE(str(buf.data(), 600), subst_encode(str(plain.data(), 600), 77, "*~*~", kSubstA, kSubstB));
    kvEncodeData(buf.data(), 0, 77, 600, kDecodeAction, 0, kKey, 4, 1);
    EXPECT_EQ(buf, plain);
    kvSetEncodeSaltLength(0);

    std::memset(salt, 0, 4);
    kvSetEncodeSaltLength(4);
    EXPECT_EQ(kvPrepareEncodeSalt(), 0);   // no non-zero byte: no extra key
    kvSetEncodeSaltLength(0);
}

// Fatal stops run in a fresh copy of the test program, so the process-wide
// table is not yet built there.
void die_in(const std::string& dir, int32_t page, int what)
{
    if (chdir(dir.c_str()) != 0) _exit(1);
    kvSetConsoleStream(stderr);
    PoolInstance inst;
    if (what == 0) {
        inst.state().sector_factor = static_cast<int16_t>(page / 128);
        kvBuildSubstitution();
    } else if (what == 2) {   // a key length the cipher refuses
        Bytes buf(2048);
        uint8_t key[16] = {};
        kvEncodeData(buf.data(), 0, 0, 2048, kEncodeAction, 0, key, 5, 7);
    } else if (what == 3) {
        kvSetEncodeSaltLength(kEncodeSaltMax + 1);
        kvPrepareEncodeSalt();
    } else {
        Bytes buf(static_cast<size_t>(page));
        uint8_t key[16] = {};
        kvEncodeData(buf.data(), 0, 0, static_cast<uint32_t>(page), kEncodeAction, 0, key, 16, 7);
    }
    _exit(0);
}

TEST(EncoderDeathTest, FatalStops)
{
    // the style is the process's: the later tests of the run get theirs back
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EXIT(die_in(dir.path(), 3072, 0), ::testing::ExitedWithCode(255),
                "Unexpected internal Kavel\\(R\\) error #8887");
    EXPECT_EXIT(die_in(dir.path(), 1536, 0), ::testing::ExitedWithCode(255),
                "Unexpected internal Kavel\\(R\\) error #8886");
    EXPECT_EXIT(die_in(dir.path(), 2047, 1), ::testing::ExitedWithCode(255),
                "Unexpected internal Kavel\\(R\\) error #8888");
    EXPECT_EXIT(die_in(dir.path(), 2049, 1), ::testing::ExitedWithCode(255),
                "Unexpected internal Kavel\\(R\\) error #8888");
    EXPECT_EXIT(die_in(dir.path(), 0, 2), ::testing::ExitedWithCode(255),
                "Unexpected internal Kavel\\(R\\) error #8876");
    EXPECT_EXIT(die_in(dir.path(), 0, 3), ::testing::ExitedWithCode(255),
                "Unexpected internal Kavel\\(R\\) error #7530");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
