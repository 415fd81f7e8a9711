// The held-file table: holds, shares and releases as a table of steps, the
// table's growth and reuse, and a second process holding the same file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <algorithm>
#include <vector>

#include "files/close.h"
#include "files/filehelpers.h"
#include "files_fixture.h"
#include "platform/seam.h"

namespace {

class HeldFiles : public FilesTest {
protected:
    void TearDown() override
    {
        // what a test left held is released as engine stop releases it
        for (uint32_t i = 0; inst().held_files != nullptr && i < inst().held_file_count; ++i) {
            HeldFile& h = inst().held_files[i];
            if (h.state == kHeldInUse) kvHeldFile(h.name, kHeldRelease);
        }
        kvHeapFreeAndNull(&inst().held_files);
        inst().held_file_count = 0;
        inst().held_file_capacity = 0;
        FilesTest::TearDown();
    }
    bool exists(const std::string& name)
    {
        struct stat st;
        return ::stat(path(name).c_str(), &st) == 0;
    }
    HeldFile* entry(const std::string& name)
    {
        for (uint32_t i = 0; i < inst().held_file_count; ++i) {
            if (inst().held_files[i].state == kHeldInUse && path(name) == inst().held_files[i].name)
                return &inst().held_files[i];
        }
        return nullptr;
    }
};

TEST_F(HeldFiles, HoldShareAndRelease)
{
    std::ofstream(path("a.lck")) << "a";
    std::ofstream(path("b.lck")) << "b";
    struct Step {
        const char* what;
        const char* name;   // nullptr: no name at all
        uint32_t flags;
        int16_t result;
        int32_t share;      // the entry's share count after the step; -1: not held
    };
    const Step steps[] = {
        {"neither acquire nor release", "a.lck", 0, 446, -1},
        {"both acquire and release", "a.lck", kHeldAcquire | kHeldRelease, 446, -1},
        {"no name", nullptr, kHeldAcquire, 130, -1},
        {"an empty name", "", kHeldRelease, 130, -1},
        {"release of a file not held", "a.lck", kHeldRelease, 101, -1},
        {"a missing file without create", "c.lck", kHeldAcquire, 12, -1},
        {"hold", "a.lck", kHeldAcquire, 0, 0},
        {"held again without sharing", "a.lck", kHeldAcquire, 2, 0},
        {"a shared hold joins a plain one", "a.lck", kHeldAcquire | kHeldShared, 0, 2},
        {"and another", "a.lck", kHeldAcquire | kHeldShared, 0, 3},
        {"a shared release lowers the count", "a.lck", kHeldRelease | kHeldShared, 0, 2},
        {"a plain release ends the hold whatever the count", "a.lck", kHeldRelease, 0, -1},
        {"released: 101", "a.lck", kHeldRelease | kHeldShared, 101, -1},
        {"a shared hold from the start", "b.lck", kHeldAcquire | kHeldShared, 0, 1},
        {"a second sharer", "b.lck", kHeldAcquire | kHeldShared, 0, 2},
        {"first shared release", "b.lck", kHeldRelease | kHeldShared, 0, 1},
        {"last shared release", "b.lck", kHeldRelease | kHeldShared, 0, -1},
        {"a hold engine stop releases", "a.lck", kHeldAcquire | kHeldStopRelease, 0, 0},
        {"cannot be shared", "a.lck", kHeldAcquire | kHeldShared, 2, 0},
        {"release", "a.lck", kHeldRelease, 0, -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const std::string name = s.name == nullptr ? "" : *s.name == '\0' ? "" : path(s.name);
        const char* arg = s.name == nullptr ? nullptr : *s.name == '\0' ? "" : name.c_str();
        EXPECT_EQ(kvHeldFile(arg, s.flags), s.result);
        if (s.result != 0) {
            EXPECT_EQ(inst().uerr_cod, s.result);
        }
        if (s.name == nullptr || *s.name == '\0') continue;
        HeldFile* e = entry(s.name);
        if (s.share < 0) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->share_count, s.share);
            // only the hold taken with flag 32 has the stop mark
            EXPECT_EQ(e->stop_mark, std::string(s.what) == "a hold engine stop releases" ||
                                            std::string(s.what) == "cannot be shared"
                                        ? 1
                                        : -1);
        }
    }
    EXPECT_TRUE(exists("a.lck"));
    EXPECT_FALSE(exists("c.lck"));
    EXPECT_EQ(inst().open_handles, 0u);
}

