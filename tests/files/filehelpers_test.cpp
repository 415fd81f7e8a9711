// The small file helpers: the position shift, the growable-array append,
// the filler of a range (pieces at the seam and the bytes on disk, and a
// memory record filled through its origin) and the directory prefix.
#include <fstream>
#include <iterator>
#include <string>

#include "base/alloc.h"
#include "files/fileio.h"
#include "files/filehelpers.h"
#include "files/keyinsert.h"
#include "files/memfile.h"
#include "files_fixture.h"
#include "platform/seam.h"

namespace {

class FileHelpers : public FilesTest {};

TEST_F(FileHelpers, PositionShifts)
{
    struct Case {
        const char* what;
        uint16_t file_type, role, file_mode, reclen;
        uint32_t nodesize;
        uint32_t shift;
    };
    const Case cases[] = {
        {"a fixed-length data file of 128-byte records", 0, 0, 0, 128, 0, 7},
        {"a superfile member of 110-byte records (+ 18)", 0, 2, 0, 110, 0, 7},
        {"a variable-length data file (+ 10)", 2, 0, 0, 22, 0, 5},
        {"variable-length by its mode", 0, 0, 0x4, 22, 0, 5},
        {"an index of 2048-byte nodes", 1, 0, 0, 9999, 2048, 11},
        {"4 bytes", 0, 0, 0, 4, 0, 2},
        {"6 bytes", 0, 0, 0, 6, 0, 3},
        {"2 bytes", 0, 0, 0, 2, 0, 1},
    };
    FCB* f = kvallocfcb(1);
    f->first = f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hset16(f, hdroff::kFileType, c.file_type);
        hset16(f, hdroff::kSuperRole, c.role);
        hset16(f, hdroff::kFileMode, c.file_mode);
        hset16(f, hdroff::kRecLen, c.reclen);
        f->nodesize = c.nodesize;
        EXPECT_EQ(kvposshift(f), c.shift);
    }
    // a memory file's positions are addresses: the value 4
    f->oshandle = kFcbMemoryFile;
    EXPECT_EQ(kvposshift(f), 4u);
}

TEST_F(FileHelpers, AppendSlotGrowsByTheStep)
{
    int32_t capacity = 4;
    uint32_t count = 4;
    auto* first = static_cast<int32_t*>(kvHeapCalloc(4, sizeof(int32_t)));
    for (int i = 0; i < 4; ++i) first[i] = 10 + i;
    void* array = first;
    EXPECT_EQ(kvappendslot(&capacity, &count, &array, sizeof(int32_t), 5), 4);
    EXPECT_EQ(capacity, 9);
    EXPECT_EQ(count, 5u);
    auto* grown = static_cast<int32_t*>(array);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(grown[i], 10 + i);
    for (int i = 4; i < 9; ++i) EXPECT_EQ(grown[i], 0);
    // room left: the same array
    EXPECT_EQ(kvappendslot(&capacity, &count, &array, sizeof(int32_t), 5), 5);
    EXPECT_EQ(array, grown);
    EXPECT_EQ(count, 6u);
    // memory short: -10 and nothing changed
    count = 9;
    {
        SeamGuard guard;
        plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
        EXPECT_EQ(kvappendslot(&capacity, &count, &array, sizeof(int32_t), 5), -10);
    }
    EXPECT_EQ(capacity, 9);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(array, grown);
    kvHeapFree(array);
    // an empty array starts with the step
    capacity = 0;
    count = 0;
    array = nullptr;
    EXPECT_EQ(kvappendslot(&capacity, &count, &array, 280, 5), 0);
    EXPECT_EQ(capacity, 5);
    kvHeapFree(array);
}

TEST_F(FileHelpers, FillRangeWritesTheFillerInPieces)
{
    // a stand-alone file goes past the cache: the pieces are what the seam sees
    std::ofstream(path("s.dat"), std::ios::binary) << std::string(6000, 'r');
    FCB* f = open_fcb(1, "s.dat", false);
    f->status = kFcbStandAlone;
    IoRecorder& rec = record_io();
    ASSERT_EQ(kvfillrange(f, 0, 1000, 5000), 0);
    ASSERT_EQ(io().size(), 3u);
    const uint32_t lens[] = {2048, 2048, 904};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(io()[i].write);
        EXPECT_EQ(io()[i].len, lens[i]);
    }
    EXPECT_EQ(io()[1].pos, 3048u);
    std::ifstream in(path("s.dat"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(1000, 'r') + std::string(5000, '\xFF'));
    // the first error ends the call
    io().clear();
    rec.fail_writes_at(3048);
    EXPECT_EQ(kvfillrange(f, 0, 1000, 5000), WRITE_ERR);
    EXPECT_EQ(io().size(), 2u);
}

TEST_F(FileHelpers, FillRangeOfAMemoryRecordTakesTheOrigin)
{
    FCB* m = kvallocfcb(2);
    m->first = m;
    m->oshandle = kFcbMemoryFile;
    m->status = kFcbOpen;
    hset16(m, hdroff::kXModeBits, kXbHuge);
    m->memhash = kvAlloc(5 * sizeof(void*));
    m->membuckets = 5;
    const uint32_t low = kvextend(m, 5000, 0, 0);
    const uint64_t p = (static_cast<uint64_t>(inst().high_word) << 32) | low;
    ASSERT_NE(p, 0u);
    auto* data = reinterpret_cast<uint8_t*>(p);
    std::fill_n(data, 5000, 0);
    ASSERT_EQ(kvfillrange(m, static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p), 5000), 0);
    EXPECT_EQ(std::count(data, data + 5000, 0xFF), 5000);
    // past the record's end: cut, 37
    EXPECT_EQ(kvfillrange(m, static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p), 5001), 37);
    kvmemfreeall(m);
}

TEST_F(FileHelpers, DirectoryPrefix)
{
    struct Case {
        const char* name;
        const char* prefix;
    };
    const Case cases[] = {
        {"dir/sub/file.dat", "dir/sub/"}, {"c:file", "c:"}, {"a\\b", "a\\"}, {"file", ""}, {"", ""},
    };
    for (const Case& c : cases) {
        char out[kFcbNameBytes];
        EXPECT_EQ(kvdirprefix(out, c.name), static_cast<int32_t>(std::strlen(c.prefix))) << c.name;
        EXPECT_STREQ(out, c.prefix);
    }
}

}  // namespace
