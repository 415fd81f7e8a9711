// Directory creation, copies, walks and cleaning on real trees, with a
// symbolic link pointing out of the tree that nothing may follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/instance.h"
#include "base/names.h"
#include "base/status_log.h"
#include "platform/seam.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

namespace {

bool is_dir(const std::string& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}
void mkdirs(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0777), 0) << p; }

uint32_t refuse_mkdir(const char*) { return 5; }
uint32_t refuse_hidden(const char* name)
{
    if (std::string(name).find(".hidden") != std::string::npos) return 5;
    return plat_defaults().file.remove(name);
}

class Dirs : public ::testing::Test {
protected:
    std::string path(const std::string& rel) const { return log_.dir().path() + "/" + rel; }

    // root/tree: a/b/c, a/d, files at each level, a screened directory, a
    // link to a directory outside the tree and a link to a file outside it.
    void build_tree()
    {
        mkdirs(path("outside"));
        mkdirs(path("outside/deep"));
        write_file(path("outside/keep.txt"), "keep");
        write_file(path("outside/deep/keep2.txt"), "keep");
        mkdirs(path("tree"));
        mkdirs(path("tree/a"));
        mkdirs(path("tree/a/b"));
        mkdirs(path("tree/a/b/c"));
        mkdirs(path("tree/a/d"));
        mkdirs(path("tree/DATA0001.QZS"));
        write_file(path("tree/top.dat"), "1");
        write_file(path("tree/a/b/c/leaf.dat"), "2");
        write_file(path("tree/a/d/.hidden"), "3");
        write_file(path("tree/a/KVSTATUS.QZS"), "4");  // screened, deleted by its full name
        ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/a/out").c_str()), 0);
        ASSERT_EQ(::symlink(path("outside/keep.txt").c_str(), path("tree/a/b/file_link").c_str()), 0);
    }

    void expect_outside_untouched()
    {
        EXPECT_EQ(read_file(path("outside/keep.txt")), "keep");
        EXPECT_EQ(read_file(path("outside/deep/keep2.txt")), "keep");
    }

    SeamGuard seam_;
    LogCapture log_;
    ScratchInstance inst_;
};

TEST_F(Dirs, MakeDirsCreatesThreeMissingLevelsButNotTheFile)
{
    const std::string target = path("x\\y/z\\file.dat");
    uint32_t err = 0;
    EXPECT_EQ(kvMakeDirs(target.c_str(), 0, &err), 1);
    EXPECT_EQ(err, 2u);
    EXPECT_FALSE(exists(path("x")));

    EXPECT_EQ(kvMakeDirs(target.c_str(), 1, &err), 0);
    EXPECT_TRUE(is_dir(path("x/y/z")));
    EXPECT_FALSE(exists(path("x/y/z/file.dat")));
    EXPECT_EQ(kvMakeDirs(target.c_str(), 0, &err), 0);  // all there now

    // a file where a directory should be, and a refused mkdir
    write_file(path("plain"), "");
    EXPECT_EQ(kvMakeDirs(path("plain/sub/f").c_str(), 1, &err), 1);
    EXPECT_EQ(err, 3u);
    plat().file.make_dir = refuse_mkdir;
    EXPECT_EQ(kvMakeDirs(path("p/q/f").c_str(), 1, &err), 1);
    EXPECT_EQ(err, 5u);

    plat().file.make_dir = plat_defaults().file.make_dir;
    FILE* f = kvFopenMakeDirs(path("m/n/o.txt").c_str(), "w", 1);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(exists(path("m/n/o.txt")));
    EXPECT_EQ(kvFopenMakeDirs(path("m2/o.txt").c_str(), "w", 0), nullptr);
}

uint32_t cancel_at_once(uint64_t, uint64_t, void*) { return 1; }
uint32_t count_calls(uint64_t total, uint64_t done, void* context)
{
    auto* calls = static_cast<std::vector<uint64_t>*>(context);
    calls->push_back(done);
    EXPECT_EQ(total, 100000u);
    return 0;
}

