#include "platform/os_library.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/seam.h"

namespace {

// The reason of the last failure, for last_error.
char g_last_error[512];

void keep_error(const char* text)
{
    std::snprintf(g_last_error, sizeof g_last_error, "%s", text ? text : "unknown error");
}

bool ends_with_dll(const std::string& name)
{
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".dll";
}

OsModule try_open(const std::string& path)
{
    dlerror();
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The loader resolves an empty entry of LD_LIBRARY_PATH (as a leading,
// doubled or trailing separator leaves) and a relative one against the
// working directory. The entries are walked in the loader's order: the
// first that holds the file decides. True when that entry is such a one:
// the loader would then take the file from the working directory.
bool found_through_relative_entry(const std::string& file)
{
    const char* value = std::getenv("LD_LIBRARY_PATH");
    if (value == nullptr) return false;
    const std::string entries(value);
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find_first_of(":;", start);
        if (end == std::string::npos) end = entries.size();
        const std::string dir = entries.substr(start, end - start);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + file;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return dir.empty() || dir[0] != '/';
        start = end + 1;
    }
    return false;
}

OsModule load(const char* name)
{
    if (name == nullptr || *name == '\0') {
        keep_error("no library name");
        return nullptr;
    }
    std::string given(name);
    if (given.find('/') != std::string::npos || given.find('\\') != std::string::npos) {
        OsModule m = try_open(given);
        if (m == nullptr) keep_error(dlerror());
        return m;
    }
    std::string base = ends_with_dll(given) ? given.substr(0, given.size() - 4) : given;
    const std::string candidates[] = {base + ".so", "lib" + base + ".so"};

    char dir[4096];
    if (plat().library.program_dir(dir, sizeof dir)) {
        for (const std::string& c : candidates) {
            OsModule m = try_open(std::string(dir) + "/" + c);
            if (m != nullptr) return m;
        }
    }
    // A bare name makes the loader search the system's library path, unless
    // that search would end in the working directory.
    std::string first_reason;
    for (const std::string& c : candidates) {
        if (found_through_relative_entry(c)) {
            if (first_reason.empty())
                first_reason = c + ": not loaded from the working directory (an empty or relative "
                                   "entry of LD_LIBRARY_PATH)";
            continue;
        }
        OsModule m = try_open(c);
        if (m != nullptr) return m;
        if (first_reason.empty()) {
            const char* why = dlerror();
            first_reason = why ? why : "";
        }
    }
    keep_error(first_reason.empty() ? "library not found" : first_reason.c_str());
    return nullptr;
}

OsProc symbol(OsModule module, const char* name)
{
    dlerror();
    void* address = dlsym(module, name);
    if (address == nullptr) {
        const char* why = dlerror();
        keep_error(why ? why : "symbol has no address");
        return nullptr;
    }
    OsProc proc;
    static_assert(sizeof proc == sizeof address);
    std::memcpy(&proc, &address, sizeof proc);
    return proc;
}

int unload(OsModule module)
{
    return module == nullptr ? 0 : (dlclose(module) == 0 ? 0 : 1);
}

void last_error(char* buf, size_t size)
{
    if (buf == nullptr || size == 0) return;
    std::snprintf(buf, size, "%s", g_last_error[0] ? g_last_error : "unknown error");
}

bool program_dir(char* buf, size_t size)
{
    if (buf == nullptr || size < 2) return false;
    ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    if (n <= 0 || static_cast<size_t>(n) >= size - 1) return false;
    buf[n] = '\0';
    char* slash = std::strrchr(buf, '/');
    if (slash == nullptr) return false;
    if (slash == buf) slash[1] = '\0';
    else *slash = '\0';
    return true;
}

bool module_path(OsModule module, char* buf, size_t size)
{
    if (module == nullptr || buf == nullptr || size == 0) return false;
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return false;
    std::snprintf(buf, size, "%s", map->l_name);
    return true;
}

} // namespace

LibraryCalls default_library_calls()
{
    return LibraryCalls{load, symbol, unload, last_error, program_dir, module_path};
}
