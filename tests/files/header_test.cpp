// File headers against the independent codec: images read and written byte
// by byte, the checks of a header read, and the extended part built from a
// create block.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files/fileio.h"
#include "files/header_io.h"
#include "files_fixture.h"
#include "platform/seam.h"
#include "support/hdr_codec.h"
#include "support/tempdir.h"

namespace {

using hdrcodec::Header;

std::string bytes_of(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

class HeaderTest : public FilesTest {
protected:
    // A file holding the image at offset 0 (and filler after it), opened
    // into file number n with the header position 0.
    FCB* file_with(int16_t n, const std::vector<uint8_t>& image, size_t total = 4096)
    {
        std::string content = bytes_of(image);
        content.resize(total, '\x5A');
        write_file(path(name(n)), content);
        FCB* f = open_fcb(n, name(n), false);
        return f;
    }
    static std::string name(int16_t n) { return "h" + std::to_string(n) + ".dat"; }
    std::string disk(int16_t n, size_t len) { return read_file(path(name(n))).substr(0, len); }
};

struct ImageCase {
    const char* what;
    Header h;
    uint32_t rechdr, reshdr;
    uint8_t dupflag, statkind;
};

std::vector<ImageCase> image_cases()
{
    std::vector<ImageCase> cases;
    {
        Header h;
        h.numrec = 0x1233;
        h.phyrec = 0x1FFF;
        h.reclen = 128;
        h.entries = 9;
        h.serial = 77;
        h.file_id = 3;
        h.create_time = 0x5F000000;
        h.layout[0] = 2;
        h.layout[1] = 8;
        h.layout[2] = 8;
        cases.push_back({"standard fixed-length data", h, 0, 22, 0, 0});
    }
    {
        Header h;
        h.file_type = 2;
        h.file_mode = 0x4;
        h.perm_mode = 0x4;
        h.reclen = 20;
        h.key_flag10 = 2;
        cases.push_back({"standard variable-length data", h, 10, 22, 0, 0});
    }
    {
        Header h;
        h.format = 0x91;
        h.file_type = 1;
        h.key_len = 12;
        h.key_kind = 3;
        h.node_size_code = 2048;
        h.xmode_bits = 0x02;
        h.numrec = 0x0000000500001000ull;
        h.root = 0x800;
        h.upd_counter = 41;
        h.upd_counter_copy = 41;
        h.max_segs = 1;
        h.part_bits = 0xFFFFFFFF;
        cases.push_back({"extended index, 128-byte part", h, 0, 22, 1, 3});
    }
    {
        Header h;
        h.format = 0xA1;
        h.file_type = 1;
        h.key_len = 16;
        h.key_kind = 4;
        h.node_size_code = 4096;
        h.xmode_bits = 0x42;
        h.xmode = 0x20000042;
        h.features = 0x9A8 | 0x100;
        h.numrec = 0x0000000100002000ull;
        h.delstk = 0x0000000200003000ull;
        h.first_leaf = 0x0000000300004000ull;
        h.upd_counter = 7;
        h.upd_counter_copy = 7;
        h.level_count = -1;
        h.long_key_count = 2;
        h.stat_words[0] = 9;
        h.stat_words[2] = 4;
        h.entries = 0x0000000500000007ull;
        h.dar_anchor = 0x0000000900000100ull;
        h.dar_counts[3] = 6;
        h.second_entries = 0x1122334455667788ull;
        cases.push_back({"extended index, 384-byte part, 8-byte offsets", h, 0, 30, 0, 2});
    }
    {
        Header h;
        h.format = 0x91;
        h.super_role = 2;
        h.xmode_bits = 0x42;
        h.features = 0x100;
        h.member_id = 5;
        cases.push_back({"superfile member, 8-byte offsets", h, 22, 30, 0, 0});
    }
    return cases;
}

TEST_F(HeaderTest, ImagesReadAndWriteByteForByte)
{
    int16_t n = 1;
    for (const ImageCase& c : image_cases()) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> image = hdrcodec::encode(c.h);
        FCB* f = file_with(n, image);
        f->host = f;   // a member's bytes are its host's; here the file itself
        ASSERT_EQ(kvreadhdr(f, 0), 0);
        EXPECT_EQ(std::memcmp(f->hdr, image.data(), 128), 0);
        EXPECT_EQ(hget64(f, hdroff::kNumrec), c.h.numrec);
        EXPECT_EQ(hget64(f, hdroff::kDelstk), c.h.delstk);
        EXPECT_EQ(hget64(f, hdroff::kEntries), c.h.entries);
        EXPECT_EQ(xget32(f, xhdroff::kDistinctTotal), c.h.stat_words[0]);
        EXPECT_EQ(hdr_xhdr_bytes(f), image.size() - 128);
        EXPECT_EQ(f->rechdrsize, c.rechdr);
        EXPECT_EQ(f->reshdrsize, c.reshdr);
        EXPECT_EQ(f->dupflag, c.dupflag);
        EXPECT_EQ(f->statkind, c.statkind);

        ASSERT_EQ(kvwritehdr(f), 0);
        Header expect = c.h;
        expect.upd_counter += 1;
        expect.upd_counter_copy = expect.upd_counter;
        const std::vector<uint8_t> want = hdrcodec::encode(expect);
        EXPECT_EQ(disk(n, want.size()), bytes_of(want));
        // bytes after the header are untouched
        EXPECT_EQ(read_file(path(name(n)))[want.size()], '\x5A');
        ++n;
    }
}

TEST_F(HeaderTest, CodecRoundTrips)
{
    for (const ImageCase& c : image_cases()) {
        const std::vector<uint8_t> image = hdrcodec::encode(c.h);
        EXPECT_EQ(hdrcodec::encode(hdrcodec::decode(image)), image) << c.what;
    }
}

TEST_F(HeaderTest, ReadChecksPositionMarkAndCounters)
{
    Header h;
    h.hdr_pos = 512;   // claims to lie elsewhere
    FCB* f = file_with(1, hdrcodec::encode(h));
    EXPECT_EQ(kvreadhdr(f, 0), 13);

    std::vector<uint8_t> seg(128, 0);
    std::memcpy(seg.data(), "QZ!SEGM", 8);
    seg[80] = 0x40;
    FCB* g = file_with(2, seg);
    EXPECT_EQ(kvreadhdr(g, 0), 696);

    Header x;
    x.format = 0x91;
    x.xmode_bits = 0x02;
    std::vector<uint8_t> img = hdrcodec::encode(x);
    img[128 + 80] = 1;   // header position high word in the extended part
    FCB* e = file_with(3, img);
    EXPECT_EQ(kvreadhdr(e, 0), 13);

    Header u = x;
    u.upd_counter = 10;
    u.upd_counter_copy = 9;
    FCB* k = file_with(4, hdrcodec::encode(u));
    EXPECT_EQ(kvreadhdr(k, 0), 0);
    auto entries = log_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, k->name);
    EXPECT_FALSE(entries[0].has_code);
    EXPECT_EQ(entries[1].message, "Header inconsistency");
    EXPECT_EQ(entries[1].code, 689);
}

