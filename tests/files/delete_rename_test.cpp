// Deleting and renaming open files made with the engine's own create
// calls: plain, mirrored, memory and member files; the disk checked
// directly (and a superfile host's bytes through its model), failures
// injected at the platform seam.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/file_settings.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fileio.h"
#include "files/fileinfo.h"
#include "files/open.h"
#include "files/pagecache.h"
#include "files/records.h"
#include "platform/seam.h"
#include "superfile_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int16_t kNo = 4;

bool exists(const std::string& p)
{
    return fs::exists(p);
}

class DeleteRenameTest : public FilesTest {
protected:
    FCB* fcb(int16_t n) { return inst().fcb_table[n]; }
    std::string make(const std::string& name, uint16_t mode = 0)
    {
        const std::string p = path(name);
        EXPECT_EQ(CREATEDATFIL(kNo, p.c_str(), 32, 0, mode), 0) << inst().uerr_cod;
        return p;
    }
    // Writes one record and reads it back: the file is usable.
    void expect_usable(int16_t n)
    {
        inst().high_word = 0;
        const uint32_t pos = NEWREC(n);
        ASSERT_NE(pos, 0u) << inst().uerr_cod;
        const uint32_t high = inst().high_word;
        uint8_t rec[32];
        std::memset(rec, 'u', sizeof rec);
        inst().high_word = high;
        ASSERT_EQ(WRITEREC(n, pos, rec), 0) << inst().uerr_cod;
        uint8_t back[32] = {};
        inst().high_word = high;
        ASSERT_EQ(READREC(n, pos, back), 0) << inst().uerr_cod;
        EXPECT_EQ(std::memcmp(rec, back, sizeof rec), 0);
    }
};

TEST_F(DeleteRenameTest, DeletePlainMirroredAndMemoryFiles)
{
    const std::string p = make("plain.dat");
    ASSERT_EQ(kvDeleteOpenFile(kNo), 0);
    EXPECT_FALSE(exists(p));
    EXPECT_EQ(fcb(kNo)->status, kFcbFree);
    EXPECT_EQ(inst().open_handles, 0u);

    const std::string a = path("prim.dat");
    const std::string b = path("mirr.dat");
    ASSERT_EQ(CREATEDATFIL(kNo, (a + "|" + b).c_str(), 32, 0, 0), 0);
    ASSERT_EQ(kvDeleteOpenFile(kNo), 0);
    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(b));

    char name[] = "mem.dat";
    uint32_t size = 1 << 16;
    uint32_t none = 0;
    ASSERT_EQ(kvAddFileSetting(name, &size, &none, 9, 1), 0);
    ASSERT_EQ(CREATEDATFIL(kNo, "mem.dat", 28, 0, 0), 0);
    ASSERT_EQ(fcb(kNo)->oshandle, kFcbMemoryFile);
    ASSERT_EQ(kvDeleteOpenFile(kNo), 0);
    EXPECT_EQ(fcb(kNo)->status, kFcbFree);
    EXPECT_EQ(fcb(kNo)->memhash, nullptr);
    EXPECT_EQ(kvDeleteOpenFile(kNo), 26);   // no longer open
}

// The mirror cannot be removed: the primary is gone, 545 with the OS error
// negated in sysiocod and both names in the log.
TEST_F(DeleteRenameTest, MirrorThatCannotBeRemovedGives545)
{
    const std::string a = path("prim.dat");
    const std::string b = path("mirr.dat");
    ASSERT_EQ(CREATEDATFIL(kNo, (a + "|" + b).c_str(), 32, 0, 0), 0);
    {
        SeamGuard guard;
        plat().file.remove = [](const char* p) -> uint32_t {
            if (std::strstr(p, "mirr.dat") != nullptr) return 5;
            return plat_defaults().file.remove(p);
        };
        EXPECT_EQ(kvDeleteOpenFile(kNo), 545);
    }
    EXPECT_EQ(inst().uerr_cod, 545);
    EXPECT_EQ(static_cast<int16_t>(inst().sysiocod), -5);
    EXPECT_FALSE(exists(a));
    EXPECT_TRUE(exists(b));
    EXPECT_TRUE(log_has(a + "|" + b + ":545"));
}

