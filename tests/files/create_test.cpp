// Creating data and index files: files made through the create calls,
// written through the record and key layers, closed, checked byte by byte
// by the independent header codec, opened again and described by
// GETXCREBLK; the refusals each leaving no file and a free FCB.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_settings.h"
#include "files/close.h"
#include "files/create.h"
#include "files/keyinsert.h"
#include "files/open.h"
#include "files/records.h"
#include "files_fixture.h"
#include "platform/seam.h"
#include "support/hdr_codec.h"
#include "support/tempdir.h"

namespace {

constexpr int16_t kNo = 3;

bool exists(const std::string& p)
{
    return std::filesystem::exists(p);
}

class CreateTest : public FilesTest {
protected:
    // pages of 2048 bytes: a sector factor of 16
    void SetUp() override
    {
        FilesTest::SetUp();
        inst().sector_factor = 16;
    }
    FCB* fcb(int16_t n) { return inst().fcb_table[n]; }

    // Nothing of a refused create is left: no file, a free FCB, no handle,
    // the counters as before.
    void expect_no_trace(const std::string& p, int16_t n)
    {
        EXPECT_FALSE(exists(p)) << p;
        if (n >= 0 && n < inst().file_table_size && fcb(n) != nullptr) {
            EXPECT_EQ(fcb(n)->status, kFcbFree);
            EXPECT_EQ(fcb(n)->nextmbr, nullptr);
        }
        EXPECT_EQ(inst().open_handles, 0u);
        EXPECT_EQ(inst().fcbs_open, 0);
        EXPECT_EQ(inst().file_numbers_in_use, 0);
    }
};

// What GETXCREBLK must give for a header: the rule written out again from
// the header's fields.
XCREblk expected_block(const hdrcodec::Header& h)
{
    XCREblk x{};
    const bool ext = (h.xmode_bits & 0x4A) != 0;
    if (ext) {
        x.fstsize = h.first_ext;
        x.extsize = h.ext_size;
        x.segmax = h.max_segs;
        x.further = h.further_size;
        x.lmtsize_high = static_cast<uint32_t>(h.size_limit >> 32);
        x.lmtsize_low = static_cast<uint32_t>(h.size_limit);
    }
    const uint32_t xmode = ext ? h.xmode : 0;
    x.x8mode = (h.xmode_bits & 0xFDAu) | xmode;
    if ((xmode & 0x20000000u) == 0) x.x8mode |= 0x40000000u;
    const bool options = (x.x8mode & 0x315E004Au) || x.segmax > 1 || x.fstsize || x.extsize || x.further ||
                         x.lmtsize_high || x.lmtsize_low;
    x.x8mode |= options ? 0x2u : 0x10000u;
    x.partparam = ext ? h.part_param : 0;
    x.callopts = (ext ? h.file_features : 0) & 0xA600u;
    return x;
}

struct Shape {
    const char* name;
    bool variable;
    bool standard;  // a standard header asked for
    bool huge;      // 8-byte positions
};

class CreateShapes : public CreateTest, public ::testing::WithParamInterface<Shape> {};

// create -> records and keys -> close -> the raw header checked -> open ->
// GETXCREBLK as the header says.
TEST_P(CreateShapes, EndToEnd)
{
    const Shape s = GetParam();
    XCREblk x{};
    if (s.standard) x.x8mode |= 0x10000u;
    if (s.huge) x.x8mode |= 0x40u;
    const std::string dat = path("e2e.dat");
    const std::string idx = path("e2e.idx");
    const uint16_t reclen = 32;
    ASSERT_EQ(CREATEDATFILX(kNo, dat.c_str(), reclen, 4096, s.variable ? 0x4 : 0, 0, nullptr, nullptr, &x), 0)
        << inst().uerr_cod;
    EXPECT_EQ(fcb(kNo)->status, kFcbOpen);
    EXPECT_EQ(fcb(kNo)->rtflags3 & kRt3BeingCreated, 0u);
    XCREblk xi{};
    if (s.standard) xi.x8mode |= 0x10000u;
    if (s.huge) xi.x8mode |= 0x40u;
    ASSERT_EQ(CREATEIDXFILX(kNo + 1, idx.c_str(), 8, 0, 0, 1, 4096, 0, 0, nullptr, nullptr, &xi), 0)
        << inst().uerr_cod;
    EXPECT_EQ(fcb(kNo + 2)->status, kFcbMemberNew);
    ASSERT_EQ(CREATEIDXMBR(kNo + 1, 12, 0, 1, 1), 0) << inst().uerr_cod;

    if (!s.variable) {
        for (uint32_t i = 0; i < 20; ++i) {
            const uint32_t pos = NEWREC(kNo);
            ASSERT_NE(pos, 0u) << inst().uerr_cod;
            inst().high_word = 0;
            uint8_t rec[32];
            std::memset(rec, static_cast<int>('a' + i), sizeof rec);
            ASSERT_EQ(WRITEREC(kNo, pos, rec), 0);
            uint8_t key[8] = {};
            key[0] = static_cast<uint8_t>(0xF0 - i);
            ASSERT_EQ(ADDKEYPOS(kNo + 1, key, pos, 0), 0) << inst().uerr_cod;
            uint8_t dkey[12] = {};
            dkey[0] = static_cast<uint8_t>(i % 3);
            ASSERT_EQ(ADDKEYPOS(kNo + 2, dkey, pos, 0), 0) << inst().uerr_cod;
        }
    }
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    ASSERT_EQ(CLOSEFILE(kNo + 1, 0), 0);

    const auto draw = read_file_bytes(dat);
    ASSERT_GE(draw.size(), 128u);
    const hdrcodec::Header h = hdrcodec::decode(draw);
    EXPECT_EQ(h.file_type, s.variable ? 2 : 0);
    EXPECT_EQ(h.reclen, reclen);
    EXPECT_EQ(h.upd_flag, 0);
    EXPECT_EQ((h.xmode_bits & 0x4A) != 0, !s.standard);
    EXPECT_EQ((h.xmode_bits & 0x40) != 0, s.huge);
    // the format word follows the header kind bit of the x-mode
    EXPECT_EQ(h.format, s.standard ? 0x81 : 0x91);
    EXPECT_EQ(h.xmode & 0x20000000u, 0u);
    EXPECT_NE(h.file_id, 0u);
    EXPECT_NE(h.resanchor, 0u);
    if (!s.variable) {
        const uint32_t area = s.standard ? 128 : 512;
        EXPECT_EQ(h.numrec + 1 >= (area + reclen - 1) / reclen * reclen + 20u * reclen, true);
        EXPECT_EQ(h.key_kind, 1);
    } else {
        EXPECT_EQ(h.key_len, s.huge ? 16 : 12);
        EXPECT_EQ(h.node_size_code, 2048);
    }
    const auto iraw = read_file_bytes(idx);
    const hdrcodec::Header ih = hdrcodec::decode(iraw);
    EXPECT_EQ(ih.file_type, 1);
    EXPECT_EQ(ih.format, s.standard ? 0x81 : 0x91);
    EXPECT_EQ(ih.key_len, 8);
    EXPECT_EQ(ih.members, 1);
    EXPECT_EQ(ih.key_kind, 0);
    EXPECT_EQ(ih.upd_flag, 0);
    if (!s.variable) {
        EXPECT_EQ(ih.entries, 20u);
    }
    const size_t stride = s.standard ? 128 : 512;
    ASSERT_GE(iraw.size(), stride + 128);
    const hdrcodec::Header mh =
        hdrcodec::decode(std::vector<uint8_t>(iraw.begin() + static_cast<long>(stride), iraw.end()));
    EXPECT_EQ(mh.member_no, 1);
    EXPECT_EQ(mh.key_len, 12);
    EXPECT_EQ(mh.key_kind, 1);
    EXPECT_EQ(mh.hdr_pos, stride);
    if (!s.variable) {
        EXPECT_EQ(mh.entries, 20u);
    }

    ASSERT_EQ(OPENFILE(kNo, dat.c_str(), 0), 0) << inst().uerr_cod;
    XCREblk got{};
    ASSERT_EQ(GETXCREBLK(kNo, &got), 0);
    const XCREblk want = expected_block(h);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << std::hex << got.x8mode << " " << want.x8mode;
    EXPECT_EQ((got.x8mode & 0x10000u) != 0, s.standard);
    EXPECT_EQ((got.x8mode & 0x40u) != 0, s.huge);
    ASSERT_EQ(OPENFILE(kNo + 1, idx.c_str(), 0), 0) << inst().uerr_cod;
    EXPECT_EQ(GETXCREBLK(kNo + 2, &got), 23);
    EXPECT_EQ(GETXCREBLK(kNo, nullptr), 540);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(CLOSEFILE(kNo + 1, 0), 0);
    EXPECT_EQ(inst().file_numbers_in_use, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CreateShapes,
                         ::testing::Values(Shape{"FixedStandard", false, true, false},
                                           Shape{"FixedExtended", false, false, false},
                                           Shape{"FixedHuge", false, false, true},
                                           Shape{"VarStandard", true, true, false},
                                           Shape{"VarExtended", true, false, false},
                                           Shape{"VarHuge", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each refusal leaves no file on disk and a free FCB.
TEST_F(CreateTest, RefusalsLeaveNoTrace)
{
    struct Case {
        const char* what;
        int16_t code;
        bool index;
        uint16_t reclen;
        uint16_t mode;
        XCREblk block;
        int16_t keykind = 0;
        int16_t keylen = 8;
        int16_t filno = kNo;
        bool member = false;   // created as a member of a host made for the case
    };
    auto blk = [](uint32_t xmode, uint32_t opts = 0, uint32_t segsize = 0, uint32_t segmax = 0) {
        XCREblk b{};
        b.x8mode = xmode;
        b.callopts = opts;
        b.segsize = segsize;
        b.segmax = segmax;
        return b;
    };
    const std::vector<Case> cases = {
        {"four-byte records", 21, false, 4, 0, blk(0)},
        {"eight-byte records with 8-byte positions", 21, false, 8, 0, blk(0x40)},
        {"standard header with a segment size", 669, false, 32, 0, blk(0x10000, 0, 5)},
        {"call option 0x8", 454, false, 32, 0, blk(0, kXcOptRefused)},
        {"standard header with segments", 669, false, 32, 0, blk(0x10008)},
        {"superfile host with compressed records", 944, false, 32, 0x200 | 0x4, blk(0, kXcOptCompressed)},
        // under a cipher mode for new files (below): a 4-byte key fits no cipher
        {"encryption key word in a cipher mode", 749, false, 32, 0, [] { XCREblk b{}; b.enckey = 7; return b; }()},
        {"compressed records without a default method (type 0)", 946, false, 32, 0x4, blk(0, kXcOptCompressed)},
        {"compressed fixed records", 944, false, 32, 0, blk(0, kXcOptCompressed)},
        {"option 0x2000 shared", 48, false, 32, 0x20, blk(0, kXcOptNoShared)},
        {"segments without the flag", 977, false, 32, 0, blk(0, 0, 0, 3)},
        {"node too small for the space keys", 20, false, 32, 0x4, blk(0)},
        {"key kind 6", 115, true, 0, 0, blk(0), 6},
        {"key too long for the node", 20, true, 0, 0, blk(0), 0, 1000},
        // a host made without a kind holds no member of one
        {"data member of a kind the host lacks", 419, false, 32, 0x20, blk(0), 0, 8, kNo, true},
        {"index member of a kind the host lacks", 419, true, 0, 0x10, blk(0), 0, 8, kNo, true},
    };
    inst().new_file_enc_mode = 8;   // with no key length: only the key word encrypts
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = path("refused.dat");
        XCREblk b = c.block;
        int16_t rc;
        if (std::string(c.what) == "node too small for the space keys") {
            // a page of 128 bytes: the space index cannot hold three keys
            const int32_t page = inst().page_size;
            inst().page_size = 64;
            rc = CREATEDATFILX(c.filno, p.c_str(), c.reclen, 0, c.mode, 0, nullptr, nullptr, &b);
            inst().page_size = page;
        } else if (c.member) {
            const std::string host = path("host.dat");
            ASSERT_EQ(CREATEDATFIL(10, host.c_str(), 0, 0, 0x200), 0);
            const std::string m = host + "!refused";
            rc = c.index ? CREATEIDXFILX(c.filno, m.c_str(), c.keylen, 0, c.keykind, 0, 0, c.mode, 0, nullptr, nullptr, &b)
                         : CREATEDATFILX(c.filno, m.c_str(), c.reclen, 0, c.mode, 0, nullptr, nullptr, &b);
            const uint16_t code = inst().uerr_cod;
            EXPECT_EQ(CLOSEFILE(10, 0), 0);
            std::filesystem::remove(host);
            inst().uerr_cod = code;
        } else if (c.index) {
            rc = CREATEIDXFILX(c.filno, p.c_str(), c.keylen, 0, c.keykind, 0, 0, c.mode, 0, nullptr, nullptr, &b);
        } else {
            rc = CREATEDATFILX(c.filno, p.c_str(), c.reclen, 0, c.mode, 0, nullptr, nullptr, &b);
        }
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(inst().uerr_cod, static_cast<uint16_t>(c.code));
        expect_no_trace(p, c.filno);
    }
    inst().new_file_enc_mode = 0;
    // 8-byte positions in a variable-length file need a sector factor of 2
    inst().sector_factor = 1;
    XCREblk huge{};
    huge.x8mode = 0x40;
    EXPECT_EQ(CREATEDATFILX(kNo, path("f1.dat").c_str(), 32, 0, 0x4, 0, nullptr, nullptr, &huge), 670);
    expect_no_trace(path("f1.dat"), kNo);
    inst().sector_factor = 16;
    // five-byte records and nine with 8-byte positions are the least accepted
    for (const auto& [reclen, xmode] : std::vector<std::pair<uint16_t, uint32_t>>{{5, 0}, {9, 0x40}}) {
        XCREblk b{};
        b.x8mode = xmode;
        ASSERT_EQ(CREATEDATFILX(kNo, path("least.dat").c_str(), reclen, 0, 0, 0, nullptr, nullptr, &b), 0);
        EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
        std::filesystem::remove(path("least.dat"));
    }
    // no name at all, and a number in use (the open file keeps its FCB)
    EXPECT_EQ(CREATEDATFIL(kNo, nullptr, 32, 0, 0), 130);
    EXPECT_EQ(CREATEDATFIL(kNo, "", 32, 0, 0), 130);
    // a name of more than 255 characters is refused, not cut short
    const std::string dir = path("");
    const std::string cut = dir + std::string(255 - dir.size(), 'n');
    for (const std::string& longer : {cut + "x", cut + std::string(60, 'x')}) {
        EXPECT_EQ(CREATEDATFIL(kNo, longer.c_str(), 32, 0, 0), 153);
        EXPECT_EQ(CREATEIDXFILX(kNo, longer.c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), 153);
        expect_no_trace(cut, kNo);
    }
    ASSERT_EQ(CREATEDATFIL(kNo, cut.c_str(), 32, 0, 0), 0) << inst().uerr_cod;
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    std::filesystem::remove(cut);
    ASSERT_EQ(CREATEDATFIL(kNo, path("held.dat").c_str(), 32, 0, 0), 0);
    EXPECT_EQ(CREATEDATFIL(kNo, path("other.dat").c_str(), 32, 0, 0), 46);
    EXPECT_FALSE(exists(path("other.dat")));
    EXPECT_EQ(fcb(kNo)->status, kFcbOpen);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    // an existing file is not ours to remove
    EXPECT_EQ(CREATEDATFIL(kNo, path("held.dat").c_str(), 32, 0, 0), 19);
    EXPECT_TRUE(exists(path("held.dat")));
    EXPECT_EQ(CREATEIDXFILX(kNo, path("held.dat").c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), 18);
    EXPECT_TRUE(exists(path("held.dat")));
    expect_no_trace(path("gone.dat"), kNo);
}

// The header kind bit (format word 0xA1) stays only on files of a kind
// (create mode 0x10 or 0x20); a plain extended file carries 0x91.
TEST_F(CreateTest, FormatWordFollowsTheFileKind)
{
    struct Case {
        const char* what;
        uint32_t x8mode;
        uint16_t mode;
        uint16_t format;
    } cases[] = {
        {"plain extended", 0, 0, 0x91},
        {"plain 8-byte", 0x40, 0, 0x91},
        {"first kind 8-byte", 0x40, 0x10, 0xA1},
        {"second kind", 0, 0x20, 0xA1},
        {"standard", 0x10000, 0, 0x81},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int run = 0; run < 2; ++run) {
            XCREblk x{};
            x.x8mode = c.x8mode;
            const std::string p = path("kind.dat");
            ASSERT_EQ(CREATEDATFILX(kNo, p.c_str(), 32, 0, c.mode, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
            ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
            const hdrcodec::Header h = hdrcodec::decode(read_file_bytes(p));
            EXPECT_EQ(h.format, c.format);
            EXPECT_EQ((h.xmode & 0x20000000u) != 0, c.format == 0xA1);
            std::remove(p.c_str());
        }
    }
}

// A failure of the header write (after the OS file exists) removes it too.
TEST_F(CreateTest, FailedHeaderWriteRemovesTheFile)
{
    SeamGuard guard;
    plat().file.write_at = [](OsHandle, const void*, uint32_t, uint64_t, uint32_t*) -> uint32_t { return 112; };
    const std::string p = path("nospace.dat");
    EXPECT_NE(CREATEDATFIL(kNo, p.c_str(), 32, 0, 0), 0);
    plat() = plat_defaults();
    expect_no_trace(p, kNo);
}

TEST_F(CreateTest, MissingDirectoriesAreMadeWithTheOption)
{
    const std::string p = path("a/b/c/deep.dat");
    XCREblk plain{};
    EXPECT_EQ(CREATEDATFILX(kNo, p.c_str(), 32, 0, 0, 0, nullptr, nullptr, &plain), 17);
    EXPECT_FALSE(exists(path("a")));
    XCREblk b{};
    b.callopts = kXcOptMakeDirs;
    ASSERT_EQ(CREATEDATFILX(kNo, p.c_str(), 32, 0, 0, 0, nullptr, nullptr, &b), 0) << inst().uerr_cod;
    EXPECT_TRUE(std::filesystem::is_directory(path("a/b/c")));
    EXPECT_EQ(fcb(kNo)->rtflags3 & kRt3CreateDirs, 0u);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_TRUE(exists(p));
}

TEST_F(CreateTest, ReplaceableIndexIsMadeAgainOtherFilesGive18)
{
    const std::string p = path("repl.idx");
    XCREblk b{};
    b.callopts = kXcOptReplaceable;
    ASSERT_EQ(CREATEIDXFILX(kNo, p.c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr, &b), 0);
    uint8_t key[8] = {1};
    ASSERT_EQ(ADDKEYPOS(kNo, key, 4096, 0), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    const uint32_t old_id = hdrcodec::decode(read_file_bytes(p)).file_id;
    ASSERT_EQ(CREATEIDXFILX(kNo, p.c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr, &b), 0) << inst().uerr_cod;
    EXPECT_EQ(hget32(fcb(kNo), hdroff::kEntries), 0u);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_NE(hdrcodec::decode(read_file_bytes(p)).file_id, old_id);
    // an index not made as replaceable, or a data file, is kept: 18
    const std::string q = path("plain.idx");
    ASSERT_EQ(CREATEIDXFILX(kNo, q.c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(CREATEIDXFILX(kNo, q.c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr, &b), 18);
    EXPECT_TRUE(exists(q));
    EXPECT_EQ(fcb(kNo)->status, kFcbFree);
    // the replaceable option refuses a mirror part
    const std::string m = path("m1.idx") + "|" + path("m2.idx");
    EXPECT_EQ(CREATEIDXFILX(kNo, m.c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr, &b), 749);
    EXPECT_FALSE(exists(path("m1.idx")));
}

TEST_F(CreateTest, IndexMemberRefusalsLeaveKeyBuffersUntouched)
{
    const std::string p = path("mbr.idx");
    ASSERT_EQ(CREATEIDXFILX(kNo, p.c_str(), 8, 0, 0, 2, 0, 0, 0, nullptr, nullptr, nullptr), 0);
    FCB* m1 = fcb(kNo + 1);
    EXPECT_EQ(m1->status, kFcbMemberNew);
    EXPECT_EQ(CREATEIDXMBR(kNo, 8, 0, 0, 0), 23);
    EXPECT_EQ(CREATEIDXMBR(kNo, 8, 0, 0, 3), 23);
    EXPECT_EQ(CREATEIDXMBR(kNo, 8, 0, 6, 1), 115);
    EXPECT_EQ(m1->workkey1, nullptr);
    EXPECT_EQ(m1->status, kFcbMemberNew);
    // a key the node cannot hold three of: the member stays 'm', no buffers
    EXPECT_EQ(CREATEIDXMBR(kNo, 1000, 0, 0, 1), 20);
    EXPECT_EQ(m1->status, kFcbMemberNew);
    EXPECT_EQ(m1->workkey1, nullptr);
    ASSERT_EQ(CREATEIDXMBR(kNo, 8, 0, 1, 1), 0);
    EXPECT_EQ(CREATEIDXMBR(kNo, 8, 0, 1, 1), 46);
    ASSERT_EQ(CREATEIDXMBR(kNo, 16, 0, 0, 2), 0);
    EXPECT_EQ(inst().file_numbers_in_use, 3);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_TRUE(exists(p));
    // on an index opened shared: 62 and the member untouched
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0x21), 0) << inst().uerr_cod;
    EXPECT_EQ(CREATEIDXMBR(kNo, 8, 0, 0, 1), 62);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    // a data file is no index
    ASSERT_EQ(CREATEDATFIL(kNo, path("d.dat").c_str(), 32, 0, 0), 0);
    EXPECT_EQ(CREATEIDXMBR(kNo, 8, 0, 0, 1), 48);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(CreateTest, IndexMembersTakeFreeNumbers)
{
    // a member number already in use refuses the whole index: 46, nothing left
    ASSERT_EQ(CREATEDATFIL(kNo + 2, path("busy.dat").c_str(), 32, 0, 0), 0);
    const std::string p = path("two.idx");
    EXPECT_EQ(CREATEIDXFILX(kNo, p.c_str(), 8, 0, 0, 2, 0, 0, 0, nullptr, nullptr, nullptr), 46);
    EXPECT_FALSE(exists(p));
    EXPECT_EQ(fcb(kNo)->status, kFcbFree);
    EXPECT_EQ(fcb(kNo + 1)->status, kFcbFree);
    EXPECT_EQ(fcb(kNo)->nextmbr, nullptr);
    EXPECT_EQ(fcb(kNo + 2)->status, kFcbOpen);
    EXPECT_EQ(CLOSEFILE(kNo + 2, 0), 0);
    EXPECT_EQ(CREATEIDXFILX(kNo, p.c_str(), 8, 0, 0, 128, 0, 0, 0, nullptr, nullptr, nullptr), 23);
    EXPECT_EQ(CREATEIDXFILX(inst().file_table_size - 1, p.c_str(), 8, 0, 0, 1, 0, 0, 0, nullptr, nullptr,
                            nullptr),
              22);
    EXPECT_FALSE(exists(p));
}

TEST_F(CreateTest, MemoryFiles)
{
    // by name: the setting of type 9 makes it a memory file, no OS file
    char name[] = "mem.dat";
    uint32_t a = 1 << 20;
    uint32_t b = 0;
    ASSERT_EQ(kvAddFileSetting(name, &a, &b, 9, 1), 0);
    ASSERT_EQ(CREATEDATFIL(kNo, "mem.dat", 28, 0, 0), 0) << inst().uerr_cod;
    EXPECT_EQ(fcb(kNo)->oshandle, kFcbMemoryFile);
    EXPECT_EQ(fcb(kNo)->membuckets, (1u << 20) / 128);
    XCREblk got{};
    ASSERT_EQ(GETXCREBLK(kNo, &got), 0);
    EXPECT_NE(got.x8mode & 0x80000000u, 0u);
    EXPECT_NE(got.x8mode & 0x40u, 0u);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_FALSE(exists("mem.dat"));
    // the same name with a mirror part is made as a disk file
    const std::string mirrored = path("mem2.dat");
    ASSERT_EQ(CREATEDATFIL(kNo, mirrored.c_str(), 28, 0, 0), 0);
    EXPECT_NE(fcb(kNo)->oshandle, kFcbMemoryFile);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);

    // an explicit memory block's refusals (749) and a size below one bucket (667)
    auto mem = [](uint32_t size, uint32_t more = 0) {
        XCREblk x{};
        x.x8mode = 0x80000000u | more;
        x.lmtsize_low = size;
        return x;
    };
    struct Case {
        const char* what;
        XCREblk block;
        uint16_t mode;
        int16_t code;
    } cases[] = {
        {"no size", mem(0), 0, 749},
        {"shared mode", mem(4096), 0x20, 749},
        {"superfile host", mem(4096), 0x200, 749},
        {"segmented", mem(4096, 0x8), 0, 749},
        {"below one bucket", mem(100), 0, 667},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CREATEDATFILX(kNo, "memx.dat", 28, 0, c.mode, 0, nullptr, nullptr, &c.block), c.code);
        EXPECT_EQ(fcb(kNo)->status, kFcbFree);
        EXPECT_EQ(fcb(kNo)->memhash, nullptr);
    }
    XCREblk ok = mem(128);
    ASSERT_EQ(CREATEDATFILX(kNo, "memx.dat", 28, 0, 0, 0, nullptr, nullptr, &ok), 0);
    EXPECT_EQ(fcb(kNo)->membuckets, 1u);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    // records go into heap blocks and read back
    XCREblk roomy = mem(1u << 16);
    ASSERT_EQ(CREATEDATFILX(kNo, "memx.dat", 28, 0, 0, 0, nullptr, nullptr, &roomy), 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint32_t pos = NEWREC(kNo);
        ASSERT_NE(pos, 0u) << inst().uerr_cod;
        const uint32_t high = inst().high_word;
        uint8_t rec[28];
        std::memset(rec, 'k' + i, sizeof rec);
        inst().high_word = high;
        ASSERT_EQ(WRITEREC(kNo, pos, rec), 0) << inst().uerr_cod;
        uint8_t back[28] = {};
        inst().high_word = high;
        ASSERT_EQ(READREC(kNo, pos, back), 0) << inst().uerr_cod;
        EXPECT_EQ(std::memcmp(rec, back, sizeof rec), 0);
    }
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    expect_no_trace("memx.dat", kNo);
}

TEST_F(CreateTest, MirroredPair)
{
    const std::string p = path("prim.dat");
    const std::string m = path("mirr.dat");
    const std::string both = p + "|" + m;
    ASSERT_EQ(CREATEDATFIL(kNo, both.c_str(), 32, 0, 0), 0) << inst().uerr_cod;
    EXPECT_EQ(fcb(kNo)->mirrorstate, 1u);
    const uint32_t pos = NEWREC(kNo);
    ASSERT_NE(pos, 0u);
    uint8_t rec[32];
    std::memset(rec, 'q', sizeof rec);
    ASSERT_EQ(WRITEREC(kNo, pos, rec), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(read_file_bytes(p), read_file_bytes(m));
    ASSERT_EQ(OPENFILE(kNo, both.c_str(), 0), 0) << inst().uerr_cod;
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    // a mirror whose file is in the way: the primary is removed again
    const std::string p2 = path("prim2.dat");
    const std::string both2 = p2 + "|" + m;
    EXPECT_EQ(CREATEDATFIL(kNo, both2.c_str(), 32, 0, 0), 542);
    EXPECT_FALSE(exists(p2));
    EXPECT_EQ(fcb(kNo)->status, kFcbFree);
}

TEST_F(CreateTest, FileSystemCompressionFailureGives17)
{
    char name[256];
    std::snprintf(name, sizeof name, "%s", path("*.cmp").c_str());
    uint32_t a = 1;
    uint32_t b = 0;
    ASSERT_EQ(kvAddFileSetting(name, &a, &b, 20, 1), 0);
    SeamGuard guard;
    plat().file.compress = [](OsHandle) -> uint32_t { return 50; };
    const std::string p = path("x.cmp");
    EXPECT_EQ(CREATEDATFIL(kNo, p.c_str(), 32, 0, 0), 17);
    EXPECT_EQ(inst().sysiocod, 50);
    expect_no_trace(p, kNo);
    static int asked;
    asked = 0;
    plat().file.compress = [](OsHandle) -> uint32_t { ++asked; return 0; };
    ASSERT_EQ(CREATEDATFIL(kNo, p.c_str(), 32, 0, 0), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST(CreateBlockSize, ChoiceTable)
{
    FCB f{};
    struct {
        uint32_t ext32, request, reclen, want;
    } cases[] = {
        {65536, 20000, 32, 0},  {0, 20000, 32, 20000}, {0, 16384, 16384, 32768}, {0, 8000, 32, 16384},
        {0, 0, 2048, 16384},    {0, 0, 2049, 32768},   {0, 0, 32768, 32768},     {0, 0, 40000, 40000},
    };
    for (const auto& c : cases) {
        xset32(&f, xhdroff::kExtSize, c.ext32);
        EXPECT_EQ(kvChooseBlockSize(&f, c.request, c.reclen), c.want) << c.request << " " << c.reclen;
    }
}

}  // namespace

// A number that earlier held an index with members keeps none of them when
// a memberless index is made there: no chain behind it, its old member
// numbers free for the next create (the second set of a program that made
// and closed a first one on the same numbers). The first index either made
// and closed, or opened again and closed.
TEST_F(CreateTest, AMemberlessIndexOnANumberThatHadMembersTakesNoneOfThem)
{
    for (const bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "reopened" : "made");
        const std::string first = path("first.idx");
        const std::string second = path("second.idx");
        std::filesystem::remove(first);
        std::filesystem::remove(second);
        ASSERT_EQ(CREATEIDXFILX(kNo, first.c_str(), 8, 0, 0, 2, 0, 0, 0, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(CREATEIDXMBR(kNo, 8, 0, 1, 1), 0);
        ASSERT_EQ(CREATEIDXMBR(kNo, 12, 0, 0, 2), 0);
        ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
        if (reopened) {
            ASSERT_EQ(OPENFILE(kNo, first.c_str(), 0), 0) << inst().uerr_cod;
            EXPECT_EQ(fcb(kNo + 2)->status, kFcbOpen);
            ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
        }
        ASSERT_EQ(CREATEIDXFILX(kNo, second.c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(fcb(kNo)->nextmbr, nullptr);
        EXPECT_EQ(fcb(kNo + 1)->status, kFcbFree);
        EXPECT_EQ(fcb(kNo + 2)->status, kFcbFree);
        EXPECT_EQ(inst().file_numbers_in_use, 1);
        // the old member numbers take new files
        ASSERT_EQ(CREATEDATFIL(kNo + 1, path("d.dat").c_str(), 32, 0, 0), 0) << inst().uerr_cod;
        ASSERT_EQ(CREATEIDXFILX(kNo + 2, path("third.idx").c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr),
                  0)
            << inst().uerr_cod;
        for (const int16_t n : {kNo, static_cast<int16_t>(kNo + 1), static_cast<int16_t>(kNo + 2)}) {
            EXPECT_EQ(CLOSEFILE(n, 0), 0) << n;
        }
        EXPECT_EQ(inst().file_numbers_in_use, 0);
        // and the index reopens memberless
        ASSERT_EQ(OPENFILE(kNo, second.c_str(), 0), 0) << inst().uerr_cod;
        EXPECT_EQ(fcb(kNo)->nextmbr, nullptr);
        EXPECT_EQ(fcb(kNo + 1)->status, kFcbFree);
        ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
        std::filesystem::remove(path("d.dat"));
        std::filesystem::remove(path("third.idx"));
    }
}
