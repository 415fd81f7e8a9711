#include "crypto/pwfile.h"

#include <cerrno>
#include <cstdio>

#include "platform/seam.h"

namespace {

// The set that completed writers hand their files to, if one is open.
KeyFileSet* g_open_set = nullptr;

} // namespace

KeyFileWriter::~KeyFileWriter()
{
    discard();
}

int KeyFileWriter::create(const char* target, KeyFileAccess access)
{
    discard();
    int fd = plat().protect.keyfile_create_temp(target, temp_, sizeof temp_);
    if (fd < 0)
        return -fd;
    fd_ = fd;
    pending_ = true;
    target_ = target;
    if (access == KeyFileAccess::kLikeTarget) {
        if (int err = -plat().protect.keyfile_mode_as_target(fd, target); err != 0) {
            discard();
            return err;
        }
    }
    return 0;
}

int KeyFileWriter::write_all(const void* data, size_t length)
{
    if (fd_ < 0)
        return EBADF;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        long n = plat().protect.keyfile_write(fd_, p + done, length - done);
        if (n < 0)
            return static_cast<int>(-n);
        if (n == 0)
            return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int KeyFileWriter::commit()
{
    if (fd_ < 0 || !pending_)
        return EBADF;
    int err = -plat().protect.keyfile_sync(fd_);
    int close_err = -plat().protect.keyfile_close(fd_);
    fd_ = -1;
    if (err == 0)
        err = close_err;
    if (err == 0 && g_open_set != nullptr)
        err = g_open_set->hold(temp_, target_) ? 0 : EBUSY;
    else if (err == 0)
        err = -plat().protect.keyfile_replace(temp_, target_);
    if (err != 0)
        return err;   // the destructor removes the temporary file
    pending_ = false;
    return 0;
}

void KeyFileWriter::discard()
{
    if (fd_ >= 0) {
        plat().protect.keyfile_close(fd_);
        fd_ = -1;
    }
    if (pending_) {
        plat().protect.keyfile_remove(temp_);
        pending_ = false;
    }
}

KeyFileSet::KeyFileSet() : outer_(g_open_set)
{
    g_open_set = this;
}

KeyFileSet::~KeyFileSet()
{
    g_open_set = outer_;
    for (size_t i = 0; i < count_; ++i) {
        if (!held_[i].placed)
            plat().protect.keyfile_remove(held_[i].temp);
    }
}

bool KeyFileSet::hold(const char* temp, const char* target)
{
    if (count_ == kMaxFiles || tried_)
        return false;
    Held& file = held_[count_++];
    file = Held{};
    file.target = target;
    std::snprintf(file.temp, sizeof file.temp, "%s", temp);
    return true;
}

const char* KeyFileSet::pending(const char* target) const
{
    for (size_t i = 0; i < count_; ++i) {
        if (held_[i].target == target && !held_[i].placed)
            return held_[i].temp;
    }
    return nullptr;
}

// Moves an existing target to a fresh name beside it (reserved by creating
// an empty file there, which the rename replaces), then the temporary file
// into the target's place.
int KeyFileSet::place(Held& file)
{
    int fd = plat().protect.keyfile_create_temp(file.target, file.backup, sizeof file.backup);
    if (fd < 0)
        return -fd;
    plat().protect.keyfile_close(fd);
    int err = -plat().protect.keyfile_replace(file.target, file.backup);
    if (err == ENOENT) {
        err = 0;   // nothing there yet: nothing to keep
    } else if (err == 0) {
        file.backed_up = true;
    }
    if (!file.backed_up)
        plat().protect.keyfile_remove(file.backup);
    if (err != 0)
        return err;
    err = -plat().protect.keyfile_replace(file.temp, file.target);
    if (err != 0)
        return err;
    file.placed = true;
    return 0;
}

// Undoes place(): the old file goes back under its name, or the new one
// goes away when there was none. A backup that cannot be renamed back is
// left where it is rather than removed.
void KeyFileSet::put_back(Held& file)
{
    if (file.backed_up) {
        if (plat().protect.keyfile_replace(file.backup, file.target) == 0) {
            file.backed_up = false;
            file.placed = false;   // the new file went with the rename
        }
    } else if (file.placed && plat().protect.keyfile_remove(file.target) == 0) {
        file.placed = false;
    }
}

int KeyFileSet::commit()
{
    if (tried_)
        return EBADF;
    tried_ = true;
    for (size_t i = 0; i < count_; ++i) {
        if (int err = place(held_[i]); err != 0) {
            failed_ = held_[i].target;
            for (size_t j = i + 1; j-- > 0;)
                put_back(held_[j]);
            return err;
        }
    }
    for (size_t i = 0; i < count_; ++i) {
        if (held_[i].backed_up)
            plat().protect.keyfile_remove(held_[i].backup);
    }
    return 0;
}

KeyFileReader::~KeyFileReader()
{
    if (fd_ >= 0)
        plat().protect.keyfile_close(fd_);
}

int KeyFileReader::open(const char* path)
{
    int fd = plat().protect.keyfile_open_read(path);
    if (fd < 0)
        return -fd;
    fd_ = fd;
    return 0;
}

long KeyFileReader::read_up_to(void* buffer, size_t length)
{
    if (fd_ < 0)
        return -EBADF;
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        long n = plat().protect.keyfile_read(fd_, p + done, length - done);
        if (n < 0)
            return n;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

long long KeyFileReader::size()
{
    if (fd_ < 0)
        return -EBADF;
    return plat().protect.keyfile_size(fd_);
}