TEST_F(DeleteRenameTest, DeleteRefusesASharedFile)
{
    const std::string p = make("shared.dat");
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0x1), 0);
    EXPECT_EQ(kvDeleteOpenFile(kNo), 56);
    EXPECT_EQ(fcb(kNo)->status, kFcbOpen);
    EXPECT_TRUE(exists(p));
    EXPECT_EQ(kvRenameOpenFile(kNo, path("other.dat").c_str()), 62);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
}

// A new name that is the same disk file (the same normalised path, or a
// link to the same inode) changes nothing; another letter case is another
// file here and is renamed on disk.
TEST_F(DeleteRenameTest, RenameToTheSameFileOrAnotherCase)
{
    const std::string p = make("case.dat");
    const std::string dotted = log_->dir().file(".") + "/case.dat";
    EXPECT_EQ(kvRenameOpenFile(kNo, dotted.c_str()), 0);
    EXPECT_EQ(std::string(fcb(kNo)->name), p);
    const std::string alias = path("alias.dat");
    ASSERT_EQ(::link(p.c_str(), alias.c_str()), 0);
    EXPECT_EQ(kvRenameOpenFile(kNo, alias.c_str()), 0);
    EXPECT_EQ(std::string(fcb(kNo)->name), p);
    ASSERT_EQ(::unlink(alias.c_str()), 0);

    const std::string upper = path("CASE.DAT");
    ASSERT_EQ(kvRenameOpenFile(kNo, upper.c_str()), 0) << inst().uerr_cod;
    EXPECT_TRUE(exists(upper));
    EXPECT_FALSE(exists(p));
    EXPECT_EQ(std::string(fcb(kNo)->name), upper);
    EXPECT_EQ(fcb(kNo)->status, kFcbOpen);
    expect_usable(kNo);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    ASSERT_EQ(OPENFILE(kNo, upper.c_str(), 0), 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(DeleteRenameTest, RenameRefusals)
{
    const std::string a = path("prim.dat");
    const std::string b = path("mirr.dat");
    ASSERT_EQ(CREATEDATFIL(kNo, (a + "|" + b).c_str(), 32, 0, 0), 0);
    EXPECT_EQ(kvRenameOpenFile(kNo, path("x.dat").c_str()), 454);
    EXPECT_TRUE(exists(a));
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    const std::string p = make("plain.dat");
    EXPECT_EQ(kvRenameOpenFile(kNo, (path("x.dat") + "|" + path("y.dat")).c_str()), 454);
    EXPECT_EQ(kvRenameOpenFile(kNo, std::string(300, 'n').c_str()), 153);
    EXPECT_EQ(kvRenameOpenFile(kNo, nullptr), 540);
    EXPECT_EQ(kvRenameOpenFile(kNo + 1, path("x.dat").c_str()), 26);
    EXPECT_TRUE(exists(p));
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
}

// The disk rename fails: 67, and the file goes on under its old name.
TEST_F(DeleteRenameTest, FailedDiskRenameKeepsTheFileUsable)
{
    const std::string p = make("stay.dat");
    {
        SeamGuard guard;
        plat().file.rename = [](const char*, const char*) -> uint32_t { return 5; };
        EXPECT_EQ(kvRenameOpenFile(kNo, path("gone.dat").c_str()), 67);
    }
    EXPECT_EQ(inst().sysiocod, 5);
    EXPECT_EQ(std::string(fcb(kNo)->name), p);
    EXPECT_EQ(fcb(kNo)->status, kFcbOpen);
    EXPECT_NE(fcb(kNo)->oshandle, kFcbNoHandle);
    expect_usable(kNo);
    EXPECT_FALSE(exists(path("gone.dat")));
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
}

// The file moved but cannot be opened under its new name: it is left
// virtually closed, the next use retries the open (38 while it fails) and
// the failure is logged.
TEST_F(DeleteRenameTest, FailedReopenLeavesTheFileVirtuallyClosed)
{
    make("moving.dat");
    inst().high_word = 0;
    const uint32_t pos = NEWREC(kNo);
    ASSERT_NE(pos, 0u);
    uint8_t rec[32];
    std::memset(rec, 'm', sizeof rec);
    ASSERT_EQ(WRITEREC(kNo, pos, rec), 0);
    kvflushcache(fcb(kNo), -1);
    const std::string q = path("moved.dat");
    {
        SeamGuard guard;
        plat().file.open = [](const char*, uint32_t, uint32_t, uint32_t, uint32_t, OsHandle*) -> uint32_t {
            return 5;
        };
        EXPECT_EQ(kvRenameOpenFile(kNo, q.c_str()), 0);
        EXPECT_EQ(fcb(kNo)->status, kFcbVirtClosed);
        EXPECT_EQ(fcb(kNo)->oshandle, kFcbNoHandle);
        uint8_t head[16];
        EXPECT_EQ(ikvio81x(kIoModeNoCache, fcb(kNo), 0, 0, head, sizeof head, nullptr, 0), 38);
        EXPECT_EQ(fcb(kNo)->status, kFcbVirtClosed);
    }
    EXPECT_TRUE(exists(q));
    EXPECT_EQ(std::string(fcb(kNo)->name), q);
    EXPECT_TRUE(log_has(q));
    // the next use opens it under its new name
    uint8_t back[32] = {};
    inst().high_word = 0;
    ASSERT_EQ(READREC(kNo, pos, back), 0) << inst().uerr_cod;
    EXPECT_EQ(std::memcmp(back, rec, sizeof rec), 0);
    EXPECT_EQ(fcb(kNo)->status, kFcbOpen);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
}

// Automatic segments are found by the base name: with more than one in use
// the file cannot be renamed; a file whose segments are defined can.
TEST_F(DeleteRenameTest, SegmentedFiles)
{
    const std::string p = make("seg.dat");
    FCB* f = fcb(kNo);
    const uint16_t bits = hdr_xmodebits(f);
    const uint32_t xmode = hdr_xmode(f);
    hset16(f, hdroff::kXModeBits, bits | kXbSegmented);
    xset32(f, xhdroff::kSegsInUse, 2);
    xset32(f, xhdroff::kXMode, xmode | 0x200000u);
    EXPECT_EQ(kvRenameOpenFile(kNo, path("seg2.dat").c_str()), 454);
    EXPECT_TRUE(exists(p));
    xset32(f, xhdroff::kSegsInUse, 1);
    ASSERT_EQ(kvRenameOpenFile(kNo, path("seg1.dat").c_str()), 0);
    xset32(f, xhdroff::kSegsInUse, 2);
    xset32(f, xhdroff::kXMode, xmode);
    ASSERT_EQ(kvRenameOpenFile(kNo, path("seg3.dat").c_str()), 0);
    EXPECT_TRUE(exists(path("seg3.dat")));
    hset16(f, hdroff::kXModeBits, bits);
    xset32(f, xhdroff::kSegsInUse, 0);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST_F(DeleteRenameTest, RenameMemoryFile)
{
    char name[] = "mem.dat";
    uint32_t size = 1 << 16;
    uint32_t none = 0;
    ASSERT_EQ(kvAddFileSetting(name, &size, &none, 9, 1), 0);
    ASSERT_EQ(CREATEDATFIL(kNo, "mem.dat", 28, 0, 0), 0);
    EXPECT_EQ(kvRenameOpenFile(kNo, "MEM.DAT"), 0);   // the same memory file name
    EXPECT_STREQ(fcb(kNo)->name, "mem.dat");
    ASSERT_EQ(kvRenameOpenFile(kNo, "other.dat"), 0);
    EXPECT_STREQ(fcb(kNo)->name, "other.dat");
    EXPECT_EQ(fcb(kNo)->oshandle, kFcbMemoryFile);
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
}

using MemberDeleteRename = SuperfileTest;

// Deleting a member: the host keeps its size, the name leaves the
// directory and the unit carries the free mark.
TEST_F(MemberDeleteRename, DeleteMember)
{
    create_host();
    ASSERT_EQ(add_data(5, "A", 32), 0);
    ASSERT_EQ(add_data(6, "B", 32), 0);
    check_model();
    kvflushcache(fcb(kHost), -1);
    const size_t before = host_bytes().size();
    const uint64_t pos = model_["A"].pos;
    ASSERT_EQ(kvDeleteOpenFile(5), 0) << inst().uerr_cod;
    model_.erase("A");
    EXPECT_EQ(fcb(5)->status, kFcbFree);
    check_model();
    const std::vector<uint8_t> file = host_bytes();
    EXPECT_EQ(file.size(), before);
    EXPECT_EQ(rd16(&file[pos - kvmbrkeyk() - kVarHdrSuper]), VR_FREE_MARK);
    EXPECT_TRUE(exists(host_path()));
    // the directory cannot be deleted
    EXPECT_EQ(kvDeleteOpenFile(kHost + 1), 56);
    ASSERT_EQ(CLOSEFILE(6, 0), 0);
    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
}

TEST_F(MemberDeleteRename, RenameMember)
{
    create_host();
    ASSERT_EQ(add_data(5, "A", 32), 0);
    const std::string other = path("other.dat") + "!B";
    EXPECT_EQ(kvRenameOpenFile(5, other.c_str()), 418);   // another host
    EXPECT_EQ(kvRenameOpenFile(5, path("hostx.dat!B").c_str()), 418);   // separator elsewhere
    EXPECT_EQ(kvRenameOpenFile(5, path("plain.dat").c_str()), 418);     // no separator
    check_model();
    ASSERT_EQ(kvRenameOpenFile(5, member("B").c_str()), 0) << inst().uerr_cod;
    model_["B"] = model_["A"];
    model_.erase("A");
    check_model();
    EXPECT_EQ(std::string(fcb(5)->name), member("B"));
    // the host: no separator in its new name, no open member
    EXPECT_EQ(kvRenameOpenFile(kHost, (path("h2.dat") + "!x").c_str()), 418);
    EXPECT_EQ(kvRenameOpenFile(kHost, path("h2.dat").c_str()), 454);
    EXPECT_EQ(kvRenameOpenFile(kHost + 1, path("d.dat").c_str()), 446);
    ASSERT_EQ(CLOSEFILE(5, 0), 0);
    ASSERT_EQ(kvRenameOpenFile(kHost, path("h2.dat").c_str()), 0) << inst().uerr_cod;
    EXPECT_TRUE(exists(path("h2.dat")));
    ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
    ASSERT_EQ(OPENFILE(5, (path("h2.dat") + "!B").c_str(), 0), 0) << inst().uerr_cod;
    ASSERT_EQ(CLOSEFILE(5, 0), 0);
}

}  // namespace

namespace {

// Temporary names: one in the directory of a path, or a primary and mirror
// pair, each a name free on disk.
TEST_F(DeleteRenameTest, TemporaryNames)
{
    const std::string dir = log_->dir().file("");
    char one[256] = {};
    ASSERT_EQ(kvTempNamePair(path("some.dat").c_str(), one, nullptr), 0) << inst().uerr_cod;
    const std::string first(one);
    EXPECT_EQ(first.rfind(dir, 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 4), ".QZZ");
    EXPECT_FALSE(exists(first));
    const std::string second_dir = path("sub") + "/";
    fs::create_directory(second_dir);
    char pair[256] = {};
    char mirror[256] = {};
    std::strcpy(mirror, second_dir.c_str());
    ASSERT_EQ(kvTempNamePair(path("some.dat").c_str(), pair, mirror), 0) << inst().uerr_cod;
    const std::string both(pair);
    const size_t bar = both.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(both.substr(bar + 1), std::string(mirror));
    EXPECT_EQ(std::string(mirror).rfind(second_dir, 0), 0u);
    // a pair longer than 255 characters
    const std::string deep = dir + std::string(150, 'd') + "/";
    fs::create_directory(deep);
    char long_mirror[256] = {};
    std::strcpy(long_mirror, deep.c_str());
    char out[256] = {};
    EXPECT_EQ(kvTempNamePair((deep + "x.dat").c_str(), out, long_mirror), 153);
    char plain[256] = {};
    EXPECT_EQ(kvTempNameChecked(plain, sizeof plain), 0);
    EXPECT_NE(plain[0], '\0');
    EXPECT_EQ(kvFileTagStub(kNo, "tag", 3, 0), 0);
}

}  // namespace