TEST_F(Dirs, CopiesTable)
{
    write_file(path("src.dat"), std::string(100000, 's'));
    struct Row {
        const char* dest;
        uint32_t flags;
        int16_t rc;
        uint16_t sysio;
    };
    write_file(path("exists.dat"), "old");
    ASSERT_EQ(::symlink(path("src.dat").c_str(), path("src_link.dat").c_str()), 0);
    ASSERT_EQ(::link(path("src.dat").c_str(), path("src_hard.dat").c_str()), 0);
    const Row rows[] = {
        {"copy.dat", 0, 0, 0},
        {"exists.dat", kCopyFailIfExists, 796, 80},
        {"exists.dat", 0, 0, 0},                     // replaced
        {"new1/new2/copy.dat", 0, 796, 3},           // no directories made
        {"new1/new2/copy.dat", kCopyMakeDirs, 0, 0},
        {"src.dat", 0, 796, 32},                     // onto itself: the source stays
        {"src_link.dat", 0, 796, 32},                // a link to it
        {"src_hard.dat", 0, 796, 32},                // a second name of it
    };
    for (const Row& r : rows) {
        inst_.state().sysiocod = 0;
        EXPECT_EQ(kvFScopy(path("src.dat").c_str(), path(r.dest).c_str(), r.flags), r.rc) << r.dest;
        EXPECT_EQ(inst_.state().sysiocod, r.sysio) << r.dest;
        if (r.rc == 0) {
            EXPECT_EQ(read_file(path(r.dest)), std::string(100000, 's')) << r.dest;
        }
    }
    EXPECT_EQ(read_file(path("src.dat")), std::string(100000, 's'));
    EXPECT_EQ(kvFScopy(path("missing").c_str(), path("m.dat").c_str(), 0), 796);
    EXPECT_EQ(inst_.state().sysiocod, 2);
    EXPECT_EQ(inst_.state().uerr_cod, 796);

    std::vector<uint64_t> calls;
    EXPECT_EQ(kvFScopyEx(path("src.dat").c_str(), path("ex.dat").c_str(), kCopyAnswer454,
                         count_calls, &calls), 454);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), 100000u);
    EXPECT_EQ(kvFScopyEx(path("src.dat").c_str(), path("cancel.dat").c_str(), 0, cancel_at_once,
                         nullptr), 796);
    EXPECT_EQ(inst_.state().sysiocod, kWinErrRequestAborted);
    EXPECT_FALSE(exists(path("cancel.dat")));

    // the destination directory cannot be made: logged with the directory error
    plat().file.make_dir = refuse_mkdir;
    EXPECT_EQ(kvFScopy(path("src.dat").c_str(), path("r/s.dat").c_str(), kCopyMakeDirs), 796);
    EXPECT_EQ(inst_.state().sysiocod, 3);
    const auto entries = log_.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message,
              "kvFScopy: Failed to create destination directory for file " + path("r/s.dat"));
    EXPECT_EQ(entries.back().code, 5);
}

struct Seen {
    std::vector<std::string> lines;
    int stop_event = 0;
    std::string stop_at;
};

int32_t record_events(KvDirWalk* w)
{
    auto* seen = static_cast<Seen*>(w->context);
    std::string line = std::to_string(w->event);
    if (w->directory != nullptr) line += " " + std::string(w->directory);
    if (w->entry != nullptr) line += " > " + std::string(w->entry);
    seen->lines.push_back(line);
    if (w->event == seen->stop_event && w->directory != nullptr &&
        std::string(w->directory).find(seen->stop_at) != std::string::npos)
        return 7;
    return 0;
}

