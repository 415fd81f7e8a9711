// Byte-range locks with the semantics of LockFile / UnlockFile: exclusive,
// not re-entrant (a handle cannot lock a range that overlaps one it holds),
// unlocked only by the exact range, allowed beyond the end of the file.
// They are open-file-description locks, so they conflict between handles
// inside one process as well as between processes and stay held until
// their own handle is closed.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>

#include "platform/file_errors.h"
#include "platform/file_handles.h"
#include "platform/file_locks.h"
#include "platform/os_file.h"

namespace {

// Length 0 would mean "to the end of the offset range" to fcntl: callers
// never get there (a zero range locks nothing).
int set_range(int fd, short type, uint64_t offset, uint64_t length)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    return fcntl(fd, F_OFD_SETLK, &fl);
}

bool range_valid(uint64_t offset, uint64_t length)
{
    return offset < kFileSentinelBase && length <= kFileSentinelBase - offset;
}

} // namespace

uint32_t kvOsFileLock(OsHandle handle, uint64_t offset, uint64_t length)
{
    FileSlot* slot = kvOsHandleFind(handle);
    if (slot == nullptr)
        return kWinErrInvalidHandle;
    if (length == 0)
        return 0;
    if (!range_valid(offset, length))
        return kWinErrInvalidParameter;
    for (const FileLockRange& held : slot->locks)
        if (offset < held.offset + held.length && held.offset < offset + length)
            return kWinErrLockViolation;
    try {
        slot->locks.reserve(slot->locks.size() + 1);
    } catch (const std::bad_alloc&) {
        return kWinErrNotEnoughMemory;
    }
    // A read-only descriptor can only take a read lock; it still excludes
    // every writer's lock.
    short type = slot->writable ? F_WRLCK : F_RDLCK;
    if (set_range(slot->fd, type, offset, length) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return kWinErrLockViolation;
        return kvWinErrorFromErrno(errno);
    }
    slot->locks.push_back(FileLockRange{offset, length});
    return 0;
}

uint32_t kvOsFileUnlock(OsHandle handle, uint64_t offset, uint64_t length)
{
    FileSlot* slot = kvOsHandleFind(handle);
    if (slot == nullptr)
        return kWinErrInvalidHandle;
    if (length == 0)
        return 0;
    for (size_t i = 0; i < slot->locks.size(); ++i) {
        FileLockRange held = slot->locks[i];
        if (held.offset != offset || held.length != length)
            continue;
        if (set_range(slot->fd, F_UNLCK, offset, length) != 0)
            return kvWinErrorFromErrno(errno);
        slot->locks.erase(slot->locks.begin() + static_cast<std::ptrdiff_t>(i));
        return 0;
    }
    return kWinErrNotLocked;
}
