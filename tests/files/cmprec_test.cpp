// Record compression through variable-length files made by the engine's own
// create calls: every built-in method and a plug-in library round-trip
// records through close and open, with the "QZ!CMPR" resource and every
// stored record image checked on disk by the independent codec; stored
// images damaged on disk give 938; plug-in libraries are loaded by base name
// from the program's directory only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "base/alloc.h"
#include "crypto/cmprec.h"
#include "crypto/compress_builtin.h"
#include "files/close.h"
#include "files/create.h"
#include "files/open.h"
#include "files/varrec.h"
#include "files_fixture.h"
#include "platform/seam.h"
#include "support/cmprec_codec.h"
#include "support/cmprec_zlib.h"
#include "support/record_codec.h"
#include "support/resource_decoder.h"
#include "support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int16_t kDat = 3;
constexpr const char* kPlugin = "kvcmptest.dll";

uint32_t le32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The stand-in plug-in's format, written again: (count, byte) pairs.
std::optional<Bytes> plugin_decode(const Bytes& in)
{
    if (in.size() % 2 != 0) return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < in.size(); i += 2) out.insert(out.end(), in[i], in[i + 1]);
    return out;
}

std::optional<Bytes> zlib_decode(const Bytes& in, size_t length)
{
    Bytes out(length);
    uLongf n = static_cast<uLongf>(length);
    if (uncompress(out.data(), &n, in.data(), static_cast<uLong>(in.size())) != Z_OK || n != length)
        return std::nullopt;
    return out;
}

// Records of every kind a file meets: runs of the run-length coder's bytes,
// text, incompressible noise, a single byte.
std::vector<Bytes> sample_records()
{
    std::mt19937 rng(1107);
    std::vector<Bytes> out;
    std::string text = "ACCOUNT 000123      NAME John Smith                      BALANCE 0000001000";
    out.emplace_back(text.begin(), text.end());
    out.push_back(Bytes(300, ' '));
    Bytes zeros(64, 0);
    zeros[10] = 'x';
    out.push_back(zeros);
    Bytes noise(200);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    out.push_back(noise);
    out.push_back(Bytes{'Q'});
    Bytes mixed;
    for (int i = 0; i < 40; ++i) {
        mixed.insert(mixed.end(), 7, static_cast<uint8_t>('a' + i % 26));
        mixed.insert(mixed.end(), 5, '0');
    }
    out.push_back(mixed);
    return out;
}

struct Method {
    const char* what;
    uint32_t type;
    std::string attribute;   // terminator included when not empty
    std::string library;
};

