// What the rebuild benchmarks share: the memory each side gets (ours: index
// and data buffers and the external sort's memory; SQLite: a page cache of
// as many bytes), the settings from the environment, and SQLite opened in
// the same durability class as the engine (no journal, no syncs).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "maint/sort.h"

namespace rblbench {

constexpr uint16_t kRecLen = 100;
constexpr uint16_t kIndexBuffers = 2048;
constexpr uint16_t kDataBuffers = 2048;
constexpr uint32_t kPage = 8192;   // sector factor 64
// Our side's memory: the index and data buffers and the sort's memory.
constexpr uint32_t kBufferKB = (uint32_t{kIndexBuffers} + kDataBuffers) * kPage / 1024;
constexpr uint32_t kMemoryKB = kBufferKB + kSortDefaultKB;

// A positive whole number from the environment, else fallback.
inline uint32_t env_count(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? static_cast<uint32_t>(std::atoi(v)) : fallback;
}

inline bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Opens the database with journal_mode=OFF, synchronous=OFF, a page cache
// of kMemoryKB and 8 KB pages: true, or false with *db possibly open.
inline bool open_like_ours(const std::string& name, sqlite3** db)
{
    if (sqlite3_open(name.c_str(), db) != SQLITE_OK) return false;
    const std::string cache = "PRAGMA cache_size=-" + std::to_string(kMemoryKB);
    return exec(*db, "PRAGMA journal_mode=OFF") && exec(*db, "PRAGMA synchronous=OFF") && exec(*db, cache.c_str()) &&
           exec(*db, "PRAGMA page_size=8192");
}

}  // namespace rblbench
