// Directory prefixes, delete, rename, full paths and free space of the file
// layer.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "base/winfile.h"
#include "platform/seam.h"
#include "support/tempdir.h"
#include "winfile_fixture.h"

namespace {

uint32_t no_free_space(const char*, uint64_t*) { return 5; }
uint32_t lots_of_space(const char*, uint64_t* bytes)
{
    *bytes = 0x500000123ull;
    return 0;
}

} // namespace

TEST(PrependDirectory, AbsoluteNamesStayAndLongNamesAreRefusedUntouched)
{
    struct Case {
        std::string name, directory;
        int expected;
        std::string result;
    };
    const std::string dir250(250, 'd');
    const Case cases[] = {
        {"data.dat", "/srv/", -1, "/srv/data.dat"},
        {"/abs/data.dat", "/srv/", 0, "/abs/data.dat"},
        {"\\abs\\data.dat", "/srv/", 0, "\\abs\\data.dat"},
        {"C:data.dat", "/srv/", 0, "C:data.dat"},
        {"sub\\x", "dir\\", -1, "dir\\sub\\x"},          // no separator is added
        {"abcde", dir250, -1, dir250 + "abcde"},            // exactly 255
        {"abcdef", dir250, 139, "abcdef"},                   // 256: refused, not cut
    };
    for (const Case& c : cases) {
        char buffer[256];
        std::strcpy(buffer, c.name.c_str());
        EXPECT_EQ(kvPrependDirectory(buffer, c.directory.c_str()), c.expected) << c.name;
        EXPECT_EQ(std::string(buffer), c.result) << c.name;
    }
}

TEST_F(FileLayerTest, ApplyRoutinesFollowTheDirectoryModes)
{
    char local[] = "L/";
    char second[] = "S/";
    inst().local_directory = local;
    inst().second_directory = second;
    struct Case {
        uint32_t local_mode, second_mode;
        const char* after_local;
        const char* after_second;
    };
    const Case cases[] = {
        {0, 0, "f", "f"}, {2, 0, "L/f", "f"}, {3, 4, "L/f", "S/f"}, {1, 3, "f", "f"},
    };
    for (const Case& c : cases) {
        inst().local_dir_mode = c.local_mode;
        inst().second_dir_mode = c.second_mode;
        char a[256] = "f";
        char b[256] = "f";
        kvApplyLocalDirectory(a);
        kvApplySecondDirectory(b);
        EXPECT_STREQ(a, c.after_local) << c.local_mode;
        EXPECT_STREQ(b, c.after_second) << c.second_mode;
    }
}

TEST_F(FileLayerTest, RemoveAndRenameUseThePrefixesTheyAreAskedFor)
{
    std::string local = path("local/");
    std::string second = path("second/");
    ASSERT_EQ(plat().file.make_dir(local.c_str()), 0u);
    ASSERT_EQ(plat().file.make_dir(second.c_str()), 0u);
    inst().local_directory = local.data();
    inst().second_directory = second.data();
    inst().local_dir_mode = 3;
    inst().second_dir_mode = 4;

    write_file(local + "a", "A");
    write_file(second + "b", "B");
    write_file(path("c"), "C");
    EXPECT_EQ(kvRemoveFile("a"), 0);
    EXPECT_FALSE(file_exists(local + "a"));
    EXPECT_EQ(kvRemoveFileEx("b", 1, 0), 0);
    EXPECT_FALSE(file_exists(second + "b"));
    EXPECT_EQ(kvRemoveFileEx("c", 0, kNameNoPrefix), 0);  // the working directory
    EXPECT_FALSE(file_exists(path("c")));

    write_file(second + "d", "D");
    EXPECT_EQ(kvOsDeleteFile("d"), 0);
    EXPECT_FALSE(file_exists(second + "d"));

    write_file(local + "e", "E");
    EXPECT_EQ(kvRenameFile("e", "f"), 0);
    EXPECT_EQ(read_file(local + "f"), "E");
    write_file(second + "g", "G");
    EXPECT_EQ(kvRenameFileEx("g", "h", 1, 0), 0);
    EXPECT_EQ(read_file(second + "h"), "G");

    // A relative name that grows too long with its prefix: 139, nothing done.
    std::string long_name(256 - local.size(), 'n');
    write_file(local + long_name.substr(1), "x");
    EXPECT_EQ(kvRemoveFile(long_name.c_str()), 139);
    EXPECT_EQ(inst().uerr_cod, 139);
    EXPECT_EQ(kvRenameFile("f", long_name.c_str()), 139);
    EXPECT_EQ(read_file(local + "f"), "E");
}

TEST_F(FileLayerTest, RenameOntoAnExistingFileFailsAndKeepsBoth)
{
    write_file(path("old"), "old bytes");
    write_file(path("new"), "new bytes");
    EXPECT_EQ(kvRenameFile(path("old").c_str(), path("new").c_str()), 67);
    EXPECT_EQ(inst().uerr_cod, 67);
    EXPECT_EQ(inst().sysiocod, kWinErrAlreadyExists);
    EXPECT_EQ(read_file(path("old")), "old bytes");
    EXPECT_EQ(read_file(path("new")), "new bytes");
}