class CmprecTest : public FilesTest {
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        EngineInstanceState& s = inst();
        kvtest_zlib_defaults(s);
        s.compress_type = 1;
        s.compress_version = 1;
    }
    void TearDown() override
    {
        kvCompressStop();
        kvUnloadZlib();
        FilesTest::TearDown();
    }

    int16_t set_default(const Method& m)
    {
        return kvSETCOMPRESS(m.type, 1, m.library.empty() ? nullptr : m.library.c_str(),
                             m.attribute.empty() ? nullptr : m.attribute.data(),
                             static_cast<uint32_t>(m.attribute.size()));
    }
    int16_t create(const std::string& name)
    {
        XCREblk x{};
        x.callopts = kXcOptCompressed;
        return CREATEDATFILX(kDat, path(name).c_str(), 8, 0, 0x4, 0, nullptr, nullptr, &x);
    }
    // Writes one record as the ISAM layer does: compressed into its stored
    // image, then into a new unit while a record operation is in progress.
    uint64_t write_record(const Bytes& rec)
    {
        FCB* f = inst().fcb_table[kDat];
        Bytes image(rec.size() + kCmprecWordBytes);
        uint32_t n = 0;
        EXPECT_EQ(kvCompressRecord(f, rec.data(), static_cast<uint32_t>(rec.size()), image.data(),
                                   static_cast<uint32_t>(image.size()), &n),
                  0);
        inst().high_word = 0;
        const uint32_t pos = NEWVARREC(kDat, n);
        EXPECT_NE(pos, 0u) << inst().uerr_cod;
        inst().opflags2 |= 0x8u;
        inst().high_word = 0;
        EXPECT_EQ(WRITEVARREC(kDat, pos, image.data(), n), 0);
        inst().opflags2 &= ~0x8u;
        return pos;
    }
    int16_t read_record(uint64_t pos, Bytes& out)
    {
        inst().high_word = 0;
        return READVARREC(kDat, static_cast<uint32_t>(pos), out.data(), static_cast<uint32_t>(out.size()));
    }
    // The body of the file's "QZ!CMPR" resource, found on disk by walking the
    // resource chain from the header's anchor.
    Bytes stored_resource(const std::string& name)
    {
        const Bytes disk = read_file_bytes(path(name));
        const resdec::Chain chain = resdec::check_chain(resdec::file_reader(path(name)), le32(disk, 12), false);
        EXPECT_TRUE(chain.ok) << chain.error;
        for (const resdec::Resource& r : chain.resources) {
            if (r.type == 0 && r.number == 14) {
                EXPECT_EQ(r.name, "QZ!CMPR");
                return r.body;
            }
        }
        ADD_FAILURE() << "no QZ!CMPR resource";
        return {};
    }
    // The stored image of the record at pos: the unit header, then the word
    // and the bytes.
    Bytes stored_record(const std::string& name, uint64_t pos)
    {
        const Bytes disk = read_file_bytes(path(name));
        const reccodec::UnitHeader u = reccodec::decode_unit(disk.data() + pos, false, false);
        EXPECT_EQ(u.mark, reccodec::kActive);
        return Bytes(disk.begin() + static_cast<long>(pos) + 10, disk.begin() + static_cast<long>(pos + 10 + u.record));
    }
    void poke(const std::string& name, uint64_t pos, const Bytes& bytes)
    {
        std::fstream io(path(name), std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(static_cast<std::streamoff>(pos));
        io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

const std::vector<Method> kMethods = {
    {"zlib, defaults", 1, "", ""},
    {"zlib, level=9", 1, std::string("level=9", 8), ""},
    {"run-length, default set", 3, "", ""},
    {"run-length, spaces only", 3, std::string("level=1", 8), ""},
    {"plug-in library", 2, std::string("tag=4", 6), kPlugin},
};

TEST_F(CmprecTest, EveryMethodRoundTripsRecordsThroughCloseAndOpen)
{
    const std::vector<Bytes> records = sample_records();
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.what);
        ASSERT_EQ(set_default(m), 0);
        const std::string name = "c.dat";
        std::filesystem::remove(path(name));
        ASSERT_EQ(create(name), 0) << inst().sysiocod;
        std::vector<uint64_t> pos;
        for (const Bytes& r : records) pos.push_back(write_record(r));
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);

        // the resource, byte by byte
        const Bytes body = stored_resource(name);
        std::string why;
        const auto image = cmprcodec::decode(body, &why);
        ASSERT_TRUE(image.has_value()) << why;
        EXPECT_EQ(image->type, m.type);
        EXPECT_EQ(image->version, 1u);
        EXPECT_EQ(image->attribute, m.attribute);
        EXPECT_EQ(image->library, m.library);
        cmprcodec::Image expected{m.type, 1, m.attribute, m.library};
        EXPECT_EQ(body, cmprcodec::encode(expected));
        if (m.type == 1 && !m.attribute.empty()) {
            EXPECT_EQ(le32(body, 24), 41u);
        }

        // every stored image decodes to its record independently
        bool any_compressed = false;
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            const Bytes stored = stored_record(name, pos[i]);
            ASSERT_GE(stored.size(), 4u);
            const uint32_t word = le32(stored, 0);
            const Bytes data(stored.begin() + 4, stored.end());
            if (word == 0) {
                EXPECT_EQ(data, records[i]);
                continue;
            }
            any_compressed = true;
            EXPECT_EQ(word, records[i].size());
            EXPECT_LT(data.size(), records[i].size());
            std::optional<Bytes> decoded;
            if (m.type == 1) decoded = zlib_decode(data, word);
            else if (m.type == 3) decoded = cmprcodec::rle_decode(data, m.attribute.empty() ? 7 : 1);
            else decoded = plugin_decode(data);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(*decoded, records[i]);
        }
        EXPECT_TRUE(any_compressed);
        // the noise record never shrinks: it is kept as it is
        EXPECT_EQ(le32(stored_record(name, pos[3]), 0), 0u);

        ASSERT_EQ(OPENFILE(kDat, path(name).c_str(), 0), 0) << inst().uerr_cod << " " << inst().sysiocod;
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            Bytes out(records[i].size() + 16, 0xEE);
            ASSERT_EQ(read_record(pos[i], out), 0) << inst().sysiocod;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(records[i].size())), records[i]);
            inst().high_word = 0;
            EXPECT_EQ(VARRECLEN(kDat, static_cast<uint32_t>(pos[i])), records[i].size());
        }
        // a buffer too small for the expanded record: 153, as for any record
        Bytes small(records[1].size() - 1);
        EXPECT_EQ(read_record(pos[1], small), 153);
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    }
}

