#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "base/alloc.h"
#include "base/helpers_bytes.h"
#include "base/helpers_files.h"
#include "base/helpers_misc.h"
#include "base/helpers_time.h"
#include "files/fcb.h"
#include "platform/seam.h"
#include "support/instance_guard.h"
#include "support/tempdir.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> v)
{
    return std::vector<uint8_t>(v.begin(), v.end());
}

} // namespace

TEST(Helpers, ByteOrder)
{
    auto b = bytes({1, 2, 3, 4});
    kvSwap32(b.data(), 1);
    EXPECT_EQ(b, bytes({4, 3, 2, 1}));
    b = bytes({1, 2, 3, 4});
    kvSwapHalves32(b.data(), 1);
    EXPECT_EQ(b, bytes({3, 4, 1, 2}));
    b = bytes({1, 2, 3, 4});
    kvSwap16(b.data(), 2);
    EXPECT_EQ(b, bytes({2, 1, 4, 3}));
    b = bytes({1, 2, 3, 4, 5});
    kvReverseBytes(b.data(), 5);
    EXPECT_EQ(b, bytes({5, 4, 3, 2, 1}));
    kvReverseBytes(b.data(), 0);
    EXPECT_EQ(b, bytes({5, 4, 3, 2, 1}));

    uint8_t buf[8] = {};
    uint8_t* cursor = buf;
    kvPutAdvance(&cursor, "abc", 3);
    kvPutAdvance(&cursor, "de", 2);
    EXPECT_EQ(cursor - buf, 5);
    char got[6] = {};
    const uint8_t* rd = buf;
    kvGetAdvance(got, &rd, 5);
    EXPECT_STREQ(got, "abcde");
    EXPECT_EQ(rd - buf, 5);
}

TEST(Helpers, StrCopyAlwaysTerminates)
{
    char d[6];
    std::memset(d, 'x', sizeof d);
    kvStrCopy(d, "longer", 4);
    EXPECT_EQ(std::string(d, 4), std::string("lon\0", 4));
    EXPECT_EQ(d[4], 'x') << "nothing past size is touched";
    std::memset(d, 'x', sizeof d);
    kvStrCopy(d, nullptr, 4);
    EXPECT_EQ(std::string(d, 5), std::string("\0\0\0\0x", 5));
    // A shorter source fills the rest of the field with zeros, so a fixed
    // field copied this way carries no stale bytes.
    std::memset(d, 'x', sizeof d);
    kvStrCopy(d, "ab", 5);
    EXPECT_EQ(std::string(d, 6), std::string("ab\0\0\0x", 6));
    kvStrCopy(d, "", 3);
    EXPECT_EQ(std::string(d, 3), std::string("\0\0\0", 3));
    EXPECT_EQ(kvStrnLen("hello", 3), 3);
    EXPECT_EQ(kvStrnLen("hi", 10), 2);
    EXPECT_EQ(kvStrnLen("hi", 0), 0);
    char t[] = " \t trim me \n";
    EXPECT_EQ(kvTrimBlanks(t), 7);
    EXPECT_STREQ(t, "trim me");
}

TEST(Helpers, BitsAndEqualBytes)
{
    EXPECT_EQ(kvCountCommonBits(6, 4), 1);
    EXPECT_EQ(kvCountCommonBits(6, 6), 2);
    EXPECT_EQ(kvCountCommonBits(6, 1), 0);
    EXPECT_EQ(kvCountCommonBits(INT32_MIN, -1), 1);
    for (int len : {0, 1, 31, 32, 33, 64, 67}) {
        std::vector<int8_t> v(static_cast<size_t>(len), -3);
        EXPECT_EQ(kvAllBytesEqual(v.data(), -3, len), 0) << len;
        if (len > 0) {
            v.back() = 4;
            EXPECT_EQ(kvAllBytesEqual(v.data(), -3, len), 1) << len;
        }
    }
}

TEST(Helpers, VarintsRoundTrip)
{
    uint8_t buf[10];
    EXPECT_EQ(kvVarintPut(buf, 300), 2);
    EXPECT_EQ(buf[0], 0xAC);
    EXPECT_EQ(buf[1], 0x02);
    uint64_t v = 0;
    EXPECT_EQ(kvVarintGet(buf, &v), 2);
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(kvVarintLength(buf), 2);
    EXPECT_EQ(kvVarintSize(0), 1);
    EXPECT_EQ(kvVarintSize(127), 1);
    EXPECT_EQ(kvVarintSize(128), 2);
    EXPECT_EQ(kvVarintSize(UINT64_MAX), 10);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const uint64_t x = rng() >> (rng() % 64);
        const int n = kvVarintPut(buf, x);
        ASSERT_EQ(n, kvVarintSize(x));
        ASSERT_EQ(kvVarintLength(buf), n);
        ASSERT_EQ(kvVarintGet(buf, &v), n);
        ASSERT_EQ(v, x);
    }
    uint8_t runaway[12];
    std::memset(runaway, 0xFF, sizeof runaway);
    EXPECT_EQ(kvVarintGet(runaway, &v), 10) << "at most 10 bytes are read";
    EXPECT_EQ(kvVarintLength(runaway), 10);
}

