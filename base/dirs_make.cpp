// Creating the missing directories of a path.
//
// On Linux the leading '/' is skipped where a drive root or a UNC
// server\share would be; '\' becomes '/' at the operating system; a mkdir
// that finds the directory already there (created meanwhile) is not an
// error.
#include <cstring>
#include <string>

#include "base/names.h"
#include "platform/file_paths.h"
#include "platform/seam.h"

namespace {

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

int32_t kvMakeDirs(const char* path, int32_t create, uint32_t* os_error)
{
    uint32_t dummy = 0;
    uint32_t& error = os_error != nullptr ? *os_error : dummy;
    error = 0;
    if (path == nullptr)
        return 1;
    std::string work(path);
    size_t at = 0;
    if (!work.empty() && is_separator(work[0]))
        ++at;
    const size_t first_sep = work.find_first_of("\\/", at);
    const size_t colon = work.find(':', at);
    if (colon != std::string::npos && (first_sep == std::string::npos || colon < first_sep)) {
        at = colon + 1;
        if (at < work.size() && is_separator(work[at]))
            ++at;
    }
    for (size_t sep = work.find_first_of("\\/", at); sep != std::string::npos;
         sep = work.find_first_of("\\/", sep + 1)) {
        if (sep == 0 || is_separator(work[sep - 1]))
            continue;  // an empty part
        const std::string dir = work.substr(0, sep);
        OsPathInfo info{};
        const uint32_t err = plat().dirs.path_info(dir.c_str(), &info);
        if (err == 0) {
            if (info.kind == OsPathKind::Directory || info.kind == OsPathKind::Link)
                continue;  // a link is judged by the parts below it
            error = kWinErrPathNotFound;  // a file where a directory should be
            return 1;
        }
        if (err != kWinErrFileNotFound && err != kWinErrPathNotFound) {
            error = err;
            return 1;
        }
        if (create != 1) {
            error = kWinErrFileNotFound;
            return 1;
        }
        const uint32_t made = plat().file.make_dir(dir.c_str());
        if (made != 0 && made != kWinErrAlreadyExists) {
            error = made;
            return 1;
        }
    }
    return 0;
}

FILE* kvFopenMakeDirs(const char* name, const char* mode, int32_t create)
{
    char os_name[4096];
    if (name == nullptr || mode == nullptr || kvOsPathForm(name, os_name, sizeof os_name) != 0)
        return nullptr;
    FILE* f = plat().base.open_stream(os_name, mode);
    if (f == nullptr && create != 0) {
        uint32_t err = 0;
        if (kvMakeDirs(name, 1, &err) == 0)
            f = plat().base.open_stream(os_name, mode);
    }
    return f;
}