// Stored images damaged on disk: the expansion fails or gives another length
// than the word records, and the read answers 938 with the module's result
// in sysiocod.
TEST_F(CmprecTest, DamagedStoredImagesGive938)
{
    const Bytes record(120, ' ');
    struct Case {
        const char* what;
        Method method;
        int word_delta;       // added to the uncompressed-length word
        int cut;              // stored bytes dropped from the end
        int flip;             // index of a byte of the data to invert, -1 none
        uint16_t sysiocod;
    };
    const std::vector<Case> cases = {
        {"zlib, the word one longer than the data", kMethods[0], 1, 0, -1, 0},
        {"zlib, the word one shorter than the data", kMethods[0], -1, 0, -1, 1},
        {"zlib, data cut short", kMethods[0], 0, 3, -1, 2},
        {"zlib, header byte inverted", kMethods[0], 0, 0, 0, 2},
        {"run-length, the word one longer", kMethods[2], 1, 0, -1, 0},
        {"run-length, the word one shorter", kMethods[2], -1, 0, -1, 1},
        {"run-length, ends in a run byte", kMethods[2], 0, 1, -1, 1},
        {"plug-in, odd length", kMethods[4], 0, 1, -1, 2},
        {"plug-in, the word one shorter", kMethods[4], -1, 0, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(set_default(c.method), 0);
        std::filesystem::remove(path("d.dat"));
        ASSERT_EQ(create("d.dat"), 0);
        const uint64_t pos = write_record(record);
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
        const Bytes stored = stored_record("d.dat", pos);
        const uint32_t word = le32(stored, 0);
        ASSERT_EQ(word, record.size());
        if (c.word_delta != 0) {
            const uint32_t w = word + static_cast<uint32_t>(c.word_delta);
            poke("d.dat", pos + 10, Bytes{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)});
        }
        if (c.cut != 0) {
            const uint32_t rl = static_cast<uint32_t>(stored.size() - c.cut);
            poke("d.dat", pos + 6, Bytes{uint8_t(rl), uint8_t(rl >> 8), uint8_t(rl >> 16), uint8_t(rl >> 24)});
        }
        if (c.flip >= 0) poke("d.dat", pos + 14 + c.flip, Bytes{uint8_t(~stored[4 + c.flip])});
        ASSERT_EQ(OPENFILE(kDat, path("d.dat").c_str(), 0), 0);
        Bytes out(record.size() + 8);
        EXPECT_EQ(read_record(pos, out), 938);
        EXPECT_EQ(inst().uerr_cod, 938);
        EXPECT_EQ(inst().sysiocod, c.sysiocod);
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    }
}

size_t g_largest_request = 0;