TEST(Helpers, EventNames)
{
    EXPECT_STREQ(kvDrEventName(12), "DR_EVENT_NONE");
    EXPECT_STREQ(kvDrEventName(-1), "DR_EVENT_NONE");
    EXPECT_STREQ(kvDrEventName(5), "DR_EVENT_END_FILE");
    uint32_t code = 99;
    const char* text = "{DR_EVENT_END_FILE}";
    EXPECT_EQ(kvDrEventParse(text, static_cast<int32_t>(std::strlen(text)), &code), 0);
    EXPECT_EQ(code, 4u);
    EXPECT_EQ(kvDrEventParse("{DR_EVENT_NONE}", 15, &code), 0);
    EXPECT_EQ(code, 0u) << "index 0 is not parsed";
    EXPECT_EQ(kvDrEventParse("DR_EVENT_END_FILE", 17, &code), 0);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(kvDrEventParse(nullptr, 3, &code), 540);
    EXPECT_EQ(kvDrEventParse("{}", -1, &code), 634);
}

// The time text is compared with the C library's own asctime.
TEST(Helpers, TimeTextMatchesTheCLibrary)
{
    const time_t samples[] = {1, 86400 * 3 + 5, 1781430302, 2000000000};
    for (time_t t : samples) {
        struct tm local;
        ASSERT_NE(localtime_r(&t, &local), nullptr);
        char expected[32];
        asctime_r(&local, expected);
        char got[kAscTimeBytes];
        EXPECT_STREQ(kvTimeText(t, got), expected);
        EXPECT_STREQ(got, expected);
        char stamp[16];
        kvTimeStampText(t, stamp, '_');
        char want[32];
        std::strftime(want, sizeof want, "%Y%m%d_%H%M%S", &local);
        EXPECT_STREQ(stamp, want);
        struct tm utc;
        ASSERT_NE(kvUtcTimeR(&t, &utc), nullptr);
        EXPECT_EQ(timegm(&utc), t);
    }
    KvFileTime ft{};
    kvPreciseSystemTime(&ft);
    const uint64_t units = (static_cast<uint64_t>(ft.high) << 32) | ft.low;
    const uint64_t seconds = units / 10000000ULL - 11644473600ULL;
    EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(std::time(nullptr)), 5.0);
}

TEST(Helpers, StripExtension)
{
    ScratchInstance scratch("kvSTRIP", false);
    std::strcpy(scratch.state().data_extension, ".dat");
    std::strcpy(scratch.state().index_extension, ".idx");
    char out[256];
    kvStripExtension("cust.dat", "", out, 0);
    EXPECT_STREQ(out, "cust");
    kvStripExtension("cust.idx", "", out, 1);
    EXPECT_STREQ(out, "cust");
    kvStripExtension("cust.idx", "", out, 0);
    EXPECT_STREQ(out, "cust.idx");
    kvStripExtension("cust.dat", " ", out, 0);
    EXPECT_STREQ(out, "cust.dat");
    kvStripExtension("a.xyz", ".xyz", out, 0);
    EXPECT_STREQ(out, "a");
}

// ---- file numbers -----------------------------------------------------------

namespace {

// A started-looking file table of `size` numbers with the given ones taken.
class FileTable {
public:
    FileTable(int16_t size, std::initializer_list<int> taken) : scratch_("kvFILENUMS")
    {
        EngineInstanceState& inst = scratch_.state();
        inst.fcb_table = static_cast<FCB**>(kvAlloc((size + 1) * static_cast<int32_t>(sizeof(FCB*))));
        inst.file_table_size = size;
        inst.fcb0 = &fcbs_[0];
        int i = 0;
        for (int filno : taken) {
            fcbs_[i].status = kFcbOpen;
            inst.fcb_table[filno] = &fcbs_[i++];
        }
        closed_.status = kFcbFree;
    }
    ~FileTable()
    {
        EngineInstanceState& inst = scratch_.state();
        kvFree(inst.fcb_table);
        inst.fcb_table = nullptr;
        inst.fcb0 = nullptr;
    }
    EngineInstanceState& inst() { return scratch_.state(); }
    FCB* closed() { return &closed_; }

private:
    ScratchInstance scratch_;
    FCB fcbs_[16] = {};
    FCB closed_ = {};
};

} // namespace

