// Creating data and index files.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// Kinds of kvCreateWithDirs.
constexpr int32_t kCreateData = 0;
constexpr int32_t kCreateIndex = 1;

// Creates the OS file `name` for the FCB, making missing directories when
// asked: the handle, or kInvalidOsHandle with uerr_cod 19/17 (data) or
// 18/16 (index) for an existing file or another failure, 766 when no handle
// could be freed.
OsHandle kvCreateWithDirs(FCB* fcb, const char* name, int32_t kind, uint32_t mode);
