#include "platform/os_protect.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/os_file.h"
#include "platform/seam.h"

namespace {

constexpr char kProtectDirName[] = "kavel-protect";

const char* env_value(const char* name)
{
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

// The directory of the user secret; empty when no home can be found.
std::string secret_dir(bool* is_default)
{
    *is_default = false;
    if (const char* dir = env_value("KAVEL_PROTECT_DIR"))
        return dir;
    *is_default = true;
    if (const char* config = env_value("XDG_CONFIG_HOME"))
        return std::string(config) + "/" + kProtectDirName;
    const char* home = env_value("HOME");
    if (home == nullptr) {
        if (const passwd* pw = getpwuid(geteuid()))
            home = pw->pw_dir;
    }
    if (home == nullptr)
        return {};
    return std::string(home) + "/.config/" + kProtectDirName;
}

// Moves all len bytes with op (::read or ::write), retrying after a signal;
// false on an error or when the file ends first.
template <typename Buffer, typename Op>
bool transfer_exact(int fd, Buffer* data, size_t len, Op op)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = op(fd, data + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One transfer with op, retried after a signal: the bytes moved, or -errno.
template <typename Buffer, typename Op>
long transfer_once(int fd, Buffer* data, size_t len, Op op)
{
    for (;;) {
        ssize_t n = op(fd, data, len);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -errno;
    }
}

bool read_exact(int fd, uint8_t* out, size_t len)
{
    return transfer_exact(fd, out, len, ::read);
}

bool write_exact(int fd, const uint8_t* data, size_t len)
{
    return transfer_exact(fd, data, len, ::write);
}

// The directory must be ours and closed to other accounts' writes.
uint32_t check_dir(const std::string& dir)
{
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        return kvWinErrorFromErrno(errno, dir.c_str());
    if (!S_ISDIR(st.st_mode))
        return kWinErrAccessDenied;
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return kWinErrAccessDenied;
    return 0;
}

uint32_t read_secret(const std::string& path, uint8_t* out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ELOOP ? kWinErrAccessDenied : kvWinErrorFromErrno(errno, path.c_str());
    struct stat st;
    uint32_t result = 0;
    if (::fstat(fd, &st) != 0)
        result = kvWinErrorFromErrno(errno);
    else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        result = kWinErrAccessDenied;
    else if (st.st_size != static_cast<off_t>(kUserSecretBytes) ||
             !read_exact(fd, out, kUserSecretBytes))
        result = kWinErrInvalidData;
    ::close(fd);
    return result;
}

// Makes the secret: written whole into a private temporary file, then
// linked under its name, so that two first seals racing each other end up
// with one secret (the loser reads the winner's).
uint32_t create_secret(const std::string& dir, const std::string& path)
{
    uint8_t secret[kUserSecretBytes];
    if (!plat().entropy.system_entropy(secret, sizeof secret))
        return 1117;   // the entropy source failed: an I/O device error
    std::string temp = dir + "/.user.key.XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        explicit_bzero(secret, sizeof secret);
        return kvWinErrorFromErrno(errno, temp.c_str());
    }
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && write_exact(fd, secret, sizeof secret) &&
              ::fsync(fd) == 0;
    int err = errno;
    explicit_bzero(secret, sizeof secret);
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    uint32_t result = 0;
    if (!ok)
        result = kvWinErrorFromErrno(err);
    else if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        result = kvWinErrorFromErrno(errno, path.c_str());
    ::unlink(temp.c_str());
    return result;
}

uint32_t user_secret(uint8_t* out, bool create)
{
    bool is_default = false;
    std::string dir = secret_dir(&is_default);
    if (dir.empty())
        return kWinErrPathNotFound;
    std::string path = dir + "/" + kUserSecretFileName;
    uint32_t dir_state = check_dir(dir);
    const bool missing = dir_state == kWinErrFileNotFound || dir_state == kWinErrPathNotFound;
    if (missing && create) {
        if (is_default) {
            // ~/.config itself may be missing on a fresh account.
            std::string parent = dir.substr(0, dir.rfind('/'));
            if (::mkdir(parent.c_str(), S_IRWXU) != 0 && errno != EEXIST)
                return kvWinErrorFromErrno(errno, parent.c_str());
        }
        if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST)
            return kvWinErrorFromErrno(errno, dir.c_str());
        dir_state = check_dir(dir);
    }
    if (dir_state != 0)
        return dir_state == kWinErrPathNotFound ? kWinErrFileNotFound : dir_state;
    uint32_t result = read_secret(path, out);
    if (result == kWinErrFileNotFound && create) {
        result = create_secret(dir, path);
        if (result == 0)
            result = read_secret(path, out);
    }
    return result;
}

uint32_t machine_id(char* buf, size_t size, size_t* length)
{
    *length = 0;
    const char* path = env_value("KAVEL_MACHINE_ID_FILE");
    if (path == nullptr)
        path = "/etc/machine-id";
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return kvWinErrorFromErrno(errno, path);
    size_t done = 0;
    uint32_t result = 0;
    for (;;) {
        if (done == size) {
            result = kWinErrInvalidData;   // longer than the buffer
            break;
        }
        ssize_t n = ::read(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = kvWinErrorFromErrno(errno);
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    while (result == 0 && done > 0 &&
           (buf[done - 1] == '\n' || buf[done - 1] == '\r' || buf[done - 1] == ' ' ||
            buf[done - 1] == '\t'))
        --done;
    if (result == 0 && (done == 0 || done >= size))
        result = kWinErrInvalidData;
    if (result != 0) {
        explicit_bzero(buf, size);
        return result;
    }
    buf[done] = '\0';
    *length = done;
    return 0;
}

int keyfile_create_temp(const char* target, char* temp_path, size_t size)
{
    // The temporary name is the target's with a suffix; a target name that
    // already fills a directory entry gives up as much of its end as the
    // suffix needs, so that every name the target can have can be written.
    static constexpr char kSuffix[] = ".tmp-XXXXXX";
    // Only a regular file (or nothing yet) is replaced: a directory is
    // refused as opening it for writing would be, and a device, pipe or
    // socket in the target's place is never renamed away.
    struct stat st;
    if (::stat(target, &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? -EISDIR : -EINVAL;
    const char* slash = std::strrchr(target, '/');
    const size_t dir_length = slash != nullptr ? static_cast<size_t>(slash - target) + 1 : 0;
    if (target[dir_length] == '\0')
        return -ENOENT;   // no file name at all
    const std::string dir = dir_length > 0 ? std::string(target, dir_length) : std::string(".");
    long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max <= 0)
        name_max = NAME_MAX;
    size_t base_length = std::strlen(target + dir_length);
    const size_t suffix_length = sizeof kSuffix - 1;
    if (static_cast<size_t>(name_max) > suffix_length &&
        base_length + suffix_length > static_cast<size_t>(name_max))
        base_length = static_cast<size_t>(name_max) - suffix_length;
    int written = std::snprintf(temp_path, size, "%.*s%s", static_cast<int>(dir_length + base_length),
                                target, kSuffix);
    if (written < 0 || static_cast<size_t>(written) >= size)
        return -ENAMETOOLONG;
    int fd = ::mkostemp(temp_path, O_CLOEXEC);
    if (fd < 0)
        return -errno;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(temp_path);
        return -err;
    }
    return fd;
}

long keyfile_write(int fd, const void* data, size_t length)
{
    return transfer_once(fd, data, length, ::write);
}

int keyfile_sync(int fd)
{
    return ::fsync(fd) == 0 ? 0 : -errno;
}

int keyfile_close(int fd)
{
    return ::close(fd) == 0 ? 0 : -errno;
}

int keyfile_replace(const char* from, const char* to)
{
    if (::rename(from, to) != 0)
        return -errno;
    // Make the new name itself durable.
    std::string dir(to);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

int keyfile_remove(const char* path)
{
    return ::unlink(path) == 0 ? 0 : -errno;
}

int keyfile_open_read(const char* path)
{
    // Non-blocking, so that a named pipe in the way cannot hang the reader.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return fd >= 0 ? fd : -errno;
}

long keyfile_read(int fd, void* buffer, size_t length)
{
    return transfer_once(fd, buffer, length, ::read);
}

bool keyfile_same_entry(const char* a, const char* b)
{
    struct stat sa, sb;
    return ::lstat(a, &sa) == 0 && ::lstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The process's file-creation mask, read without changing it where the
// system shows it (a change, even undone at once, would hold for a file
// that another thread creates meanwhile).
mode_t creation_mask()
{
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

int keyfile_mode_as_target(int fd, const char* target)
{
    struct stat st;
    const mode_t mode = ::stat(target, &st) == 0 && S_ISREG(st.st_mode)
                            ? (st.st_mode & 0777)
                            : (0666 & ~creation_mask());
    return ::fchmod(fd, mode) == 0 ? 0 : -errno;
}

long long keyfile_size(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return -EINVAL;
    return static_cast<long long>(st.st_size);
}

int keyfile_private(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return -EPERM;
    return 0;
}

} // namespace

ProtectCalls default_protect_calls()
{
    return ProtectCalls{user_secret,        machine_id,         keyfile_create_temp,
                        keyfile_write,      keyfile_sync,       keyfile_close,
                        keyfile_replace,    keyfile_remove,     keyfile_open_read,
                        keyfile_read,       keyfile_size,       keyfile_same_entry,
                        keyfile_mode_as_target, keyfile_private};
}
