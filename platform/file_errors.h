// errno to Windows error numbers, for the file calls.
#pragma once

#include <cstdint>

// The Windows error number for errno err. For ENOENT, path (may be null)
// tells a missing file (2) from a missing parent directory (3).
uint32_t kvWinErrorFromErrno(int err, const char* path = nullptr);
