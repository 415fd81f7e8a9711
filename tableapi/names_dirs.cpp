// Directory and file facts for the table interface: absolute directories
// (links resolved by realpath; the working directory is never changed) and
// the existence of a file.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

#include "platform/seam.h"
#include "tableapi/codes.h"
#include "tableapi/names.h"

int32_t kvdbAbsoluteDirectory(char* buffer, int32_t size)
{
    if (buffer == nullptr)
        return KVDBRET_NULLARG;
    char resolved[PATH_MAX];
    if (::realpath(buffer[0] != '\0' ? buffer : ".", resolved) == nullptr)
        return KVDBRET_NODIRECTORY;
    struct stat facts;
    if (::stat(resolved, &facts) != 0 || !S_ISDIR(facts.st_mode))
        return KVDBRET_NODIRECTORY;
    size_t length = std::strlen(resolved);
    if (size < 1 || length >= static_cast<size_t>(size))
        return KVDBRET_SMALLBUF;
    std::memcpy(buffer, resolved, length + 1);
    return KVDBRET_OK;
}

int32_t kvdbFileExists(const char* directory, const char* name, const char* extension,
                       char separator)
{
    // the text is built in a std::string: a refused allocation is the
    // interface's out-of-memory code, never an exception
    try {
        std::string path = directory != nullptr ? directory : "";
        if (!path.empty() && path.back() != separator)
            path += separator;
        path += name != nullptr ? name : "";
        path += extension != nullptr ? extension : "";
        OsPathInfo info{};
        return plat().dirs.path_info(path.c_str(), &info) == 0 ? KVDBRET_OK : KVDBRET_NOTINLIST;
    } catch (const std::bad_alloc&) {
        return KVDBRET_NOMEMORY;
    }
}
