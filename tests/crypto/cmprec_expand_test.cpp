// Expanding stored record images, read into a buffer shorter than the
// record, whose uncompressed-length word claims more than the stored bytes
// can give: refused with 938 before any buffer of the
// claimed size is asked for (the heap watched through the platform seam),
// while a sound claim still expands. Stored images are made here with zlib
// itself and the test codec's run-length encoder. And the decompression
// buffer of an encrypted file's record wiped once the record is expanded.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/cmprec.h"
#include "crypto/compress_builtin.h"
#include "files/fcb.h"
#include "platform/seam.h"
#include "support/cmprec_codec.h"
#include "support/cmprec_zlib.h"
#include "support/instance_guard.h"

namespace {

using Bytes = std::vector<uint8_t>;

size_t g_largest = 0;

void* watched_calloc(size_t n, size_t size)
{
    g_largest = std::max(g_largest, n * size);
    return plat_defaults().base.mem_calloc(n, size);
}

void* watched_alloc(size_t size)
{
    g_largest = std::max(g_largest, size);
    return plat_defaults().base.mem_alloc(size);
}

class ExpandBound : public ::testing::Test {
protected:
    void SetUp() override { kvtest_zlib_defaults(inst_.state()); }
    void TearDown() override
    {
        plat().base = plat_defaults().base;
        for (auto& [module, fcb] : bound_) {
            module->CmpExit(fcb.cmpr_stream);
            module->ExpExit(fcb.expn_stream);
            kvUnbindCMPREC(module);
        }
        kvCompressStop();
    }
    FCB& bind(uint32_t type)
    {
        CMPREC* m = kvBindCMPREC(type, 1, nullptr, nullptr, 0);
        EXPECT_NE(m, nullptr);
        bound_.push_back({m, FCB{}});
        FCB& f = bound_.back().second;
        f.cmpr_module = m;
        f.cmpr_stream = m->CmpInit(m);
        f.expn_stream = m->ExpInit(m);
        return f;
    }
    void watch()
    {
        g_largest = 0;
        plat().base.mem_calloc = watched_calloc;
        plat().base.mem_alloc = watched_alloc;
    }
    void unwatch() { plat().base = plat_defaults().base; }

    ScratchInstance inst_;
    std::vector<std::pair<CMPREC*, FCB>> bound_;
};

Bytes zlib_image(const Bytes& record)
{
    uLongf n = compressBound(static_cast<uLong>(record.size()));
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, record.data(), static_cast<uLong>(record.size()), 9), Z_OK);
    out.resize(n);
    return out;
}

TEST_F(ExpandBound, ClaimsBeyondWhatTheMethodCanGiveAreRefusedWithoutTheirBuffer)
{
    const Bytes record(60000, ' ');
    struct Method {
        const char* what;
        uint32_t type;
        Bytes stored;
        uint64_t most;          // the most the stored bytes can give by the method's format
    };
    const Bytes z = zlib_image(record);
    const Bytes r = cmprcodec::rle_encode(record);
    const std::vector<Method> methods = {
        {"zlib", kCompressZlib, z, uint64_t{z.size()} * 1032 + 64},
        {"run-length", kCompressRunLength, r, uint64_t{r.size()} / 2 * 255 + r.size() % 2},
    };
    for (const Method& m : methods) {
        SCOPED_TRACE(m.what);
        ASSERT_LT(m.stored.size(), record.size() / 20);
        FCB& f = bind(m.type);
        struct Claim {
            uint64_t expected;
            uint16_t rc;
        };
        for (const Claim c : {Claim{0x7FFFFFF0u, 938}, Claim{0xFFFFFFFFu, 938}, Claim{m.most + 1, 938},
                              Claim{record.size() + 1, 938}, Claim{record.size(), 0}}) {
            SCOPED_TRACE(c.expected);
            Bytes out(100, 0xA5);
            watch();
            const int16_t rc = kvExpandRecord(&f, m.stored.data(), static_cast<uint32_t>(m.stored.size()),
                                              static_cast<uint32_t>(c.expected), out.data(), 99);
            unwatch();
            EXPECT_EQ(rc, c.rc);
            EXPECT_LE(g_largest, record.size() + 4096) << "the heap was asked for more than the record";
            EXPECT_EQ(out[99], 0xA5);
            if (c.rc == 0) {
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + 99, record.begin()));
            }
        }
    }
}