TEST(FileNumbers, FirstFreeRunFromTheBottom)
{
    FileTable table(8, {0, 1, 2, 3, 6});
    EXPECT_EQ(kvAllocFileNumbers(-1, 1, 0), 4);
    EXPECT_EQ(kvAllocFileNumbers(-1, 0, 0), 4);
    // With 0x200 the run needs 4, 5 and 6: 6 is taken, so 7 and on (grown).
    table.inst().fcb_table[5] = table.closed();   // status 'n' counts as free
    const int32_t with_extra = kvAllocFileNumbers(-1, 1, 0x200);
    EXPECT_EQ(with_extra, 7);
    EXPECT_GE(table.inst().file_table_size, 10);
    EXPECT_EQ(kvAllocFileNumbers(4, 1, 0), 4);
    EXPECT_EQ(kvAllocFileNumbers(5, 1, 0), -46) << "6 is taken";
    EXPECT_EQ(table.inst().uerr_cod, 46);
    EXPECT_EQ(table.inst().isamerr_cod, 46);
    EXPECT_EQ(table.inst().isamerr_fil, 5);
    EXPECT_EQ(kvAllocFileNumbers(-1, -1, 0), -46);
}

TEST(FileNumbers, BeforeStartUpGives47)
{
    ScratchInstance scratch("kvNOSTART");
    EXPECT_EQ(kvAllocFileNumbers(-1, 1, 0), -47);
    EXPECT_EQ(scratch.state().uerr_cod, 47);
    EXPECT_EQ(scratch.state().isamerr_cod, 47);
    EXPECT_EQ(scratch.state().fcb_table, nullptr) << "no table is grown before start-up";
}

// ---- diagnostics ------------------------------------------------------------

TEST(Helpers, HexDumpLayout)
{
    TempDir dir;
    const std::string path = dir.file("dump.txt");
    uint8_t data[80];
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<uint8_t>('A' + i);
    std::memset(data + 16, 0, 48);         // three equal lines: the 2nd and 3rd fold
    for (int i = 64; i < 80; ++i)
        data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(kvHexDump(path.c_str(), "title", data, 70, 0), 0);
    const std::string text = read_file(path);
    const std::string first =
        "000000   41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n";
    EXPECT_EQ(text.substr(0, 7 + first.size()), "title:\n" + first);
    EXPECT_NE(text.find("000010   00 00"), std::string::npos);
    EXPECT_NE(text.find("\t\t  *****\t\t\t   *****\n"), std::string::npos);
    EXPECT_EQ(text.find("000020"), std::string::npos) << text;
    EXPECT_NE(text.find("000040   40 41 42 43 44 45"), std::string::npos) << text;
    EXPECT_NE(text.find("@ABCDE          \n"), std::string::npos) << text;
    EXPECT_EQ(kvHexDump(path.c_str(), nullptr, data, 80, 16), 0);
    EXPECT_NE(read_file(path).find(" [only 1st 16 bytes dumped]\n"), std::string::npos);
    EXPECT_EQ(kvHexDump("/no/such/dir/x", nullptr, data, 4, 0), -1);
}

// A title is printed whole, however long.
TEST(Helpers, HexDumpPrintsALongTitleWhole)
{
    TempDir dir;
    const std::string path = dir.file("dump.txt");
    const std::string title(300, 'T');
    const uint8_t data[3] = {'a', 'b', 'c'};
    EXPECT_EQ(kvHexDump(path.c_str(), title.c_str(), data, 3, 0), 0);
    const std::string text = read_file(path);
    EXPECT_EQ(text.substr(0, title.size() + 2), title + ":\n") << text;
    EXPECT_NE(text.find("000000   61 62 63"), std::string::npos) << text;
}

// A relative dump name lies in the instance's local directory, as every
// other text file of the engine does.
TEST(Helpers, HexDumpGoesToTheLocalDirectory)
{
    ScratchInstance scratch("kvHEXDUMP", false);
    TempDir dir;
    ScopedCwd cwd(dir.path());
    std::string local = dir.file("local/");
    ASSERT_EQ(mkdir(local.c_str(), 0700), 0);
    scratch.state().local_directory = local.data();
    const uint8_t data[3] = {'a', 'b', 'c'};
    EXPECT_EQ(kvHexDump("dump.txt", "t", data, 3, 0), 0);
    scratch.state().local_directory = nullptr;
    EXPECT_FALSE(file_exists(dir.file("dump.txt"))) << "not in the working directory";
    EXPECT_NE(read_file(local + "dump.txt").find("000000   61 62 63"), std::string::npos);
}

TEST(Helpers, StubsAndHooks)
{
    ScratchInstance scratch("kvSTUBS", false);
    EXPECT_EQ(kvModeBitStub(0, 1), 454);
    EXPECT_EQ(scratch.state().uerr_cod, 454);
    scratch.state().uerr_cod = 0;
    EXPECT_EQ(kvModeBitStub(0, 2), 446);
    EXPECT_EQ(kvNodeFailHook(0, 0, nullptr), 0);
    EXPECT_EQ(kvDelstkProblemHook(0, 0, nullptr), 0);
    EXPECT_EQ(kvDelstkResetHook(0, 0, nullptr), 0);
}