// An FCB slot is reused from file to file: a header whose extended part is
// 128 bytes leaves nothing of an earlier file's longer part in the image
// (its DAR anchor, statistics or entry counter would be taken for this
// file's own).
TEST_F(HeaderTest, AShortExtendedPartKeepsNothingOfAnEarlierFile)
{
    Header a;
    a.format = 0x91;
    a.xmode_bits = 0x02;
    a.features = 0x100;
    a.level_count = 3;
    a.stat_words[19] = 0x77;
    a.dar_anchor = 0x0000000100000400ull;
    a.dar_counts[1] = 2;
    a.part_member_param = 9;
    a.second_entries = 0x1122334455667788ull;
    FCB* f = file_with(1, hdrcodec::encode(a));
    ASSERT_EQ(kvreadhdr(f, 0), 0);
    ASSERT_EQ(xget32(f, xhdroff::kDarAnchorLow), 0x400u);

    Header b;
    b.format = 0x91;
    b.xmode_bits = 0x02;
    b.upd_counter = b.upd_counter_copy = 4;
    const std::vector<uint8_t> img = hdrcodec::encode(b);
    ASSERT_EQ(img.size(), 256u);
    write_file(path("short.dat"), bytes_of(img) + std::string(1024, '\x5A'));
    kvOsCloseFile(f, f->oshandle);
    f->oshandle = kInvalidOsHandle;
    f->status = kFcbFree;
    f = open_fcb(1, "short.dat", false);
    ASSERT_EQ(kvreadhdr(f, 0), 0);
    EXPECT_EQ(std::memcmp(f->hdr, img.data(), 256), 0);
    const std::vector<uint8_t> zeros(256, 0);
    EXPECT_EQ(std::memcmp(f->xhdr + 128, zeros.data(), 256), 0);
}