TEST_F(Dirs, WalkReportsDirectoriesOnlyAndNeverLeavesTheTree)
{
    build_tree();
    Seen seen;
    const std::string root = path("tree");
    ASSERT_EQ(kvFSdirtraverseWith(root.c_str(), kDirWalkReportDirs, record_events, &seen, nullptr, 0),
              0);
    std::vector<std::string> dirs_entered;
    for (const std::string& l : seen.lines) {
        EXPECT_EQ(l.find("outside"), std::string::npos) << l;
        EXPECT_EQ(l.find("DATA0001"), std::string::npos) << l;  // screened: not a subdirectory
        EXPECT_EQ(l.find(".dat"), std::string::npos) << l;      // files are not reported
        if (l[0] == '3') dirs_entered.push_back(l.substr(2));
    }
    std::sort(dirs_entered.begin(), dirs_entered.end());
    const std::vector<std::string> expected = {root, root + "/a", root + "/a/b", root + "/a/b/c",
                                               root + "/a/d"};
    EXPECT_EQ(dirs_entered, expected);
    EXPECT_EQ(seen.lines.front(), "1 " + root);
    EXPECT_EQ(seen.lines.back(), "2 " + root);
    // each directory is left after everything below it
    auto at = [&](const std::string& l) {
        return std::find(seen.lines.begin(), seen.lines.end(), l) - seen.lines.begin();
    };
    EXPECT_LT(at("4 " + root + "/a/b/c"), at("4 " + root + "/a/b"));
    EXPECT_LT(at("5 " + root + "/a > " + root + "/a/b"), at("3 " + root + "/a/b"));

    // a counted result stops the walk and is the answer
    Seen stop;
    stop.stop_event = kDirWalkEnter;
    stop.stop_at = "/a/b";
    EXPECT_EQ(kvFSdirtraverseWith(root.c_str(), kDirWalkCounts, record_events, &stop, nullptr, 0), 7);
    for (const std::string& l : stop.lines) EXPECT_EQ(l.find("/a/b/c"), std::string::npos) << l;
    // uncounted, the same result does not stop it
    Seen go_on;
    go_on.stop_event = kDirWalkEnter;
    go_on.stop_at = "/a/b";
    EXPECT_EQ(kvFSdirtraverseWith(root.c_str(), 0, record_events, &go_on, nullptr, 0), 0);
    EXPECT_EQ(go_on.lines.size(), seen.lines.size() - 4);  // no event 5 lines
}

TEST_F(Dirs, WalkOfAMissingDirectoryIsLoggedWithItsError)
{
    Seen seen;
    const std::string root = path("nothing");
    const int32_t rc = kvFSdirtraverseWith(root.c_str(), 0, record_events, &seen, nullptr, 0);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(inst_.state().uerr_cod, 2);
    EXPECT_EQ(inst_.state().sysiocod, 2);
    ASSERT_FALSE(log_.entries().empty());
    EXPECT_EQ(log_.entries().back().message, "kvFSdirtraverse: Failed to traverse directory " + root);
    EXPECT_EQ(seen.lines.back(), "2 " + root);  // the end is still reported
    // a link in the place of the directory is not walked
    mkdirs(path("real"));
    ASSERT_EQ(::symlink(path("real").c_str(), path("alias").c_str()), 0);
    EXPECT_EQ(kvFSdirtraverseWith(path("alias").c_str(), 0, record_events, &seen, nullptr, 0), 3);
}

TEST_F(Dirs, CleandirStopsAtANonEmptySubdirectory)
{
    mkdirs(path("c"));
    mkdirs(path("c/empty"));
    mkdirs(path("c/full"));
    write_file(path("c/full/x"), "x");
    write_file(path("c/one"), "1");
    char message[200] = "";
    const int32_t rc = cleandir(path("c").c_str(), message, sizeof message);
    EXPECT_EQ(rc, 145);
    EXPECT_EQ(std::string(message),
              "cleandir - Not able to delete directory (" + path("c/full") + ") - 145");
    EXPECT_TRUE(exists(path("c/full/x")));
    EXPECT_TRUE(is_dir(path("c")));

    // a message buffer of size 0 (or none) receives nothing
    char untouched[8] = "keep";
    EXPECT_EQ(cleandir(path("c").c_str(), untouched, 0), 145);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_EQ(cleandir(path("c").c_str(), nullptr, 0), 145);
}