TEST(Helpers, DeleteFileUsesTheLocalDirectory)
{
    ScratchInstance scratch("kvDELETE", false);
    TempDir dir;
    std::string local = dir.path() + "/";
    scratch.state().local_directory = local.data();
    scratch.state().local_dir_mode = 3;   // the local directory prefixes deletes
    write_file(dir.file("gone.dat"), "x");
    EXPECT_EQ(kvDeleteFile("gone.dat"), 0);
    EXPECT_FALSE(file_exists(dir.file("gone.dat")));
    EXPECT_NE(kvDeleteFile2("gone.dat"), 0) << "a missing file is an error";
    scratch.state().local_directory = nullptr;
}

TEST(Helpers, FileIdentity)
{
    TempDir dir;
    write_file(dir.file("a"), "1");
    write_file(dir.file("b"), "2");
    auto open = [](const std::string& path) {
        OsHandle h = kInvalidOsHandle;
        EXPECT_EQ(plat().file.open(path.c_str(), kFileAccessRead, kFileShareRead | kFileShareWrite,
                                   kFileOpenExisting, 0, &h),
                  0u);
        return h;
    };
    OsHandle a1 = open(dir.file("a"));
    OsHandle a2 = open(dir.file("a"));
    OsHandle b = open(dir.file("b"));
    EXPECT_EQ(kvSameFileByHandle(a1, a2), 0);
    EXPECT_EQ(kvSameFileByHandle(a1, b), 1);
    uint64_t vol = 0, idx = 0, vol2 = 0, idx2 = 0;
    EXPECT_EQ(kvFileIdentity(b, &vol, &idx), 0u);
    EXPECT_EQ(kvFileIdentityByName(dir.file("b").c_str(), &vol2, &idx2), 0u);
    EXPECT_EQ(vol, vol2);
    EXPECT_EQ(idx, idx2);
    for (OsHandle h : {a1, a2, b})
        plat().file.close(h);
    EXPECT_EQ(kvSameFileByHandle(a1, b), -1) << "closed handles";
    EXPECT_NE(kvFileIdentityByName(dir.file("none").c_str(), &vol, &idx), 0u);
    EXPECT_EQ(vol, UINT64_MAX);
    EXPECT_EQ(idx, UINT64_MAX);
}

// ---- field position and display names ---------------------------------------

TEST(FieldPosition, RefusesNullArgumentsAndFilesWithoutALayout)
{
    FileTable table(8, {0, 1});
    EngineInstanceState& inst = table.inst();
    uint32_t offset = 7, length = 7;
    struct Case {
        int16_t datno;
        bool offset_cell;
        uint16_t code;
    } cases[] = {
        {-1, true, 540},    // 0xFFFF names a given layout, and none is given
        {1, false, 540},    // no offset cell
        {1, true, 199},     // the open file has no record layout
        {5, true, 26},      // a number never used
    };
    for (const Case& c : cases) {
        inst.isamerr_cod = 0;
        const int16_t rc = kvFieldPosition(c.datno, nullptr, 100, nullptr, 0, 0,
                                           c.offset_cell ? &offset : nullptr, &length);
        EXPECT_EQ(rc, c.code) << c.datno;
        EXPECT_EQ(inst.uerr_cod, c.code) << c.datno;
        EXPECT_EQ(inst.isamerr_cod, c.code) << "the ISAM error words too";
        EXPECT_EQ(inst.isamerr_fil, static_cast<uint16_t>(c.datno));
    }
    EXPECT_EQ(offset, 7u) << "nothing is written on failure";
    EXPECT_EQ(length, 7u);
}

TEST(DisplayName, NamedMemberAndDirectoryIndexFiles)
{
    FCB base = {}, member = {}, host = {}, dir_index = {}, plain = {};
    std::snprintf(base.name, sizeof base.name, "%s", "cust.idx");
    base.first = &base;
    member.first = &base;
    member.hdr[70] = 2;   // the member number in the header (low byte first)
    std::snprintf(host.name, sizeof host.name, "%s", "super.dat");
    host.host = &dir_index;
    dir_index.host = &host;
    struct Case {
        const FCB* fcb;
        int32_t size;
        const char* shown;
    } cases[] = {
        {&base, 64, "cust.idx"},      {&member, 64, "cust.idx M#02"},
        {&dir_index, 64, "super.dat DI"}, {&plain, 64, ""},
        {&member, 6, "cust."},        {nullptr, 64, ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(kvFcbDisplayName(c.fcb, buffer, c.size), buffer);
        EXPECT_STREQ(buffer, c.shown);
    }
}
