#include "platform/os_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/file_handles.h"
#include "platform/file_locks.h"
#include "platform/file_paths.h"
#include "platform/file_share.h"

namespace {

constexpr size_t kOsPathBytes = 4096;

// Positions at or above this cannot be reached (they are negative to Linux).
constexpr uint64_t kMaxPosition = static_cast<uint64_t>(INT64_MAX);

int open_retry(const char* path, int oflags)
{
    int fd;
    do {
        fd = ::open(path, oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

uint32_t os_open(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                 uint32_t flags, OsHandle* handle)
{
    *handle = kInvalidOsHandle;
    char os_path[kOsPathBytes];
    if (uint32_t err = kvOsPathForm(path, os_path, sizeof os_path))
        return err;

    int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool wants_write = (access & kFileAccessWrite) != 0;
    oflags |= wants_write ? O_RDWR : O_RDONLY;
    switch (disposition) {
    case kFileCreateNew:
        oflags |= O_CREAT | O_EXCL;
        break;
    case kFileCreateAlways:
    case kFileOpenAlways:
        oflags |= O_CREAT;
        break;
    case kFileOpenExisting:
        break;
    default:
        return kWinErrInvalidParameter;
    }
    if (flags & kFileFlagWriteThrough)
        oflags |= O_DSYNC;

    int fd = open_retry(os_path, oflags);
    bool readable = true;
    if (fd < 0 && wants_write && !(access & kFileAccessRead) && errno == EACCES) {
        // Write access alone to a file we may not read.
        fd = open_retry(os_path, (oflags & ~O_RDWR) | O_WRONLY);
        readable = false;
    }
    if (fd < 0)
        return kvWinErrorFromErrno(errno, os_path);
    bool created = disposition == kFileCreateNew;

    auto refuse = [&](uint32_t err) {
        ::close(fd);
        if (created)
            ::unlink(os_path);
        return err;
    };

    struct stat st;
    if (fstat(fd, &st) != 0)
        return refuse(kvWinErrorFromErrno(errno));
    if (!S_ISREG(st.st_mode))
        return refuse(kWinErrAccessDenied);
    int fl = fcntl(fd, F_GETFL);
    if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        return refuse(kvWinErrorFromErrno(errno));

    uint64_t device = static_cast<uint64_t>(st.st_dev);
    uint64_t inode = static_cast<uint64_t>(st.st_ino);
    if (uint32_t err = kvOsShareCheck(device, inode, access, share))
        return refuse(err);
    if (uint32_t err = kvOsShareClaim(fd, readable, access, share))
        return refuse(err);
    if (disposition == kFileCreateAlways && st.st_size != 0 && ftruncate(fd, 0) != 0)
        return refuse(kvWinErrorFromErrno(errno));

    if (flags & kFileFlagSequentialScan)
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    else if (flags & kFileFlagRandomAccess)
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);

    uint32_t index = 0;
    OsHandle h = kvOsHandleAdd(fd, &index);
    if (h == kInvalidOsHandle)
        return refuse(kWinErrNotEnoughMemory);
    FileSlot* slot = kvOsHandleSlot(index);
    slot->readable = readable;
    slot->writable = wants_write;
    slot->access = access;
    slot->share = share;
    slot->device = device;
    slot->inode = inode;
    if (!kvOsShareRegister(device, inode, index)) {
        kvOsHandleRelease(h);
        return refuse(kWinErrNotEnoughMemory);
    }
    *handle = h;
    return 0;
}

uint32_t os_close(OsHandle handle)
{
    FileSlot* slot = kvOsHandleFind(handle);
    if (slot == nullptr)
        return kWinErrInvalidHandle;
    int fd = slot->fd;
    kvOsShareUnregister(slot->device, slot->inode,
                        static_cast<uint32_t>((static_cast<uint64_t>(handle) & 0xFFFFFFFFu) - 1));
    kvOsHandleRelease(handle);
    // The descriptor is gone whatever close reports (Linux never leaves it
    // open), so the handle is released first.
    if (::close(fd) != 0 && errno != EINTR)
        return kvWinErrorFromErrno(errno);
    return 0;
}

uint32_t os_seek(OsHandle handle, uint64_t position)
{
    FileSlot* slot = kvOsHandleFind(handle);
    if (slot == nullptr)
        return kWinErrInvalidHandle;
    if (position > kMaxPosition)
        return kWinErrNegativeSeek;
    slot->position = position;
    return 0;
}

// One positioned read or write, repeated when a signal interrupts it; the
// handle's position follows the bytes moved. An empty write asks nothing of
// the OS.
uint32_t transfer_at(bool write, OsHandle handle, void* buffer, uint32_t length,
                     uint64_t position, uint32_t* done)
{
    *done = 0;
    FileSlot* slot = kvOsHandleFind(handle);
    if (slot == nullptr)
        return kWinErrInvalidHandle;
    if (write && !slot->writable)
        return kWinErrAccessDenied;
    if (position > kMaxPosition - length)
        return kWinErrNegativeSeek;
    if (write && length == 0)
        return 0;
    ssize_t n;
    do {
        n = write ? pwrite(slot->fd, buffer, length, static_cast<off_t>(position))
                  : pread(slot->fd, buffer, length, static_cast<off_t>(position));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return kvWinErrorFromErrno(errno);
    *done = static_cast<uint32_t>(n);
    slot->position = position + static_cast<uint64_t>(n);
    return 0;
}

uint32_t os_read_at(OsHandle handle, void* buffer, uint32_t length, uint64_t position,
                    uint32_t* done)
{
    return transfer_at(false, handle, buffer, length, position, done);
}

uint32_t os_write_at(OsHandle handle, const void* buffer, uint32_t length, uint64_t position,
                     uint32_t* done)
{
    return transfer_at(true, handle, const_cast<void*>(buffer), length, position, done);
}

uint32_t os_size(OsHandle handle, uint64_t* size)
{
    FileSlot* slot = kvOsHandleFind(handle);
    if (slot == nullptr)
        return kWinErrInvalidHandle;
    struct stat st;
    if (fstat(slot->fd, &st) != 0)
        return kvWinErrorFromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
}

uint32_t os_flush(OsHandle handle)
{
    FileSlot* slot = kvOsHandleFind(handle);
    if (slot == nullptr)
        return kWinErrInvalidHandle;
    if (fsync(slot->fd) != 0)
        return kvWinErrorFromErrno(errno);
    return 0;
}

// 32 when the regular file at os_path is open anywhere (4 when that cannot
// be learnt for want of a descriptor).
uint32_t refuse_if_open(const char* os_path)
{
    struct stat st;
    if (lstat(os_path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    if (kvOsShareIsOpen(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)))
        return kWinErrSharingViolation;
    return kvOsShareOpenElsewhere(os_path);
}

uint32_t os_remove(const char* path)
{
    char os_path[kOsPathBytes];
    if (uint32_t err = kvOsPathForm(path, os_path, sizeof os_path))
        return err;
    if (uint32_t err = refuse_if_open(os_path))
        return err;
    if (::unlink(os_path) != 0)
        return kvWinErrorFromErrno(errno, os_path);
    return 0;
}

uint32_t os_rename(const char* from, const char* to)
{
    char os_from[kOsPathBytes];
    char os_to[kOsPathBytes];
    if (uint32_t err = kvOsPathForm(from, os_from, sizeof os_from))
        return err;
    if (uint32_t err = kvOsPathForm(to, os_to, sizeof os_to))
        return err;
    if (uint32_t err = refuse_if_open(os_from))
        return err;
    if (::renameat2(AT_FDCWD, os_from, AT_FDCWD, os_to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST)
        return kWinErrAlreadyExists;
    if (errno != EINVAL && errno != ENOSYS)
        return kvWinErrorFromErrno(errno, errno == ENOENT && access(os_from, F_OK) == 0 ? os_to
                                                                                        : os_from);
    // A file system without the no-replace rename: link and unlink also
    // refuse an existing target.
    struct stat st;
    if (lstat(os_from, &st) != 0)
        return kvWinErrorFromErrno(errno, os_from);
    if (S_ISDIR(st.st_mode))
        return kWinErrNotSupported;
    if (::link(os_from, os_to) != 0)
        return errno == EEXIST ? kWinErrAlreadyExists : kvWinErrorFromErrno(errno, os_to);
    if (::unlink(os_from) != 0) {
        int err = errno;
        ::unlink(os_to);
        return kvWinErrorFromErrno(err);
    }
    return 0;
}

uint32_t os_flush_dir(const char* path)
{
    char os_path[kOsPathBytes];
    if (uint32_t err = kvOsPathForm(path, os_path, sizeof os_path))
        return err;
    // the directory part: up to the last separator, "." without one (a
    // missing directory is reported for the name, as "path not found")
    char dir[kOsPathBytes];
    std::memcpy(dir, os_path, sizeof dir);
    char* slash = std::strrchr(dir, '/');
    if (slash == nullptr)
        std::strcpy(dir, ".");
    else if (slash == dir)
        dir[1] = '\0';
    else
        *slash = '\0';
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return kvWinErrorFromErrno(errno, os_path);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    return rc == 0 ? 0 : kvWinErrorFromErrno(err, dir);
}

uint32_t os_make_dir(const char* path)
{
    char os_path[kOsPathBytes];
    if (uint32_t err = kvOsPathForm(path, os_path, sizeof os_path))
        return err;
    if (::mkdir(os_path, 0777) != 0)
        return errno == EEXIST ? kWinErrAlreadyExists : kvWinErrorFromErrno(errno, os_path);
    return 0;
}

// The file system of a path that need not exist yet: its nearest existing
// ancestor's.
uint32_t os_free_space(const char* path, uint64_t* bytes)
{
    char full[kOsPathBytes];
    if (uint32_t err = kvOsFullPath(path, full, sizeof full))
        return err;
    for (;;) {
        struct statvfs vfs;
        if (statvfs(full, &vfs) == 0) {
            *bytes = static_cast<uint64_t>(vfs.f_bfree) * static_cast<uint64_t>(vfs.f_frsize);
            return 0;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return kvWinErrorFromErrno(errno);
        char* slash = std::strrchr(full, '/');
        if (slash == nullptr || slash == full) {
            if (full[1] == '\0')
                return kvWinErrorFromErrno(errno);
            full[1] = '\0';  // the root
        } else {
            *slash = '\0';
        }
    }
}

uint32_t os_full_path(const char* name, char* out, size_t size)
{
    return kvOsFullPath(name, out, size);
}

uint32_t os_identity(OsHandle handle, uint64_t* volume, uint64_t* index)
{
    FileSlot* slot = kvOsHandleFind(handle);
    if (slot == nullptr)
        return kWinErrInvalidHandle;
    *volume = slot->device;
    *index = slot->inode;
    return 0;
}

uint32_t os_compress(OsHandle handle)
{
    FileSlot* slot = kvOsHandleFind(handle);
    if (slot == nullptr)
        return kWinErrInvalidHandle;
    int flags = 0;
    if (::ioctl(slot->fd, FS_IOC_GETFLAGS, &flags) != 0)
        return kvWinErrorFromErrno(errno);
    flags |= FS_COMPR_FL;
    if (::ioctl(slot->fd, FS_IOC_SETFLAGS, &flags) != 0)
        return kvWinErrorFromErrno(errno);
    return 0;
}

} // namespace

FileCalls default_file_calls()
{
    FileCalls calls{};
    calls.open = os_open;
    calls.close = os_close;
    calls.seek = os_seek;
    calls.read_at = os_read_at;
    calls.write_at = os_write_at;
    calls.size = os_size;
    calls.flush = os_flush;
    calls.lock = kvOsFileLock;
    calls.unlock = kvOsFileUnlock;
    calls.remove = os_remove;
    calls.rename = os_rename;
    calls.flush_dir = os_flush_dir;
    calls.make_dir = os_make_dir;
    calls.free_space = os_free_space;
    calls.full_path = os_full_path;
    calls.identity = os_identity;
    calls.compress = os_compress;
    return calls;
}