TEST_F(Dirs, CleanTreeEmptiesTheTreeAndNothingOutsideIt)
{
    build_tree();
    // the status log of the working directory has the name of a screened
    // file inside the tree: only the one in the tree goes
    kvLogStatus("before the clean", 0);
    ASSERT_TRUE(log_.log_exists());

    ASSERT_EQ(kvCleanDirTree(path("tree").c_str()), 0);
    EXPECT_TRUE(is_dir(path("tree")));
    std::vector<std::string> left;
    DIR* d = ::opendir(path("tree").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") left.push_back(e->d_name);
    ::closedir(d);
    // the screened directory is neither walked nor removed by the clean
    EXPECT_EQ(left, std::vector<std::string>{"DATA0001.QZS"});
    expect_outside_untouched();
    EXPECT_TRUE(log_.log_exists());
}

TEST_F(Dirs, CleanTreeFailureIsLoggedWithTheMessage)
{
    build_tree();
    plat().file.remove = refuse_hidden;
    const int32_t rc = kvCleanDirTree(path("tree").c_str());
    EXPECT_EQ(rc, 55);
    EXPECT_EQ(inst_.state().uerr_cod, 55);
    const auto entries = log_.entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2].message,
              "kvFSdirtraverse: Failed to traverse directory " + path("tree"));
    EXPECT_EQ(entries.back().message,
              "cleandir - Not able to delete file (" + path("tree/a/d/.hidden") + ") - 55");
    expect_outside_untouched();
    EXPECT_TRUE(exists(path("tree/a/b/c/leaf.dat")) == false);  // cleaned before the failure
    EXPECT_TRUE(exists(path("tree/top.dat")));                  // after it: left in place
}

TEST_F(Dirs, SamePath)
{
    write_file(path("f.dat"), "x");
    ASSERT_EQ(::symlink(path("f.dat").c_str(), path("link.dat").c_str()), 0);
    ASSERT_EQ(::link(path("f.dat").c_str(), path("hard.dat").c_str()), 0);
    struct Row {
        std::string a, b;
        int expect;
    };
    const Row rows[] = {
        {path("f.dat"), path("./sub/../f.dat"), 0},
        {path("f.dat"), log_.dir().path() + "\\f.dat", 0},
        {path("f.dat"), path("link.dat"), 0},
        {path("f.dat"), path("hard.dat"), 0},
        {path("f.dat"), path("F.DAT"), 1},         // Linux tells these apart
        {path("f.dat"), path("g.dat"), 1},
        {path("gone.dat"), path("./gone.dat"), 0},  // need not exist
        {path("f.dat!m"), path("link.dat!m"), 0},
        {path("f.dat!m"), path("f.dat!M"), 1},
        {path("f.dat!m"), path("f.dat"), 1},
        {"/" + std::string(5000, 'x'), path("f.dat"), -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(kvSamePath(r.a.c_str(), r.b.c_str()), r.expect) << r.a << " vs " << r.b;
}

} // namespace

// On Linux '\' may sit inside an entry's name, but the engine's names read
// it as a separator: "tree/..\victim.txt" would name a file beside the tree.
// Such an entry is neither walked nor removed, and the clean says so.
TEST_F(Dirs, EntryWithABackslashIsNeverFollowedOutOfTheTree)
{
    mkdirs(path("tree"));
    write_file(path("victim.txt"), "keep");
    mkdirs(path("victim_dir"));
    write_file(path("victim_dir/inner.txt"), "keep");
    write_file(path("tree/..\\victim.txt"), "x");
    mkdirs(path("tree/..\\victim_dir"));

    Seen seen;
    ASSERT_EQ(kvFSdirtraverseWith(path("tree").c_str(), kDirWalkReportDirs, record_events, &seen,
                                  nullptr, 0),
              0);
    for (const std::string& l : seen.lines) EXPECT_EQ(l.find("victim"), std::string::npos) << l;

    char message[400] = "";
    EXPECT_EQ(cleandir(path("tree").c_str(), message, sizeof message), 55);
    EXPECT_NE(std::string(message).find("cleandir - Not able to delete"), std::string::npos)
        << message;
    EXPECT_NE(kvCleanDirTree(path("tree").c_str()), 0);
    EXPECT_EQ(read_file(path("victim.txt")), "keep");
    EXPECT_EQ(read_file(path("victim_dir/inner.txt")), "keep");
    EXPECT_TRUE(exists(path("tree/..\\victim.txt")));
}
