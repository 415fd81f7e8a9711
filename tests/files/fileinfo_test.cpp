// File information services: values read from files whose headers the
// independent codec wrote, changes checked in the header bytes on disk
// after close (decoded by the codec again), refusals leaving the header as
// it was, the undo of mode 44, and the small companions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fileinfo.h"
#include "files/open.h"
#include "io_recorder.h"
#include "isam/isam.h"
#include "open_fixture.h"
#include "platform/seam.h"
#include "support/tempdir.h"

namespace {

using hdrcodec::Header;
using namespace openfix;

constexpr uint32_t kFail = 0xFFFFFFFFu;

// An extended fixed-length data file whose fields all differ.
Header rich_data()
{
    Header h = extended(data_header());
    h.reclen = 100;
    h.key_flags = 0x20;
    h.pad_byte = 0x2E;
    h.layout[1] = 4;
    h.member_id = 0x1234;
    h.create_time = 0x5555AAAA;
    h.file_id = 0x77;
    h.file_id2 = 0x99;
    h.first_ext = 0x300;
    h.layout_version = 3;
    h.ext_step = 4096;
    h.serial = 0x0000000500000007ull;
    h.features = 0x100;   // the long extended part, which holds the layout version
    return h;
}

class FileInfoTest : public OpenTest {
protected:
    std::string open_rich(uint16_t mode = 0, Header h = rich_data(), const char* name = "rich.dat")
    {
        const std::string p = write(name, h);
        EXPECT_EQ(OPENFILE(kNo, p.c_str(), mode), 0) << inst().uerr_cod;
        return p;
    }
    // The header as the disk holds it after the file is closed.
    Header closed_header(const std::string& p, int16_t n = kNo)
    {
        EXPECT_EQ(CLOSEFILE(n, 0), 0);
        return hdrcodec::decode(read_file_bytes(p));
    }
};

TEST_F(FileInfoTest, ValuesByModeFromTheHeader)
{
    const Header h = rich_data();
    open_rich();
    struct {
        int16_t mode;
        uint32_t want;
        uint32_t high;
    } cases[] = {
        {0, h.reclen, 0},        {1, 0, 0},           {2, 0, 0},
        {5, 0x20, 0},            {10, 4096, 0},       {11, 4096, 0},
        {13, 0, 0},              {14, 0x2E, 0},       {15, 0, 0},
        {16, ' ', 0},            {17, 0, 0},          {20, 0x100, 0},
        {21, 4, 0},              {22, 4096, 0},       {23, 0, 0},
        {24, 0x1234, 0},         {25, 0, 0},          {26, 0x02, 0},
        {27, 0, 0},              {28, 0x300, 0},      {29, 0, 0},
        {33, 0, 0},              {34, 0, 0},          {35, 0x77, 0},
        {36, 0x5555AAAA, 0},     {37, 0x99, 0},       {41, 3, 0},
    };
    for (const auto& c : cases) {
        inst().high_word = 0xDEAD;
        EXPECT_EQ(kvGetFileInfo(kNo, c.mode), c.want) << "mode " << c.mode;
        EXPECT_EQ(inst().high_word, c.high) << "mode " << c.mode;
    }
    // a fixed-length file's mode 31 is its first record position: the
    // 512-byte header area rounded up to the record length
    EXPECT_EQ(kvGetFileInfo(kNo, 31), 600u);
    EXPECT_EQ(kvGetFileInfo(kNo, 3), hget16(fcb(kNo), hdroff::kFileMode));
    FCB* f = fcb(kNo);
    // mode 10 carries into the high word
    hset64(f, hdroff::kNumrec, 0xFFFFFFFFull);
    EXPECT_EQ(kvGetFileInfo(kNo, 10), 0u);
    EXPECT_EQ(inst().high_word, 1u);
    // the stored record layout answers modes 15, 16 and 21
    RecordLayoutDef layout{2, 2, '|', 0x7F, sizeof(RecordLayoutDef), 0, 0};
    f->layout = reinterpret_cast<uint8_t*>(&layout);
    f->layoutlen = sizeof layout;
    EXPECT_EQ(kvGetFileInfo(kNo, 15), 0x7Fu);
    EXPECT_EQ(kvGetFileInfo(kNo, 16), static_cast<uint32_t>('|'));
    EXPECT_EQ(kvGetFileInfo(kNo, 21), 2u);
    f->layout = nullptr;
    f->layoutlen = 0;
    // without a layout and with header byte 62 zero: 8
    f->hdr[62] = 0;
    EXPECT_EQ(kvGetFileInfo(kNo, 21), 8u);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(FileInfoTest, ModesThatAreRefused)
{
    open_rich();
    struct {
        int16_t mode;
        uint16_t code;
    } cases[] = {{-1, 116}, {8, 116}, {9, 116}, {19, 116}, {42, 116}, {32, 454},
                 {30, 48},  {38, 713}, {39, 713}, {40, 713}};
    for (const auto& c : cases) {
        EXPECT_EQ(kvGetFileInfo(kNo, c.mode), kFail) << "mode " << c.mode;
        EXPECT_EQ(inst().uerr_cod, c.code) << "mode " << c.mode;
    }
    EXPECT_EQ(kvGetFileInfo(kNo + 1, 0), kFail);
    EXPECT_EQ(inst().uerr_cod, 26);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(FileInfoTest, IndexAndVariableFileKinds)
{
    Header ix = index_header();
    const std::string p = write("k.idx", ix);
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0) << inst().uerr_cod;
    EXPECT_EQ(kvGetFileInfo(kNo, 2), 1u);
    EXPECT_EQ(kvGetFileInfo(kNo, 1), 8u);
    EXPECT_EQ(kvGetFileInfo(kNo, 12), 2048u);
    EXPECT_EQ(kvGetFileInfo(kNo, 31), kFail);
    EXPECT_EQ(inst().uerr_cod, 48);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

// Partitioned hosts: the first and last active member numbers are cached,
// the count widens the cache to what it meets.
TEST_F(FileInfoTest, PartitionMemberNumbers)
{
    open_rich();
    FCB* f = fcb(kNo);
    xset32(f, xhdroff::kXMode, hdr_xmode(f) | 0x400000u);
    PartitionMember rows[6] = {};
    const uint32_t states[6] = {0, 3, 1, 0, 2, 4};
    for (int i = 0; i < 6; ++i) rows[i].state = static_cast<PartitionMemberState>(states[i]);
    f->ptmbr = rows;
    f->ptcur = 6;
    f->pt_base = 10;
    f->pt_first = f->pt_last = -1;
    EXPECT_EQ(kvGetFileInfo(kNo, 40), 2u);   // rows 2 and 4
    EXPECT_EQ(f->pt_first, 12);
    EXPECT_EQ(f->pt_last, 14);
    f->pt_first = f->pt_last = -1;
    EXPECT_EQ(kvGetFileInfo(kNo, 39), 14u);
    EXPECT_EQ(kvGetFileInfo(kNo, 38), 12u);
    rows[2].state = kMemberFree;   // the cache answers, not the table
    EXPECT_EQ(kvGetFileInfo(kNo, 38), 12u);
    rows[4].state = kMemberFree;
    f->pt_first = f->pt_last = -1;
    EXPECT_EQ(kvGetFileInfo(kNo, 38), kFail);
    EXPECT_EQ(inst().uerr_cod, 715);
    xset32(f, xhdroff::kPartParam, 0x42);
    EXPECT_EQ(kvGetFileInfo(kNo, 30), 0x42u);
    f->ptmbr = nullptr;
    f->ptcur = 0;
    xset32(f, xhdroff::kXMode, hdr_xmode(f) & ~0x400000u);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

// The permanent mode bit 0x20 (the step follows the rule) on a file of
// the record length.
std::function<void(FCB*)> perm20(uint16_t reclen)
{
    return [reclen](FCB* f) {
        hset16(f, hdroff::kPermMode, hget16(f, hdroff::kPermMode) | 0x20);
        hset16(f, hdroff::kRecLen, reclen);
    };
}

// Changes that reach the disk header: each case on a fresh file, the
// header decoded after close.
TEST_F(FileInfoTest, ChangesReachTheHeaderOnDisk)
{
    struct Case {
        const char* what;
        uint16_t mode;
        uint32_t value;
        uint32_t high;
        std::function<void(FCB*)> prepare;   // on the open file
        std::function<void(const Header&)> check;
    };
    std::vector<Case> cases = {
        {"serial with its high word", 1, 9, 2, nullptr,
         [](const Header& h) { EXPECT_EQ(h.serial, 0x0000000200000009ull); }},
        {"entries", 3, 77, 1, nullptr, [](const Header& h) { EXPECT_EQ(h.entries, 0x100000000ull + 77); }},
        {"creation time", 4, 0xCAFE, 0, nullptr, [](const Header& h) { EXPECT_EQ(h.create_time, 0xCAFEu); }},
        {"logical size without 8-byte offsets", 5, 4096, 0, nullptr,
         [](const Header& h) { EXPECT_EQ(h.numrec, 4095u); }},
        {"delete stack", 7, 640, 0, nullptr, [](const Header& h) { EXPECT_EQ(h.delstk, 640u); }},
        {"alignment byte", 17, 2, 0, nullptr, [](const Header& h) { EXPECT_EQ(h.layout[1], 2); }},
        {"layout byte", 18, 3, 0, nullptr, [](const Header& h) { EXPECT_EQ(h.layout[0], 3); }},
        {"extension step taken as given", 22, 1000, 0, nullptr,
         [](const Header& h) { EXPECT_EQ(h.ext_step, 1000); }},
        {"extension step by rule, short records", 22, 1000, 0, perm20(100),
         [](const Header& h) { EXPECT_EQ(h.ext_step, 16384); }},
        {"extension step by rule, long records", 22, 1000, 0, perm20(40000),
         [](const Header& h) { EXPECT_EQ(h.ext_step, 40000); }},
        {"extension step by rule, a larger request", 22, 20000, 0, perm20(100),
         [](const Header& h) { EXPECT_EQ(h.ext_step, 20000); }},
        {"extension step of a mirrored-kind file", 22, 1000, 0,
         [](FCB* f) { hset16(f, hdroff::kXModeBits, hdr_xmodebits(f) | kXbMirror); },
         [](const Header& h) { EXPECT_EQ(h.ext_step, 16384); }},
        {"extension step with a 32-bit extension size", 22, 20000, 0,
         [](FCB* f) {
             perm20(100)(f);
             xset32(f, xhdroff::kExtSize, 1 << 20);
         },
         [](const Header& h) { EXPECT_EQ(h.ext_step, 0); }},
        {"extension step of a superfile host", 22, 1000, 0,
         [](FCB* f) { hset16(f, hdroff::kSuperRole, 1); },
         [](const Header& h) { EXPECT_EQ(h.ext_step, 32768); }},
        {"size limit", 65, 1 << 20, 0, nullptr,
         [](const Header& h) {
             EXPECT_EQ(h.size_limit, 1u << 20);
             EXPECT_NE(h.xmode & 0x80000u, 0u);
         }},
        {"extension size set", 66, 65536, 0, nullptr,
         [](const Header& h) {
             EXPECT_EQ(h.ext_size, 65536u);
             EXPECT_NE(h.xmode & 0x20000u, 0u);
         }},
        {"extended-mode bits added", 20, 0x400, 0, nullptr,
         [](const Header& h) {
             EXPECT_EQ(h.xmode_bits, 0x402);
             EXPECT_EQ(h.xmode & 0xE10u, 0x400u);
         }},
        {"extended-mode bits replaced keep the extended header", 19, 0x200, 0, nullptr,
         [](const Header& h) { EXPECT_EQ(h.xmode_bits, 0x202); }},
        {"extended-mode bits removed, never the extended header", 21, 0x0A, 0,
         [](FCB* f) { hset16(f, hdroff::kXModeBits, 0x0202); },
         [](const Header& h) { EXPECT_EQ(h.xmode_bits, 0x0202); }},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = open_rich(0, rich_data(), ("c" + std::to_string(n++) + ".dat").c_str());
        if (c.prepare) c.prepare(fcb(kNo));
        inst().high_word = c.high;
        ASSERT_EQ(kvSetFileInfo(kNo, c.value, c.mode), 0) << inst().uerr_cod;
        EXPECT_EQ(inst().high_word, 0u);
        c.check(closed_header(p));
    }
}

// Refusals: the code, and the header on disk as it was.
TEST_F(FileInfoTest, RefusalsLeaveTheHeaderAsItWas)
{
    struct Case {
        const char* what;
        uint16_t open_mode;
        uint16_t mode;
        uint32_t value;
        int16_t code;
        std::function<void(FCB*)> prepare;   // on the open file
    };
    auto mode_bits = [](uint16_t bits) {
        return [bits](FCB* f) { hset16(f, hdroff::kFileMode, hdr_filemode(f) | bits); };
    };
    std::vector<Case> cases = {
        {"mode 0", 0, 0, 1, 116, nullptr},
        {"mode 12", 0, 12, 1, 116, nullptr},
        {"mode 28", 0, 28, 1, 116, nullptr},
        {"mode 42", 0, 42, 1, 116, nullptr},
        {"mode 60", 0, 60, 1, 116, nullptr},
        {"mode 68", 0, 68, 1, 116, nullptr},
        {"a shared file", 0x1, 2, 1, 62, nullptr},
        {"a read-only file", 0x8, 66, 1, 62, nullptr},
        {"queued feature", 0, 37, 1, 454, nullptr},
        {"mode 40 on a data file", 0, 40, 1, 454, nullptr},
        {"size limit below the physical end", 0, 65, 100, 667, nullptr},
        {"size limit without an extended header", 0, 65, 1 << 20, 734,
         [](FCB* f) { hset16(f, hdroff::kXModeBits, 0); }},
        {"clearing a kept extension size", 0, 66, 0, 749,
         [](FCB* f) {
             hset16(f, hdroff::kPermMode, 0x20);
             xset32(f, xhdroff::kExtSize, 65536);
         }},
        {"both step bits", 0, 20, 0x600, 99, nullptr},
        {"0x200 beside 0x400", 0, 20, 0x200, 99,
         [](FCB* f) { hset16(f, hdroff::kXModeBits, hdr_xmodebits(f) | 0x400); }},
        {"0x400 in deferred-header mode", 0, 20, 0x400, 99, mode_bits(0x20)},
        {"0x10 needs open mode 0x10", 0, 20, 0x10, 99, nullptr},
        {"0x800 brings 0x10", 0, 20, 0x800, 99, mode_bits(0x20)},
        {"a member's step bits follow its host", 0, 20, 0x400, 419,
         [](FCB* f) {
             static FCB host{};
             hset16(f, hdroff::kSuperRole, 2);
             f->host = &host;
         }},
        {"mode 67 on a file that is not partitioned", 0, 67, 1, 48, nullptr},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = write("r" + std::to_string(n++) + ".dat", rich_data());
        ASSERT_EQ(OPENFILE(kNo, p.c_str(), c.open_mode), 0) << inst().uerr_cod;
        FCB* f = fcb(kNo);
        if (c.prepare) c.prepare(f);
        const std::vector<uint8_t> before = read_file_bytes(p);
        const std::vector<uint8_t> image(f->hdr, f->hdr + kHdrBytes);
        const std::vector<uint8_t> ximage(f->xhdr, f->xhdr + kXhdrBytes);
        EXPECT_EQ(kvSetFileInfo(kNo, c.value, c.mode), c.code);
        EXPECT_EQ(inst().uerr_cod, static_cast<uint16_t>(c.code));
        EXPECT_EQ(std::vector<uint8_t>(f->hdr, f->hdr + kHdrBytes), image);
        EXPECT_EQ(std::vector<uint8_t>(f->xhdr, f->xhdr + kXhdrBytes), ximage);
        EXPECT_EQ(read_file_bytes(p), before);
        hset16(f, hdroff::kSuperRole, 0);
        f->host = nullptr;
        ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    }
}

// Modes that change the FCB only work on a shared file too.
TEST_F(FileInfoTest, MemoryOnlyModesOnASharedFile)
{
    const std::string p = open_rich(0x1);
    FCB* f = fcb(kNo);
    EXPECT_EQ(kvSetFileInfo(kNo, 1, 2), 62);
    f->isam_curpos = 5;
    f->isam_curword = 6;
    f->isam_savedpos = 7;
    ASSERT_EQ(kvSetFileInfo(kNo, 1, 33), 0);
    EXPECT_NE(f->rtflags & kRtRereadCurrent, 0u);
    EXPECT_EQ(f->isam_curpos, 5u);
    ASSERT_EQ(kvSetFileInfo(kNo, 0, 33), 0);
    EXPECT_EQ(f->rtflags & kRtRereadCurrent, 0u);
    EXPECT_EQ(f->isam_curpos + f->isam_curword + f->isam_savedpos, 0u);
    EXPECT_EQ(kvSetFileInfo(kNo, 1, 23), 62);   // 1..31 need the file alone
    EXPECT_EQ(kvSetFileInfo(kNo, 1, 35), 0);
    // the change-note and change-log bits exclude each other
    ASSERT_EQ(kvSetFileInfo(kNo, 1, 45), 0);
    EXPECT_EQ(kvSetFileInfo(kNo, 1, 50), 1000);
    ASSERT_EQ(kvSetFileInfo(kNo, 0, 45), 0);
    ASSERT_EQ(kvSetFileInfo(kNo, 1, 50), 0);
    EXPECT_EQ(kvSetFileInfo(kNo, 1, 45), 1000);
    ASSERT_EQ(kvSetFileInfo(kNo, 0, 50), 0);
    // a partition member with a host
    FCB host{};
    f->pt_host = &host;
    EXPECT_EQ(kvSetFileInfo(kNo, 1, 33), 899);
    f->pt_host = nullptr;
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    // the settings switch needs no file at all
    EXPECT_EQ(kvSetFileInfo(999, 1, 48), 0);
    EXPECT_NE(inst().runflags & 0x800000u, 0u);
    EXPECT_EQ(kvSetFileInfo(999, 7, 48), 0);
    EXPECT_NE(inst().runflags & 0x800000u, 0u);
    EXPECT_EQ(kvSetFileInfo(999, 0, 48), 0);
    EXPECT_EQ(inst().runflags & 0x800000u, 0u);
    EXPECT_EQ(kvSetFileInfo(0xFFFE, 0, 46), 454);
}

// Mode 44 on a data file and its index list: a refusing index (opened with
// file-mode bit 0x20) gives every file changed so far its old state back.
TEST_F(FileInfoTest, NeverFlushAllUndoesOnRefusal)
{
    const std::string d = write("d.dat", rich_data());
    const std::string a = write("a.idx", index_header());
    const std::string b = write("b.idx", index_header());
    ASSERT_EQ(OPENFILE(1, d.c_str(), 0), 0);
    ASSERT_EQ(OPENFILE(3, a.c_str(), 0), 0);
    ASSERT_EQ(OPENFILE(5, b.c_str(), 0), 0) << inst().uerr_cod;
    hset16(fcb(5), hdroff::kFileMode, hdr_filemode(fcb(5)) | 0x20);   // deferred header writes
    std::vector<uint16_t*> lists(static_cast<size_t>(inst().file_table_size), nullptr);
    uint16_t list[kIndexListSlots];
    std::fill(std::begin(list), std::end(list), kIndexListEnd);
    list[0] = 3;
    list[1] = kIndexListMember;
    list[2] = 5;
    lists[1] = list;
    inst().index_lists = lists.data();
    fcb(3)->rtflags3 |= 0x1;   // other bits stay as they were
    EXPECT_EQ(kvSetFileInfo(1, 1, 44), 99);
    EXPECT_EQ(inst().isamerr_fil, 5);
    EXPECT_EQ(fcb(1)->rtflags3 & kRt3NeverFlush, 0u);
    EXPECT_EQ(fcb(3)->rtflags3, 0x1u);
    // without the refusing index every file gets the bit, and loses it again
    list[2] = kIndexListEnd;
    ASSERT_EQ(kvSetFileInfo(1, 1, 44), 0);
    EXPECT_NE(fcb(1)->rtflags3 & kRt3NeverFlush, 0u);
    EXPECT_NE(fcb(3)->rtflags3 & kRt3NeverFlush, 0u);
    EXPECT_EQ(fcb(5)->rtflags3 & kRt3NeverFlush, 0u);
    ASSERT_EQ(kvSetFileInfo(1, 0, 44), 0);
    EXPECT_EQ(fcb(3)->rtflags3, 0x1u);
    EXPECT_EQ(kvSetFileInfo(3, 1, 44), 48);
    EXPECT_EQ(fcb(1)->rtflags3 & kRt3NeverFlush, 0u);
    inst().index_lists = nullptr;
    EXPECT_EQ(CLOSEFILE(1, 0), 0);
    EXPECT_EQ(CLOSEFILE(3, 0), 0);
    hset16(fcb(5), hdroff::kFileMode, hdr_filemode(fcb(5)) & ~0x20);
    EXPECT_EQ(CLOSEFILE(5, 0), 0);
}

// A header write that fails gives the FCB its old value back.
TEST_F(FileInfoTest, FailedHeaderWriteKeepsTheOldValue)
{
    const std::string p = open_rich();
    const uint32_t before = kvGetFileInfo(kNo, 36);
    {
        IoRecorder& rec = record_io();
        (void)rec;
        iorec::g.fail_writes = true;
        EXPECT_NE(kvSetFileInfo(kNo, 0xBEEF, 4), 0);
        iorec::g.fail_writes = false;
    }
    EXPECT_EQ(kvGetFileInfo(kNo, 36), before);
    EXPECT_EQ(closed_header(p).create_time, before);
}

TEST_F(FileInfoTest, FileNamesByKind)
{
    const std::string p = open_rich();
    char buf[300];
    ASSERT_EQ(kvGetFileName(kNo, buf, sizeof buf, kNameFile), 0);
    EXPECT_EQ(std::string(buf), p);
    ASSERT_EQ(kvGetFileName(kNo, buf, sizeof buf, kNameMirror), 0);
    EXPECT_EQ(std::string(buf), "");
    EXPECT_EQ(kvGetFileName(kNo, buf, static_cast<int32_t>(p.size()), kNameFile), 153);
    EXPECT_EQ(kvGetFileName(kNo, buf, static_cast<int32_t>(p.size() + 1), kNameFile), 0);
    EXPECT_EQ(kvGetFileName(kNo, nullptr, 10, kNameFile), 540);
    for (int32_t kind : {5, 6, 9, 127, 128, 300}) EXPECT_EQ(kvGetFileName(kNo, buf, sizeof buf, kind), 116) << kind;
    // no stored definition: empty text and the reader's error
    std::strcpy(buf, "x");
    EXPECT_NE(kvGetFileName(kNo, buf, sizeof buf, kNameDataExt), 0);
    EXPECT_EQ(buf[0], '\0');
    // the key map's names
    std::vector<IsamKeyMap> maps(static_cast<size_t>(inst().file_table_size));
    char first[] = "FIRST";
    char index[] = "CUSTIDX";
    maps[kNo].first_field = first;
    maps[kNo].index_name = index;
    maps[kNo].kv_rvmap = 4;
    maps[kNo].relative_key = 2;
    maps[kNo].key_flags = 0x81;
    inst().key_maps = maps.data();
    ASSERT_EQ(kvGetFileName(kNo, buf, sizeof buf, kNameFirstField), 0);
    EXPECT_EQ(std::string(buf), "FIRST");
    ASSERT_EQ(kvGetFileName(kNo, buf, sizeof buf, kNameLastField), 0);
    EXPECT_EQ(std::string(buf), "");
    ASSERT_EQ(kvGetFileName(kNo, buf, sizeof buf, kNameIndex), 0);
    EXPECT_EQ(std::string(buf), "CUSTIDX");
    EXPECT_EQ(kvGetFileInfo(kNo, 4), 4u);
    EXPECT_EQ(kvGetFileInfo(kNo, 7), 0x81u);
    EXPECT_EQ(kvGetFileInfo(kNo, 18), 2u);
    inst().key_maps = nullptr;
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(FileInfoTest, SetFileModeRules)
{
    const std::string p = open_rich();
    FCB* f = fcb(kNo);
    EXPECT_EQ(kvSetFileMode(kNo, 0x4), 48);   // a fixed-length file has no bit 0x4
    f->rtflags |= 0x40000;
    EXPECT_EQ(kvSetFileMode(kNo, 1), 46);
    f->rtflags &= ~0x40000u;
    ASSERT_EQ(kvSetFileMode(kNo, 0x10 | 0x2), 0);
    EXPECT_EQ(hdr_filemode(f), 0x10);          // bit 0x2 follows the current mode
    EXPECT_EQ(hget16(f, hdroff::kPermMode), 0x10);
    ASSERT_EQ(kvSetFileMode(kNo, 1), 0);
    EXPECT_EQ(hdr_filemode(f), 0x11);
    EXPECT_EQ(kvSetFileMode(kNo, 0), 62);       // now shared
    const Header h = closed_header(p);
    EXPECT_EQ(h.perm_mode, 0x10);
}

TEST_F(FileInfoTest, FreeFileNumbers)
{
    open_rich();
    EXPECT_EQ(kvFreeFileNumber(0), 0xFFFF);
    EXPECT_EQ(inst().uerr_cod, 22);
    EXPECT_EQ(kvFreeFileNumber(1), 0);
    EXPECT_EQ(kvFreeFileNumber(3), kNo + 1);   // 0 and 1 are too few
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST(FileInfoHelpers, DirectoryPart)
{
    struct {
        const char* name;
        const char* want;
    } cases[] = {{"C:\\DATA\\CUST.DAT", "C:\\DATA\\"}, {"CUST.DAT", ""}, {"/a/b/", "/a/b/"},
                 {"C:CUST", "C:"}, {"host.dat!member", "host.dat!"}, {"", ""}, {"a/b\\c", "a/b\\"}};
    for (const auto& c : cases) {
        char in[64];
        std::strcpy(in, c.name);
        char copy[64] = "untouched";
        kvDirectoryPart(in, copy);
        EXPECT_STREQ(copy, c.want) << c.name;
        EXPECT_STREQ(in, c.name);
        kvDirectoryPart(in, nullptr);
        EXPECT_STREQ(in, c.want) << c.name;
    }
}

TEST(FileInfoHelpers, ChooseBlockSize)
{
    FCB f{};
    struct {
        uint32_t ext32, request, length, want;
    } cases[] = {{0, 20000, 100, 20000}, {0, 8000, 100, 16384}, {0, 16384, 100, 16384},
                 {0, 100, 100, 16384},   {0, 40000, 40000, 40000}, {0, 50000, 40000, 50000},
                 {0, 0, 70000, 70000 & 0xFFFF}, {1, 20000, 100, 0}};
    for (const auto& c : cases) {
        xset32(&f, xhdroff::kExtSize, c.ext32);
        EXPECT_EQ(kvChooseBlockSize(&f, c.request, c.length), c.want) << c.request << " " << c.length;
    }
}

}  // namespace
