// Share modes against a model of Windows' rule: an open is refused with 32
// when its access is not shared by an open already there, or an open already
// there has an access that its own share mode does not allow. Every access
// and share combination is tried against one and two earlier opens inside
// the process, and against an open held by another process (which only the
// sentinel locks can see).
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/seam.h"
#include "support/tempdir.h"

namespace {

struct Open {
    uint32_t access;
    uint32_t share;
};

bool model_conflict(const Open& a, const Open& b)
{
    auto one_way = [](const Open& x, const Open& y) {
        return ((x.access & kFileAccessRead) && !(y.share & kFileShareRead)) ||
               ((x.access & kFileAccessWrite) && !(y.share & kFileShareWrite));
    };
    return one_way(a, b) || one_way(b, a);
}

std::vector<Open> all_opens()
{
    const uint32_t accesses[] = {kFileAccessRead, kFileAccessWrite,
                                 kFileAccessRead | kFileAccessWrite};
    const uint32_t shares[] = {0, kFileShareRead, kFileShareWrite,
                               kFileShareRead | kFileShareWrite};
    std::vector<Open> opens;
    for (uint32_t a : accesses)
        for (uint32_t s : shares)
            opens.push_back({a, s});
    return opens;
}

uint32_t try_open(const std::string& path, const Open& o, OsHandle* h)
{
    *h = kInvalidOsHandle;
    return plat().file.open(path.c_str(), o.access, o.share, kFileOpenExisting, 0, h);
}

std::string describe(const std::vector<Open>& held, const Open& o)
{
    std::string s;
    for (const Open& h : held)
        s += std::to_string(h.access >> 30) + "/" + std::to_string(h.share) + " ";
    return s + "then " + std::to_string(o.access >> 30) + "/" + std::to_string(o.share);
}

} // namespace

TEST(FileShareMatrix, OneAndTwoEarlierOpensInsideTheProcess)
{
    TempDir dir;
    const std::string path = dir.file("m.dat");
    write_file(path, "m");
    const std::vector<Open> opens = all_opens();
    for (const Open& first : opens) {
        OsHandle h1;
        ASSERT_EQ(try_open(path, first, &h1), 0u);
        for (const Open& second : opens) {
            OsHandle h2;
            const bool refused = model_conflict(first, second);
            ASSERT_EQ(try_open(path, second, &h2), refused ? 32u : 0u)
                << describe({first}, second);
            if (refused)
                continue;
            for (const Open& third : opens) {
                OsHandle h3;
                const bool refused3 = model_conflict(first, third) || model_conflict(second, third);
                ASSERT_EQ(try_open(path, third, &h3), refused3 ? 32u : 0u)
                    << describe({first, second}, third);
                if (!refused3) {
                    ASSERT_EQ(plat().file.close(h3), 0u);
                }
            }
            ASSERT_EQ(plat().file.close(h2), 0u);
        }
        ASSERT_EQ(plat().file.close(h1), 0u);
    }
}

TEST(FileShareMatrix, AnOpenHeldByAnotherProcess)
{
    TempDir dir;
    const std::string path = dir.file("p.dat");
    write_file(path, "p");
    const std::vector<Open> opens = all_opens();
    for (const Open& held : opens) {
        // The holder is a child that opens the file, signals, and waits to be
        // told to close it.
        int ready[2];
        int done[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(done), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            OsHandle h;
            char c = try_open(path, held, &h) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(done[0], &c, 1);
            _exit(0);
        }
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        for (const Open& mine : opens) {
            OsHandle h;
            const uint32_t err = try_open(path, mine, &h);
            EXPECT_EQ(err, model_conflict(held, mine) ? 32u : 0u) << describe({held}, mine);
            if (err == 0)
                plat().file.close(h);
        }
        // Delete and rename are refused whatever the holder's modes.
        EXPECT_EQ(plat().file.remove(path.c_str()), 32u) << describe({held}, held);
        EXPECT_EQ(plat().file.rename(path.c_str(), (path + ".moved").c_str()), 32u);
        (void)!write(done[1], "x", 1);
        int status = 0;
        waitpid(pid, &status, 0);
        for (int fd : {ready[0], ready[1], done[0], done[1]})
            close(fd);
    }
    EXPECT_EQ(read_file(path), "p");
    EXPECT_EQ(plat().file.remove(path.c_str()), 0u);
}
