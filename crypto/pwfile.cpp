#include "crypto/pwfile.h"

#include <cerrno>

#include "platform/seam.h"

KeyFileWriter::~KeyFileWriter()
{
    discard();
}

int KeyFileWriter::create(const char* target)
{
    discard();
    int fd = plat().protect.keyfile_create_temp(target, temp_, sizeof temp_);
    if (fd < 0)
        return -fd;
    fd_ = fd;
    pending_ = true;
    target_ = target;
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
    if (err == 0)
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
