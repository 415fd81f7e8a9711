#include "platform/file_errors.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/os_file.h"

namespace {

struct ErrnoMapping {
    int err;
    uint32_t win;
};

// The one table from errno to Windows error numbers. Errors that have no
// Windows counterpart here map to 20000 + errno (20001..20200), a range no
// Windows system error uses; the engine only stores and logs those.
constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, kWinErrFileNotFound},        // or 3 when the parent is missing
    {ENOTDIR, kWinErrPathNotFound},
    {EMFILE, kWinErrTooManyOpenFiles},
    {ENFILE, kWinErrTooManyOpenFiles},
    {EACCES, kWinErrAccessDenied},
    {EPERM, kWinErrAccessDenied},
    {EROFS, kWinErrAccessDenied},
    {EISDIR, kWinErrAccessDenied},
    {ENXIO, kWinErrAccessDenied},         // a device or socket node
    {EBADF, kWinErrInvalidHandle},
    {ENOMEM, kWinErrNotEnoughMemory},
    {ETXTBSY, kWinErrSharingViolation},
    {EBUSY, kWinErrSharingViolation},
    {EEXIST, kWinErrFileExists},
    {ENOTEMPTY, 145},                      // directory not empty
    {EINVAL, kWinErrInvalidParameter},
    {EOVERFLOW, kWinErrInvalidParameter},
    {ENOSPC, kWinErrDiskFull},
    {EDQUOT, kWinErrDiskFull},
    {EFBIG, 223},                          // file too large
    {EXDEV, 17},                           // not the same device
    {ENAMETOOLONG, kWinErrFilenameTooLong},
    {ELOOP, 1921},                         // the name cannot be resolved
    {EOPNOTSUPP, kWinErrNotSupported},
    {EIO, 1117},                           // I/O device error
};

// Whether the directory part of path exists.
bool parent_exists(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return true;  // the working directory
    size_t len = static_cast<size_t>(slash - path);
    if (len == 0)
        return true;  // the root
    char dir[4096];
    if (len >= sizeof dir)
        return false;
    std::memcpy(dir, path, len);
    dir[len] = '\0';
    struct stat st;
    return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

uint32_t kvWinErrorFromErrno(int err, const char* path)
{
    if (err == ENOENT && path != nullptr && !parent_exists(path))
        return kWinErrPathNotFound;
    for (const ErrnoMapping& m : kErrnoTable)
        if (m.err == err)
            return m.win;
    if (err > 0 && err <= 200)
        return 20000u + static_cast<uint32_t>(err);
    return 20000u;
}
