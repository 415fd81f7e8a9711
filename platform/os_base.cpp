#include "platform/os_base.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/seam.h"

namespace {

size_t write_stream(FILE* stream, const void* data, size_t len)
{
    return std::fwrite(data, 1, len, stream);
}

int flush_stream(FILE* stream)
{
    return std::fflush(stream);
}

void exit_process(int status)
{
    std::fflush(nullptr);
    _Exit(status);
}

long get_env(const char* name, char* buf, size_t size)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return -1;
    size_t len = std::strlen(value);
    if (len >= size) {
        if (size > 0)
            buf[0] = '\0';
        return static_cast<long>(len);
    }
    std::memcpy(buf, value, len + 1);
    return static_cast<long>(len);
}

time_t now()
{
    return std::time(nullptr);
}

bool local_time(time_t t, struct tm* out)
{
    return localtime_r(&t, out) != nullptr;
}

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta1601 = 116444736000000000ULL;

bool precise_time(uint64_t* out)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return false;
    *out = kEpochDelta1601 + static_cast<uint64_t>(ts.tv_sec) * 10000000ULL +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
    return true;
}

long cpu_clock()
{
    return static_cast<long>(std::clock());
}

void sleep_ms(uint32_t ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
    }
}

uint32_t process_id()
{
    return static_cast<uint32_t>(getpid());
}

// A traced process has a non-zero TracerPid in /proc/self/status.
bool debugger_present()
{
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char* field = std::strstr(text, "TracerPid:");
    if (field == nullptr)
        return false;
    return std::strtol(field + 10, nullptr, 10) != 0;
}

void* mem_alloc(size_t size)
{
    return std::malloc(size);
}

void* mem_calloc(size_t count, size_t size)
{
    return std::calloc(count, size);
}

void* mem_realloc(void* block, size_t size)
{
    return std::realloc(block, size);
}

void mem_free(void* block)
{
    std::free(block);
}

void* mem_map(size_t size)
{
    if (size == 0) return nullptr;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void mem_unmap(void* block, size_t size)
{
    if (block != nullptr && size != 0) ::munmap(block, size);
}

FILE* open_stream(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

int close_stream(FILE* stream)
{
    return std::fclose(stream);
}

struct ErrorTextEntry {
    uint32_t code;
    const char* text;
};

// Texts of the Windows error numbers the file calls and the data-protection
// stand-in produce.
constexpr ErrorTextEntry kErrorTexts[] = {
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {17, "The system cannot move the file to a different disk drive."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {1117, "The request could not be performed because of an I/O device error."},
};

// Numbers above this hold 20000 + errno.
constexpr uint32_t kErrnoBase = 20000;

bool error_text(uint32_t code, char* buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return false;
    const char* text = nullptr;
    for (const ErrorTextEntry& entry : kErrorTexts) {
        if (entry.code == code) {
            text = entry.text;
            break;
        }
    }
    char scratch[256];
    if (text == nullptr && code > kErrnoBase && code <= kErrnoBase + 200) {
        // strerror_r (GNU form) returns the text, in scratch or static storage.
        text = strerror_r(static_cast<int>(code - kErrnoBase), scratch, sizeof scratch);
    }
    if (text == nullptr)
        return false;
    std::snprintf(buf, size, "%s", text);
    return true;
}

int change_dir(const char* path)
{
    return ::chdir(path) == 0 ? 0 : errno;
}

bool has_console()
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool dos_device(char, char* buf, size_t size)
{
    if (buf != nullptr && size > 0)
        buf[0] = '\0';
    return false;
}

uint32_t fd_size(int fd, uint64_t* size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return kvWinErrorFromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
}

} // namespace

BaseCalls default_base_calls()
{
    return BaseCalls{write_stream, flush_stream, exit_process, get_env,
                     now,          local_time,   precise_time, cpu_clock,
                     sleep_ms,     process_id,   debugger_present,
                     mem_alloc,    mem_calloc,   mem_realloc,  mem_free,
                     open_stream,  close_stream, error_text,
                     change_dir,   has_console,  dos_device,   fd_size,
                     mem_map,      mem_unmap};
}

void kvExitProcess(int status)
{
    plat().base.exit_process(status);
    std::fflush(nullptr);
    _Exit(status);
}
