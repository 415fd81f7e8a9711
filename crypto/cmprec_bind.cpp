// Binding a file to its compression module: the built-in methods by type,
// or a plug-in library loaded by name with its eight entry points.
//
// A plug-in library is named by its base name alone ("name", "name.dll"):
// it is looked up as companion libraries are, in the program's directory and
// then along the system's library path, never in the working directory. A
// name holding '/', '\\' or ".." is treated as a library that cannot be
// loaded, and nothing is loaded for it. The path a library was loaded from
// is logged.
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "crypto/cmprec.h"
#include "crypto/compress_builtin.h"
#include "platform/seam.h"

namespace {

// Logged with one attempt and shown as 0.
constexpr int32_t kLoadLogCode = -199;
constexpr uint16_t kSysNotLoadable = 5;
constexpr uint16_t kSysFirstEntry = 14;

constexpr const char* kEntryNames[8] = {"FncInit", "FncExit", "CmpInit", "CmpActn",
                                        "CmpExit", "ExpInit", "ExpActn", "ExpExit"};

bool base_name_only(const char* name)
{
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr &&
           std::strstr(name, "..") == nullptr;
}

int16_t not_loadable(const char* name, const char* why)
{
    EngineInstanceState& inst = kvCur();
    char message[512];
    std::snprintf(message, sizeof message, "CMPREC DLL LOAD: Failed to load module %.128s: %.256s", name, why);
    kvLogStatus(message, kLoadLogCode);
    inst.sysiocod = kSysNotLoadable;
    inst.uerr_cod = COMPRESS_ERR;
    return static_cast<int16_t>(COMPRESS_ERR);
}

template <typename T>
T entry_as(OsProc proc)
{
    T out;
    static_assert(sizeof out == sizeof proc);
    std::memcpy(&out, &proc, sizeof out);
    return out;
}

}  // namespace

int16_t kvLoadCMPRECLibrary(CMPREC* module)
{
    EngineInstanceState& inst = kvCur();
    const char* name = module->library_name;
    if (!base_name_only(name))
        return not_loadable(name, "a compression library is named by its base name only");
    OsModule lib = plat().library.load(name);
    if (lib == nullptr) {
        char why[256];
        plat().library.last_error(why, sizeof why);
        return not_loadable(name, why);
    }
    OsProc entries[8] = {};
    for (int i = 0; i < 8; ++i) {
        entries[i] = plat().library.symbol(lib, kEntryNames[i]);
        if (entries[i] != nullptr) continue;
        char why[256];
        plat().library.last_error(why, sizeof why);
        char message[512];
        std::snprintf(message, sizeof message,
                      "CMPREC DLL LOAD: Failed to resolve function %.64s in module %.128s: %.256s", kEntryNames[i],
                      name, why);
        kvLogStatus(message, kLoadLogCode);
        plat().library.unload(lib);
        inst.sysiocod = static_cast<uint16_t>(kSysFirstEntry + i);
        inst.uerr_cod = COMPRESS_ERR;
        return static_cast<int16_t>(COMPRESS_ERR);
    }
    char path[256];
    if (!plat().library.module_path(lib, path, sizeof path)) std::snprintf(path, sizeof path, "(path unknown)");
    char message[512];
    std::snprintf(message, sizeof message, "CMPREC DLL LOAD: Loaded module %.128s from %.256s", name, path);
    kvLogStatus(message, 0);
    module->FncInit = entry_as<CmprecFncInit>(entries[0]);
    module->FncExit = entry_as<CmprecFncExit>(entries[1]);
    module->CmpInit = entry_as<CmprecStateInit>(entries[2]);
    module->CmpActn = entry_as<CmprecAction>(entries[3]);
    module->CmpExit = entry_as<CmprecStateExit>(entries[4]);
    module->ExpInit = entry_as<CmprecStateInit>(entries[5]);
    module->ExpActn = entry_as<CmprecAction>(entries[6]);
    module->ExpExit = entry_as<CmprecStateExit>(entries[7]);
    module->library = lib;
    return 0;
}

CMPREC* kvBindCMPREC(uint32_t type, uint32_t version, const char* library, const char* attribute,
                     uint32_t attribute_length)
{
    EngineInstanceState& inst = kvCur();
    auto* module = static_cast<CMPREC*>(kvAlloc(sizeof(CMPREC)));
    if (module == nullptr) {
        inst.uerr_cod = 10;
        return nullptr;
    }
    module->type = type;
    module->version = version;
    if (library != nullptr && library[0] != '\0') {
        std::strncpy(module->library_name, library, kCmprecLibraryBytes);
        module->library_name[kCmprecLibraryBytes] = '\0';
        if (kvLoadCMPRECLibrary(module) != 0) {
            kvFree(module);
            return nullptr;
        }
    } else {
        kvBuiltinCompressEntries(module, type);
    }
    const int rc = module->FncInit(module, attribute, attribute_length);
    inst.uerr_cod = static_cast<uint16_t>(rc);
    if (rc != 0) {
        if (module->library != nullptr) plat().library.unload(module->library);
        kvFree(module);
        return nullptr;
    }
    return module;
}

int kvUnbindCMPREC(CMPREC* module)
{
    if (module == nullptr) return 0;
    const int rc = module->FncExit != nullptr ? module->FncExit(module) : 0;
    if (module->library != nullptr) plat().library.unload(module->library);
    kvFree(module);
    return rc;
}
