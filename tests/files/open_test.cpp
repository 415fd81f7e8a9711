// Opening files written by the independent header codec: the refusal order
// of the header checks, one corrupted field per case; index members; the
// unclean-close rules; features that are not supported yet; and the open of
// a caller-owned FCB.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/fileio.h"
#include "files/header_io.h"
#include "files/open.h"
#include "open_fixture.h"
#include "support/tempdir.h"

namespace {

using hdrcodec::Header;
using hdrcodec::Placed;
using namespace openfix;

struct RefusalCase {
    const char* what;
    std::function<std::vector<Placed>()> file;
    uint16_t mode;
    int16_t code;
    std::vector<std::string> log;   // messages in order; "@" stands for the file's name
};

std::vector<RefusalCase> refusal_cases()
{
    auto one = [](std::function<void(Header&)> change, Header base = data_header()) {
        return [change, base]() {
            Header h = base;
            change(h);
            return std::vector<Placed>{{0, h}};
        };
    };
    std::vector<RefusalCase> c;
    c.push_back({"file type above 2", one([](Header& h) { h.file_type = 3; }), 0, 13, {}});
    c.push_back({"superfile role above 6", one([](Header& h) { h.super_role = 7; }), 0, 13, {}});
    // a plain open of a header that says the file lives inside a host
    // would leave the close without the owner of the handle
    for (uint16_t role : {2, 3, 6}) {
        c.push_back({"superfile member or directory role at a plain open", one([role](Header& h) {
                         h.super_role = role;
                         h.max_name_len = 128;
                     }), 0, 13, {}});
    }
    c.push_back({"data file with members", one([](Header& h) { h.members = 1; }), 0, 13, {}});
    c.push_back({"node size code not a multiple of 128",
                 one([](Header& h) { h.node_size_code = 1000; }, index_header()), 0, 13, {}});
    c.push_back({"header position disagrees", one([](Header& h) { h.hdr_pos = 512; }), 0, 13, {}});
    c.push_back({"index members in a superfile host", one([](Header& h) {
                     h.members = 1;
                     h.super_role = 1;
                     h.dir_pos = 1024;
                 }, index_header()), 0, 13, {}});
    c.push_back({"memory-file bit read from disk",
                 one([](Header& h) { h.xmode = 0x80000000u; }, extended(data_header())), 0, 13, {}});
    c.push_back({"format word of another kind", one([](Header& h) { h.format = 0x91; }), 0, 672, {}});
    c.push_back({"index without node size", one([](Header& h) { h.node_size_code = 0; }, index_header()), 0,
                 812, {}});
    c.push_back({"feature bit outside the mask", one([](Header& h) { h.features = 0x40000000; }), 0, 744,
                 {"FREL_ERR(744) unsupported DEF_MASK bits: 40000000x for file...", "@"}});
    c.push_back({"mirrored file opened without its mirror", one([](Header& h) { h.xmode_bits = 0x01; }), 0,
                 550, {"@|:550"}});
    c.push_back({"extended part without its mark",
                 one([](Header& h) { h.mark = false; }, extended(data_header())), 0, 673, {}});
    c.push_back({"update counters disagree",
                 one([](Header& h) { h.upd_counter_copy = 2; }, extended(data_header())), 0, 689,
                 {"@", "Header inconsistency"}});
    c.push_back({"partition kinds together",
                 one([](Header& h) { h.xmode = 0x400000 | 0x1000000; }, extended(data_header())), 0, 727, {}});
    c.push_back({"node size above the page size",
                 one([](Header& h) { h.node_size_code = 4096; }, index_header()), 0, 40, {}});
    c.push_back({"variable-length mode on a fixed-length file", one([](Header&) {}), 0x4, 48, {}});
    c.push_back({"superfile host with another node size", [] {
                     auto f = superfile(data_header());
                     f[0].h.node_size_code = 1024;
                     return f;
                 }, 0, 417, {}});
    c.push_back({"superfile host with long member names", [] {
                     auto f = superfile(data_header());
                     f[0].h.max_name_len = 255;
                     return f;
                 }, 0, 418, {}});
    c.push_back({"extended-mode bits all ones", one([](Header& h) { h.xmode_bits = 0xFFFF; },
                                                    extended(data_header())),
                 0, 43, {}});
    c.push_back({"key length above 1024", one([](Header& h) { h.key_len = 1025; }, index_header()), 0, 45, {}});
    c.push_back({"marked 'c'", one([](Header& h) { h.upd_flag = 'c'; }), 0, 15, {}});
    c.push_back({"index member opened by itself", one([](Header& h) { h.member_no = 1; }, index_header()), 0,
                 23, {}});
    c.push_back({"file kind without its extended bits", one([](Header& h) { h.perm_mode = 0x10; }), 0, 53,
                 {}});
    c.push_back({"key flag 0x1", one([](Header& h) { h.key_flags = 0x1; }, index_header()), 0, 52, {}});
    c.push_back({"file feature refused at open",
                 one([](Header& h) { h.file_features = 0x2000000; }, extended(data_header())), 0, 52, {}});
    c.push_back({"statistics version 5 with a positive word", one([](Header& h) {
                     h.stat_words[2] = 5;
                     h.stat_words[3] = 1;
                 }, [] { Header h = extended(index_header()); h.features = 0x100; return h; }()),
                 0, 908, {}});
    c.push_back({"not closed cleanly", one([](Header& h) { h.upd_flag = -1; }), 0, 14, {}});
    return c;
}

TEST_F(OpenTest, RefusesCorruptHeadersInOrderWithTheirCodesAndLogLines)
{
    for (const RefusalCase& rc : refusal_cases()) {
        SCOPED_TRACE(rc.what);
        const std::string p = write("t.dat", rc.file());
        log_entries();   // a fresh log for the case
        std::remove(log_->log_path().c_str());
        EXPECT_EQ(OPENFILE(kNo, p.c_str(), rc.mode), rc.code);
        EXPECT_EQ(inst().uerr_cod, rc.code);
        EXPECT_EQ(inst().sysiocod, 0);   // a file of filler is not a zeroed file
        expect_left_free(kNo);
        EXPECT_EQ(hdr_superrole(fcb(kNo)), 0);
        EXPECT_EQ(fcb(kNo)->nextmbr, nullptr);
        if (fcb(kNo + 1) != nullptr) {
            EXPECT_EQ(fcb(kNo + 1)->status, kFcbFree);
            EXPECT_EQ(hdr_superrole(fcb(kNo + 1)), 0);
            EXPECT_EQ(fcb(kNo + 1)->host, nullptr);
        }
        std::vector<std::string> want;
        for (const std::string& m : rc.log) {
            std::string line = m;
            if (const size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, p);
            want.push_back(line);
        }
        EXPECT_EQ(messages(), want);
    }
}

TEST_F(OpenTest, MissingFilesAndOtherOsFailures)
{
    EXPECT_EQ(OPENFILE(kNo, path("none.dat").c_str(), 0), 12);
    EXPECT_EQ(OPENFILE(kNo, path("nodir/none.dat").c_str(), 0), 12);
    // a directory is no file the system opens: any other OS error is 920
    EXPECT_EQ(OPENFILE(kNo, log_->dir().path().c_str(), 0), 920);
    expect_left_free(kNo);
    EXPECT_EQ(OPENFILE(kNo, "", 0), 130);
    EXPECT_EQ(OPENFILE(kNo, std::string(256, 'a').c_str(), 0), 153);
    EXPECT_EQ(OPENFILE(-1, path("none.dat").c_str(), 0), 22);
    EXPECT_EQ(OPENFILEU(40000, path("none.dat").c_str(), 0), 22);
}

TEST_F(OpenTest, ZeroedFileIsDiagnosed)
{
    const std::string p = path("z.dat");
    write_file(p, std::string(4096, '\0'));
    EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 672);
    EXPECT_EQ(static_cast<int16_t>(inst().sysiocod), -539);
    expect_left_free(kNo);

