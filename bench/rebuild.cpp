// A whole rebuild: kvRebuildIfil of a data file of fixed 100-byte records
// with a unique 16-byte key (its own index file) and a duplicates 4-byte
// key (a second index file), beside SQLite's REINDEX of a table with the
// same rows and the same two indexes (journal_mode=OFF, synchronous=OFF, a
// page cache of as many bytes as our buffers and our sort's memory
// together), side by side in one run. The sides take turns, each keeps its
// fastest round. Printed: ours / SQLite (goal <= 1.0); each pass's share of
// our time, taken from the progress callback's phase texts (the data pass,
// each index's walk and sort, each index's load); the records and the
// entries each side's indexes hold.
//
// KV_BENCH_RECORDS sets a smaller record count for a quick look (default
// 2,000,000); KV_BENCH_ROUNDS the rounds (default 2).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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
#include "files/fcb.h"
#include "files/header.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/records.h"
#include "maint/rebuild.h"
#include "maint/sort.h"
#include "support/ifil_build.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace rblbench;

constexpr int16_t kKeyLen = 16;
constexpr int16_t kGroupAt = 16;

const uint32_t kRecords = env_count("KV_BENCH_RECORDS", 2000000);
const uint32_t kRounds = env_count("KV_BENCH_ROUNDS", 2);

std::string g_dir;
std::vector<uint8_t> g_rows;   // kRecords x 100 bytes: the key at 0, the group at 16

// ---- the phases of our run, from the progress callback ----------------------

struct Phase {
    std::string text;
    Clock::time_point at;
};
std::vector<Phase> g_phases;
void on_progress(uint32_t, uint8_t event, const char* text)
{
    if (event == kRebuildEventPhase && text != nullptr) g_phases.push_back({text, Clock::now()});
}

struct Shares {
    double data = 0;                 // start to the first index pass
    std::vector<double> walk_sort;   // per index: its walk and sort
    std::vector<double> load;        // per index: its load
};

// Splits a run from t0 to t1 at its phase texts.
Shares split(Clock::time_point t0, Clock::time_point t1, const std::vector<Phase>& phases)
{
    Shares s;
    auto ns = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::nano>(b - a).count();
    };
    Clock::time_point mark = t0;
    int where = 0;   // 0 data pass, 1 walk and sort, 2 load
    auto close = [&](Clock::time_point at) {
        const double d = ns(mark, at);
        if (where == 0) s.data += d;
        if (where == 1) s.walk_sort.back() += d;
        if (where == 2) s.load.back() += d;
        mark = at;
    };
    for (const Phase& p : phases) {
        if (p.text.rfind("Rebuilding index file", 0) == 0 || p.text.rfind("Rebuilding additional index", 0) == 0) {
            close(p.at);
            s.walk_sort.push_back(0);
            s.load.push_back(0);
            where = 1;
        } else if (p.text.rfind("Writing index file", 0) == 0 && where != 0) {
            close(p.at);
            where = 2;
        }
    }
    close(t1);
    return s;
}

double g_ours_ns = 0;
double g_sqlite_ns = 0;
Shares g_shares;
uint64_t g_ours_entries[2] = {};
uint64_t g_sqlite_entries[2] = {};

// ---- ours ------------------------------------------------------------------

struct Ours {
    std::unique_ptr<ifilbuild::Built> set;

    // The data file filled through a definition without indexes (so that
    // the load costs no key insertion); the rebuild is given the full one
    // and makes both index files.
    bool open()
    {
        if (kvIsamStart(kIndexBuffers, 20, kPage / 128, kDataBuffers, 33) != 0) return false;
        ifilbuild::Set bare;
        bare.data = g_dir + "/ours";
        bare.reclen = kRecLen;
        ifilbuild::Built b(bare);
        if (kvCreateIfil(&b.ifil) != 0) return false;
        const int16_t d = b.ifil.tfilno;
        for (uint32_t i = 0; i < kRecords; ++i)
            if (kvAddRecord(d, &g_rows[size_t{i} * kRecLen]) != 0) return false;
        if (kvCloseIsamFile(d) != 0) return false;
        ifilbuild::Set s = bare;
        s.indexes.push_back(ifilbuild::index({{0, kKeyLen, 0}}, 0, g_dir + "/ours_k"));
        s.indexes.push_back(ifilbuild::index({{kGroupAt, 4, 1}}, 1, g_dir + "/ours_g"));
        set = std::make_unique<ifilbuild::Built>(s);
        return kvSetRebuildCallback(on_progress, 0xFFFF) == 0;
    }
    bool build()
    {
        g_phases.clear();
        set->ifil.tfilno = -1;
        const auto t0 = Clock::now();
        const int16_t rc = kvRebuildIfil(&set->ifil, nullptr, nullptr, 0, nullptr, nullptr);
        const auto t1 = Clock::now();
        if (rc != 0) {
            std::fprintf(stderr, "kvRebuildIfil: %d (isamerr_cod %d file %d)\n", rc, kvCur().isamerr_cod,
                         kvCur().isamerr_fil);
            return false;
        }
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        if (g_ours_ns == 0 || ns < g_ours_ns) {
            g_ours_ns = ns;
            g_shares = split(t0, t1, g_phases);
        }
        return count_entries();
    }
    bool count_entries()
    {
        set->ifil.tfilno = -1;
        if (kvOpenIfil(&set->ifil) != 0) return false;
        const int16_t d = set->ifil.tfilno;
        for (int i = 0; i < 2; ++i) g_ours_entries[i] = hget64(kvgetfcb(static_cast<int16_t>(d + 1 + i)), hdroff::kEntries);
        set->ifil.tfilno = -1;
        return kvCloseIsamFile(d) == 0;
    }
};

