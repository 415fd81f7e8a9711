// The built-in compression methods: zlib through the entry table, and the
// run-length coder, checked against zlib itself and hand-worked encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "base/status_log.h"
#include "crypto/compress_builtin.h"
#include "startup/pool_instance.h"
#include "support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

class CompressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvLoadZlib(nullptr, 0);
        inst.state().zlib_available = 1;
        inst.state().zlib_level = 5;
        inst.state().zlib_method = 8;
        inst.state().zlib_window_bits = 15;
        inst.state().zlib_mem_level = 9;
        inst.state().zlib_strategy = 0;
    }
    void TearDown() override { kvUnloadZlib(); }

    CMPREC module(uint32_t type)
    {
        CMPREC m{};
        m.type = type;
        m.version = 1;
        kvBuiltinCompressEntries(&m, type);
        return m;
    }

    PoolInstance inst;
};

// A module with its options taken, both coders started, and at scope exit
// both ended and the options released. `init` is FncInit's result; the
// coders start only when it is 0 (a coder the module refuses stays null).
class Session {
public:
    Session(uint32_t type, const char* attr)
    {
        m.type = type;
        m.version = 1;
        kvBuiltinCompressEntries(&m, type);
        const uint32_t length = attr != nullptr && *attr != '\0'
                                    ? static_cast<uint32_t>(std::strlen(attr) + 1)
                                    : 0;
        init = m.FncInit(&m, attr, length);
        if (init == 0) {
            cs = m.CmpInit(&m);
            es = m.ExpInit(&m);
        }
    }
    ~Session() { end(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int pack(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* n)
    {
        return m.CmpActn(cs, &m, in, length, out, n);
    }
    int unpack(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* n)
    {
        return m.ExpActn(es, &m, in, length, out, n);
    }
    // Ends what was started; true when every exit reported 0.
    bool end()
    {
        if (init != 0 || ended_) return true;
        ended_ = true;
        bool ok = true;
        if (cs != nullptr) ok = m.CmpExit(cs) == 0 && ok;
        if (es != nullptr) ok = m.ExpExit(es) == 0 && ok;
        return m.FncExit(&m) == 0 && ok;
    }

    CMPREC m{};
    void* cs = nullptr;
    void* es = nullptr;
    int init = -1;

private:
    bool ended_ = false;
};

// Independent inflate of the produced stream with the same window bits.
Bytes zlib_inflate(const Bytes& in, int window_bits, size_t expect)
{
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, window_bits), Z_OK);
    Bytes out(expect + 16);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

TEST_F(CompressTest, ZlibRoundTripsUnderEveryAttributeKey)
{
    struct Case {
        std::string attr;
        int window_bits;
    } cases[] = {
        {"", 15},
        {"level=9", 15},
        {"level=0;method=8", 15},
        {"windowbits=9", 9},
        {"windowbits=8", 9},            // deflate widens a window of 8 bits to 9
        {"windowbits=31", 31},          // gzip wrapper
        {"memlevel=1", 15},
        {"strategy=2;;level=1", 15},    // empty item skipped
    };
    std::string text;
    for (int i = 0; i < 400; ++i) text += "PAGE_SIZE 8192;SERVER_NAME kv" + std::to_string(i % 7) + "\n";
    const Bytes plain = bytes(text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        Session z(kCompressZlib, c.attr.c_str());
        ASSERT_EQ(z.init, 0);
        ASSERT_NE(z.cs, nullptr);
        ASSERT_NE(z.es, nullptr);
        for (int round = 0; round < 2; ++round) {   // the reset stream serves the next record
            Bytes packed(plain.size() + 64);
            uint32_t n = static_cast<uint32_t>(packed.size());
            ASSERT_EQ(z.pack(plain.data(), static_cast<uint32_t>(plain.size()), packed.data(), &n), 0);
            packed.resize(n);
            if (c.attr.find("level=0") == std::string::npos) {
                EXPECT_LT(packed.size(), plain.size());
            }
            int wb = c.window_bits ? c.window_bits : 15;
            EXPECT_EQ(zlib_inflate(packed, wb, plain.size()), plain);
            Bytes back(plain.size());
            uint32_t m_len = static_cast<uint32_t>(back.size());
            ASSERT_EQ(z.unpack(packed.data(), n, back.data(), &m_len), 0);
            back.resize(m_len);
            EXPECT_EQ(back, plain);
        }
        EXPECT_TRUE(z.end());
    }
}

TEST_F(CompressTest, EmptyValueCountsAsZero)
{
    Session z(kCompressZlib, "windowbits=;level=");
    ASSERT_EQ(z.init, 0);
    EXPECT_EQ(static_cast<ZlibOptions*>(z.m.options)->window_bits, 0);
    EXPECT_EQ(static_cast<ZlibOptions*>(z.m.options)->level, 0);
    EXPECT_EQ(z.cs, nullptr);   // deflate refuses window bits 0
    EXPECT_NE(z.es, nullptr);   // inflate takes 0 as "from the stream header"
}

TEST_F(CompressTest, ZlibSmallOutputThenReuseAndTruncatedInput)
{
    Session z(kCompressZlib, nullptr);
    ASSERT_EQ(z.init, 0);
    std::mt19937 rng(7);
    Bytes noise(3000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    Bytes out(100);
    uint32_t n = static_cast<uint32_t>(out.size());
    EXPECT_EQ(z.pack(noise.data(), 3000, out.data(), &n), 1);

    out.assign(4000, 0);
    n = static_cast<uint32_t>(out.size());
    ASSERT_EQ(z.pack(noise.data(), 3000, out.data(), &n), 0);

    Bytes back(3000);
    uint32_t b = 3000;
    EXPECT_EQ(z.unpack(out.data(), n / 2, back.data(), &b), 2);
    EXPECT_EQ(inst.state().sysiocod, 1995);

    b = 100;   // output too small while input remains
    EXPECT_EQ(z.unpack(out.data(), n, back.data(), &b), 1);

    Bytes junk(50, 0xEE);
    b = 3000;
    EXPECT_EQ(z.unpack(junk.data(), 50, back.data(), &b), 2);
    EXPECT_EQ(inst.state().sysiocod, 2000 + Z_DATA_ERROR);

    b = 3000;
    ASSERT_EQ(z.unpack(out.data(), n, back.data(), &b), 0);
    EXPECT_EQ(back, noise);
}

TEST_F(CompressTest, FncInitRefusals)
{
    struct Case {
        uint32_t type, version;
        std::string attr;
        uint32_t length;   // 0: attr.size() + 1
        uint16_t sysiocod;
    } cases[] = {
        {kCompressZlib, 2, "", 1, 32},
        {kCompressRunLength, 1, "", 1, 32},      // zlib entries under the run-length type
        {kCompressZlib, 1, "level=9", 7, 34},    // no terminator within the length
        {kCompressZlib, 1, "speed=1", 0, 34},    // unknown key
        {kCompressZlib, 1, "level=9x", 0, 34},
        {kCompressZlib, 1, "level", 0, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        CMPREC m{};
        m.type = c.type;
        m.version = c.version;
        kvBuiltinCompressEntries(&m, kCompressZlib);
        uint32_t length = c.length ? c.length : static_cast<uint32_t>(c.attr.size() + 1);
        EXPECT_EQ(m.FncInit(&m, c.attr.c_str(), length), COMPRESS_ERR);
        EXPECT_EQ(inst.state().sysiocod, c.sysiocod);
        EXPECT_EQ(m.options, nullptr);
    }
    CMPREC r = module(kCompressRunLength);
    EXPECT_EQ(r.FncInit(&r, "width=2", 8), COMPRESS_ERR);
    EXPECT_EQ(inst.state().sysiocod, 34);
}

TEST_F(CompressTest, ZlibUnavailableIsLoggedOnce)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    kvCloseStatusLog();
    inst.state().zlib_available = 0;
    std::snprintf(inst.state().zlib_status, sizeof inst.state().zlib_status, "%s",
                  "zlib compression support is not available: test");
    CMPREC m = module(kCompressZlib);
    EXPECT_EQ(m.FncInit(&m, nullptr, 0), COMPRESS_ERR);
    EXPECT_EQ(inst.state().sysiocod, 5);
    EXPECT_EQ(m.FncInit(&m, nullptr, 0), COMPRESS_ERR);
    EXPECT_EQ(kvZlibUnavailable(), COMPRESS_ERR);
    std::string log = read_file(dir.file("KVSTATUS.QZS"));
    size_t first = log.find("not available: test");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("not available: test", first + 1), std::string::npos);
    kvCloseStatusLog();
}

struct RleCase {
    const char* name;
    std::string attr;
    Bytes in;
    Bytes out;
};

TEST_F(CompressTest, RunLengthEncodings)
{
    const RleCase cases[] = {
        {"spaces", "", bytes("AB   C"), bytes("AB \x03" "C")},
        {"zero bytes", "", Bytes{0, 0}, Bytes{0, 2}},
        {"zero digits", "", bytes("000"), Bytes{'0', 3}},
        {"lone run byte", "", bytes("a b"), Bytes{'a', ' ', 1, 'b'}},
        {"other runs copied", "", bytes("xxxx"), bytes("xxxx")},
        {"set 1 copies zeros and digits", "level=1", Bytes{0, 0, '0', '0', ' ', ' '},
         Bytes{0, 0, '0', '0', ' ', 2}},
        {"set 0 means all three", "level=0", Bytes{0, 0}, Bytes{0, 2}},
        {"set cut to a byte", "level=260", Bytes{' ', ' ', 0, 0, '0', '0'},
         Bytes{' ', ' ', 0, 0, '0', 2}},   // 260 & 255 = 4: the digit only
    };
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session r(kCompressRunLength, c.attr.c_str());
        ASSERT_EQ(r.init, 0);
        Bytes out(64);
        uint32_t n = 64;
        ASSERT_EQ(r.pack(c.in.data(), static_cast<uint32_t>(c.in.size()), out.data(), &n), 0);
        out.resize(n);
        EXPECT_EQ(out, c.out);
        Bytes back(64);
        uint32_t b = 64;
        ASSERT_EQ(r.unpack(out.data(), n, back.data(), &b), 0);
        back.resize(b);
        EXPECT_EQ(back, c.in);
    }
}