    // zero beyond a valid header area with an untouched resource anchor
    Header h = data_header();
    h.format = 0x91;   // fails the format check, so the diagnosis runs
    h.resanchor = 512;
    std::string image = hdrcodec::file_image({{0, h}}, 4096);
    const uint8_t anchor[22] = {0xFE, 0xFE, 31, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0};
    std::memcpy(image.data() + 512, anchor, sizeof anchor);
    write_file(p, image);
    EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 672);
    EXPECT_EQ(static_cast<int16_t>(inst().sysiocod), -539);
    image[3000] = 1;
    write_file(p, image);
    EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 672);
    EXPECT_EQ(inst().sysiocod, 0);
}

TEST_F(OpenTest, NumberInUseIsRefusedAndLeftUntouched)
{
    const std::string p = created_data("t.dat");
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
    const std::string q = write("u.dat", data_header());
    EXPECT_EQ(OPENFILE(kNo, q.c_str(), 0), 46);
    EXPECT_EQ(fcb(kNo)->status, kFcbOpen);
    EXPECT_STREQ(fcb(kNo)->name, p.c_str());
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(OpenTest, PlainDataFileOpensWithItsHeaderAndCounts)
{
    const std::string p = created_data("t.dat");
    // a saved word set while open is written back by the close of an update
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
    fcb(kNo)->savedmark_low = 0x1234;
    ASSERT_EQ(kvmarkupd(fcb(kNo)), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    const Header h = header_at(p);
    ASSERT_EQ(h.saved_word, 0x1234u);
    ASSERT_EQ(h.reclen, 64);
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
    FCB* f = fcb(kNo);
    EXPECT_EQ(f->status, kFcbOpen);
    EXPECT_EQ(hget16(f, hdroff::kRecLen), 64);
    EXPECT_EQ(f->openend_low, static_cast<uint32_t>(h.numrec));
    EXPECT_EQ(f->savedmark_low, 0x1234u);       // held in memory while open
    EXPECT_EQ(hget32(f, hdroff::kSavedWord), 0u);
    EXPECT_EQ(f->posshift, 6u);                 // record length 64
    EXPECT_EQ(inst().physical_files_open, 1);
    EXPECT_EQ(inst().fcbs_open, 1);
    EXPECT_EQ(inst().file_numbers_in_use, 1);
    EXPECT_EQ(inst().open_handles, 1u);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    expect_left_free(kNo);
}

TEST_F(OpenTest, IndexMembersBecomeTheFollowingNumbers)
{
    const std::string p = created_index("t.idx", 2);
    for (uint16_t k = 1; k <= 2; ++k) {
        const Header m = header_at(p, k * 128u);
        ASSERT_EQ(m.member_no, k);
        ASSERT_EQ(m.hdr_pos, k * 128u);
    }
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
    FCB* f = fcb(kNo);
    for (int16_t k = 0; k <= 2; ++k) {
        SCOPED_TRACE(k);
        FCB* m = fcb(static_cast<int16_t>(kNo + k));
        EXPECT_EQ(m->status, kFcbOpen);
        EXPECT_EQ(m->first, f);
        EXPECT_EQ(hget16(m, hdroff::kMemberNo), k);
        EXPECT_EQ(hget16(m, hdroff::kKeyLen), 8 + k);
        EXPECT_EQ(m->hdrpos2_low, k * 128u + 12);
        EXPECT_NE(m->curkey, nullptr);
        EXPECT_EQ(m->nextmbr, k < 2 ? fcb(static_cast<int16_t>(kNo + k + 1)) : nullptr);
    }
    EXPECT_EQ(inst().file_numbers_in_use, 3);
    EXPECT_EQ(inst().fcbs_open, 1);
    // the members close with their host only; their numbers stay taken
    EXPECT_EQ(CLOSEFILE(kNo + 1, 0), 23);
    EXPECT_EQ(OPENFILE(kNo + 1, p.c_str(), 0), 46);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    for (int16_t k = 0; k <= 2; ++k) EXPECT_EQ(fcb(static_cast<int16_t>(kNo + k))->status, kFcbFree);
    EXPECT_EQ(inst().file_numbers_in_use, 0);
}

// Handcrafted: a member header that says another member number is a
// corrupt file.
TEST_F(OpenTest, MemberHeaderOfAnotherNumberIsCorrupt)
{
    Header host = index_header();
    host.members = 2;
    host.numrec = 4095;
    std::vector<Placed> file{{0, host}};
    for (uint16_t k = 1; k <= 2; ++k) {
        Header m = index_header();
        m.member_no = k;
        m.hdr_pos = k * 128u;
        m.key_len = static_cast<uint16_t>(8 + k);
        file.push_back({k * 128u, m});
    }
    const std::string p = write("t.idx", file, 6144);
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);   // the file as written is sound
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    file[2].h.member_no = 1;
    write("t.idx", file, 6144);
    EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 13);
    expect_left_free(kNo);
}