// A damaged uncompressed-length word: up to what the stored bytes can expand
// to by the method (deflate 1032 a byte + 64, run-length 255 a pair, a
// plug-in 256 MiB) it is the record's length; one more, or a word near 2 GB,
// is refused with 938 by every reader before the length is reported, and no
// block near its size is asked of the heap.
TEST_F(CmprecTest, LengthWordBeyondWhatTheStoredBytesExpandToIsRefused)
{
    const Bytes record(120, ' ');
    struct Case {
        const char* what;
        Method method;
        uint64_t (*cap)(uint64_t stored);
    };
    const std::vector<Case> cases = {
        {"zlib", kMethods[0], [](uint64_t n) { return n * 1032 + 64; }},
        {"run-length", kMethods[2], [](uint64_t n) { return n / 2 * 255 + n % 2; }},
        {"plug-in", kMethods[4], [](uint64_t) { return uint64_t{256} << 20; }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(set_default(c.method), 0);
        std::filesystem::remove(path("h.dat"));
        ASSERT_EQ(create("h.dat"), 0);
        const uint64_t pos = write_record(record);
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
        const uint64_t stored = stored_record("h.dat", pos).size() - kCmprecWordBytes;
        ASSERT_EQ(le32(stored_record("h.dat", pos), 0), record.size()) << c.what;
        const uint64_t cap = c.cap(stored);
        for (const uint64_t word : {cap, cap + 1, uint64_t{0x7FFFFFF0}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", word " << word);
            const auto w = static_cast<uint32_t>(word);
            poke("h.dat", pos + 10, Bytes{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)});
            ASSERT_EQ(OPENFILE(kDat, path("h.dat").c_str(), 0), 0);
            SeamGuard guard;
            g_largest_request = 0;
            static void* (*real_calloc)(size_t, size_t);
            static void* (*real_alloc)(size_t);
            real_calloc = plat().base.mem_calloc;
            real_alloc = plat().base.mem_alloc;
            plat().base.mem_calloc = [](size_t count, size_t size) {
                g_largest_request = std::max(g_largest_request, count * size);
                return real_calloc(count, size);
            };
            plat().base.mem_alloc = [](size_t size) {
                g_largest_request = std::max(g_largest_request, size);
                return real_alloc(size);
            };
            Bytes out(4096);
            inst().high_word = 0;
            const uint32_t length = VARRECLEN(kDat, static_cast<uint32_t>(pos));
            // the full-length read of a caller that sizes its buffer by the
            // length it was given
            if (length != 0 && (word != cap || word <= 65536)) {
                auto* full = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length)));
                inst().high_word = 0;
                if (full != nullptr) {
                    EXPECT_EQ(READVARREC(kDat, static_cast<uint32_t>(pos), full, length), 938);
                }
                kvFree(full);
            }
            if (word == cap) {
                // the claim is possible: it is the length, and only the
                // expansion finds it false
                EXPECT_EQ(length, word);
            } else {
                EXPECT_EQ(length, 0u);
                EXPECT_EQ(inst().uerr_cod, 938);
                EXPECT_EQ(inst().sysiocod, 0);
                // a full read into a buffer shorter than the claim: 938, not
                // 153, which would ask for a larger buffer
                EXPECT_EQ(read_record(pos, out), 938);
                inst().high_word = 0;
                uint32_t got = 0;
                EXPECT_EQ(kvvarread(kDat, static_cast<uint32_t>(pos), out.data(), 50, 2, &got), 938);
                EXPECT_EQ(got, 0u);
            }
            if (word != cap) {
                EXPECT_LT(g_largest_request, size_t{1} << 20);
            }
            ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
        }
    }
}

// The fixed-length reader's truncating read of a compressed record: the
// first bytes come out, the rest is cut, and that is no failure.
TEST_F(CmprecTest, TruncatingReadOfACompressedRecord)
{
    for (const Method& m : {kMethods[0], kMethods[2], kMethods[4]}) {
        SCOPED_TRACE(m.what);
        ASSERT_EQ(set_default(m), 0);
        std::filesystem::remove(path("t.dat"));
        ASSERT_EQ(create("t.dat"), 0);
        Bytes record(200, ' ');
        for (size_t i = 0; i < record.size(); i += 9) record[i] = static_cast<uint8_t>('A' + i % 26);
        const uint64_t pos = write_record(record);
        Bytes out(50);
        uint32_t length = 0;
        inst().high_word = 0;
        EXPECT_EQ(kvvarread(kDat, static_cast<uint32_t>(pos), out.data(), 50, 2, &length), 0);
        EXPECT_EQ(length, record.size());
        EXPECT_EQ(out, Bytes(record.begin(), record.begin() + 50));
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    }
}