TEST_F(CompressTest, RunLengthLimitsAndMalformedInput)
{
    Session r(kCompressRunLength, nullptr);
    ASSERT_EQ(r.init, 0);

    Bytes spaces(300, ' ');
    Bytes out(16);
    uint32_t n = 16;
    ASSERT_EQ(r.pack(spaces.data(), 300, out.data(), &n), 0);
    out.resize(n);
    EXPECT_EQ(out, (Bytes{' ', 255, ' ', 45}));

    n = 3;   // the second pair does not fit
    EXPECT_EQ(r.pack(spaces.data(), 300, out.data(), &n), 1);
    n = 0;
    EXPECT_EQ(r.pack(spaces.data(), 1, out.data(), &n), 1);

    Bytes back(400);
    uint32_t b = 400;
    const Bytes zero_count{'a', ' ', 0, 'b'};
    ASSERT_EQ(r.unpack(zero_count.data(), 4, back.data(), &b), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + b), bytes("ab"));

    b = 400;
    const Bytes dangling{'a', ' '};
    EXPECT_EQ(r.unpack(dangling.data(), 2, back.data(), &b), 1);

    b = 10;   // a run of 45 never writes past the output
    back.assign(12, 0xAA);
    const Bytes run{' ', 45};
    EXPECT_EQ(r.unpack(run.data(), 2, back.data(), &b), 1);
    EXPECT_EQ(back[10], 0xAA);

    Session other(kCompressRunLength, "strategy=1");
    ASSERT_EQ(other.init, 0);
    EXPECT_EQ(other.cs, nullptr);
    EXPECT_EQ(inst.state().sysiocod, 1001);
}

TEST_F(CompressTest, RunLengthRoundTripsRandomRecords)
{
    Session r(kCompressRunLength, nullptr);
    ASSERT_EQ(r.init, 0);
    std::mt19937 rng(42);
    const uint8_t alphabet[] = {' ', 0, '0', 'x', 0xFF};
    for (int rec = 0; rec < 200; ++rec) {
        Bytes in(rng() % 1200);
        for (size_t i = 0; i < in.size();) {
            uint8_t b = alphabet[rng() % 5];
            size_t run = 1 + rng() % 400;
            for (size_t k = 0; k < run && i < in.size(); ++k) in[i++] = b;
        }
        Bytes out(in.size() * 2 + 2);
        uint32_t n = static_cast<uint32_t>(out.size());
        ASSERT_EQ(r.pack(in.data(), static_cast<uint32_t>(in.size()), out.data(), &n), 0);
        Bytes back(in.size() + 1);
        uint32_t b = static_cast<uint32_t>(back.size());
        ASSERT_EQ(r.unpack(out.data(), n, back.data(), &b), 0);
        back.resize(b);
        ASSERT_EQ(back, in);
    }
}

} // namespace