TEST_F(HeldFiles, CreateDeleteAndTheTableGrowingByFive)
{
    // flag 8 makes the missing file; flag 16 deletes it at release
    ASSERT_EQ(kvHeldFile(path("new.lck").c_str(), kHeldAcquire | kHeldCreate), 0);
    EXPECT_TRUE(exists("new.lck"));
    ASSERT_EQ(kvHeldFile(path("new.lck").c_str(), kHeldRelease | kHeldDelete), 0);
    EXPECT_FALSE(exists("new.lck"));
    EXPECT_EQ(inst().held_file_capacity, 5);
    EXPECT_EQ(inst().held_file_count, 1u);

    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(kvHeldFile(path("f" + std::to_string(i)).c_str(), kHeldAcquire | kHeldCreate), 0) << i;
    }
    // the freed entry was taken again before the table grew
    EXPECT_EQ(inst().held_file_count, 6u);
    EXPECT_EQ(inst().held_file_capacity, 10);
    ASSERT_EQ(kvHeldFile(path("f2").c_str(), kHeldRelease), 0);
    EXPECT_EQ(inst().held_files[2].state, kHeldFree);
    ASSERT_EQ(kvHeldFile(path("g").c_str(), kHeldAcquire | kHeldCreate), 0);
    EXPECT_EQ(inst().held_files[2].state, kHeldInUse);
    EXPECT_EQ(inst().held_file_count, 6u);
    // a plain release does not delete
    ASSERT_EQ(kvHeldFile(path("g").c_str(), kHeldRelease), 0);
    EXPECT_TRUE(exists("g"));
}

TEST_F(HeldFiles, ASecondProcessCannotHoldTheSameFile)
{
    std::ofstream(path("shared.lck")) << "x";
    const std::string name = path("shared.lck");
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // the child holds the file until the parent says so
        const int16_t rc = kvHeldFile(name.c_str(), kHeldAcquire);
        const char c = rc == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(3);
        char g = 0;
        if (read(go[0], &g, 1) != 1) _exit(4);
        _exit(kvHeldFile(name.c_str(), kHeldRelease) == 0 ? 0 : 5);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // held by another process: refused, and nothing is held here
    const int16_t refused = kvHeldFile(name.c_str(), kHeldAcquire);
    // (the open itself is refused: the holder's handle does not share)
    EXPECT_EQ(refused, 12);
    EXPECT_EQ(entry("shared.lck"), nullptr);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // released there: held here now
    EXPECT_EQ(kvHeldFile(name.c_str(), kHeldAcquire), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// Engine stop releases only the holds taken with flag 32, as a plain release:
// their lock and handle go, nothing is deleted, and the other holds (plain
// or shared) keep their handles.
TEST_F(HeldFiles, EngineStopReleasesTheStopMarkedHoldsOnly)
{
    const uint32_t make = kHeldAcquire | kHeldCreate;
    ASSERT_EQ(kvHeldFile(path("plain.lck").c_str(), make), 0);
    ASSERT_EQ(kvHeldFile(path("stop.lck").c_str(), make | kHeldStopRelease), 0);
    ASSERT_EQ(kvHeldFile(path("shared.lck").c_str(), make | kHeldShared), 0);
    ASSERT_EQ(kvHeldFile(path("shared.lck").c_str(), kHeldAcquire | kHeldShared), 0);
    const OsHandle plain = entry("plain.lck")->handle;
    const OsHandle stop = entry("stop.lck")->handle;
    const OsHandle shared = entry("shared.lck")->handle;

    static std::vector<OsHandle> closed;
    static std::vector<OsHandle> unlocked;
    closed.clear();
    unlocked.clear();
    SeamGuard guard;
    plat().file.close = [](OsHandle h) -> uint32_t {
        closed.push_back(h);
        return plat_defaults().file.close(h);
    };
    plat().file.unlock = [](OsHandle h, uint64_t offset, uint64_t length) -> uint32_t {
        unlocked.push_back(h);
        return plat_defaults().file.unlock(h, offset, length);
    };
    EXPECT_EQ(kvstopfiles(), 0);
    started_ = false;   // the stop released the file layer
    EXPECT_EQ(unlocked, std::vector<OsHandle>{stop});
    EXPECT_EQ(closed, std::vector<OsHandle>{stop});
    // a plain release: nothing is deleted
    EXPECT_TRUE(exists("stop.lck"));
    EXPECT_TRUE(exists("plain.lck"));
    EXPECT_TRUE(exists("shared.lck"));
    // what stays held is this test's to close
    for (OsHandle h : {plain, shared}) plat_defaults().file.close(h);
}

}  // namespace