TEST_F(OpenTest, ExtendedPartOf128BytesWithMembersIsRefused)
{
    Header host = extended(index_header());
    host.members = 1;
    Header m = extended(index_header());
    m.member_no = 1;
    m.hdr_pos = 512;
    const std::string p = write("t.idx", {{0, host}, {512, m}}, 6144);
    EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 13);
    expect_left_free(kNo);
    // with a 384-byte part the members open
    host.features = 0x100;
    m.features = 0x100;
    write("t.idx", {{0, host}, {512, m}}, 6144);
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
    EXPECT_EQ(fcb(kNo + 1)->status, kFcbOpen);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(OpenTest, UncleanFileNeedsMode4000AndIsMarkedForRebuild)
{
    Header h = data_header();
    h.upd_flag = -1;
    const std::string p = write("t.dat", h);
    auto disk_flag = [&] { return static_cast<int8_t>(read_file(p)[56]); };

    EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0x8), 14);   // read-only: the disk is left alone
    EXPECT_EQ(disk_flag(), -1);
    expect_left_free(kNo);

    ASSERT_EQ(OPENFILE(kNo, p.c_str(), kOpenUnclean), 0);
    EXPECT_EQ(fcb(kNo)->hdr[hdroff::kUpdFlag], 'R');
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(disk_flag(), 'R');                     // kept by the close

    write("t.dat", h);
    EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 14);
    EXPECT_EQ(disk_flag(), 'R');
    expect_left_free(kNo);
    EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 14);      // and stays so until rebuilt

    // update counters that disagree are tolerated only for such a file
    Header x = extended(data_header());
    x.upd_flag = -1;
    x.upd_counter_copy = 2;
    write("t.dat", {{0, x}});
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), kOpenUnclean), 0);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(OpenTest, SuperfileHostOpensWithItsDirectoryIndex)
{
    const std::string p = write("s.dat", superfile(data_header()), 4096);
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
    FCB* host = fcb(kNo);
    FCB* dir = fcb(kNo + 1);
    EXPECT_EQ(host->host, dir);
    EXPECT_EQ(dir->host, host);
    EXPECT_EQ(dir->status, kFcbOpen);
    EXPECT_EQ(hdr_superrole(dir), 6);
    EXPECT_EQ(hdr_position(dir), 1024u);
    EXPECT_NE(hdr_filemode(host) & 0x2, 0);          // hosts keep their handle
    EXPECT_EQ(inst().open_handles, 0u);              // outside the handle limit
    EXPECT_EQ(inst().physical_files_open, 1);
    EXPECT_EQ(inst().fcbs_open, 2);

    // a member name finds its host, whose empty directory does not know it
    const std::string member = p + "!cust";
    EXPECT_EQ(OPENFILE(5, member.c_str(), 0), 12);
    EXPECT_EQ(fcb(5)->status, kFcbFree);

    // the directory shares its host's file: closing both counts one file down
    const std::string q = write("t.dat", data_header());
    ASSERT_EQ(OPENFILE(6, q.c_str(), 0), 0);
    EXPECT_EQ(inst().physical_files_open, 2);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(inst().physical_files_open, 1);
    EXPECT_EQ(CLOSEFILE(6, 0), 0);
    EXPECT_EQ(inst().physical_files_open, 0);
    EXPECT_EQ(dir->status, kFcbFree);
    EXPECT_EQ(hdr_superrole(dir), 0);
    EXPECT_EQ(inst().fcbs_open, 0);
    EXPECT_EQ(inst().open_handles, 0u);
}

