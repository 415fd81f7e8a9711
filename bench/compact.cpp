// Compacting a data file that lost half its records: kvCompactIfil over
// fixed 100-byte records with a unique index on a random 16-byte key, every
// second record deleted (the copy of the active records and resources,
// the renames, the index re-created and reloaded through the sort and the
// ordered key loader), beside SQLite's VACUUM of a table with the same rows,
// the same unique index and the same deletes (journal_mode=OFF,
// synchronous=OFF, a page cache of as many bytes as our buffers and our
// sort's memory together), side by side in one run. Each round puts both
// sides' files back as they were before the compaction (outside the
// timing), then compacts; the sides take turns and each keeps its fastest
// round. Printed: ours / SQLite (goal <= 1.0), the records before and
// after, and both sides' file sizes before and after.
//
// Equal durability: our compaction forces its copy and the directory to the
// disk (so that the old file may go), while SQLite with synchronous=OFF
// forces nothing. Both sides are therefore timed to the disk: after our run
// the data and index files and their directory are forced (the data file
// again, at little cost), after VACUUM the database file and its directory.
// The time spent forcing (our own flushes, timed at the platform seam, and
// the forcing after each run) is printed apart, with the ratio of the two
// sides without it (both left in the page cache).
//
// KV_BENCH_RECORDS sets a smaller record count for a quick look (default
// 2,000,000; 20000 runs in a second or two); KV_BENCH_ROUNDS the rounds
// (default 2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "bench/ratio_reporter.h"
#include "bench/rebuild_bench.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/compact.h"
#include "maint/sort.h"
#include "platform/seam.h"
#include "support/ifil_build.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kRecLen = 100;
constexpr uint32_t kKeyLen = 16;
constexpr uint16_t kIndexBuffers = 2048;
constexpr uint16_t kDataBuffers = 2048;
constexpr uint32_t kPage = 8192;   // sector factor 64
// Our side's memory: the index and data buffers and the sort's memory.
constexpr uint32_t kBufferKB = (uint32_t{kIndexBuffers} + kDataBuffers) * kPage / 1024;
constexpr uint32_t kMemoryKB = kBufferKB + kSortDefaultKB;

uint32_t env_count(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? static_cast<uint32_t>(std::atoi(v)) : fallback;
}

const uint32_t kRecords = env_count("KV_BENCH_RECORDS", 2000000);
const uint32_t kRounds = env_count("KV_BENCH_ROUNDS", 2);

std::string g_dir;
std::vector<uint8_t> g_rows;   // kRecords x 100 bytes; the key at 0

struct Sizes {
    double best_ns = 0;     // the fastest round, to the disk
    double flush_ns = 0;    // of which forcing to the disk
    uint64_t before = 0, after = 0;   // file bytes (data and index files together for us)
    uint64_t rows_after = 0;
    void keep(double ns, double flushing)
    {
        if (best_ns != 0 && best_ns <= ns) return;
        best_ns = ns;
        flush_ns = flushing;
    }
};
Sizes g_ours, g_lite;

double since(Clock::time_point t0) { return std::chrono::duration<double, std::nano>(Clock::now() - t0).count(); }