// A plug-in's format is not known here: a claim past the temporary's cap
// is refused before the module runs; one below it is expanded.
int g_plugin_calls = 0;
int plugin_expand(void*, CMPREC*, const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t* out_length)
{
    ++g_plugin_calls;
    // "expands" by repeating the stored bytes
    for (uint32_t i = 0; i < *out_length; ++i) out[i] = in[i % in_length];
    return kCompressDone;
}

TEST_F(ExpandBound, PluginClaimsPastTheTemporaryCapAreRefused)
{
    CMPREC m{};
    m.ExpActn = plugin_expand;
    m.library = reinterpret_cast<OsModule>(uintptr_t{1});
    FCB f{};
    f.cmpr_module = &m;
    f.expn_stream = kCompressStateMarker;
    const uint8_t stored[4] = {1, 2, 3, 4};
    uint8_t out[16] = {};
    for (uint32_t claim : {0x7FFFFFF0u, (256u << 20) + 1}) {
        g_plugin_calls = 0;
        watch();
        EXPECT_EQ(kvExpandRecord(&f, stored, 4, claim, out, sizeof out), 938) << claim;
        unwatch();
        EXPECT_EQ(g_plugin_calls, 0);
        EXPECT_LT(g_largest, size_t{1} << 20);
    }
    EXPECT_EQ(kvExpandRecord(&f, stored, 4, 1000, out, sizeof out), 0);
    EXPECT_EQ(g_plugin_calls, 1);
    EXPECT_EQ(out[5], 2);
}

// The stored bytes of a record read into the decompression buffer are
// plain text when the file is encrypted: wiped after the expansion, kept
// for a file that is not.
TEST_F(ExpandBound, DecompressionBufferOfAnEncryptedFileIsWipedAfterUse)
{
    const Bytes record(3000, 'q');
    const Bytes z = zlib_image(record);
    for (const uint32_t key_length : {0u, 32u}) {
        SCOPED_TRACE(key_length);
        FCB& f = bind(kCompressZlib);
        f.enc_keylen = key_length;
        uint8_t* work = kvDecompressBuffer(static_cast<uint32_t>(z.size()));
        ASSERT_NE(work, nullptr);
        std::memcpy(work, z.data(), z.size());
        Bytes out(record.size());
        ASSERT_EQ(kvExpandRecord(&f, work, static_cast<uint32_t>(z.size()), static_cast<uint32_t>(record.size()),
                                 out.data(), static_cast<uint32_t>(out.size())),
                  0);
        EXPECT_EQ(out, record);
        const bool zeroed = std::all_of(work, work + z.size(), [](uint8_t b) { return b == 0; });
        EXPECT_EQ(zeroed, key_length != 0);
        f.enc_keylen = 0;
    }
}

// The same for the refusals that come before any expansion: a record
// flagged compressed in a file without a bound module, and a claim beyond
// what the stored bytes can give.
TEST_F(ExpandBound, DecompressionBufferOfAnEncryptedFileIsWipedOnARefusal)
{
    const Bytes record(3000, 'q');
    const Bytes z = zlib_image(record);
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "a claim past the bound" : "no module");
        FCB unbound{};
        FCB& f = bound ? bind(kCompressZlib) : unbound;
        f.enc_keylen = 32;
        uint8_t* work = kvDecompressBuffer(static_cast<uint32_t>(z.size()));
        ASSERT_NE(work, nullptr);
        std::memcpy(work, z.data(), z.size());
        uint8_t out[16];
        EXPECT_EQ(kvExpandRecord(&f, work, static_cast<uint32_t>(z.size()), 0xFFFFFFF0u, out, sizeof out), 938);
        EXPECT_TRUE(std::all_of(work, work + z.size(), [](uint8_t b) { return b == 0; }));
        f.enc_keylen = 0;
    }
}

}  // namespace
