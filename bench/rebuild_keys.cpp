// Filling a unique index from its data file: rblidx (one walk over the
// records, the external sort of key and position, the ordered key loader)
// over fixed 100-byte records with a random 16-byte key, beside SQLite's
// CREATE UNIQUE INDEX on a table of the same rows (journal_mode=OFF,
// synchronous=OFF, a page cache of as many bytes as our buffers and our
// sort's memory together), side by side in one run. Each round drops and re-creates the empty index on
// both sides outside the timing, then builds it; the sides take turns and
// each keeps its fastest round. Printed: ours / SQLite (goal <= 1.0), the
// records, the sort's memory and work files, the index file sizes and the
// index entries each side holds afterwards.
//
// KV_BENCH_RECORDS sets a smaller record count for a quick look (default
// 2,000,000); KV_BENCH_ROUNDS the rounds (default 2).
#include <benchmark/benchmark.h>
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
#include "base/registry.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "isam/idxadd.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/records.h"
#include "maint/rebuild.h"
#include "maint/sort.h"
#include "support/ifil_build.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace rblbench;

constexpr uint32_t kKeyLen = 16;

const uint32_t kRecords = env_count("KV_BENCH_RECORDS", 2000000);
const uint32_t kRounds = env_count("KV_BENCH_ROUNDS", 2);

std::string g_dir;
std::vector<uint8_t> g_rows;   // kRecords x 100 bytes; the key at 0

double g_ours_ns = 0;
double g_sqlite_ns = 0;
uint64_t g_ours_entries = 0;
uint64_t g_sqlite_entries = 0;
uint64_t g_ours_index_bytes = 0;
uint64_t g_sqlite_bytes = 0;
uint32_t g_work_files = 0;

uint64_t file_size(const std::string& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// ---- ours ------------------------------------------------------------------

struct Ours {
    std::unique_ptr<ifilbuild::Built> set;
    std::unique_ptr<ifilbuild::Built> add;
    int16_t datno = -1;
    int16_t keyno = -1;

    bool open()
    {
        if (kvIsamStart(kIndexBuffers, 20, kPage / 128, kDataBuffers, 33) != 0) return false;
        ifilbuild::Set s;
        s.data = g_dir + "/ours";
        s.reclen = kRecLen;
        set = std::make_unique<ifilbuild::Built>(s);
        if (kvCreateIfil(&set->ifil) != 0) return false;
        datno = set->ifil.tfilno;
        for (uint32_t i = 0; i < kRecords; ++i)
            if (kvAddRecord(datno, &g_rows[size_t{i} * kRecLen]) != 0) return false;
        return true;
    }
    // A fresh, empty unique index on the key, registered with the data file.
    bool empty_index()
    {
        if (keyno >= 0 && kvDropIndex(keyno) != 0) return false;
        ifilbuild::Set s;
        s.data = "unused";
        s.filno = datno;
        s.reclen = kRecLen;
        s.indexes.push_back(ifilbuild::index({{0, static_cast<int16_t>(kKeyLen), 0}}, 0, g_dir + "/ours_k"));
        add = std::make_unique<ifilbuild::Built>(s);
        add->ifil.dxtdsiz = 3;
        if (kvAddPermIndex(&add->ifil, nullptr) != 0) return false;
        keyno = add->ifil.tfilno;
        return true;
    }
    bool build()
    {
        if (rblbuf(kRecLen) == nullptr) return false;
        int32_t dups = 0, bad = 0;
        const auto t0 = Clock::now();
        const int16_t rc = rblidx(datno, nullptr, keyno, nullptr, nullptr, 0, &dups, 0, &bad);
        const auto t1 = Clock::now();
        rblbuffree();
        if (rc != 0) return false;
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        if (g_ours_ns == 0 || ns < g_ours_ns) g_ours_ns = ns;
        FCB* f = kvgetfcb(keyno);
        g_ours_entries = hget64(f, hdroff::kEntries);
        g_ours_index_bytes = hget64(f, hdroff::kNumrec) + 1;
        return true;
    }
};

// ---- SQLite ------------------------------------------------------------------

struct Lite {
    sqlite3* db = nullptr;

    bool exec(const char* sql) { return rblbench::exec(db, sql); }
    bool open()
    {
        const std::string name = g_dir + "/lite.db";
        // as many bytes as our buffers and sort memory together
        if (!open_like_ours(name, &db) || !exec("CREATE TABLE t(k BLOB, rest BLOB)") || !exec("BEGIN"))
            return false;
        if (!rblbench::insert_key_rest(db, g_rows, kRecords, kRecLen, kKeyLen)) return false;
        return exec("COMMIT");
    }
    bool build()
    {
        exec("DROP INDEX IF EXISTS tk");
        const auto t0 = Clock::now();
        const bool ok = exec("CREATE UNIQUE INDEX tk ON t(k)");
        const auto t1 = Clock::now();
        if (!ok) return false;
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        if (g_sqlite_ns == 0 || ns < g_sqlite_ns) g_sqlite_ns = ns;
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM t INDEXED BY tk WHERE k IS NOT NULL", -1, &q, nullptr);
        if (sqlite3_step(q) == SQLITE_ROW) g_sqlite_entries = static_cast<uint64_t>(sqlite3_column_int64(q, 0));
        sqlite3_finalize(q);
        g_sqlite_bytes = file_size(g_dir + "/lite.db");
        return true;
    }
    ~Lite()
    {
        if (db != nullptr) sqlite3_close(db);
    }
};

uint32_t count_work_files()
{
    uint32_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(g_dir))
        if (e.path().filename().string().rfind("swT", 0) == 0) ++n;
    return n;
}