TEST_F(CmprecTest, DirectWritesToACompressedFileAreRefused)
{
    ASSERT_EQ(set_default(kMethods[0]), 0);
    ASSERT_EQ(create("w.dat"), 0);
    inst().high_word = 0;
    const uint32_t pos = NEWVARREC(kDat, 40);
    ASSERT_NE(pos, 0u);
    const Bytes rec(40, 'a');
    inst().high_word = 0;
    EXPECT_EQ(WRITEVARREC(kDat, pos, rec.data(), 40), 939);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
}

// A plug-in library is found by its base name in the program's directory;
// the path it came from is logged, and close releases its options.
TEST_F(CmprecTest, PluginLoadedByBaseNameFromTheProgramDirectory)
{
    CMPREC* m = kvBindCMPREC(2, 1, kPlugin, nullptr, 0);
    ASSERT_NE(m, nullptr) << inst().uerr_cod << " " << inst().sysiocod;
    EXPECT_NE(m->library, nullptr);
    auto live = reinterpret_cast<int (*)()>(plat().library.symbol(m->library, "PluginLiveOptions"));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live(), 1);
    char dir[4096];
    ASSERT_TRUE(plat().library.program_dir(dir, sizeof dir));
    EXPECT_TRUE(log_has(std::string("Loaded module kvcmptest.dll from ") + dir + "/kvcmptest.so"));
    // keep the library loaded past the unbind to ask it
    OsModule extra = plat().library.load(kPlugin);
    EXPECT_EQ(kvUnbindCMPREC(m), 0);
    EXPECT_EQ(live(), 0);
    plat().library.unload(extra);
}

