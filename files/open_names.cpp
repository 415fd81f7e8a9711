// Whether two names denote one file on disk. Names are told apart as the
// file system tells them: "DATA.DAT" and "data.dat" are two files, while a
// second path or a hard link to an existing file is the same file.
#include <sys/stat.h>

#include <cstring>

#include "files/open.h"
#include "platform/file_paths.h"

namespace {

bool identity_of(const char* path, struct stat* st)
{
    return ::stat(path, st) == 0;
}

}  // namespace

bool kvsamefilename(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) return false;
    char full_a[4096];
    char full_b[4096];
    if (kvOsFullPath(a, full_a, sizeof full_a) != 0 || kvOsFullPath(b, full_b, sizeof full_b) != 0) {
        return std::strcmp(a, b) == 0;
    }
    if (std::strcmp(full_a, full_b) == 0) return true;
    struct stat sa{};
    struct stat sb{};
    if (!identity_of(full_a, &sa) || !identity_of(full_b, &sb)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