TEST_F(OpenTest, HostWhoseDirectoryIndexFailsIsClosedAgain)
{
    auto file = superfile(data_header());
    file[1].h.hdr_pos = 2048;   // the directory's header is not where the host says
    const std::string p = write("s.dat", file, 4096);
    EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 13);
    expect_left_free(kNo);
    EXPECT_EQ(fcb(kNo + 1)->status, kFcbFree);
    EXPECT_EQ(hdr_superrole(fcb(kNo + 1)), 0);
    EXPECT_EQ(inst().physical_files_open, 0);
    // a directory header that says it is a plain file
    file = superfile(data_header());
    file[1].h.super_role = 0;
    write("s.dat", file, 4096);
    EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 13);
    expect_left_free(kNo);
    EXPECT_EQ(hdr_superrole(fcb(kNo + 1)), 0);
    // a host refused before its directory opened leaves no directory behind
    file = superfile(data_header());
    file[0].h.max_name_len = 255;
    write("s.dat", file, 4096);
    EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 418);
    EXPECT_EQ(hdr_superrole(fcb(kNo + 1)), 0);
    EXPECT_EQ(fcb(kNo + 1)->host, nullptr);
}

TEST_F(OpenTest, MemberOfAClosedHostOpensTheHostFirst)
{
    const std::string p = write("s.dat", superfile(data_header()), 4096);
    const std::string member = p + "!cust";
    EXPECT_EQ(OPENFILE(2, member.c_str(), 0), 12);
    // the host was opened in the highest free pair of numbers
    int16_t found = -1;
    for (int16_t n = 0; n < inst().file_table_size; ++n) {
        FCB* f = inst().fcb_table[n];
        if (f != nullptr && f->status == kFcbOpen && hdr_superrole(f) == 1) found = n;
    }
    ASSERT_GT(found, 2);
    EXPECT_STREQ(fcb(found)->name, p.c_str());
    EXPECT_EQ(CLOSEFILE(found, 0), 0);
}

