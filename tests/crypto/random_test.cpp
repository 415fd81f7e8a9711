#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "crypto/aes.h"
#include "crypto/cipher.h"
#include "crypto/md5.h"
#include "crypto/random.h"
#include "platform/seam.h"

namespace {

// A fixed entropy source: call n fills bytes with n * 37 + i; counts calls.
int g_entropy_calls = 0;
int g_fail_from_call = 1 << 30;

bool fixed_entropy(void* out, size_t len)
{
    ++g_entropy_calls;
    if (g_entropy_calls >= g_fail_from_call)
        return false;
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < len; ++i)
        p[i] = uint8_t(g_entropy_calls * 37 + int(i));
    return true;
}

time_t fixed_now() { return time_t(0x11223344); }
long fixed_clock() { return long(CLOCKS_PER_SEC / 1000 * 1234); }  // 1234 ms

class RandomSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_entropy_calls = 0;
        g_fail_from_call = 1 << 30;
        plat().entropy.system_entropy = fixed_entropy;
        plat().base.now = fixed_now;
        plat().base.cpu_clock = fixed_clock;
    }
    SeamGuard guard_;
};

// The generator written out from its definition, over the same fixed
// entropy: key n is the bytes n * 37 + i.
struct Model {
    AesKeySchedule key;
    uint8_t v[16] = {};
    uint32_t counter = 0;
    int keys = 0;

    void next_key()
    {
        ++keys;
        uint8_t k[32];
        for (int i = 0; i < 32; ++i)
            k[i] = uint8_t(keys * 37 + i);
        kvAesSetKey(&key, k, 32);
    }
    Model() { next_key(); }

    static void time_block(uint8_t out[16])
    {
        uint8_t m[24] = {};
        const uint8_t t[8] = {0x44, 0x33, 0x22, 0x11, 1234 & 0xFF, 1234 >> 8, 0, 0};
        std::memcpy(m + 16, t, 8);
        Md5Context c;
        kvMd5Init(&c);
        kvMd5Update(&c, m, 24);
        uint8_t d[16];
        kvMd5Final(d, &c);
        std::reverse_copy(d, d + 16, out);  // the words' bytes on this machine
    }

    void block(uint8_t r[16])
    {
        if ((++counter & 15) == 0)
            next_key();
        uint8_t dt[16], i[16], x[16];
        time_block(dt);
        auto enc = [this](const uint8_t* in, uint8_t* out) {
            uint32_t w[4];
            std::memcpy(w, in, 16);
            kvAesEncryptBlock(&key, w, w);
            std::memcpy(out, w, 16);
        };
        enc(dt, i);
        for (int j = 0; j < 16; ++j)
            x[j] = v[j] ^ i[j];
        enc(x, r);
        for (int j = 0; j < 16; ++j)
            x[j] = r[j] ^ i[j];
        enc(x, v);
    }

    std::vector<uint8_t> bytes(size_t n)
    {
        std::vector<uint8_t> out;
        while (out.size() < n) {
            uint8_t r[16];
            block(r);
            std::reverse(r, r + 16);
            out.insert(out.end(), r, r + 16);
        }
        out.resize(n);
        return out;
    }
};

} // namespace

TEST_F(RandomSeam, TimeBlockIsTheDigestOfTheClock)
{
    uint32_t words[4];
    EXPECT_EQ(kvRandomTimeBlock(words), 1);
    uint8_t want[16];
    Model::time_block(want);
    EXPECT_EQ(std::memcmp(words, want, 16), 0);
}

TEST_F(RandomSeam, OutputFollowsTheGeneratorStep)
{
    RandomContext c;
    ASSERT_EQ(kvRandomInit(&c), 1);
    EXPECT_EQ(g_entropy_calls, 1);
    std::vector<uint8_t> out(48, 0xEE);
    ASSERT_EQ(kvRandomBytes(&c, out.data(), 40), 1);  // three steps, 8 bytes of the third dropped
    EXPECT_EQ(c.counter, 3u);
    Model m;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 40), m.bytes(40));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 40, out.end()), std::vector<uint8_t>(8, 0xEE));

    uint32_t r[4];
    ASSERT_EQ(kvRandomBlock(&c, r), 1);  // R as words, no reversal
    uint8_t want[16];
    m.block(want);
    EXPECT_EQ(std::memcmp(r, want, 16), 0);
    kvRandomWipe(&c);
    RandomContext zero{};
    EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);
}

