// Engine start-up: kvStartEngine (declared in base/registry.h, reached only
// through kvInitEngineEx) brings the current instance from blank to working.
//
// Page arithmetic: page size = sector factor x 128; node buffer bytes =
// page size + 1032; node and data hash buckets = (buffers + 3) / 4; page
// shift = 7 + log2(sector factor).
#pragma once

#include <cstdint>

constexpr uint16_t START_OPTION_ERR = 771;     // option bits outside 0x2000, 0x10000, 0x80000000
constexpr uint16_t START_OPTION2_ERR = 772;    // option bit 0x10000 or 0x80000000
constexpr uint16_t ENGINE_STARTED_ERR = 125;
constexpr uint16_t START_ARG_ERR = 11;
constexpr uint16_t START_MEMORY_ERR = 10;

constexpr uint32_t kDefMask = 0x1827FFFF;
constexpr uint32_t kCreationDefault = 0x10001;
constexpr uint32_t kScratchPageBytes = 2048;
constexpr const char* kZlibStatusPrefix = "zlib compression support is not available: ";

// Node buffer bytes of a sector factor: factor x 128 + 1035, down to a
// multiple of 4.
constexpr uint32_t kvNodeBufferBytes(int32_t sector_factor)
{
    return (static_cast<uint32_t>(sector_factor) * 128u + 1035u) & ~3u;
}

// The process-wide directory-names flag: 1 when stored file definitions
// keep the directory parts of their names. Set at every start from its
// built-in setting "YES".
uint32_t kvDirectoryNamesFlag();
// Sets the flag until the next start (kvSetDirectoryNames).
void kvSetDirectoryNamesFlag(uint32_t value);
