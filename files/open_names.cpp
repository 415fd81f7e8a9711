// Whether two names denote one file on disk. Names are told apart as the
// file system tells them: "DATA.DAT" and "data.dat" are two files, while a
// second path or a hard link to an existing file is the same file. A
// superfile member's name is its host's name, the separator and the member
// name: the host parts follow the rule above, the member parts must be equal.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "files/open.h"
#include "files/superfile.h"
#include "platform/file_paths.h"

namespace {

bool identity_of(const char* path, struct stat* st)
{
    return ::stat(path, st) == 0;
}

bool same_file(const char* a, const char* b)
{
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

}  // namespace

bool kvsamefilename(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) return false;
    const int32_t sep_a = kvsupsep(a);
    const int32_t sep_b = kvsupsep(b);
    if ((sep_a > 0) != (sep_b > 0)) return false;
    if (sep_a == 0) return same_file(a, b);
    if (std::strcmp(a + sep_a, b + sep_b) != 0) return false;
    return same_file(std::string(a, static_cast<size_t>(sep_a)).c_str(),
                     std::string(b, static_cast<size_t>(sep_b)).c_str());
}