TEST_F(RandomSeam, SixteenthBlockComesFromANewKeyHoweverDrawn)
{
    Model m;
    auto want = m.bytes(16 * 33);
    for (std::vector<int> calls : {std::vector<int>{16 * 33}, std::vector<int>(33, 16),
                                   std::vector<int>{48, 160, 320}}) {
        g_entropy_calls = 0;
        RandomContext c;
        ASSERT_EQ(kvRandomInit(&c), 1);
        std::vector<uint8_t> out(16 * 33);
        size_t at = 0;
        int last_calls = g_entropy_calls;
        for (int n : calls) {
            ASSERT_EQ(kvRandomBytes(&c, out.data() + at, n), 1);
            at += size_t(n);
            if (at == 15 * 16)
                last_calls = g_entropy_calls;
        }
        EXPECT_EQ(out, want);
        EXPECT_EQ(g_entropy_calls, 3);  // set-up, block 16, block 32
        if (calls.size() == 33) {
            EXPECT_EQ(last_calls, 1);
        }
        kvRandomWipe(&c);
    }
}

TEST_F(RandomSeam, EntropyFailures)
{
    RandomContext c;
    g_fail_from_call = 1;
    EXPECT_EQ(kvRandomInit(&c), 0);
    EXPECT_EQ(kvRandomInit(nullptr), 0);

    g_entropy_calls = 0;
    g_fail_from_call = 2;  // the reseed at block 16 fails
    ASSERT_EQ(kvRandomInit(&c), 1);
    std::vector<uint8_t> out(16 * 15);
    EXPECT_EQ(kvRandomBytes(&c, out.data(), 16 * 15), 1);
    uint8_t more[16];
    EXPECT_EQ(kvRandomBytes(&c, more, 16), 0);
    kvRandomWipe(&c);
    // A source that writes some bytes and then fails leaves the buffer alone.
    plat().entropy.system_entropy = [](void* out, size_t len) {
        std::memset(out, 0x77, len / 2);
        return false;
    };
    uint8_t buf[32];
    std::memset(buf, 0xC3, sizeof buf);
    EXPECT_EQ(kvRandomEntropy(buf, 32), 0);
    EXPECT_EQ(buf[0], 0xC3);
    EXPECT_EQ(buf[15], 0xC3);
}

TEST_F(RandomSeam, FailedReseedIsTriedAgainOnTheNextDraw)
{
    // The reseed due at block 16 fails (inside a call that spans it, and
    // alone); a later draw on the same context does not skip it: it tries
    // the reseed again and, once the source answers, block 16 comes from a
    // new key, as it would have without the failure.
    for (int first : {16 * 15, 16 * 14}) {
        g_entropy_calls = 0;
        g_fail_from_call = 2;
        RandomContext c;
        ASSERT_EQ(kvRandomInit(&c), 1);
        std::vector<uint8_t> out(16 * 15);
        ASSERT_EQ(kvRandomBytes(&c, out.data(), first), 1);
        std::vector<uint8_t> more(48, 0xEE);
        EXPECT_EQ(kvRandomBytes(&c, more.data(), 48), 0);
        EXPECT_EQ(kvRandomBytes(&c, more.data(), 16), 0);  // still failing: still refused
        EXPECT_EQ(g_entropy_calls, 3);
        EXPECT_EQ(c.counter, 15u);  // blocks 1 to 15 were delivered
        g_fail_from_call = 1 << 30;
        uint8_t r[16];
        ASSERT_EQ(kvRandomBytes(&c, r, 16), 1);  // block 16, after a successful reseed
        EXPECT_EQ(g_entropy_calls, 4);
        EXPECT_EQ(c.counter, 16u);
        kvRandomWipe(&c);
    }
}