TEST_F(HeaderTest, ReadAndWriteFailuresAreReturned)
{
    FCB* f = file_with(1, hdrcodec::encode(Header{}));
    SeamGuard guard;
    plat().file.read_at = [](OsHandle, void*, uint32_t, uint64_t, uint32_t* done) -> uint32_t {
        *done = 0;
        return 5;
    };
    EXPECT_EQ(kvreadhdr(f, 0), 36);
    plat().file.write_at = [](OsHandle, const void*, uint32_t, uint64_t, uint32_t* done) -> uint32_t {
        *done = 0;
        return 112;
    };
    EXPECT_EQ(kvwritehdr(f), 37);
    EXPECT_EQ(inst().uerr_cod, 37);
}

TEST_F(HeaderTest, TopWriteTouchesOnlyTheSpaceWords)
{
    Header h;
    h.format = 0x91;
    h.xmode_bits = 0x02;
    h.numrec = 100;
    FCB* f = file_with(1, hdrcodec::encode(h));
    ASSERT_EQ(kvreadhdr(f, 0), 0);
    hset64(f, hdroff::kNumrec, 0x0000000700000200ull);
    hset64(f, hdroff::kPhyrec, 0x00000007000003FFull);
    hset32(f, hdroff::kEntries, 55);   // not written by the top write
    ASSERT_EQ(kvwritehdrtop(f), 0);
    Header want = h;
    want.numrec = 0x0000000700000200ull;
    want.phyrec = 0x00000007000003FFull;
    EXPECT_EQ(disk(1, 256), bytes_of(hdrcodec::encode(want)));
}

TEST_F(HeaderTest, MarkUpdatedWritesOnceAndFirstFcbFirst)
{
    Header h;
    h.file_type = 1;
    h.members = 1;
    h.key_len = 8;
    std::vector<uint8_t> img = hdrcodec::encode(h);
    Header m = h;
    m.members = 0;
    m.member_no = 1;
    m.hdr_pos = 128;
    std::vector<uint8_t> mimg = hdrcodec::encode(m);
    img.insert(img.end(), mimg.begin(), mimg.end());
    FCB* host = file_with(1, img);
    ASSERT_EQ(kvreadhdr(host, 1), 0);
    FCB* member = inst().fcb_table[2];
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->first, host);
    EXPECT_EQ(host->nextmbr, member);
    EXPECT_EQ(member->nextmbr, nullptr);
    member->status = kFcbOpen;
    hset32(member, hdroff::kHdrPos, 128);
    ASSERT_EQ(kvreadhdr(member, 1), 0);

    ASSERT_EQ(kvmarkupd(member), 0);
    std::string d = disk(1, 256);
    EXPECT_EQ(static_cast<uint8_t>(d[56]), 0xFF);          // host marked
    EXPECT_EQ(static_cast<uint8_t>(d[128 + 56]), 0xFF);    // member marked
    EXPECT_EQ(static_cast<uint8_t>(d[108]), 1);
    EXPECT_EQ(static_cast<uint8_t>(d[128 + 108]), 1);
    EXPECT_EQ(member->updcount, 1u);
    ASSERT_EQ(kvmarkupd(member), 0);                        // already marked: no write
    EXPECT_EQ(static_cast<uint8_t>(disk(1, 256)[128 + 108]), 1);
    EXPECT_EQ(member->updcount, 2u);

    // the host's mark fails to reach the disk: the next update writes it
    host->hdr[hdroff::kUpdFlag] = 0;
    member->hdr[hdroff::kUpdFlag] = 0;
    write_file(path(name(1)), bytes_of(img) + std::string(4096 - img.size(), '\x5A'));
    IoRecorder& io = record_io();
    io.fail_writes_at(0);
    EXPECT_NE(kvmarkupd(member), 0);
    io.fail_writes_at(0, false);
    EXPECT_EQ(static_cast<uint8_t>(disk(1, 256)[56]), 0);
    EXPECT_EQ(kvmarkupd(member), 0);
    EXPECT_EQ(static_cast<uint8_t>(disk(1, 256)[56]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(disk(1, 256)[128 + 56]), 0xFF);
}

