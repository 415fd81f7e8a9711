#include "platform/file_paths.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/file_errors.h"
#include "platform/os_file.h"

uint32_t kvOsPathForm(const char* name, char* out, size_t size)
{
    size_t len = std::strlen(name);
    if (len >= size)
        return kWinErrFilenameTooLong;
    for (size_t i = 0; i <= len; ++i)
        out[i] = name[i] == '\\' ? '/' : name[i];
    return 0;
}

uint32_t kvOsFullPath(const char* name, char* out, size_t size)
{
    if (size < 2)
        return kWinErrFilenameTooLong;
    char joined[8192];
    size_t used = 0;
    bool absolute = name[0] == '/' || name[0] == '\\';
    if (!absolute) {
        if (getcwd(joined, sizeof joined - 1) == nullptr)
            return kvWinErrorFromErrno(errno);
        used = std::strlen(joined);
        joined[used++] = '/';
    }
    size_t name_len = std::strlen(name);
    if (used + name_len + 1 > sizeof joined)
        return kWinErrFilenameTooLong;
    std::memcpy(joined + used, name, name_len + 1);

    // Rebuild part by part, then hand out the result when it fits: a ".."
    // may take away a part that would not have fitted by itself.
    char normal[sizeof joined + 1];
    size_t out_len = 0;
    const char* p = joined;
    while (*p != '\0') {
        while (*p == '/' || *p == '\\')
            ++p;
        const char* start = p;
        while (*p != '\0' && *p != '/' && *p != '\\')
            ++p;
        size_t part = static_cast<size_t>(p - start);
        if (part == 0 || (part == 1 && start[0] == '.'))
            continue;
        if (part == 2 && start[0] == '.' && start[1] == '.') {
            while (out_len > 0 && normal[out_len - 1] != '/')
                --out_len;
            if (out_len > 0)
                --out_len;  // the separator before the dropped part
            continue;
        }
        normal[out_len++] = '/';
        std::memcpy(normal + out_len, start, part);
        out_len += part;
    }
    if (out_len == 0)
        normal[out_len++] = '/';
    if (out_len + 1 > size)
        return kWinErrFilenameTooLong;
    std::memcpy(out, normal, out_len);
    out[out_len] = '\0';
    return 0;
}