TEST_F(RandomSeam, ContextWithoutAKeyIsRefused)
{
    // A context whose set-up failed (left as the caller had it, here zeroed)
    // and one already wiped hold no key: drawing from them fails and writes
    // nothing, instead of handing out blocks of an all-zero key schedule.
    RandomContext never{};
    g_fail_from_call = 1;
    ASSERT_EQ(kvRandomInit(&never), 0);
    g_fail_from_call = 1 << 30;
    RandomContext wiped;
    ASSERT_EQ(kvRandomInit(&wiped), 1);
    kvRandomWipe(&wiped);
    for (RandomContext* c : {&never, &wiped}) {
        uint8_t buf[20];
        std::memset(buf, 0xA5, sizeof buf);
        EXPECT_EQ(kvRandomBytes(c, buf, 20), 0);
        EXPECT_EQ(buf[0], 0xA5);
        EXPECT_EQ(buf[19], 0xA5);
        uint32_t r[4] = {7, 7, 7, 7};
        EXPECT_EQ(kvRandomBlock(c, r), 0);
        EXPECT_EQ(r[0], 7u);
        EXPECT_EQ(c->counter, 0u);
    }
}

TEST(Random, ArgumentsAndTheRealSource)
{
    RandomContext c;
    ASSERT_EQ(kvRandomInit(&c), 1);
    uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(kvRandomBytes(&c, buf, 0), 1);
    EXPECT_EQ(kvRandomBytes(&c, buf, -5), 1);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[3], 4);
    EXPECT_EQ(c.counter, 0u);
    EXPECT_EQ(kvRandomBytes(&c, nullptr, 16), 0);
    EXPECT_EQ(kvRandomBytes(nullptr, buf, 4), 0);

    std::vector<uint8_t> sample(2500);
    ASSERT_EQ(kvRandomBytes(&c, sample.data(), 2500), 1);
    EXPECT_EQ(kvRandomSelfTest(sample.data()), 1);
    kvRandomWipe(&c);
}

TEST(Random, StatisticalSelfTest)
{
    std::vector<uint8_t> buf(2500, 0);
    EXPECT_EQ(kvRandomSelfTest(buf.data()), -3);
    std::fill(buf.begin(), buf.end(), 0x55);
    EXPECT_EQ(kvRandomSelfTest(buf.data()), -2);

    // A good sample from the generator itself (fixed entropy and clock).
    SeamGuard guard;
    g_entropy_calls = 0;
    g_fail_from_call = 1 << 30;
    plat().entropy.system_entropy = fixed_entropy;
    plat().base.now = fixed_now;
    plat().base.cpu_clock = fixed_clock;
    RandomContext c;
    ASSERT_EQ(kvRandomInit(&c), 1);
    ASSERT_EQ(kvRandomBytes(&c, buf.data(), 2500), 1);
    kvRandomWipe(&c);
    ASSERT_EQ(kvRandomSelfTest(buf.data()), 1);

    auto set_bit = [](std::vector<uint8_t>& b, int i, int v) {
        b[size_t(i >> 3)] = uint8_t((b[size_t(i >> 3)] & ~(1 << (i & 7))) | (v << (i & 7)));
    };
    auto get_bit = [](const std::vector<uint8_t>& b, int i) { return (b[size_t(i >> 3)] >> (i & 7)) & 1; };

    // One run of 40 ones: only the long-run test fails.
    auto long_run = buf;
    for (int i = 8000; i < 8040; ++i)
        set_bit(long_run, i, 1);
    set_bit(long_run, 7999, 0);
    set_bit(long_run, 8040, 0);
    EXPECT_EQ(kvRandomSelfTest(long_run.data()), 0);

    // Break every run longer than 5: no runs of 6 or more, so the runs test fails.
    auto short_runs = buf;
    int run = 1;
    for (int i = 1; i < 20000; ++i) {
        run = get_bit(short_runs, i) == get_bit(short_runs, i - 1) ? run + 1 : 1;
        if (run == 6) {
            set_bit(short_runs, i, 1 - get_bit(short_runs, i));
            run = 1;
        }
    }
    EXPECT_EQ(kvRandomSelfTest(short_runs.data()), -1);
}