// Forces files and then their directory to the disk: the nanoseconds it took
// (negative when a call failed).
double force(const std::vector<std::string>& files)
{
    const auto t0 = Clock::now();
    for (const std::string& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        ::close(fd);
    }
    const int dir = ::open(g_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    const int rc = ::fsync(dir);
    ::close(dir);
    return rc == 0 ? since(t0) : -1;
}

// The engine's own flushes (handles and directories), timed at the seam.
double g_seam_flush_ns = 0;
uint32_t timed_flush(OsHandle h)
{
    const auto t0 = Clock::now();
    const uint32_t rc = plat_defaults().file.flush(h);
    g_seam_flush_ns += since(t0);
    return rc;
}
uint32_t timed_flush_dir(const char* path)
{
    const auto t0 = Clock::now();
    const uint32_t rc = plat_defaults().file.flush_dir(path);
    g_seam_flush_ns += since(t0);
    return rc;
}

uint64_t file_size(const std::string& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void copy(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// ---- ours ------------------------------------------------------------------

struct Ours {
    std::unique_ptr<ifilbuild::Built> set;
    std::string dat = g_dir + "/ours.dat", idx = g_dir + "/ours_k";

    bool open()
    {
        if (kvIsamStart(kIndexBuffers, 20, kPage / 128, kDataBuffers, 33) != 0) return false;
        ifilbuild::Set s;
        s.data = g_dir + "/ours";
        s.reclen = kRecLen;
        s.indexes.push_back(ifilbuild::index({{0, static_cast<int16_t>(kKeyLen), 0}}, 0, g_dir + "/ours_k"));
        set = std::make_unique<ifilbuild::Built>(s);
        if (kvCreateIfil(&set->ifil) != 0) return false;
        const int16_t datno = set->ifil.tfilno;
        for (uint32_t i = 0; i < kRecords; ++i)
            if (kvAddRecord(datno, &g_rows[size_t{i} * kRecLen]) != 0) return false;
        std::vector<uint8_t> buf(kRecLen), target(kKeyLen + 8);
        for (uint32_t i = 0; i < kRecords; i += 2) {
            std::memcpy(target.data(), &g_rows[size_t{i} * kRecLen], kKeyLen);
            if (kvReadEqual(static_cast<int16_t>(datno + 1), target.data(), buf.data()) != 0 ||
                kvDeleteRecord(datno) != 0)
                return false;
        }
        if (kvCloseIfil(&set->ifil) != 0) return false;
        copy(dat, dat + ".before");
        copy(idx, idx + ".before");
        g_ours.before = file_size(dat) + file_size(idx);
        return true;
    }
    bool compact()
    {
        copy(dat + ".before", dat);
        copy(idx + ".before", idx);
        set->ifil.tfilno = -1;
        int16_t rc = 0;
        double forced = 0;
        g_seam_flush_ns = 0;
        const auto t0 = Clock::now();
        {
            SeamGuard guard;
            plat().file.flush = timed_flush;
            plat().file.flush_dir = timed_flush_dir;
            rc = kvCompactIfil(&set->ifil, nullptr, nullptr, 0, nullptr, nullptr);
        }
        if (rc == 0) forced = force({dat, idx});
        const double total = since(t0);
        if (rc != 0 || forced < 0) {
            std::fprintf(stderr, "kvCompactIfil: %d (uerr_cod %d, file %d), forcing %s\n", rc, kvCur().uerr_cod,
                         kvCur().isamerr_fil, forced < 0 ? "failed" : "not tried");
            return false;
        }
        g_ours.keep(total, g_seam_flush_ns + forced);
        g_ours.after = file_size(dat) + file_size(idx);
        // the active records of a fixed-length file: the header's count at 24
        uint32_t count = 0;
        if (FILE* f = std::fopen(dat.c_str(), "rb")) {
            if (std::fseek(f, 24, SEEK_SET) != 0 || std::fread(&count, 4, 1, f) != 1) count = 0;
            std::fclose(f);
        }
        g_ours.rows_after = count;
        return true;
    }
};

// ---- SQLite ------------------------------------------------------------------

struct Lite {
    sqlite3* db = nullptr;
    std::string name = g_dir + "/lite.db";

    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool connect()
    {
        if (sqlite3_open(name.c_str(), &db) != SQLITE_OK) return false;
        // as many bytes as our buffers and sort memory together
        const std::string cache = "PRAGMA cache_size=-" + std::to_string(kMemoryKB);
        return exec("PRAGMA journal_mode=OFF") && exec("PRAGMA synchronous=OFF") && exec(cache.c_str());
    }
    void disconnect()
    {
        if (db != nullptr) sqlite3_close(db);
        db = nullptr;
    }
    bool open()
    {
        std::filesystem::remove(name);
        if (!connect() || !exec("PRAGMA page_size=8192") || !exec("CREATE TABLE t(k BLOB, rest BLOB)") ||
            !exec("CREATE UNIQUE INDEX tk ON t(k)") || !exec("BEGIN"))
            return false;
        if (!rblbench::insert_key_rest(db, g_rows, kRecords, kRecLen, kKeyLen)) return false;
        // every second row, as on our side (rowids 1, 3, 5, ...: rows 0, 2, 4, ...)
        if (!exec("DELETE FROM t WHERE rowid % 2 = 1") || !exec("COMMIT")) return false;
        disconnect();
        copy(name, name + ".before");
        g_lite.before = file_size(name);
        return true;
    }
    bool compact()
    {
        copy(name + ".before", name);
        if (!connect()) return false;
        const auto t0 = Clock::now();
        const bool ok = exec("VACUUM");
        const double forced = ok ? force({name}) : -1;
        const double total = since(t0);
        if (!ok || forced < 0) return false;
        g_lite.keep(total, forced);
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &q, nullptr);
        if (sqlite3_step(q) == SQLITE_ROW) g_lite.rows_after = static_cast<uint64_t>(sqlite3_column_int64(q, 0));
        sqlite3_finalize(q);
        disconnect();
        g_lite.after = file_size(name);
        return true;
    }
    ~Lite() { disconnect(); }
};

void BM_CompactBesideSqliteVacuum(benchmark::State& state)
{
    Ours ours;
    Lite lite;
    const auto run_ours = [&] { return ours.compact(); };
    const auto run_lite = [&] { return lite.compact(); };
    if (!rblbench::alternate_rounds(state, ours, lite, run_ours, run_lite, "kvCompactIfil failed", "VACUUM failed"))
        return;
    kvIsamShutdown();
}
BENCHMARK(BM_CompactBesideSqliteVacuum)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

void print_results()
{
    if (g_ours.best_ns <= 0 || g_lite.best_ns <= 0) return;
    const double ratio = g_ours.best_ns / g_lite.best_ns;
    const double cached = (g_ours.best_ns - g_ours.flush_ns) / (g_lite.best_ns - g_lite.flush_ns);
    const auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("\ncompaction of %u fixed %u-byte records, unique random %u-byte key, every second record "
                "deleted (%u left); memory %u KB each side (ours: %u KB buffers + %u KB sort; SQLite: page cache)\n",
                kRecords, kRecLen, kKeyLen, kRecords / 2, kMemoryKB, kBufferKB, kSortDefaultKB);
    std::printf("%-34s %12s %14s %16s %16s\n", "side", "ms to disk", "of which flush", "bytes before",
                "bytes after");
    std::printf("%-34s %12.1f %14.1f %16llu %16llu\n", "kvCompactIfil (data and index)", g_ours.best_ns / 1e6,
                g_ours.flush_ns / 1e6, ull(g_ours.before), ull(g_ours.after));
    std::printf("%-34s %12.1f %14.1f %16llu %16llu\n", "SQLite VACUUM (table and index)", g_lite.best_ns / 1e6,
                g_lite.flush_ns / 1e6, ull(g_lite.before), ull(g_lite.after));
    std::printf("records after: ours %llu (the data file's count), SQLite %llu\n", ull(g_ours.rows_after),
                ull(g_lite.rows_after));
    std::printf("ours / SQLite time, both to disk: %.3f (goal <= 1.00) %s\n", ratio, ratio <= 1.0 ? "met" : "MISSED");
    std::printf("ours / SQLite time, flushes left out (both in the page cache): %.3f\n", cached);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/kvbench_compact_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    g_dir = tmpl;
    g_rows.resize(size_t{kRecords} * kRecLen);
    std::mt19937_64 rng(108);
    for (uint32_t i = 0; i < kRecords; ++i) {
        uint8_t* r = &g_rows[size_t{i} * kRecLen];
        for (uint32_t b = 0; b < kRecLen; b += 8) {
            const uint64_t v = rng();
            std::memcpy(r + b, &v, std::min<uint32_t>(8, kRecLen - b));
        }
        std::memcpy(r + 12, &i, 4);   // keys stay distinct: the index is unique
        r[0] &= 0x7F;   // a first byte of 0xFF (0xFE 0xFE) marks a deleted (resource) slot
    }
    const int rc = run_benchmarks_with_ratios(argc, argv, [](const RatioReporter&) { print_results(); });
    std::filesystem::remove_all(g_dir);
    return rc;
}