TEST_F(HeaderTest, AMarkThatDidNotReachTheDiskIsWrittenByTheNextUpdate)
{
    Header h;
    FCB* f = file_with(1, hdrcodec::encode(h));
    ASSERT_EQ(kvreadhdr(f, 0), 0);
    IoRecorder& io = record_io();
    io.fail_writes(true);
    EXPECT_NE(kvmarkupd(f), 0);
    io.fail_writes(false);
    EXPECT_EQ(kvmarkupd(f), 0);
    EXPECT_EQ(static_cast<uint8_t>(disk(1, 128)[56]), 0xFF);
}

TEST_F(HeaderTest, MembersMustBeFreeAndHostsGetTheirDirectory)
{
    Header h;
    h.file_type = 1;
    h.members = 2;
    FCB* a = file_with(1, hdrcodec::encode(h));
    kvallocfcb(3)->status = kFcbOpen;
    EXPECT_EQ(kvreadhdr(a, 1), 46);
    inst().fcb_table[3]->status = kFcbFree;
    // a refused member chain is taken back whole
    EXPECT_EQ(a->nextmbr, nullptr);
    EXPECT_EQ(inst().fcb_table[2]->first, nullptr);
    Header many = h;
    many.members = 0x7FFF;   // more members than an index can have
    FCB* c = file_with(4, hdrcodec::encode(many));
    EXPECT_EQ(kvreadhdr(c, 1), 23);
    EXPECT_EQ(c->nextmbr, nullptr);
    for (int32_t n = c->filno + 1; n < inst().file_table_size; ++n) {
        const FCB* m = inst().fcb_table[n];
        EXPECT_TRUE(m == nullptr || m->first != c) << n;
    }

    Header s;
    s.super_role = 1;
    s.dir_pos = 0x400;
    s.file_mode = 0x205;
    FCB* host = file_with(5, hdrcodec::encode(s));
    ASSERT_EQ(kvreadhdr(host, 0), 0);
    FCB* dir = inst().fcb_table[6];
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(host->host, dir);
    EXPECT_EQ(dir->host, host);
    EXPECT_EQ(hdr_superrole(dir), 6);
    EXPECT_EQ(hget32(dir, hdroff::kHdrPos), 0x400u);
    EXPECT_EQ(hdr_filemode(dir), 0x001);
}

