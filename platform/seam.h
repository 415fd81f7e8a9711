// The platform seam: every operating-system call the engine and the two
// programs make goes through one table of function pointers, plat().
//
// The table starts out holding the real Linux implementations. A test may
// replace any single entry to inject a failure (EIO, ENOSPC, EMFILE, a short
// transfer, an allocation failure) and must put the table back afterwards;
// SeamGuard does both: it copies the table when built and restores the copy
// when destroyed.
//
// The table is split by concern; each group is declared in its own header
// and its default implementation lives beside it:
//   base     platform/os_base.h      console, exit, environment, time, memory
//   file     platform/os_file.h      files, locks, directories
//   entropy  platform/os_entropy.h   system entropy for the random generator
//   protect  platform/os_protect.h   data protection (sealing secrets)
//   tty      platform/os_tty.h       console input without echo
//   library  platform/os_library.h   dynamic loading of companion libraries
//   dirs     platform/os_dirs.h      directory listings, path facts, copies
//
// Nothing here is thread-safe: the engine is used by one thread at a time.
#pragma once

#include "platform/os_base.h"
#include "platform/os_dirs.h"
#include "platform/os_entropy.h"
#include "platform/os_file.h"
#include "platform/os_library.h"
#include "platform/os_protect.h"
#include "platform/os_tty.h"

struct PlatformSeam {
    BaseCalls base;
    FileCalls file;
    EntropyCalls entropy;
    ProtectCalls protect;
    TtyCalls tty;
    LibraryCalls library;
    DirCalls dirs;
};

// The live table.
PlatformSeam& plat();

// The real implementations, as the table held them at start.
const PlatformSeam& plat_defaults();

// Restores the whole table on scope exit.
class SeamGuard {
public:
    SeamGuard() : saved_(plat()) {}
    ~SeamGuard() { plat() = saved_; }
    SeamGuard(const SeamGuard&) = delete;
    SeamGuard& operator=(const SeamGuard&) = delete;

private:
    PlatformSeam saved_;
};
