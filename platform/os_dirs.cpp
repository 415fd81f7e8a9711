#include "platform/os_dirs.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/file_paths.h"
#include "platform/os_file.h"

namespace {

constexpr size_t kPathBytes = 4096;

uint32_t os_path_info(const char* path, OsPathInfo* info)
{
    char os_path[kPathBytes];
    if (uint32_t err = kvOsPathForm(path, os_path, sizeof os_path))
        return err;
    struct stat st;
    if (::lstat(os_path, &st) != 0)
        return kvWinErrorFromErrno(errno, os_path);
    if (S_ISREG(st.st_mode))
        info->kind = OsPathKind::File;
    else if (S_ISDIR(st.st_mode))
        info->kind = OsPathKind::Directory;
    else if (S_ISLNK(st.st_mode))
        info->kind = OsPathKind::Link;
    else
        info->kind = OsPathKind::Other;
    info->device = static_cast<uint64_t>(st.st_dev);
    info->inode = static_cast<uint64_t>(st.st_ino);
    const char* last = std::strrchr(os_path, '/');
    last = last != nullptr ? last + 1 : os_path;
    info->hidden = last[0] == '.' && std::strcmp(last, ".") != 0 && std::strcmp(last, "..") != 0;
    return 0;
}

uint32_t os_list_open(const char* path, void** listing)
{
    char os_path[kPathBytes];
    if (uint32_t err = kvOsPathForm(path, os_path, sizeof os_path))
        return err;
    // O_NOFOLLOW: a link in the place of the directory is not listed
    const int fd = ::open(os_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? kWinErrPathNotFound : kvWinErrorFromErrno(errno, os_path);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return kvWinErrorFromErrno(err);
    }
    *listing = dir;
    return 0;
}

uint32_t os_list_next(void* listing, char* name, size_t size, bool* done)
{
    errno = 0;
    const dirent* e = ::readdir(static_cast<DIR*>(listing));
    if (e == nullptr) {
        if (errno != 0)
            return kvWinErrorFromErrno(errno);
        *done = true;
        return 0;
    }
    *done = false;
    std::snprintf(name, size, "%s", e->d_name);
    return 0;
}

void os_list_close(void* listing)
{
    if (listing != nullptr)
        ::closedir(static_cast<DIR*>(listing));
}

uint32_t os_remove_dir(const char* path)
{
    char os_path[kPathBytes];
    if (uint32_t err = kvOsPathForm(path, os_path, sizeof os_path))
        return err;
    if (::rmdir(os_path) != 0)
        return errno == EEXIST ? kWinErrDirNotEmpty : kvWinErrorFromErrno(errno, os_path);
    return 0;
}

uint32_t write_all(int fd, const char* data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return kvWinErrorFromErrno(errno);
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

uint32_t os_copy_file(const char* from, const char* to, bool fail_if_exists,
                      OsCopyProgress progress, void* context)
{
    char os_from[kPathBytes];
    char os_to[kPathBytes];
    if (uint32_t err = kvOsPathForm(from, os_from, sizeof os_from))
        return err;
    if (uint32_t err = kvOsPathForm(to, os_to, sizeof os_to))
        return err;
    const int in = ::open(os_from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return kvWinErrorFromErrno(errno, os_from);
    struct stat src;
    if (::fstat(in, &src) != 0 || !S_ISREG(src.st_mode)) {
        ::close(in);
        return kWinErrAccessDenied;
    }
    // A copy onto the source itself (the same name, a link or a second
    // name of it) would truncate it before reading: the destination is
    // opened without truncation, checked as opened, and only then cut.
    const int oflags = O_WRONLY | O_CREAT | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0);
    const int out = ::open(os_to, oflags, src.st_mode & 07777);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err == EEXIST ? kWinErrFileExists : kvWinErrorFromErrno(err, os_to);
    }
    struct stat dst;
    if (::fstat(out, &dst) != 0 || (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)) {
        ::close(out);
        ::close(in);
        return kWinErrSharingViolation;
    }
    if (::ftruncate(out, 0) != 0) {
        const int err = errno;
        ::close(out);
        ::close(in);
        return kvWinErrorFromErrno(err, os_to);
    }
    uint32_t result = 0;
    uint64_t done = 0;
    const uint64_t total = static_cast<uint64_t>(src.st_size);
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = kvWinErrorFromErrno(errno);
            break;
        }
        if (n == 0)
            break;
        if ((result = write_all(out, chunk, static_cast<size_t>(n))) != 0)
            break;
        done += static_cast<uint64_t>(n);
        if (progress != nullptr) {
            const uint32_t answer = progress(total, done, context);
            if (answer == 3) {
                progress = nullptr;
            } else if (answer != 0) {
                result = kWinErrRequestAborted;
                break;
            }
        }
    }
    ::close(in);
    if (::close(out) != 0 && result == 0)
        result = kvWinErrorFromErrno(errno);
    if (result != 0)
        ::unlink(os_to);
    return result;
}

uint32_t os_temp_name(char* out, size_t size)
{
    static std::atomic<uint32_t> counter{0};
    const char* dir = P_tmpdir;
    for (int tries = 0; tries < 100; ++tries) {
        char name[kPathBytes];
        std::snprintf(name, sizeof name, "%s/kv%u_%u", dir, static_cast<unsigned>(::getpid()),
                      static_cast<unsigned>(counter.fetch_add(1)));
        struct stat st;
        if (::lstat(name, &st) == 0)
            continue;
        if (std::strlen(name) >= size)
            return kWinErrFilenameTooLong;
        std::memcpy(out, name, std::strlen(name) + 1);
        return 0;
    }
    return kWinErrFileExists;
}

} // namespace

DirCalls default_dir_calls()
{
    DirCalls calls{};
    calls.path_info = os_path_info;
    calls.list_open = os_list_open;
    calls.list_next = os_list_next;
    calls.list_close = os_list_close;
    calls.remove_dir = os_remove_dir;
    calls.copy_file = os_copy_file;
    calls.temp_name = os_temp_name;
    return calls;
}
