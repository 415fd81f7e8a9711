// The Linux file calls keep Windows semantics: opaque handles, share modes
// inside and across processes, delete/rename of open files, no-replace
// rename, byte-range locks, regular files only, Windows error numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/seam.h"
#include "support/in_child.h"
#include "support/tempdir.h"

namespace {

constexpr uint32_t kRW = kFileAccessRead | kFileAccessWrite;
constexpr uint32_t kShareAll = kFileShareRead | kFileShareWrite;

FileCalls& fc() { return plat().file; }

OsHandle open_ok(const std::string& path, uint32_t access, uint32_t share,
                 uint32_t disposition = kFileOpenExisting)
{
    OsHandle h = kInvalidOsHandle;
    EXPECT_EQ(fc().open(path.c_str(), access, share, disposition, 0, &h), 0u) << path;
    return h;
}

uint32_t open_err(const std::string& path, uint32_t access, uint32_t share,
                  uint32_t disposition = kFileOpenExisting)
{
    OsHandle h = kInvalidOsHandle;
    uint32_t err = fc().open(path.c_str(), access, share, disposition, 0, &h);
    if (err == 0)
        fc().close(h);
    else
        EXPECT_EQ(h, kInvalidOsHandle);
    return err;
}

} // namespace

TEST(FileCalls, ShareModesInsideOneProcess)
{
    TempDir dir;
    std::string path = dir.file("a.dat");
    write_file(path, "abc");
    struct Case {
        uint32_t first_access, first_share, second_access, second_share, expected;
    };
    const Case cases[] = {
        {kRW, 0, kFileAccessRead, kShareAll, 32},                   // exclusive holder
        {kRW, kShareAll, kRW, kShareAll, 0},                        // both share all
        {kFileAccessRead, kFileShareRead, kFileAccessRead, kFileShareRead, 0},
        {kFileAccessRead, kFileShareRead, kRW, kShareAll, 32},      // writer not shared
        {kRW, kShareAll, kFileAccessRead, kFileShareRead, 32},      // denies the writer
        {kFileAccessRead, kShareAll, kFileAccessRead, kFileShareRead, 0},
    };
    for (const Case& c : cases) {
        OsHandle first = open_ok(path, c.first_access, c.first_share);
        EXPECT_EQ(open_err(path, c.second_access, c.second_share), c.expected)
            << std::hex << c.first_access << "/" << c.first_share << " then "
            << c.second_access << "/" << c.second_share;
        EXPECT_EQ(fc().close(first), 0u);
    }
    // Once the holder closes, an exclusive open succeeds.
    EXPECT_EQ(open_err(path, kRW, 0), 0u);
}

TEST(FileCalls, ShareModesAgainstAnotherProcess)
{
    TempDir dir;
    std::string path = dir.file("b.dat");
    write_file(path, "abc");
    // The child first closes its copy of the parent's handle: that drops the
    // handle from its copy of the in-process registry, while the parent's
    // open file description (and its sentinel locks) stays. Only the locks
    // can refuse the child then.
    auto child = [&](OsHandle inherited, auto body) {
        return in_child([&] {
            fc().close(inherited);
            return static_cast<int>(body());
        });
    };
    OsHandle h = open_ok(path, kRW, 0);
    EXPECT_EQ(child(h, [&] { return open_err(path, kFileAccessRead, kShareAll); }), 32);
    EXPECT_EQ(child(h, [&] { return fc().remove(path.c_str()); }), 32);
    EXPECT_EQ(child(h, [&] { return fc().rename(path.c_str(), (path + ".x").c_str()); }), 32);
    fc().close(h);

    h = open_ok(path, kRW, kShareAll);
    EXPECT_EQ(child(h, [&] { return open_err(path, kRW, kShareAll); }), 0);
    EXPECT_EQ(child(h, [&] { return open_err(path, kRW, 0); }), 32);
    fc().close(h);
    h = open_ok(path, kFileAccessRead, kFileShareRead);
    EXPECT_EQ(child(h, [&] { return open_err(path, kFileAccessRead, kFileShareRead); }), 0);
    EXPECT_EQ(child(h, [&] { return open_err(path, kRW, kShareAll); }), 32);
    fc().close(h);
    EXPECT_EQ(in_child([&] { return static_cast<int>(open_err(path, kRW, 0)); }), 0);
    EXPECT_EQ(read_file(path), "abc");
}

