// Byte-range lock calls of the file group (see platform/file_locks.cpp).
#pragma once

#include <cstdint>

#include "platform/os_file.h"

uint32_t kvOsFileLock(OsHandle handle, uint64_t offset, uint64_t length);
uint32_t kvOsFileUnlock(OsHandle handle, uint64_t offset, uint64_t length);