TEST_F(FileLayerTest, DeletingOrRenamingAnOpenFileFails)
{
    write_file(path("open.dat"), "keep me");
    FCB* fcb = new_fcb(path("open.dat"));
    fcb->oshandle = kvOsOpenFile(fcb, fcb->name, kOpenShared);
    ASSERT_NE(fcb->oshandle, kInvalidOsHandle);
    EXPECT_EQ(kvRemoveFile(fcb->name), 55);
    EXPECT_EQ(inst().sysiocod, kWinErrSharingViolation);
    EXPECT_EQ(kvRenameFile(fcb->name, path("moved").c_str()), 67);
    EXPECT_EQ(inst().sysiocod, kWinErrSharingViolation);
    EXPECT_EQ(read_file(path("open.dat")), "keep me");
    EXPECT_EQ(kvCloseFcbFile(fcb), 0);
    EXPECT_EQ(kvRemoveFile(path("open.dat").c_str()), 0);
    EXPECT_EQ(kvRemoveFile(path("open.dat").c_str()), 55);
    EXPECT_EQ(inst().sysiocod, kWinErrFileNotFound);
}

TEST_F(FileLayerTest, FreeSpaceAndLongPath)
{
    EXPECT_EQ(kvDiskFreeSpace("C:\\data", nullptr), 1u);  // no drives here
    uint32_t high = 77;
    uint32_t low = kvDiskFreeSpace(dir_.path().c_str(), &high);
    EXPECT_NE(low | high, 1u);
    {
        SeamGuard guard;
        plat().file.free_space = no_free_space;
        EXPECT_EQ(kvDiskFreeSpace(dir_.path().c_str(), nullptr), 1u);
        plat().file.free_space = lots_of_space;
        EXPECT_EQ(kvDiskFreeSpace("x", nullptr), 0xFFFFFFFFu);  // saturates
        high = 0;
        EXPECT_EQ(kvDiskFreeSpace("x", &high), 0x00000123u);
        EXPECT_EQ(high, 5u);
    }
    char out[256];
    ASSERT_EQ(kvLongPathName("a/./b/../c", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), dir_.path() + "/a/c");
    char tiny[4];
    EXPECT_EQ(kvLongPathName("abcdef", tiny, sizeof tiny), -1);
}

// The full path against a table written by hand: relative names hang from
// the working directory, both separators count, "." and empty parts go and
// ".." takes the part before it away. The size limit applies to the result,
// not to the parts on the way to it.
TEST_F(FileLayerTest, LongPathNameForms)
{
    const std::string cwd = dir_.path();
    const std::string parent = cwd.substr(0, cwd.rfind('/'));
    const std::string fill(255 - cwd.size() - 1, 'f');  // cwd + "/" + fill is 255 long
    ASSERT_GT(fill.size(), 8u);
    struct Case {
        std::string name;
        uint32_t size;
        int expected;
        std::string result;
    };
    const Case cases[] = {
        {"data.dat", 256, 0, cwd + "/data.dat"},
        {"sub\\x.dat", 256, 0, cwd + "/sub/x.dat"},
        {"a//b/./c/", 256, 0, cwd + "/a/b/c"},
        {"a\\..\\..\\b", 256, 0, parent + "/b"},
        {"/x/y/../../..", 256, 0, "/"},
        {"\\x\\.\\y\\", 256, 0, "/x/y"},
        {".", 256, 0, cwd},
        {fill, 256, 0, cwd + "/" + fill},              // 255 characters fit
        {fill + "g", 256, -1, ""},                     // 256 do not
        {std::string(300, 'z') + "/../" + fill, 256, 0, cwd + "/" + fill},
        {"/abc/../d", 3, 0, "/d"},
        {"/abc/../de", 3, -1, ""},
    };
    for (const Case& c : cases) {
        std::vector<char> out(c.size, '#');
        EXPECT_EQ(kvLongPathName(c.name.c_str(), out.data(), c.size), c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(std::string(out.data()), c.result) << c.name;
        }
    }
}

// An open file is the same file under every name form: '\' or '/', extra
// separators, '.' parts, another directory's '..', or a hard link. None of
// them deletes or moves it; once it is closed a move to another directory
// works and a move onto an existing file still does not.
TEST_F(FileLayerTest, AnOpenFileIsRefusedUnderEveryNameForm)
{
    ASSERT_EQ(plat().file.make_dir(path("d").c_str()), 0u);
    ASSERT_EQ(plat().file.make_dir(path("e").c_str()), 0u);
    write_file(path("d/f"), "open bytes");
    write_file(path("e/taken"), "taken bytes");
    ASSERT_EQ(link(path("d/f").c_str(), path("e/link").c_str()), 0);
    FCB* fcb = new_fcb("d\\f");
    fcb->oshandle = kvOsOpenFile(fcb, fcb->name, kOpenShared);
    ASSERT_NE(fcb->oshandle, kInvalidOsHandle);
    const char* forms[] = {"d/f", "d\\f", "d//f", "./d/./f", "e/../d/f", "e/link"};
    for (const char* form : forms) {
        EXPECT_EQ(kvRemoveFile(form), 55) << form;
        EXPECT_EQ(inst().sysiocod, kWinErrSharingViolation) << form;
        EXPECT_EQ(kvRenameFile(form, "e/moved"), 67) << form;
        EXPECT_EQ(inst().sysiocod, kWinErrSharingViolation) << form;
    }
    EXPECT_EQ(read_file(path("d/f")), "open bytes");
    EXPECT_FALSE(file_exists(path("e/moved")));
    ASSERT_EQ(kvCloseFcbFile(fcb), 0);

    EXPECT_EQ(kvRenameFile("d\\f", "e\\taken"), 67);
    EXPECT_EQ(inst().sysiocod, kWinErrAlreadyExists);
    EXPECT_EQ(read_file(path("e/taken")), "taken bytes");
    EXPECT_EQ(kvRenameFile("d\\f", "e\\moved"), 0);
    EXPECT_EQ(read_file(path("e/moved")), "open bytes");
    EXPECT_FALSE(file_exists(path("d/f")));
}