TEST(FileCalls, StaleHandleNeverReachesAReusedDescriptor)
{
    TempDir dir;
    write_file(dir.file("one"), "11111111");
    write_file(dir.file("two"), "22222222");
    OsHandle first = open_ok(dir.file("one"), kRW, 0);
    ASSERT_EQ(fc().close(first), 0u);
    OsHandle second = open_ok(dir.file("two"), kRW, 0);
    EXPECT_NE(first, second);
    char byte = 'x';
    uint32_t done = 99;
    EXPECT_EQ(fc().write_at(first, &byte, 1, 0, &done), kWinErrInvalidHandle);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(fc().close(first), kWinErrInvalidHandle);
    EXPECT_EQ(fc().close(second), 0u);
    EXPECT_EQ(read_file(dir.file("two")), "22222222");
    EXPECT_EQ(fc().close(kInvalidOsHandle), kWinErrInvalidHandle);
}

TEST(FileCalls, OpenErrorsAndDispositions)
{
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0777);
    EXPECT_EQ(open_err(dir.file("missing"), kRW, 0), kWinErrFileNotFound);
    EXPECT_EQ(open_err(dir.file("nodir/missing"), kRW, 0), kWinErrPathNotFound);
    EXPECT_EQ(open_err(dir.file("sub"), kRW, 0), kWinErrAccessDenied);
    EXPECT_EQ(open_err(dir.file("sub"), kFileAccessRead, kShareAll), kWinErrAccessDenied);
    EXPECT_EQ(open_err("/dev/null", kRW, kShareAll), kWinErrAccessDenied);

    std::string path = dir.file("new.dat");
    EXPECT_EQ(open_err(path, kRW, 0, kFileCreateNew), 0u);
    EXPECT_EQ(open_err(path, kRW, 0, kFileCreateNew), kWinErrFileExists);
    write_file(path, "old contents");
    EXPECT_EQ(open_err(path, kRW, 0, kFileOpenAlways), 0u);
    EXPECT_EQ(read_file(path), "old contents");
    // Truncation waits for the share check: a refused create keeps the data.
    OsHandle holder = open_ok(path, kFileAccessRead, kFileShareRead);
    EXPECT_EQ(open_err(path, kRW, 0, kFileCreateAlways), 32u);
    EXPECT_EQ(read_file(path), "old contents");
    fc().close(holder);
    EXPECT_EQ(open_err(path, kRW, 0, kFileCreateAlways), 0u);
    EXPECT_EQ(read_file(path), "");

    // Both separators are accepted.
    write_file(dir.file("sub/x"), "x");
    std::string back = dir.path() + "\\sub\\x";
    EXPECT_EQ(open_err(back, kRW, 0), 0u);
}

TEST(FileCalls, DeleteAndRenameRefuseOpenFilesAndNeverReplace)
{
    TempDir dir;
    std::string a = dir.file("a"), b = dir.file("b");
    write_file(a, "first");
    write_file(b, "second");
    OsHandle h = open_ok(a, kRW, kShareAll);
    EXPECT_EQ(fc().remove(a.c_str()), 32u);
    EXPECT_EQ(fc().rename(a.c_str(), dir.file("c").c_str()), 32u);
    fc().close(h);
    EXPECT_EQ(fc().rename(a.c_str(), b.c_str()), kWinErrAlreadyExists);
    EXPECT_EQ(read_file(a), "first");
    EXPECT_EQ(read_file(b), "second");
    EXPECT_EQ(fc().rename(a.c_str(), dir.file("c").c_str()), 0u);
    EXPECT_EQ(read_file(dir.file("c")), "first");
    EXPECT_EQ(fc().remove(dir.file("c").c_str()), 0u);
    EXPECT_FALSE(file_exists(dir.file("c")));
    EXPECT_EQ(fc().remove(dir.file("c").c_str()), kWinErrFileNotFound);
    EXPECT_EQ(fc().rename(dir.file("c").c_str(), dir.file("d").c_str()), kWinErrFileNotFound);
    EXPECT_EQ(fc().make_dir(dir.file("m").c_str()), 0u);
    EXPECT_EQ(fc().make_dir(dir.file("m").c_str()), kWinErrAlreadyExists);
    EXPECT_EQ(fc().remove(dir.file("m").c_str()), kWinErrAccessDenied);
}

