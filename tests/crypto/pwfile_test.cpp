// The file writer of the key files and of tessel's settings file: the mode
// a file not kept secret takes, and what a refused mode leaves.
#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/pwfile.h"
#include "platform/seam.h"
#include "support/in_child.h"
#include "support/tempdir.h"

namespace {

int mode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

int entries_in(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

int write_file_as(const std::string& target, KeyFileAccess access)
{
    KeyFileWriter file;
    if (int err = file.create(target.c_str(), access); err != 0)
        return err;
    if (int err = file.write_all("data", 4); err != 0)
        return err;
    return file.commit();
}

// A key file is its owner's only, whatever the umask and the mode of the
// file it replaces; a file like the target keeps that file's mode, or a
// new one gets 0666 less the umask.
TEST(KeyFileWriter, ModeOfTheFileWritten)
{
    TempDir dir;
    const std::string key = dir.file("key");
    const std::string set = dir.file("set");
    const int status = in_child([&] {
        umask(022);
        if (write_file_as(key, KeyFileAccess::kOwnerOnly) != 0 || mode_of(key) != 0600) return 10;
        if (write_file_as(set, KeyFileAccess::kLikeTarget) != 0 || mode_of(set) != 0644) return 11;
        if (chmod(key.c_str(), 0644) != 0 || chmod(set.c_str(), 0660) != 0) return 12;
        if (write_file_as(key, KeyFileAccess::kOwnerOnly) != 0 || mode_of(key) != 0600) return 13;
        if (write_file_as(set, KeyFileAccess::kLikeTarget) != 0 || mode_of(set) != 0660) return 14;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(entries_in(dir.path()), 2);
}

// A mode that cannot be given refuses the file before anything is written:
// the error, the earlier file as it was, no temporary file beside it.
TEST(KeyFileWriter, ARefusedModeLeavesNothingBehind)
{
    TempDir dir;
    const std::string set = dir.file("set");
    ASSERT_EQ(write_file_as(set, KeyFileAccess::kLikeTarget), 0);
    ASSERT_EQ(chmod(set.c_str(), 0640), 0);
    SeamGuard guard;
    plat().protect.keyfile_mode_as_target = [](int, const char*) { return -EPERM; };
    KeyFileWriter file;
    EXPECT_EQ(file.create(set.c_str(), KeyFileAccess::kLikeTarget), EPERM);
    EXPECT_EQ(file.write_all("x", 1), EBADF);
    EXPECT_EQ(file.commit(), EBADF);
    EXPECT_EQ(entries_in(dir.path()), 1);
    EXPECT_EQ(mode_of(set), 0640);
}

} // namespace