// ---- SQLite ------------------------------------------------------------------

struct Lite {
    sqlite3* db = nullptr;

    bool exec(const char* sql) { return rblbench::exec(db, sql); }
    bool open()
    {
        const std::string name = g_dir + "/lite.db";
        if (!open_like_ours(name, &db) || !exec("CREATE TABLE t(k BLOB, g INTEGER, rest BLOB)") || !exec("BEGIN"))
            return false;
        sqlite3_stmt* put = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &put, nullptr) != SQLITE_OK) return false;
        for (uint32_t i = 0; i < kRecords; ++i) {
            const uint8_t* r = &g_rows[size_t{i} * kRecLen];
            uint32_t g = 0;
            std::memcpy(&g, r + kGroupAt, 4);
            sqlite3_bind_blob(put, 1, r, kKeyLen, SQLITE_STATIC);
            sqlite3_bind_int64(put, 2, g);
            sqlite3_bind_blob(put, 3, r + kGroupAt + 4, kRecLen - kGroupAt - 4, SQLITE_STATIC);
            if (sqlite3_step(put) != SQLITE_DONE) return false;
            sqlite3_reset(put);
        }
        sqlite3_finalize(put);
        return exec("COMMIT") && exec("CREATE UNIQUE INDEX tk ON t(k)") && exec("CREATE INDEX tg ON t(g)");
    }
    uint64_t count(const char* sql)
    {
        sqlite3_stmt* q = nullptr;
        uint64_t n = 0;
        sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
        if (sqlite3_step(q) == SQLITE_ROW) n = static_cast<uint64_t>(sqlite3_column_int64(q, 0));
        sqlite3_finalize(q);
        return n;
    }
    bool build()
    {
        const auto t0 = Clock::now();
        const bool ok = exec("REINDEX t");
        const auto t1 = Clock::now();
        if (!ok) return false;
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        if (g_sqlite_ns == 0 || ns < g_sqlite_ns) g_sqlite_ns = ns;
        g_sqlite_entries[0] = count("SELECT count(*) FROM t INDEXED BY tk WHERE k IS NOT NULL");
        g_sqlite_entries[1] = count("SELECT count(*) FROM t INDEXED BY tg WHERE g IS NOT NULL");
        return true;
    }
    ~Lite()
    {
        if (db != nullptr) sqlite3_close(db);
    }
};

void BM_RebuildBesideSqliteReindex(benchmark::State& state)
{
    Ours ours;
    Lite lite;
    const auto run_ours = [&] { return ours.build(); };
    const auto run_lite = [&] { return lite.build(); };
    if (!rblbench::alternate_rounds(state, ours, lite, run_ours, run_lite, "kvRebuildIfil failed", "REINDEX failed"))
        return;
    kvIsamShutdown();
}
BENCHMARK(BM_RebuildBesideSqliteReindex)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

void print_results()
{
    if (g_ours_ns <= 0 || g_sqlite_ns <= 0) return;
    const double ratio = g_ours_ns / g_sqlite_ns;
    std::printf("\nrebuild of %u fixed %u-byte records, a unique %d-byte key and a duplicates 4-byte key; "
                "memory %u KB each side (ours: %u KB buffers + %u KB sort; SQLite: page cache)\n",
                kRecords, kRecLen, kKeyLen, kMemoryKB, kBufferKB, kSortDefaultKB);
    std::printf("%-34s %12s %14s %14s\n", "side", "ms", "unique keys", "dup keys");
    std::printf("%-34s %12.1f %14llu %14llu\n", "kvRebuildIfil", g_ours_ns / 1e6,
                static_cast<unsigned long long>(g_ours_entries[0]), static_cast<unsigned long long>(g_ours_entries[1]));
    std::printf("%-34s %12.1f %14llu %14llu\n", "SQLite REINDEX", g_sqlite_ns / 1e6,
                static_cast<unsigned long long>(g_sqlite_entries[0]),
                static_cast<unsigned long long>(g_sqlite_entries[1]));
    std::printf("our passes (share of our time):\n");
    std::printf("  %-32s %10.1f ms %5.1f%%\n", "data pass, index files made", g_shares.data / 1e6,
                100 * g_shares.data / g_ours_ns);
    for (size_t i = 0; i < g_shares.walk_sort.size(); ++i) {
        const std::string w = "key pass " + std::to_string(i + 1) + ": walk and sort";
        const std::string l = "key pass " + std::to_string(i + 1) + ": load";
        std::printf("  %-32s %10.1f ms %5.1f%%\n", w.c_str(), g_shares.walk_sort[i] / 1e6,
                    100 * g_shares.walk_sort[i] / g_ours_ns);
        std::printf("  %-32s %10.1f ms %5.1f%%\n", l.c_str(), g_shares.load[i] / 1e6, 100 * g_shares.load[i] / g_ours_ns);
    }
    std::printf("ours / SQLite time: %.3f (goal <= 1.00) %s\n", ratio, ratio <= 1.0 ? "met" : "MISSED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/kvbench_fullrebuild_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    g_dir = tmpl;
    g_rows = random_rows(kRecords, 105);
    std::mt19937_64 rng(5);
    for (uint32_t i = 0; i < kRecords; ++i) {
        const uint32_t group = static_cast<uint32_t>(rng() % 5000);   // about 400 records a group
        std::memcpy(&g_rows[size_t{i} * kRecLen + kGroupAt], &group, 4);
    }
    const int rc = run_benchmarks_with_ratios(argc, argv, [](const RatioReporter&) { print_results(); });
    std::filesystem::remove_all(g_dir);
    return rc;
}
