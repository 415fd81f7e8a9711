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

struct flock kvOsRangeRequest(short type, uint64_t offset, uint64_t length)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    return fl;
}

namespace {

// Callers never get here with length 0 (a zero range locks nothing).
int set_range(int fd, short type, uint64_t offset, uint64_t length)
{
    struct flock fl = kvOsRangeRequest(type, offset, length);
    return fcntl(fd, F_OFD_SETLK, &fl);
}

bool range_valid(uint64_t offset, uint64_t length)
{
    return offset < kFileSentinelBase && length <= kFileSentinelBase - offset;
}

// The slot of a lock or unlock request, or null with *rc set when the
// request ends before the OS is asked: an unknown handle, or an empty range
// (which locks nothing and succeeds).
FileSlot* request_slot(OsHandle handle, uint64_t length, uint32_t* rc)
{
    FileSlot* slot = kvOsHandleFind(handle);
    *rc = slot == nullptr ? kWinErrInvalidHandle : 0;
    return slot != nullptr && length != 0 ? slot : nullptr;
}

} // namespace

uint32_t kvOsFileLock(OsHandle handle, uint64_t offset, uint64_t length)
{
    uint32_t rc = 0;
    FileSlot* slot = request_slot(handle, length, &rc);
    if (slot == nullptr)
        return rc;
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
    // A read-only descriptor can only take a read lock. That excludes every
    // writer's lock but not another reader's, so it then asks whether any
    // other handle holds a lock in the range and gives its own back if one
    // does: two readers that lock at the same moment may both be refused,
    // never both granted.
    short type = slot->writable ? F_WRLCK : F_RDLCK;
    if (set_range(slot->fd, type, offset, length) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return kWinErrLockViolation;
        return kvWinErrorFromErrno(errno);
    }
    if (type == F_RDLCK) {
        struct flock probe = kvOsRangeRequest(F_WRLCK, offset, length);
        uint32_t refused = 0;
        if (fcntl(slot->fd, F_OFD_GETLK, &probe) != 0)
            refused = kvWinErrorFromErrno(errno);
        else if (probe.l_type != F_UNLCK)
            refused = kWinErrLockViolation;
        if (refused != 0) {
            (void)set_range(slot->fd, F_UNLCK, offset, length);
            return refused;
        }
    }
    slot->locks.push_back(FileLockRange{offset, length});
    return 0;
}

uint32_t kvOsFileUnlock(OsHandle handle, uint64_t offset, uint64_t length)
{
    uint32_t rc = 0;
    FileSlot* slot = request_slot(handle, length, &rc);
    if (slot == nullptr)
        return rc;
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