TEST_F(OpenTest, NamesAreComparedForTheFileOnDisk)
{
    const std::string p = created_data("Data.dat");
    EXPECT_TRUE(kvsamefilename(p.c_str(), (log_->dir().path() + "/./Data.dat").c_str()));
    EXPECT_FALSE(kvsamefilename(p.c_str(), path("data.dat").c_str()));
    const std::string link = path("link.dat");
    ASSERT_EQ(::link(p.c_str(), link.c_str()), 0);
    EXPECT_TRUE(kvsamefilename(p.c_str(), link.c_str()));
    EXPECT_FALSE(kvsamefilename(path("x.dat").c_str(), path("y.dat").c_str()));
}

TEST_F(OpenTest, FeaturesWithoutTheirResourcesAreRefused)
{
    // a partitioned file without its rule reads as one under the day rule;
    // a host cannot do without its member list: the resource read's code
    const struct {
        uint32_t xmode;
        int16_t rc;
    } partitioned[] = {{0x800000, 0}, {0x400000, 401}, {0xC00000, 401}};
    for (const auto& pc : partitioned) {
        SCOPED_TRACE(pc.xmode);
        Header p = extended(data_header());
        p.xmode = pc.xmode;
        ASSERT_EQ(OPENFILE(kNo, write("t.dat", p).c_str(), 0), pc.rc);
        if (pc.rc == 0) {
            EXPECT_EQ(fcb(kNo)->pt_rule, nullptr);
            EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
        }
        expect_left_free(kNo);
    }
    // segment files whose definition is not where the header says: 408
    Header h = extended(data_header());
    h.xmode_bits |= 0x08;
    h.seg_anchor = 900;
    EXPECT_EQ(OPENFILE(kNo, write("t.dat", h).c_str(), 0), 408);
    expect_left_free(kNo);
    // compressed records are supported: a file that says so but keeps no
    // "QZ!CMPR" resource has no module to bind
    Header c = extended(data_header());
    c.file_features = 0x200;
    EXPECT_EQ(OPENFILE(kNo, write("c.dat", c).c_str(), 0), 401) << inst().uerr_cod;
    expect_left_free(kNo);
    // layout versions are supported: without "QZ!FLXR" there are no maps
    // to load
    Header v = extended(data_header());
    v.file_features = 0x8000;
    EXPECT_EQ(OPENFILE(kNo, write("v.dat", v).c_str(), 0), 401) << inst().uerr_cod;
    expect_left_free(kNo);
    // DAR entries are read now: an anchor that points at no resource is
    // damage (407)
    Header d = extended(data_header());
    d.features = 0x100;
    d.dar_anchor = 800;
    EXPECT_EQ(OPENFILE(kNo, write("d.dat", d).c_str(), 0), 407);
    expect_left_free(kNo);
    // encrypted files are supported: an encryption anchor that leads to no
    // encryption resource fails the open with 606
    Header e = data_header();
    e.enc_anchor = 700;
    EXPECT_EQ(OPENFILE(kNo, write("e.dat", e).c_str(), 0), 606);
    expect_left_free(kNo);
}