void BM_RebuildKeysBesideSqlite(benchmark::State& state)
{
    Ours ours;
    Lite lite;
    const auto run_ours = [&] { return ours.empty_index() && ours.build(); };
    const auto run_lite = [&] { return lite.build(); };
    if (!rblbench::alternate_rounds(state, ours, lite, run_ours, run_lite, "rblidx failed", "CREATE UNIQUE INDEX failed"))
        return;
    g_work_files = count_work_files();
    kvIsamShutdown();
}
BENCHMARK(BM_RebuildKeysBesideSqlite)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

void print_results()
{
    if (g_ours_ns <= 0 || g_sqlite_ns <= 0) return;
    const double ratio = g_ours_ns / g_sqlite_ns;
    std::printf("\nunique index over %u fixed %u-byte records, random %u-byte keys; memory %u KB each side "
                "(ours: %u KB buffers + %u KB sort; SQLite: page cache)\n",
                kRecords, kRecLen, kKeyLen, kMemoryKB, kBufferKB, kSortDefaultKB);
    std::printf("%-28s %12s %14s %16s\n", "side", "ms", "index entries", "file bytes");
    std::printf("%-28s %12.1f %14llu %16llu\n", "rblidx (walk, sort, load)", g_ours_ns / 1e6,
                static_cast<unsigned long long>(g_ours_entries), static_cast<unsigned long long>(g_ours_index_bytes));
    std::printf("%-28s %12.1f %14llu %16llu\n", "SQLite CREATE UNIQUE INDEX", g_sqlite_ns / 1e6,
                static_cast<unsigned long long>(g_sqlite_entries), static_cast<unsigned long long>(g_sqlite_bytes));
    std::printf("work files left %u (ours: index file only; SQLite: table and index)\n", g_work_files);
    std::printf("ours / SQLite time: %.3f (goal <= 1.00) %s\n", ratio, ratio <= 1.0 ? "met" : "MISSED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/kvbench_rebuild_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    g_dir = tmpl;
    g_rows = random_rows(kRecords, 107);   // distinct keys: the index is unique
    const int rc = run_benchmarks_with_ratios(argc, argv, [](const RatioReporter&) { print_results(); });
    std::filesystem::remove_all(g_dir);
    return rc;
}