// Headers no file of this engine can hold are refused with 13 before the
// read links or takes anything: index members together with a superfile
// host's directory (both would take the FCB after the host's), a standard
// header read above 4 GB (it has no high word to keep the position with),
// and the memory-file bit in a header read from disk.
TEST_F(HeaderTest, HeadersNoFileCanHoldAreRefused)
{
    Header both;
    both.file_type = 1;
    both.members = 2;
    both.super_role = 1;
    both.dir_pos = 0x400;
    FCB* a = file_with(1, hdrcodec::encode(both));
    EXPECT_EQ(kvreadhdr(a, 1), 13);
    EXPECT_EQ(a->nextmbr, nullptr);
    EXPECT_TRUE(a->host == nullptr || a->host == a);
    for (int16_t n : {2, 3}) {
        const FCB* m = inst().fcb_table[n];
        EXPECT_TRUE(m == nullptr || (m->first == nullptr && m->status == kFcbFree)) << n;
    }
    // either alone is read as before
    both.super_role = 0;
    FCB* b = file_with(4, hdrcodec::encode(both));
    EXPECT_EQ(kvreadhdr(b, 1), 0);
    EXPECT_EQ(b->nextmbr, inst().fcb_table[5]);

    Header mem;
    mem.format = 0x91;
    mem.xmode_bits = 0x02;
    mem.xmode = 0x80000002u;
    FCB* c = file_with(7, hdrcodec::encode(mem));
    EXPECT_EQ(kvreadhdr(c, 0), 13);
    EXPECT_FALSE(fcb_is_memfile(c));   // the close after the failed open still closes a file

    // a standard header 0x200 bytes above 4 GB: its own position field
    // holds the low word, which is all it can hold
    const uint64_t at = 0x100000000ull + 0x200;
    Header high;
    high.hdr_pos = 0x200;
    const std::vector<uint8_t> image = hdrcodec::encode(high);
    ASSERT_EQ(image.size(), 128u);
    {
        std::ofstream out(path(name(8)), std::ios::binary);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    FCB* d = open_fcb(8, name(8), false);
    hset64(d, hdroff::kHdrPos, at);
    EXPECT_EQ(kvreadhdr(d, 0), 13);
}

// Initialisation at create clears the named words and the high words of
// the 64-bit ones, and nothing else: the file id and the creation time have
// no high word (128 bytes after them lie the segment anchor's high word and
// an unnamed word).
TEST_F(HeaderTest, InitialisationAtCreateAgainstTheCodec)
{
    struct Case {
        const char* what;
        uint16_t xbits, role;
        uint32_t xmode, features;
        uint16_t format, name_len;
    };
    const Case cases[] = {
        {"standard plain file", 0x00, 0, 0, 0, 0x81, 255},
        {"extended, 128-byte part", 0x02, 0, 0x02, 0, 0x91, 255},
        {"8-byte offsets, A1 format, superfile member", 0x42, 2, 0x20000042, 0x100, 0xA1, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Header h;
        h.format = 0x55;
        h.xmode_bits = c.xbits;
        h.xmode = c.xmode;
        h.features = c.features;
        h.super_role = c.role;
        h.upd_flag = -1;
        h.max_name_len = 7;
        h.phyrec = 0x0000000100000002ull;
        h.numrec = 0x0000000300000004ull;
        h.delstk = 0x0000000500000006ull;
        h.resanchor = 0x0000000700000008ull;
        h.member_counter = 0x000000090000000Aull;
        h.serial = 0x0000000B0000000Cull;
        h.entries = 0x0000000D0000000Eull;
        h.root = 0x0000000F00000010ull;
        h.first_leaf = 0x0000001100000012ull;
        h.file_id = 19;
        h.create_time = 20;
        h.seg_anchor = 0x0000001500000016ull;
        h.reclen = 64;
        h.upd_counter = h.upd_counter_copy = 3;
        h.layout[0] = 9;
        const std::vector<uint8_t> img = hdrcodec::encode(h);
        FCB f{};
        std::memcpy(f.hdr, img.data(), img.size());
        f.hdrpos2_word1 = 5;
        f.hdrpos2_word2 = 6;
        kvhdrclear(&f);

        Header want = h;
        want.format = c.format;
        want.upd_flag = 0;
        want.max_name_len = c.name_len;
        want.layout[0] = 2;
        want.layout[1] = 8;
        want.layout[2] = 8;
        want.delstk = want.resanchor = want.member_counter = want.serial = 0;
        want.entries = want.root = want.first_leaf = 0;
        want.file_id = 0;
        want.create_time = 0;
        const std::vector<uint8_t> bytes = hdrcodec::encode(want);
        EXPECT_EQ(std::string(f.hdr, f.hdr + bytes.size()), bytes_of(bytes));
        EXPECT_EQ(f.hdrpos2_word1, 0u);
        EXPECT_EQ(f.hdrpos2_word2, 0u);
    }
}

TEST_F(HeaderTest, ExtendedPartFromTheCreateBlock)
{
    struct Case {
        uint32_t xmode, word15;
        int flag;
        uint32_t part_bits;
    };
    const Case parts[] = {
        {0x400000, 3, 1, 28}, {0x400000, 40, 1, 0}, {0x400000, 0, 1, 16},
        {0x400000, 10, 1, 22}, {0x400000, 10, 0, 0xFFFFFFFF}, {0x1000000, 9, 1, 9},
    };
    for (const Case& c : parts) {
        FCB f{};
        XCREblk x{};
        XCREblk scratch{};
        x.x8mode = c.xmode;
        x.partbits = c.word15;
        x.partparam = 77;
        int kind = 0, width = 0;
        uint16_t cmode = 0;
        kvhdrfromxcre(&f, nullptr, &x, &scratch, &kind, &width, &cmode, c.flag);
        EXPECT_EQ(xget32(&f, xhdroff::kPartBits), c.part_bits) << c.word15;
        EXPECT_EQ(xget32(&f, xhdroff::kPartParam), c.flag ? 77u : 0u);
    }

    FCB f{};
    XCREblk x{};
    XCREblk scratch{};
    x.x8mode = 0x40;
    x.segsize = 4;
    x.extsize = 100;
    x.fstsize = 70000;
    int kind = 0, width = 0;
    uint16_t cmode = 0;
    XCREblk* used = kvhdrfromxcre(&f, nullptr, &x, &scratch, &kind, &width, &cmode, 0);
    EXPECT_EQ(used, &x);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(std::memcmp(f.xhdr + xhdroff::kMark, "6556", 4), 0);
    EXPECT_EQ(xget32(&f, xhdroff::kSegsInUse), 1u);
    EXPECT_EQ(xget32(&f, xhdroff::kSegHdrSize), 2048u);
    EXPECT_EQ(xget32(&f, xhdroff::kExtSize), 65536u);
    EXPECT_EQ(xget32(&f, xhdroff::kFirstExt), 70000u);
    EXPECT_EQ(xget32(&f, xhdroff::kMaxSegs), 1u);
    EXPECT_EQ(cmode & 0x2, 0x2);
    const uint32_t xm = xget32(&f, xhdroff::kXMode);
    EXPECT_EQ(xm & 0x4A, 0x4Au);
    EXPECT_EQ(xm & 0x60000, 0x60000u);
    EXPECT_EQ(xm & 0x20000000, 0x20000000u);
}

TEST_F(HeaderTest, ValidityAndFormatChecks)
{
    struct Case {
        uint16_t type, role, members, node, format, xbits;
        int16_t code;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0x81, 0, 0},       {3, 0, 0, 0, 0x81, 0, 13},
        {0, 7, 0, 0, 0x81, 0, 13},      {0, 0, 1, 0, 0x81, 0, 13},
        {1, 0, 1, 2048, 0x81, 0, 0},    {1, 0, 0, 2000, 0x81, 0, 13},
        {1, 2, 0, 2048 - 18, 0x81, 0, 0}, {1, 2, 0, 2048, 0x81, 0, 13},
        {0, 0, 0, 0, 0x91, 0, 672},     {0, 0, 0, 0, 0x91, 0x02, 0},
        {0, 0, 0, 0, 0xA1, 0x02, 672},
    };
    for (const Case& c : cases) {
        FCB f{};
        hset16(&f, hdroff::kFileType, c.type);
        hset16(&f, hdroff::kSuperRole, c.role);
        hset16(&f, hdroff::kMembers, c.members);
        hset16(&f, hdroff::kNodeSizeCode, c.node);
        hset16(&f, hdroff::kFormat, c.format);
        hset16(&f, hdroff::kXModeBits, c.xbits);
        EXPECT_EQ(kvhdrvalid(&f), c.code) << c.type << "/" << c.role << "/" << c.node << "/" << c.format;
    }
}

TEST_F(HeaderTest, ByteOrderSwapIsAnInvolution)
{
    uint8_t std_part[128];
    uint8_t ext[384];
    for (int i = 0; i < 128; ++i) std_part[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 384; ++i) ext[i] = static_cast<uint8_t>(i * 7);
    uint8_t a[128];
    uint8_t b[384];
    std::memcpy(a, std_part, 128);
    std::memcpy(b, ext, 384);
    kvhdrswap(a);
    kvxhdrswap(b);
    EXPECT_EQ(a[0], 3);        // first u32 reversed
    EXPECT_EQ(a[40], 41);      // first u16 (format word) reversed
    EXPECT_EQ(a[56], 56);      // bytes stay
    kvhdrswap(a);
    kvxhdrswap(b);
    EXPECT_EQ(std::memcmp(a, std_part, 128), 0);
    EXPECT_EQ(std::memcmp(b, ext, 384), 0);
}

}  // namespace

