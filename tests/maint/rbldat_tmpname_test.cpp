// Temporary names of the rebuild passes: the instance's temporary directory,
// else the working directory, never the C library's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/instance.h"
#include "files/files_fixture.h"
#include "maint/rebuild.h"

namespace {

class RebuildTmpNameTest : public FilesTest {};

TEST_F(RebuildTmpNameTest, NamesLieInTheTemporaryDirectoryElseTheWorkingDirectory)
{
    char name[256];
    // no temporary directory: the working directory, even when the system's
    // temporary directory would be the default elsewhere
    inst().temp_directory = nullptr;
    ASSERT_EQ(rbltmpname(name, sizeof name), 0);
    EXPECT_EQ(std::string(name).rfind("./Z", 0), 0u) << name;
    EXPECT_FALSE(file_exists(name));

    const std::string dir = path("scratch") + "/";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::string owned = dir;
    inst().temp_directory = owned.data();
    ASSERT_EQ(rbltmpname(name, sizeof name), 0);
    EXPECT_EQ(std::string(name).rfind(dir + "Z", 0), 0u) << name;
    EXPECT_EQ(std::strlen(name), dir.size() + 8);
    // the caller-directory option is the instance's own again afterwards
    EXPECT_EQ(inst().user_profile & 0x80, 0);

    // no room: 153, an empty buffer
    char small[8];
    EXPECT_EQ(rbltmpname(small, sizeof small), 153);
    EXPECT_EQ(small[0], '\0');
    inst().temp_directory = nullptr;
}

}  // namespace
