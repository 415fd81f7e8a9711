// Platform calls: dynamic loading of companion libraries. These stand in for
// LoadLibraryA, GetProcAddress, FreeLibrary and the error text of the last
// failed load.
//
// A Windows library name ending in ".dll" (any letter case) is looked for as
// a shared object: "<base>.so", then "lib<base>.so", first in the program's
// own directory, then along the system's library path (LD_LIBRARY_PATH, the
// loader cache, the default directories). The working directory is never
// searched, also not through an empty or relative entry of LD_LIBRARY_PATH
// (a name such an entry would supply is not loaded). A name that holds a
// path separator is loaded as given.
#pragma once

#include <cstddef>

using OsModule = void*;
using OsProc = void (*)();

struct LibraryCalls {
    // The loaded module, or null (the reason is kept for last_error).
    OsModule (*load)(const char* name);
    // The entry point's address, or null (the reason is kept for last_error).
    OsProc (*symbol)(OsModule module, const char* name);
    // 0 when the module was released.
    int (*unload)(OsModule module);
    // The text of the last failure of load or symbol, cut to size - 1 and
    // terminated; "unknown error" when there is none.
    void (*last_error)(char* buf, size_t size);
    // The directory of the running program, without the trailing '/';
    // false when it cannot be found. The first place load looks.
    bool (*program_dir)(char* buf, size_t size);
    // The path the module was loaded from, cut to size - 1 and terminated;
    // false when it cannot be told.
    bool (*module_path)(OsModule module, char* buf, size_t size);
};

LibraryCalls default_library_calls();