namespace {

TEST_F(HeaderTest, AcceptanceOfFeaturesAndTheMark)
{
    struct Case {
        uint32_t features;
        bool ext, mark;
        int16_t code;
    };
    const Case cases[] = {
        {0xAF, false, false, 0},      {0x9AF | 0x100, true, true, 0},
        {0x1827FFFF, true, true, 0},  {0x80000, false, false, 744},
        {0x40000000, false, false, 744}, {0xAF, true, false, 673},
        {0x40000000, true, false, 744},   // the features are tested before the mark
    };
    for (const Case& c : cases) {
        Header h;
        h.features = c.features;
        if (c.ext) {
            h.format = 0x91;
            h.xmode_bits = 0x02;
        }
        h.mark = c.mark;
        const std::vector<uint8_t> img = hdrcodec::encode(h);
        FCB f{};
        std::memcpy(f.hdr, img.data(), img.size());
        EXPECT_EQ(kvhdraccept(&f), c.code) << std::hex << c.features;
    }
}

}  // namespace

namespace {

// The x-mode word, header kind and offset width the create block steps give,
// worked out by hand from the steps for blocks with and without a host.
TEST_F(HeaderTest, XModeFromTheCreateBlockSteps)
{
    struct Case {
        const char* what;
        bool block;
        uint32_t x8mode;
        uint16_t host_bits;    // host's extended-mode bits (0: no host)
        uint32_t host_xmode;
        uint16_t create_mode;
        uint32_t xmode;
        int kind, width;
    };
    const Case cases[] = {
        {"0x800 kept under create mode 0x20", true, 0x800, 0, 0, 0x20, 0x20000812, 4, 1},
        {"scratch block from a host without the A1 bit", false, 0, 0x0842, 0x42, 0, 0x42, 4, 2},
        {"standard header asked for", true, 0x10000, 0, 0, 0, 0x10000, 1, 1},
        {"0x800000 adds 0x400000, and 0x10 with create mode 0x10", true, 0x800000, 0, 0, 0x10,
         0x20C00012, 4, 1},
        {"0x600 without create mode bits keeps 0x200", true, 0x600, 0, 0, 0, 0x20000202, 4, 1},
        {"0x600 with create mode 0x10 keeps 0x400", true, 0x600, 0, 0, 0x10, 0x20000402, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FCB f{};
        FCB host{};
        hset16(&host, hdroff::kXModeBits, c.host_bits);
        xset32(&host, xhdroff::kXMode, c.host_xmode);
        XCREblk x{};
        XCREblk scratch{};
        std::memset(&scratch, 0xEE, sizeof scratch);
        x.x8mode = c.x8mode;
        int kind = 0, width = 0;
        uint16_t cmode = c.create_mode;
        XCREblk* used = kvhdrfromxcre(&f, c.host_bits ? &host : nullptr, c.block ? &x : nullptr,
                                      &scratch, &kind, &width, &cmode, 0);
        EXPECT_EQ(used, c.block ? &x : &scratch);
        EXPECT_EQ(used->x8mode, c.xmode);
        EXPECT_EQ(xget32(&f, xhdroff::kXMode), c.xmode);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(std::memcmp(f.xhdr + xhdroff::kMark, "6556", 4) == 0, c.kind == 4);
    }
}

TEST_F(HeaderTest, AStandardHeaderWithAnExtendedOptionStopsTheProcess)
{
    FCB f{};
    XCREblk x{};
    XCREblk scratch{};
    x.x8mode = 0x10000;
    x.segsize = 1;   // segmented: an extended header after all
    int kind = 0, width = 0;
    uint16_t cmode = 0;
    EXPECT_EXIT(kvhdrfromxcre(&f, nullptr, &x, &scratch, &kind, &width, &cmode, 0),
                ::testing::ExitedWithCode(255), "");
}

}  // namespace