// Whether another process holds a file is learnt through a descriptor of
// it. A process that has no descriptor left cannot learn it, and must not
// take the file away from the holder on the guess that nobody holds it.
TEST(FileCalls, DeleteAndRenameWithoutASpareDescriptorLeaveAFileHeldElsewhere)
{
    TempDir dir;
    const std::string path = dir.file("held");
    write_file(path, "held bytes");
    OsHandle h = open_ok(path, kRW, kShareAll);
    const int status = in_child([&] {
        fc().close(h);  // only the parent holds the file now
        int lowest = ::open("/dev/null", O_RDONLY);
        if (lowest < 0)
            return 100;
        ::close(lowest);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowest);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 101;
        const uint32_t removed = fc().remove(path.c_str());
        const uint32_t renamed = fc().rename(path.c_str(), (path + ".x").c_str());
        return removed == kWinErrTooManyOpenFiles && renamed == kWinErrTooManyOpenFiles ? 0
                                                                                        : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(path), "held bytes");
    EXPECT_FALSE(file_exists(path + ".x"));
    fc().close(h);
}

TEST(FileCalls, PositionsBeyondFourGigabytesOnASparseFile)
{
    TempDir dir;
    std::string path = dir.file("big");
    OsHandle h = open_ok(path, kRW, 0, kFileCreateNew);
    const uint64_t far = (5ull << 30) + 17;
    uint32_t done = 0;
    ASSERT_EQ(fc().write_at(h, "tail", 4, far, &done), 0u);
    EXPECT_EQ(done, 4u);
    uint64_t size = 0;
    ASSERT_EQ(fc().size(h, &size), 0u);
    EXPECT_EQ(size, far + 4);
    char back[8] = {};
    ASSERT_EQ(fc().read_at(h, back, 8, far, &done), 0u);
    EXPECT_EQ(done, 4u);  // the end of the file: a short read, no error
    EXPECT_STREQ(back, "tail");
    ASSERT_EQ(fc().read_at(h, back, 8, far + 100, &done), 0u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(fc().seek(h, 1ull << 63), kWinErrNegativeSeek);
    EXPECT_EQ(fc().flush(h), 0u);
    fc().close(h);
}

TEST(FileCalls, ByteRangeLocks)
{
    TempDir dir;
    std::string path = dir.file("l");
    write_file(path, "0123456789");
    OsHandle a = open_ok(path, kRW, kShareAll);
    OsHandle b = open_ok(path, kRW, kShareAll);
    const uint64_t beyond = 1ull << 40;  // far past the end of the file

    EXPECT_EQ(fc().lock(a, 4, 2), 0u);
    EXPECT_EQ(fc().lock(a, 5, 1), kWinErrLockViolation);   // not re-entrant
    EXPECT_EQ(fc().lock(b, 0, 5), kWinErrLockViolation);   // overlaps byte 4
    EXPECT_EQ(fc().lock(b, 0, 4), 0u);                     // adjacent is free
    EXPECT_EQ(fc().lock(a, beyond, 10), 0u);
    EXPECT_EQ(fc().lock(b, beyond + 9, 1), kWinErrLockViolation);
    EXPECT_EQ(in_child([&] {
                  OsHandle c = kInvalidOsHandle;
                  fc().open(path.c_str(), kRW, kShareAll, kFileOpenExisting, 0, &c);
                  return static_cast<int>(fc().lock(c, 5, 1));
              }),
              33);

    // A zero-length range locks nothing, in particular not "to the end".
    EXPECT_EQ(fc().lock(a, 100, 0), 0u);
    EXPECT_EQ(fc().lock(b, 100, 1000), 0u);

    EXPECT_EQ(fc().unlock(a, 4, 1), kWinErrNotLocked);     // only the exact range
    EXPECT_EQ(fc().unlock(a, 4, 2), 0u);
    EXPECT_EQ(fc().unlock(a, 4, 2), kWinErrNotLocked);
    EXPECT_EQ(fc().lock(b, 4, 2), 0u);
    EXPECT_EQ(fc().lock(a, kFileSentinelBase - 1, 2), kWinErrInvalidParameter);

    // Closing another handle of the file keeps b's locks.
    fc().close(a);
    OsHandle c = open_ok(path, kRW, kShareAll);
    EXPECT_EQ(fc().lock(c, 0, 1), kWinErrLockViolation);
    EXPECT_EQ(fc().lock(c, beyond, 10), 0u);  // a's lock went with a
    fc().close(b);
    EXPECT_EQ(fc().lock(c, 0, 1), 0u);
    fc().close(c);
}

// A read-only handle can only hold a shared lock underneath; its locks must
// still exclude every other handle's, readers' included, as LockFile's do.
TEST(FileCalls, ReadOnlyHandlesLockExclusivelyToo)
{
    TempDir dir;
    std::string path = dir.file("r");
    write_file(path, "0123456789");
    OsHandle r1 = open_ok(path, kFileAccessRead, kShareAll);
    OsHandle r2 = open_ok(path, kFileAccessRead, kShareAll);
    OsHandle w = open_ok(path, kRW, kShareAll);

    EXPECT_EQ(fc().lock(r1, 2, 4), 0u);
    EXPECT_EQ(fc().lock(r2, 5, 3), kWinErrLockViolation);  // reader against reader
    EXPECT_EQ(fc().lock(w, 0, 3), kWinErrLockViolation);   // writer against reader
    EXPECT_EQ(in_child([&] {
                  OsHandle c = kInvalidOsHandle;
                  fc().open(path.c_str(), kFileAccessRead, kShareAll, kFileOpenExisting, 0, &c);
                  return static_cast<int>(fc().lock(c, 3, 1));
              }),
              33);
    // The refused reader kept nothing: the range beside r1's is free to all.
    EXPECT_EQ(fc().lock(w, 6, 2), 0u);
    EXPECT_EQ(fc().lock(r2, 8, 2), 0u);
    EXPECT_EQ(fc().lock(r1, 9, 1), kWinErrLockViolation);  // reader against reader
    EXPECT_EQ(fc().unlock(r1, 2, 4), 0u);
    EXPECT_EQ(fc().lock(r2, 2, 4), 0u);
    fc().close(r1);
    fc().close(r2);
    fc().close(w);
}

TEST(FileCalls, FullPathIsAbsoluteAndLexicallyNormal)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"/a/b/../c", "/a/c"},
        {"\\a\\.\\b\\\\c\\", "/a/b/c"},
        {"/../..", "/"},
        {"x/y", std::string(cwd) + "/x/y"},
        {"x/../../", std::string(cwd).substr(0, std::string(cwd).rfind('/')).empty()
                         ? "/"
                         : std::string(cwd).substr(0, std::string(cwd).rfind('/'))},
    };
    for (const Case& c : cases) {
        char out[4096];
        ASSERT_EQ(fc().full_path(c.name, out, sizeof out), 0u) << c.name;
        EXPECT_EQ(std::string(out), c.expected) << c.name;
    }
    char small[4];
    EXPECT_EQ(fc().full_path("/abcdef", small, sizeof small), kWinErrFilenameTooLong);
}

