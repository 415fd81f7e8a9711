// What the rebuild benchmarks share: the memory each side gets (ours: index
// and data buffers and the external sort's memory; SQLite: a page cache of
// as many bytes), the settings from the environment, and SQLite opened in
// the same durability class as the engine (no journal, no syncs).
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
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

// count rows of kRecLen random bytes from the seed; bytes 12 to 15 hold
// the row number, so the first 16 bytes stay distinct; the first byte is
// below 0x80 (0xFF, and 0xFE 0xFE, mark deleted and resource slots).
inline std::vector<uint8_t> random_rows(uint32_t count, uint64_t seed)
{
    std::vector<uint8_t> rows(size_t{count} * kRecLen);
    std::mt19937_64 rng(seed);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* r = &rows[size_t{i} * kRecLen];
        for (uint32_t b = 0; b < kRecLen; b += 8) {
            const uint64_t v = rng();
            std::memcpy(r + b, &v, std::min<uint32_t>(8, kRecLen - b));
        }
        std::memcpy(r + 12, &i, 4);
        r[0] &= 0x7F;
    }
    return rows;
}

// Inserts count rows of rows (reclen bytes each) into t(k, rest): the first
// keylen bytes as k, the rest as rest. False when a statement fails.
inline bool insert_key_rest(sqlite3* db, const std::vector<uint8_t>& rows, uint32_t count, uint32_t reclen,
                            uint32_t keylen)
{
    sqlite3_stmt* put = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &put, nullptr) != SQLITE_OK) return false;
    bool ok = true;
    for (uint32_t i = 0; ok && i < count; ++i) {
        const uint8_t* r = &rows[size_t{i} * reclen];
        sqlite3_bind_blob(put, 1, r, static_cast<int>(keylen), SQLITE_STATIC);
        sqlite3_bind_blob(put, 2, r + keylen, static_cast<int>(reclen - keylen), SQLITE_STATIC);
        ok = sqlite3_step(put) == SQLITE_DONE;
        sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    return ok;
}

// The side-by-side loop: both sides set up, then each round runs each side
// once, the side that goes first alternating so that neither always meets
// the caches the other left. A failed set-up or run ends the benchmark with
// its error.
template <class Ours, class Lite, class RunOurs, class RunLite>
bool alternate_rounds(benchmark::State& state, Ours& ours, Lite& lite, RunOurs run_ours, RunLite run_lite,
                      const char* ours_failed, const char* lite_failed)
{
    if (!ours.open() || !lite.open()) {
        std::fprintf(stderr, "setup: uerr_cod %d isamerr_cod %d\n", kvCur().uerr_cod, kvCur().isamerr_cod);
        state.SkipWithError("setup failed");
        return false;
    }
    bool ours_first = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool mine = (pass == 0) == ours_first;
            if (!(mine ? run_ours() : run_lite())) {
                state.SkipWithError(mine ? ours_failed : lite_failed);
                return false;
            }
        }
        ours_first = !ours_first;
    }
    return true;
}

}  // namespace rblbench