// Names other than a base name, and libraries that are not there: 946 with
// sysiocod 5, logged, and nothing handed to the loader for a refused name.
TEST_F(CmprecTest, PluginNamesThatCannotBeLoaded)
{
    char dir[4096];
    ASSERT_TRUE(plat().library.program_dir(dir, sizeof dir));
    // a copy in the working directory must not be found there
    std::filesystem::copy_file(std::string(dir) + "/kvcmptest.so", "kvcwdonly.so",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string absolute = std::string(dir) + "/kvcmptest.so";
    struct Case {
        std::string name;
        bool reaches_loader;
    };
    const std::vector<Case> cases = {
        {absolute, false},          {"./kvcmptest.dll", false}, {"../kvcmptest.dll", false},
        {"sub\\kvcmptest.dll", false}, {"kv..cmptest", false},  {"kvnosuchlibrary.dll", true},
        {"kvcwdonly.dll", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeamGuard guard;
        static int loads;
        loads = 0;
        static OsModule (*real_load)(const char*);
        real_load = plat().library.load;
        plat().library.load = [](const char* n) {
            ++loads;
            return real_load(n);
        };
        EXPECT_EQ(kvBindCMPREC(2, 1, c.name.c_str(), nullptr, 0), nullptr);
        EXPECT_EQ(inst().uerr_cod, COMPRESS_ERR);
        EXPECT_EQ(inst().sysiocod, 5);
        EXPECT_EQ(loads, c.reaches_loader ? 1 : 0);
        EXPECT_TRUE(log_has("CMPREC DLL LOAD: Failed to load module " + c.name.substr(0, 128)));
    }
    std::filesystem::remove("kvcwdonly.so");
}

// A library that lacks ExpActn fails the bind with sysiocod 14 + 6 and is
// released again; an FncInit refusal gives its own code.
TEST_F(CmprecTest, PluginMissingEntryPointAndRefusedInit)
{
    SeamGuard guard;
    static int loaded;
    loaded = 0;
    static OsModule (*real_load)(const char*);
    static int (*real_unload)(OsModule);
    real_load = plat().library.load;
    real_unload = plat().library.unload;
    plat().library.load = [](const char* n) {
        OsModule m = real_load(n);
        if (m != nullptr) ++loaded;
        return m;
    };
    plat().library.unload = [](OsModule m) {
        if (m != nullptr) --loaded;
        return real_unload(m);
    };
    EXPECT_EQ(kvBindCMPREC(2, 1, "kvcmpnoexp.dll", nullptr, 0), nullptr);
    EXPECT_EQ(inst().uerr_cod, COMPRESS_ERR);
    EXPECT_EQ(inst().sysiocod, 20);
    EXPECT_EQ(loaded, 0);
    EXPECT_TRUE(log_has("CMPREC DLL LOAD: Failed to resolve function ExpActn in module kvcmpnoexp.dll"));

    EXPECT_EQ(kvBindCMPREC(2, 1, kPlugin, "fail", 5), nullptr);
    EXPECT_EQ(inst().uerr_cod, 77);
    EXPECT_EQ(loaded, 0);
}

// Create and open with a library that cannot be bound: the create leaves no
// file, the open fails and frees the FCB.
TEST_F(CmprecTest, CreateAndOpenFailWhenTheLibraryCannotBeBound)
{
    ASSERT_EQ(kvSETCOMPRESS(2, 1, "kvnosuchlibrary.dll", nullptr, 0), 0);
    EXPECT_EQ(create("n.dat"), COMPRESS_ERR);
    EXPECT_FALSE(std::filesystem::exists(path("n.dat")));
    EXPECT_EQ(inst().fcb_table[kDat]->status, kFcbFree);

    ASSERT_EQ(set_default(kMethods[4]), 0);
    ASSERT_EQ(create("p.dat"), 0);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    {
        SeamGuard guard;
        plat().library.load = [](const char*) -> OsModule { return nullptr; };
        EXPECT_EQ(OPENFILE(kDat, path("p.dat").c_str(), 0), COMPRESS_ERR);
        EXPECT_EQ(inst().sysiocod, 5);
        EXPECT_EQ(inst().fcb_table[kDat]->status, kFcbFree);
    }
    ASSERT_EQ(OPENFILE(kDat, path("p.dat").c_str(), 0), 0);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
}

// A "QZ!CMPR" record whose stored lengths point beyond what was read is
// refused with 749 at open, the file left as it was.
TEST_F(CmprecTest, StoredLengthsBeyondTheRecordRefuseTheOpen)
{
    ASSERT_EQ(set_default(kMethods[1]), 0);
    ASSERT_EQ(create("b.dat"), 0);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    const Bytes good = read_file_bytes(path("b.dat"));
    const Bytes body = stored_resource("b.dat");
    // the body's place in the file
    const auto at = static_cast<size_t>(
        std::search(good.begin(), good.end(), body.begin(), body.end()) - good.begin());
    ASSERT_LT(at, good.size());
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
    };
    const std::vector<Case> cases = {
        {"total length beyond the body", 24, 42},
        {"total length near 2^32", 24, 0xFFFFFFF0u},
        {"attribute length beyond the total", 28, 9},
        {"attribute length near 2^32", 28, 0xFFFFFFFFu},
        {"total length below the fixed part", 24, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        poke("b.dat", at + c.offset, Bytes{uint8_t(c.value), uint8_t(c.value >> 8), uint8_t(c.value >> 16),
                                           uint8_t(c.value >> 24)});
        const Bytes bad = read_file_bytes(path("b.dat"));
        EXPECT_EQ(OPENFILE(kDat, path("b.dat").c_str(), 0), 749);
        EXPECT_EQ(inst().fcb_table[kDat]->status, kFcbFree);
        EXPECT_EQ(read_file_bytes(path("b.dat")), bad);
        poke("b.dat", 0, good);
    }
    // the name's terminator overwritten: the library name runs past the record
    poke("b.dat", at + body.size() - 1, Bytes{'x'});
    EXPECT_EQ(OPENFILE(kDat, path("b.dat").c_str(), 0), 749);
    poke("b.dat", 0, good);
    ASSERT_EQ(OPENFILE(kDat, path("b.dat").c_str(), 0), 0);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
}

TEST_F(CmprecTest, DefaultSettingsAndTheirRefusals)
{
    struct Case {
        uint32_t type, version;
        const char* library;
        const char* attribute;
        uint32_t length;
        int16_t rc;
        uint16_t sysiocod;
    };
    const std::vector<Case> cases = {
        {3, 1, nullptr, nullptr, 0, 0, 0},
        {1, 1, nullptr, nullptr, 0, 0, 0},
        {2, 1, nullptr, nullptr, 0, 946, 1},
        {2, 1, "", nullptr, 0, 946, 1},
        {1, 0, nullptr, nullptr, 0, 946, 2},
        {1, 1, nullptr, nullptr, 5, 946, 3},
        {1, 1, nullptr, "x", 0, 946, 3},
        {2, 1, kPlugin, "a=1", 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.version << "/" << c.length);
        inst().sysiocod = 0;
        EXPECT_EQ(kvSETCOMPRESS(c.type, c.version, c.library, c.attribute, c.length), c.rc);
        EXPECT_EQ(inst().sysiocod, c.sysiocod);
        if (c.rc == 0) {
            EXPECT_EQ(inst().compress_type, c.type);
            EXPECT_EQ(inst().compress_attr_length, c.length);
            EXPECT_STREQ(inst().compress_library, c.library ? c.library : "");
        }
    }
    // a name longer than the field is cut to 254 characters
    const std::string longname(300, 'n');
    ASSERT_EQ(kvSETCOMPRESS(2, 1, longname.c_str(), nullptr, 0), 0);
    EXPECT_EQ(std::string(inst().compress_library), longname.substr(0, 254));
}

// Two saves and restores in a row leave the defaults as they were; a save
// set takes an image's settings, and a refused image changes nothing.
TEST_F(CmprecTest, SaveSetAndRestore)
{
    ASSERT_EQ(kvSETCOMPRESS(3, 1, nullptr, "level=2", 8), 0);
    const Bytes zimage = cmprcodec::encode({1, 1, std::string("level=9", 8), ""});
    const Bytes pimage = cmprcodec::encode({2, 1, "", kPlugin});
    CompressSave a{}, b{};
    ASSERT_EQ(kvCompressSaveSet(zimage.data(), &a), 0);
    EXPECT_EQ(inst().compress_type, 1u);
    EXPECT_EQ(std::string(inst().compress_attr, inst().compress_attr_length), std::string("level=9", 8));
    ASSERT_EQ(kvCompressSaveSet(pimage.data(), &b), 0);
    EXPECT_EQ(inst().compress_type, 2u);
    EXPECT_STREQ(inst().compress_library, kPlugin);
    EXPECT_EQ(inst().compress_attr_length, 0u);
    kvCompressRestore(&b, 1);
    kvCompressRestore(&a, 1);
    EXPECT_EQ(inst().compress_type, 3u);
    EXPECT_EQ(std::string(inst().compress_attr, inst().compress_attr_length), std::string("level=2", 8));
    EXPECT_STREQ(inst().compress_library, "");

    const Bytes bad = cmprcodec::encode({2, 0, "", kPlugin});   // version 0
    EXPECT_EQ(kvCompressSaveSet(bad.data(), &a), 946);
    EXPECT_EQ(inst().compress_type, 3u);
    EXPECT_EQ(a.block, nullptr);
    EXPECT_EQ(kvCompressSave(nullptr), 540);
    EXPECT_EQ(kvCompressSaveSet(nullptr, &a), 540);
}

TEST_F(CmprecTest, DistinctImagesAreListedOnce)
{
    std::vector<Bytes> images;
    for (int i = 0; i < 6; ++i) images.push_back(cmprcodec::encode({1, 1, "level=" + std::to_string(i) + '\0', ""}));
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < images.size(); ++i) EXPECT_EQ(kvAddCompressionResourceEntry(images[i].data()), i + 1);
    }
    EXPECT_EQ(inst().cmpr_image_count, 6u);
    EXPECT_EQ(inst().cmpr_image_space, 8u);
}

}  // namespace