TEST(FileCalls, ErrnoTable)
{
    TempDir dir;
    struct Case {
        int err;
        uint32_t expected;
    };
    const Case cases[] = {
        {EMFILE, 4}, {ENFILE, 4},   {EACCES, 5}, {EPERM, 5},   {EROFS, 5},  {EISDIR, 5},
        {EEXIST, 80}, {ENOSPC, 112}, {EBADF, 6},  {ENOENT, 2}, {EPROTO, 20000 + EPROTO},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvWinErrorFromErrno(c.err), c.expected) << c.err;
    EXPECT_EQ(kvWinErrorFromErrno(ENOENT, dir.file("f").c_str()), 2u);
    EXPECT_EQ(kvWinErrorFromErrno(ENOENT, dir.file("no/f").c_str()), 3u);
}

TEST(FileCalls, FreeSpaceOfAPathThatDoesNotExistYet)
{
    TempDir dir;
    uint64_t bytes = 0;
    ASSERT_EQ(fc().free_space(dir.file("not/yet/there").c_str(), &bytes), 0u);
    EXPECT_GT(bytes, 0u);
}

TEST(FileCalls, DirectoryFlushOfTheDirectoryThatHoldsAName)
{
    TempDir dir;
    write_file(dir.file("a"), "x");
    // the file itself, a name not made yet, and a bare name (the working
    // directory) are all in directories that exist
    EXPECT_EQ(fc().flush_dir(dir.file("a").c_str()), 0u);
    EXPECT_EQ(fc().flush_dir(dir.file("not-yet").c_str()), 0u);
    EXPECT_EQ(fc().flush_dir("bare-name"), 0u);
    EXPECT_EQ(fc().flush_dir(dir.file("missing/a").c_str()), kWinErrPathNotFound);
}
