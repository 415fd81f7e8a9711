// Each platform file call failing on its own, through the seam: the layer
// answers with its own code, keeps the OS error, and the bytes the file
// already held are still there.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "base/winfile.h"
#include "platform/seam.h"
#include "support/in_child.h"
#include "winfile_fixture.h"

namespace {

constexpr uint32_t kInjected = 1117;  // an I/O device error

uint32_t fail_open(const char*, uint32_t, uint32_t, uint32_t, uint32_t, OsHandle* h)
{
    *h = kInvalidOsHandle;
    return kInjected;
}
uint32_t fail_close(OsHandle h)
{
    plat_defaults().file.close(h);
    return kInjected;
}
uint32_t fail_seek(OsHandle, uint64_t) { return kInjected; }
uint32_t fail_read(OsHandle, void*, uint32_t, uint64_t, uint32_t* d)
{
    *d = 0;
    return kInjected;
}
uint32_t fail_write(OsHandle, const void*, uint32_t, uint64_t, uint32_t* d)
{
    *d = 0;
    return kInjected;
}
uint32_t fail_size(OsHandle, uint64_t*) { return kInjected; }
uint32_t fail_flush(OsHandle) { return kInjected; }
uint32_t fail_lock(OsHandle, uint64_t, uint64_t) { return kInjected; }
uint32_t fail_remove(const char*) { return kInjected; }
uint32_t fail_rename(const char*, const char*) { return kInjected; }
uint32_t fail_free_space(const char*, uint64_t*) { return kInjected; }
uint32_t fail_full_path(const char*, char*, size_t) { return kInjected; }

} // namespace

TEST_F(FileLayerTest, EveryInjectedFailureGivesItsCodeAndKeepsTheData)
{
    const std::string contents(5000, 'q');
    write_file(path("f.dat"), contents);
    write_file(path("g.dat"), "other");
    FCB* fcb = new_fcb(path("f.dat"));
    char page[2048] = {};
    uint32_t done = 0;

    struct Case {
        const char* what;
        std::function<void()> inject;
        std::function<long()> run;
        long expected;
        bool sets_sysiocod;
    };
    const Case cases[] = {
        {"open", [] { plat().file.open = fail_open; },
         [&] { return static_cast<long>(kvOsOpenFile(fcb, fcb->name, 0)); }, -1, true},
        {"create", [] { plat().file.open = fail_open; },
         [&] { return static_cast<long>(kvOsCreateFile(fcb, path("new.dat").c_str(), 0)); }, -1,
         true},
        {"seek", [] { plat().file.seek = fail_seek; },
         [&] { return static_cast<long>(kvFileIO(kIoWrite, fcb, 0, 0, 0, page, 2048, &done)); },
         35, true},
        {"read", [] { plat().file.read_at = fail_read; },
         [&] { return static_cast<long>(kvFileIO(0, fcb, 0, 0, 0, page, 2048, &done)); }, 36,
         true},
        {"write", [] { plat().file.write_at = fail_write; },
         [&] { return static_cast<long>(kvFileIO(kIoWrite, fcb, 0, 0, 0, page, 2048, &done)); },
         37, true},
        {"size", [] { plat().file.size = fail_size; },
         [&] { return static_cast<long>(kvfsize(nullptr, fcb, fcb->oshandle)); }, 0xFFFFFFFFl,
         true},
        {"flush", [] { plat().file.flush = fail_flush; },
         [&] { return static_cast<long>(kvsave(fcb)); }, 49, true},
        {"lock", [] { plat().file.lock = fail_lock; },
         [&] { return static_cast<long>(kvLockRange(fcb->oshandle, 0, 0, 0, 1, kLockTry)); },
         static_cast<long>(kInjected), true},
        {"remove", [] { plat().file.remove = fail_remove; },
         [&] { return static_cast<long>(kvRemoveFile(path("g.dat").c_str())); }, 55, true},
        {"rename", [] { plat().file.rename = fail_rename; },
         [&] {
             return static_cast<long>(kvRenameFile(path("g.dat").c_str(), path("h.dat").c_str()));
         },
         67, true},
        {"free space", [] { plat().file.free_space = fail_free_space; },
         [&] { return static_cast<long>(kvDiskFreeSpace(dir_.path().c_str(), nullptr)); }, 1,
         false},
        {"full path", [] { plat().file.full_path = fail_full_path; },
         [&] { return static_cast<long>(kvLongPathName("x", page, sizeof page)); }, -1, false},
        {"close", [] { plat().file.close = fail_close; },
         [&] { return static_cast<long>(kvCloseFcbFile(fcb)); }, -1, true},
    };
    for (const Case& c : cases) {
        if (fcb->oshandle == kFcbNoHandle)
            fcb->oshandle = kvOsOpenFile(fcb, fcb->name, 0);
        ASSERT_NE(fcb->oshandle, kInvalidOsHandle) << c.what;
        inst().sysiocod = 0;
        {
            SeamGuard guard;
            c.inject();
            EXPECT_EQ(c.run(), c.expected) << c.what;
        }
        if (c.sets_sysiocod) {
            EXPECT_EQ(inst().sysiocod, kInjected) << c.what;
        }
        EXPECT_EQ(read_file(path("f.dat")), contents) << c.what;
        EXPECT_EQ(read_file(path("g.dat")), "other") << c.what;
        EXPECT_FALSE(file_exists(path("new.dat"))) << c.what;
    }
    if (fcb->oshandle != kFcbNoHandle)
        kvCloseFcbFile(fcb);
}

// A write the operating system cuts short and then refuses (a file-size
// limit in a child process): 37 with the bytes that did reach the file, the
// OS error in sysiocod, and everything before them intact.
TEST_F(FileLayerTest, ARealWriteStoppedByTheFileSizeLimitReportsWhatItWrote)
{
    const std::string contents(4096, 'c');
    write_file(path("f.dat"), contents);
    FCB* fcb = new_fcb(path("f.dat"));
    const int status = in_child([&] {
        fcb->oshandle = kvOsOpenFile(fcb, fcb->name, 0);
        if (fcb->oshandle == kInvalidOsHandle)
            return 10;
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{5000, 5000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 11;
        std::string page(2048, 'n');
        uint32_t done = 0;
        if (kvFileIO(kIoWrite, fcb, 0, 0, 4096, page.data(), 2048, &done) != 37)
            return 1;
        if (done != 5000 - 4096)
            return 2;
        if (inst().sysiocod != 223)  // the file is too large
            return 3;
        return 0;
    });
    ASSERT_NE(status, -1);   // the child ran and exited
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(path("f.dat")), contents + std::string(5000 - 4096, 'n'));
}
