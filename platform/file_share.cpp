#include "platform/file_share.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/file_errors.h"
#include "platform/file_handles.h"
#include "platform/file_locks.h"
#include "platform/os_file.h"

namespace {

struct FileKey {
    uint64_t device;
    uint64_t inode;
    bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
    size_t operator()(const FileKey& k) const
    {
        return std::hash<uint64_t>()(k.inode * 0x9E3779B97F4A7C15ull ^ k.device);
    }
};

std::unordered_map<FileKey, std::vector<uint32_t>, FileKeyHash>& registry()
{
    static std::unordered_map<FileKey, std::vector<uint32_t>, FileKeyHash> map;
    return map;
}

enum Sentinel : uint64_t { kOpen = 0, kHasRead = 1, kHasWrite = 2, kDenyRead = 3, kDenyWrite = 4 };

// The one-byte lock request on a sentinel.
struct flock sentinel_lock(short type, uint64_t which)
{
    return kvOsRangeRequest(type, kFileSentinelBase + which, 1);
}

// Whether an open file description other than fd's holds a lock on the
// sentinel. A file system without lock support answers "no".
bool sentinel_held(int fd, uint64_t which)
{
    struct flock fl = sentinel_lock(F_WRLCK, which);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return false;
    return fl.l_type != F_UNLCK;
}

bool take_sentinel(int fd, uint64_t which)
{
    struct flock fl = sentinel_lock(F_RDLCK, which);
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return true;
    return errno != EAGAIN && errno != EACCES;  // no lock support: pass
}

bool conflicts(uint32_t access_a, uint32_t share_a, uint32_t access_b, uint32_t share_b)
{
    if ((access_a & kFileAccessRead) && !(share_b & kFileShareRead))
        return true;
    if ((access_a & kFileAccessWrite) && !(share_b & kFileShareWrite))
        return true;
    if ((access_b & kFileAccessRead) && !(share_a & kFileShareRead))
        return true;
    if ((access_b & kFileAccessWrite) && !(share_a & kFileShareWrite))
        return true;
    return false;
}

} // namespace

uint32_t kvOsShareCheck(uint64_t device, uint64_t inode, uint32_t access, uint32_t share)
{
    auto it = registry().find(FileKey{device, inode});
    if (it == registry().end())
        return 0;
    for (uint32_t index : it->second) {
        const FileSlot* other = kvOsHandleSlot(index);
        if (other != nullptr && conflicts(access, share, other->access, other->share))
            return kWinErrSharingViolation;
    }
    return 0;
}

bool kvOsShareIsOpen(uint64_t device, uint64_t inode)
{
    auto it = registry().find(FileKey{device, inode});
    return it != registry().end() && !it->second.empty();
}

bool kvOsShareRegister(uint64_t device, uint64_t inode, uint32_t slot_index)
{
    try {
        registry()[FileKey{device, inode}].push_back(slot_index);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void kvOsShareUnregister(uint64_t device, uint64_t inode, uint32_t slot_index)
{
    auto it = registry().find(FileKey{device, inode});
    if (it == registry().end())
        return;
    std::vector<uint32_t>& list = it->second;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == slot_index) {
            list[i] = list.back();
            list.pop_back();
            break;
        }
    }
    if (list.empty())
        registry().erase(it);
}

uint32_t kvOsShareClaim(int fd, bool readable, uint32_t access, uint32_t share)
{
    if (!readable)
        return 0;  // a write-only descriptor cannot hold shared locks
    bool deny_read = !(share & kFileShareRead);
    bool deny_write = !(share & kFileShareWrite);
    if (((access & kFileAccessRead) && sentinel_held(fd, kDenyRead)) ||
        ((access & kFileAccessWrite) && sentinel_held(fd, kDenyWrite)) ||
        (deny_read && sentinel_held(fd, kHasRead)) ||
        (deny_write && sentinel_held(fd, kHasWrite)))
        return kWinErrSharingViolation;
    bool ok = take_sentinel(fd, kOpen);
    if (ok && (access & kFileAccessRead))
        ok = take_sentinel(fd, kHasRead);
    if (ok && (access & kFileAccessWrite))
        ok = take_sentinel(fd, kHasWrite);
    if (ok && deny_read)
        ok = take_sentinel(fd, kDenyRead);
    if (ok && deny_write)
        ok = take_sentinel(fd, kDenyWrite);
    // A claim that lost a race to another process's exclusive test is
    // refused like a conflict; the caller closes fd, which drops what it took.
    return ok ? 0 : kWinErrSharingViolation;
}

uint32_t kvOsShareOpenElsewhere(const char* os_path)
{
    int fd = ::open(os_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Without a descriptor to spare nothing can be learnt, and the file
        // may well be held: the caller must not go on as if it were not.
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
            return kvWinErrorFromErrno(errno);
        return 0;  // gone, or not readable by this process: nothing to learn
    }
    bool held = sentinel_held(fd, kOpen);
    ::close(fd);
    return held ? kWinErrSharingViolation : 0;
}
