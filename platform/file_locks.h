// Byte-range lock calls of the file group (see platform/file_locks.cpp).
#pragma once

#include <cstdint>
#include <fcntl.h>

#include "platform/os_file.h"

// The fcntl request for length bytes from offset (from the start of the
// file). Length 0 would mean "to the end of the offset range".
struct flock kvOsRangeRequest(short type, uint64_t offset, uint64_t length);

uint32_t kvOsFileLock(OsHandle handle, uint64_t offset, uint64_t length);
uint32_t kvOsFileUnlock(OsHandle handle, uint64_t offset, uint64_t length);
