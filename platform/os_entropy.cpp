#include "platform/os_entropy.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool read_urandom(uint8_t* out, size_t len)
{
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::read(fd, out + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

bool system_entropy(void* out, size_t len)
{
    auto* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::getrandom(p + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // No getrandom (old kernel, seccomp): take what is left from the device.
            return read_urandom(p + done, len - done);
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

EntropyCalls default_entropy_calls()
{
    return EntropyCalls{system_entropy};
}
