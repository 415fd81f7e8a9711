// Making a mirror afresh: copying an open file's stored bytes (the pieces,
// the file id word, a short copy, the refusals), attaching the copy as the
// file's mirror, creating a mirror next to a new primary, and the file's
// encryption key across the handle changes of a pair.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "files/close.h"
#include "files/fileio.h"
#include "files/mirrors.h"
#include "files/open.h"
#include "open_fixture.h"
#include "platform/seam.h"

namespace {

using hdrcodec::Header;
using namespace openfix;

struct Read {
    uint64_t pos;
    uint32_t done;
};
std::vector<Read> g_reads;
int g_fail_read = 0;   // the read of that number fails (0 none)

uint32_t logging_read(OsHandle h, void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (static_cast<int>(g_reads.size()) + 1 == g_fail_read) {
        g_reads.push_back({pos, 0});
        *done = 0;
        return 30;
    }
    const uint32_t rc = plat_defaults().file.read_at(h, b, len, pos, done);
    g_reads.push_back({pos, *done});
    return rc;
}

class MirrorCopy : public OpenTest {
protected:
    // A data file of 100000 bytes open under kNo.
    std::string open_source(uint16_t mode = 0)
    {
        Header h = data_header();
        h.file_id = 0x11223344;
        h.numrec = h.phyrec = 99999;
        const std::string p = write("p.dat", {{0, h}}, 100000, 'q');
        EXPECT_EQ(OPENFILE(kNo, p.c_str(), mode), 0);
        return p;
    }
};

TEST_F(MirrorCopy, CopiesInPiecesAndClearsTheFileId)
{
    const std::string p = open_source();
    for (int32_t keep_id : {0, 1}) {
        SCOPED_TRACE(keep_id);
        g_reads.clear();
        {
            SeamGuard guard;
            plat().file.read_at = logging_read;
            ASSERT_EQ(kvcopyprimary(kNo, path("c.dat").c_str(), 0, keep_id), 0);
        }
        ASSERT_GE(g_reads.size(), 3u);
        EXPECT_EQ(g_reads[0].pos, 0u);
        EXPECT_EQ(g_reads[0].done, 49152u);
        EXPECT_EQ(g_reads[1].pos, 49152u);
        EXPECT_EQ(g_reads[1].done, 49152u);
        EXPECT_EQ(g_reads[2].pos, 98304u);
        EXPECT_EQ(g_reads[2].done, 1696u);
        std::string want = read_file(p);
        if (keep_id == 0) want.replace(32, 4, 4, '\0');
        EXPECT_EQ(read_file(path("c.dat")), want);
    }
    // a smaller buffer gives smaller pieces and the same copy
    ASSERT_EQ(kvcopyprimary(kNo, path("d.dat").c_str(), 30000, 1), 0);
    EXPECT_EQ(read_file(path("d.dat")), read_file(p));
    // pieces too short to hold the file id word whole still clear it, across
    // the pieces that hold its bytes
    std::string want = read_file(p);
    want.replace(32, 4, 4, '\0');
    for (const uint32_t piece : {16u, 34u}) {
        SCOPED_TRACE(piece);
        ASSERT_EQ(kvcopyprimary(kNo, path("e.dat").c_str(), piece, 0), 0);
        EXPECT_TRUE(read_file(path("e.dat")) == want);
    }
}

TEST_F(MirrorCopy, ShortCopyAndRefusedSources)
{
    open_source();
    {
        SeamGuard guard;
        g_reads.clear();
        g_fail_read = 2;
        plat().file.read_at = logging_read;
        EXPECT_EQ(kvcopyprimary(kNo, path("c.dat").c_str(), 0, 0), 659);
        g_fail_read = 0;
    }
    EXPECT_EQ(inst().uerr_cod, 659);
    EXPECT_EQ(read_file(path("c.dat")).size(), 49152u);

    xset32(fcb(kNo), xhdroff::kSegsInUse, 2);
    EXPECT_EQ(kvcopyprimary(kNo, path("c.dat").c_str(), 0, 0), 675);
    xset32(fcb(kNo), xhdroff::kSegsInUse, 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(kvcopyprimary(kNo, path("c.dat").c_str(), 0, 0), 26);

    open_source(0x1);   // shared: only a rebuild may copy it
    EXPECT_EQ(kvcopyprimary(kNo, path("c.dat").c_str(), 0, 0), 62);
    inst().rebuild_in_progress = 1;
    EXPECT_EQ(kvcopyprimary(kNo, path("c.dat").c_str(), 0, 0), 0);
    inst().rebuild_in_progress = 0;
}

// A target that is a file the engine has open is refused before anything
// is written to it, however it is spelled.
TEST_F(MirrorCopy, TargetsThatNameOpenFilesAreRefused)
{
    Header h = extended(data_header());
    write("a.dat", {{0, h}}, 4096, 'a');
    write("am.dat", {{0, h}}, 4096, 'a');
    write("b.dat", {{0, h}}, 4096, 'b');
    ASSERT_EQ(OPENFILE(kNo, (path("a.dat") + "|" + path("am.dat")).c_str(), 0), 0);
    ASSERT_EQ(OPENFILE(kNo + 3, path("b.dat").c_str(), 0), 0);
    ASSERT_EQ(::link(path("a.dat").c_str(), path("hard.dat").c_str()), 0);
    const std::string dir = path("a.dat").substr(0, path("a.dat").rfind('/'));
    const std::string before_a = read_file(path("a.dat"));
    const std::string before_m = read_file(path("am.dat"));
    const std::string before_b = read_file(path("b.dat"));
    for (const std::string& target : {path("a.dat"), path("am.dat"), path("b.dat"), path("hard.dat"),
                                      dir + "/./a.dat", dir + "//am.dat", std::string("b.dat")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(kvcopyprimary(kNo, target.c_str(), 0, 0), 657);
        EXPECT_EQ(kvcopyprimary(kNo + 3, target.c_str(), 0, 0), 657);
    }
    EXPECT_EQ(read_file(path("a.dat")), before_a);
    EXPECT_EQ(read_file(path("am.dat")), before_m);
    EXPECT_EQ(read_file(path("b.dat")), before_b);
    EXPECT_EQ(kvcopyprimary(kNo, path("new.dat").c_str(), 0, 1), 0);
    EXPECT_EQ(read_file(path("new.dat")), before_a);
}

// The rebuild's road to a fresh mirror: the primary open alone is copied,
// the copy attached, and from then on written together with the primary.
TEST_F(MirrorCopy, CopiedMirrorIsAttachedAndKeptInStep)
{
    Header h = extended(data_header());
    h.create_time = 1700000000;
    write("p.dat", {{0, h}}, 4096, 'p');
    ASSERT_EQ(OPENFILE(kNo, path("p.dat").c_str(), 0), 0);
    EXPECT_EQ(kvaddmirror(kNo, path("none/m.dat").c_str()), 543);
    EXPECT_EQ(fcb(kNo)->mirrorname, nullptr);
    EXPECT_EQ(fcb(kNo)->mirrorstate, 0u);

    ASSERT_EQ(kvcopyprimary(kNo, path("m.dat").c_str(), 0, 1), 0);
    ASSERT_EQ(kvaddmirror(kNo, path("m.dat").c_str()), 0);
    FCB* f = fcb(kNo);
    EXPECT_EQ(f->mirrorstate, 1u);
    EXPECT_NE(hget16(f, hdroff::kXModeBits) & kXbMirror, 0);
    EXPECT_EQ(hdr_updflag(f), -1);
    EXPECT_EQ(inst().open_handles, 2u);
    EXPECT_EQ(kvaddmirror(kNo, path("m2.dat").c_str()), 48);   // one mirror at a time
    const std::string rec(64, 'R');
    ASSERT_EQ(kvrecio(1, f, 0, 512, const_cast<char*>(rec.data()), 0), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);

    ASSERT_EQ(OPENFILE(kNo, (path("p.dat") + "|" + path("m.dat")).c_str(), 0), 0);
    EXPECT_EQ(fcb(kNo)->mirrorstate, 1u);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(read_file(path("m.dat")).substr(512, 64), rec);
    EXPECT_EQ(read_file(path("p.dat")), read_file(path("m.dat")));
}

// A stand-alone create with a mirror part makes both files; a mirror that
// cannot be made takes the new primary with it.
TEST_F(MirrorCopy, MirrorCreatedNextToANewPrimary)
{
    auto block = std::make_unique<FCB>();
    FCB* f = block.get();
    ASSERT_EQ(kvfcbname(f, (path("p.dat") + "|" + path("m.dat")).c_str()), 0);
    ASSERT_EQ(kvopenalone(0x401, f), 0);
    EXPECT_EQ(f->mirrorstate, 1u);
    EXPECT_NE(f->mirrorhandle, kInvalidOsHandle);
    EXPECT_NE(hget16(f, hdroff::kXModeBits) & kXbMirror, 0);
    EXPECT_EQ(read_file(path("p.dat")), read_file(path("m.dat")));   // the header went to both
    EXPECT_EQ(read_file(path("m.dat")).size(), 128u);
    EXPECT_EQ(kvclosehandles(f, kCloseModeAll, kCloseNormal), 0);

    auto other = std::make_unique<FCB>();
    FCB* g = other.get();
    ASSERT_EQ(kvfcbname(g, (path("q.dat") + "|" + path("none/m.dat")).c_str()), 0);
    EXPECT_EQ(kvopenalone(0x401, g), 542);
    EXPECT_EQ(inst().sysiocod, static_cast<uint16_t>(-17));
    EXPECT_EQ(g->oshandle, kFcbNoHandle);
    EXPECT_EQ(g->mirrorstate, 0u);
    EXPECT_NE(::access(path("p.dat").c_str(), F_OK), -1);
    EXPECT_EQ(::access(path("q.dat").c_str(), F_OK), -1);   // the primary is gone
    bool logged = false;
    for (const std::string& m : messages()) logged = logged || m == path("q.dat") + "|" + path("none/m.dat") + ":542";
    EXPECT_TRUE(logged);
}

// The key of an encrypted file belongs to the open file: a virtual close
// and its reopen, and a switch to the mirror, keep it; the close frees it.
TEST_F(MirrorCopy, EncryptionKeyOutlivesHandleChanges)
{
    Header h = extended(data_header());
    write("p.dat", {{0, h}}, 4096, 'p');
    write("m.dat", {{0, h}}, 4096, 'p');
    ASSERT_EQ(OPENFILE(kNo, (path("p.dat") + "|" + path("m.dat")).c_str(), 0), 0);
    FCB* f = fcb(kNo);
    auto* key = static_cast<uint8_t*>(kvAlloc(32));
    f->enc_key = key;
    f->enc_keylen = 32;   // no start offset: nothing is encrypted on the way
    ASSERT_EQ(vtclose(0), 1);
    char buf[8];
    ASSERT_EQ(kvrecio(0x10, f, 0, 600, buf, 8), 0);   // reopens both
    EXPECT_EQ(f->status, kFcbOpen);
    EXPECT_EQ(f->enc_key, key);
    ASSERT_EQ(kvmirswap(f, 555), 0);
    EXPECT_EQ(f->mirrorstate, 2u);
    EXPECT_EQ(f->enc_key, key);
    EXPECT_EQ(f->enc_keylen, 32u);
    ASSERT_EQ(kvclosehandles(f, kCloseModeAll, kCloseNormal), 0);
    f->status = kFcbVirtClosed;
    ASSERT_EQ(kvrecio(0x10, f, 0, 600, buf, 8), 0);   // back on the mirror's file
    EXPECT_EQ(f->enc_key, key);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(f->enc_key, nullptr);
    EXPECT_EQ(f->enc_keylen, 0u);
}

}  // namespace