TEST_F(OpenTest, StandAloneOpenAndCreate)
{
    Header h = data_header();
    const std::string p = write("t.dat", h);
    auto fcb_block = std::make_unique<FCB>();
    FCB* f = fcb_block.get();
    ASSERT_EQ(kvfcbname(f, p.c_str()), 0);
    ASSERT_EQ(kvopenalone(0, f), 0);
    EXPECT_EQ(f->status, kFcbStandAlone);
    EXPECT_EQ(hget16(f, hdroff::kRecLen), 64);
    EXPECT_NE(hdr_filemode(f) & 0x2, 0);
    EXPECT_EQ(inst().open_handles, 0u);               // permanent: not counted
    EXPECT_EQ(kvOsCloseFile(f, f->oshandle), 0);

    // mode 33 asks for a new file
    EXPECT_EQ(kvopenalone(33, f), 498);
    EXPECT_EQ(f->oshandle, kFcbNoHandle);

    // a missing file is created with its header for mode 0x401
    auto created = std::make_unique<FCB>();
    const std::string q = path("new.dat");
    ASSERT_EQ(kvfcbname(created.get(), q.c_str()), 0);
    hset16(created.get(), hdroff::kRecLen, 32);
    ASSERT_EQ(kvopenalone(0x401, created.get()), 0);
    EXPECT_NE(created->rtflags & kRtCreatedAlone, 0u);
    EXPECT_EQ(kvOsCloseFile(created.get(), created->oshandle), 0);
    const std::string bytes = read_file(q);
    const Header back = hdrcodec::decode(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(back.format, 0x81);
    EXPECT_EQ(back.reclen, 32);

    // a file with contents up to its logical end gets the 0xFF filler
    // there, the header over its start
    auto filled = std::make_unique<FCB>();
    ASSERT_EQ(kvfcbname(filled.get(), path("fill.dat").c_str()), 0);
    hset32(filled.get(), hdroff::kNumrec, 4095);
    EXPECT_EQ(kvopenalone(0x401, filled.get()), 0);
    if (filled->oshandle >= 0) kvOsCloseFile(filled.get(), filled->oshandle);
    const std::string fill = read_file(path("fill.dat"));
    ASSERT_EQ(fill.size(), 4095u);
    EXPECT_EQ(fill.find_first_not_of('\xFF', 128), std::string::npos);

    auto missing = std::make_unique<FCB>();
    ASSERT_EQ(kvfcbname(missing.get(), path("none.dat").c_str()), 0);
    EXPECT_EQ(kvopenalone(0, missing.get()), 96);
}

}  // namespace
