// Verification against SQLite's integrity checks, same rows, same run:
// a data file of fixed 100-byte records with one unique index on a 16-byte
// key, made through the ISAM layer (kvCreateIfil, kvAddRecord), and an
// SQLite table of the same rows with a unique index on the same key.
//   file  - kvVerifyFile with options 0x1E (every record read in physical
//           order and its key looked up; every key read in key order and
//           its record read back and its key formed again), against
//           PRAGMA integrity_check (every b-tree page, every index entry
//           against its row);
//   index - kvVerifyIndex with options 7 (the deleted-node list, the links
//           from the root, the physical leaf scan), against PRAGMA
//           quick_check (every b-tree page, no index-to-row matching).
// Both sides have the same cache bytes (KV_BENCH_CACHE_MIB, default 64):
// for us half index nodes and half data pages of 4096 bytes, for SQLite its
// page cache with 4096-byte pages. Each side runs each check the given
// number of rounds (KV_BENCH_ROUNDS, default 3; the sides taking turns)
// and keeps the fastest; the ratio printed is ours over SQLite's time, so
// at most 1 meets the goal. The counts beside it say what each side read.
//
// KV_BENCH_RECORDS sets the record count (default 1,000,000);
// KV_BENCH_QUICK=1 makes it 20,000 for a smoke run; KV_BENCH_VERIFY_OPTIONS
// times kvVerifyFile with other options (6 the data scan alone, 24 the
// index scan alone) against the same integrity_check.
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
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/records.h"
#include "bench/verify_index_run.h"
#include "maint/verify.h"
#include "support/ifil_build.h"
#include "support/instance_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kRecLen = 100;
constexpr uint16_t kKeyLen = 16;
constexpr uint16_t kKeyAt = 4;
constexpr uint32_t kPage = 4096;
constexpr uint16_t kSectors = kPage / 128;

uint32_t env_count(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : fallback;
}

uint32_t cache_mib()
{
    return env_count("KV_BENCH_CACHE_MIB", 64);
}

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

uint64_t file_size(const std::string& p)
{
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Record i: byte 0 never a deleted mark, the unique random key at 4..19,
// the rest from the key.
void fill_record(uint8_t* rec, uint64_t a, uint64_t b)
{
    std::memset(rec, 0, kRecLen);
    rec[0] = 0x01;
    for (int i = 0; i < 8; ++i) {
        rec[kKeyAt + i] = static_cast<uint8_t>(a >> (56 - 8 * i));
        rec[kKeyAt + 8 + i] = static_cast<uint8_t>(b >> (56 - 8 * i));
    }
    for (uint32_t i = kKeyAt + kKeyLen; i < kRecLen; ++i) rec[i] = static_cast<uint8_t>(a >> (i % 8 * 8));
}

struct Rows {
    std::vector<uint64_t> a, b;   // the two halves of each key, unique by a
};

Rows make_rows(uint32_t n)
{
    std::mt19937_64 rng(104);
    std::vector<uint64_t> a(n + n / 8 + 16);
    for (uint64_t& v : a) v = rng();
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    a.resize(n);
    std::shuffle(a.begin(), a.end(), rng);
    Rows r;
    r.a = std::move(a);
    r.b.resize(n);
    for (uint64_t& v : r.b) v = rng();
    return r;
}

// What one side read in a check, the same every round.
struct Counts {
    uint64_t records = 0;   // ours: records read by the data scan
    uint64_t keys = 0;      // ours: keys read by the index scan
    uint64_t missed = 0;    // pages the cache did not hold
    uint64_t nodes = 0;     // ours: tree nodes the link check counted
    uint32_t levels = 0;    // ours: levels of the tree
};

struct Side {
    double file = 0, index = 0;   // fastest round, seconds
    Counts file_counts, index_counts;
    bool failed = false;
    void keep(double& slot, double s) { slot = slot == 0 ? s : std::min(slot, s); }
};

// ---- ours ---------------------------------------------------------------------

struct Engine {
    std::string dir;
    std::string data;   // the data file's name
    ScratchInstance* scratch = nullptr;
};

uint64_t g_scanned[2];   // records and keys the counts lines gave

int count_lines(const char* text)
{
    long long n = 0;
    if (std::sscanf(text, "Number of records read from data file : %lld", &n) == 1) g_scanned[0] += n;
    if (std::sscanf(text, "Number of keys read from index file   : %lld", &n) == 1) g_scanned[1] += n;
    return 0;
}

int problem(VerifyErrorInfo* info, const char* text)
{
    std::fprintf(stderr, "engine: verification problem %u: %s\n", info->code, text);
    return 0;
}

uint64_t engine_missed()
{
    const EngineInstanceState& s = kvCur();
    return uint64_t{s.node_requests} - s.node_hits + s.data_cache_lookups - s.data_cache_hits;
}

bool engine_start()
{
    drop_all_instances();
    const uint32_t buffers = (cache_mib() << 20) / kPage;
    const auto half = static_cast<uint16_t>(std::min<uint32_t>(buffers / 2, 65535));
    return kvIsamStart(half, 8, kSectors, half, 0) == 0;
}

bool engine_build(const Rows& rows, Engine& e)
{
    if (!engine_start()) return false;
    ifilbuild::Set s;
    s.data = e.dir + "/bench";
    s.reclen = kRecLen;
    s.indexes.push_back(ifilbuild::index({{kKeyAt, kKeyLen, 0}}, 0, e.dir + "/bench_k"));
    ifilbuild::Built b(s);
    if (kvCreateIfil(&b.ifil) != 0) return false;
    const int16_t d = b.ifil.tfilno;
    uint8_t rec[kRecLen];
    for (size_t i = 0; i < rows.a.size(); ++i) {
        fill_record(rec, rows.a[i], rows.b[i]);
        if (kvAddRecord(d, rec) != 0) return false;
    }
    if (kvCloseIsamFile(d) != 0) return false;
    e.data = s.data + ".dat";
    kvIsamShutdown();
    drop_all_instances();
    return true;
}

bool engine_round(const Engine& e, Side& t)
{
    if (!engine_start()) return t.failed = true, false;
    // the file check
    VerifyFileParams p{};
    p.options = env_count("KV_BENCH_VERIFY_OPTIONS", 0x1E);
    p.file_name = e.data.c_str();
    p.output = count_lines;
    p.error = problem;
    g_scanned[0] = g_scanned[1] = 0;
    uint64_t before = engine_missed();
    auto t0 = Clock::now();
    int16_t rc = kvVerifyFile(&p);
    auto t1 = Clock::now();
    t.file_counts = Counts{g_scanned[0], g_scanned[1], engine_missed() - before};
    if (rc != 0) {
        std::fprintf(stderr, "engine: kvVerifyFile answered %d\n", rc);
        return t.failed = true, false;
    }
    t.keep(t.file, seconds(t0, t1));

    // the index check, on the set opened by name (not timed)
    kvIsamShutdown();
    if (!engine_start()) return t.failed = true, false;
    const int16_t d = kvOpenFileIfil(-1, e.data.c_str(), 0x8);
    if (d < 0) return t.failed = true, false;
    before = engine_missed();
    t0 = Clock::now();
    const VerifyIndexRunStats stats = verify_index_run(static_cast<int16_t>(d + 1));
    t1 = Clock::now();
    rc = stats.rc;
    t.index_counts.missed = engine_missed() - before;
    t.index_counts.nodes = stats.nodes;
    t.index_counts.levels = stats.levels;
    kvCloseIsamFile(d);
    kvIsamShutdown();
    drop_all_instances();
    if (rc != 0) {
        std::fprintf(stderr, "engine: kvVerifyIndex answered %d\n", rc);
        return t.failed = true, false;
    }
    t.keep(t.index, seconds(t0, t1));
    return true;
}

// ---- SQLite -----------------------------------------------------------------------

bool sqlite_ok(sqlite3* db, int rc, const char* what)
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

std::string sqlite_setup()
{
    return "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-" + std::to_string(cache_mib() * 1024) +
           ";";
}

bool sqlite_build(const Rows& rows, const std::string& path)
{
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    const std::string setup = "PRAGMA page_size=4096;" + sqlite_setup() +
                              "CREATE TABLE t(k BLOB NOT NULL, rest BLOB NOT NULL);"
                              "CREATE UNIQUE INDEX t_k ON t(k); BEGIN;";
    bool ok = sqlite_ok(db, sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), "setup");
    sqlite3_stmt* ins = nullptr;
    ok = ok && sqlite_ok(db, sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?)", -1, &ins, nullptr), "insert");
    uint8_t rec[kRecLen];
    for (size_t i = 0; ok && i < rows.a.size(); ++i) {
        fill_record(rec, rows.a[i], rows.b[i]);
        sqlite3_bind_blob(ins, 1, rec + kKeyAt, kKeyLen, SQLITE_STATIC);
        sqlite3_bind_blob(ins, 2, rec + kKeyAt + kKeyLen, kRecLen - kKeyAt - kKeyLen, SQLITE_STATIC);
        ok = sqlite_ok(db, sqlite3_step(ins), "step insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    ok = ok && sqlite_ok(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
    sqlite3_close(db);
    return ok;
}

// Runs one check pragma: its time, true when it answered "ok".
bool sqlite_check(sqlite3* db, const char* pragma, double* took, uint64_t* missed)
{
    sqlite3_stmt* st = nullptr;
    if (!sqlite_ok(db, sqlite3_prepare_v2(db, pragma, -1, &st, nullptr), pragma)) return false;
    int cur = 0, high = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 1);
    const auto t0 = Clock::now();
    bool ok = sqlite3_step(st) == SQLITE_ROW &&
              std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") == 0;
    const auto t1 = Clock::now();
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 1);
    sqlite3_finalize(st);
    *took = seconds(t0, t1);
    *missed = static_cast<uint64_t>(cur);
    if (!ok) std::fprintf(stderr, "sqlite: %s did not answer ok\n", pragma);
    return ok;
}

bool sqlite_round(const std::string& path, Side& t)
{
    // a fresh connection for each check: each starts with an empty cache,
    // as ours does
    for (const bool file : {true, false}) {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return t.failed = true, false;
        const std::string setup = sqlite_setup();
        double took = 0;
        uint64_t missed = 0;
        const bool ok = sqlite_ok(db, sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), "setup") &&
                        sqlite_check(db, file ? "PRAGMA integrity_check" : "PRAGMA quick_check", &took, &missed);
        sqlite3_close(db);
        if (!ok) return t.failed = true, false;
        (file ? t.file_counts : t.index_counts).missed = missed;
        t.keep(file ? t.file : t.index, took);
    }
    return true;
}

void print_row(const char* what, double ours, double ref, const Counts& oc, const Counts& rc)
{
    const double ratio = ref > 0 ? ours / ref : 0;
    std::printf("%-34s %10.3f %10.3f %7.3f  <=1.00 %-6s %10llu %10llu\n", what, ours, ref, ratio,
                ratio <= 1.0 ? "met" : "MISSED", static_cast<unsigned long long>(oc.missed),
                static_cast<unsigned long long>(rc.missed));
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = std::getenv("KV_BENCH_QUICK") != nullptr;
    const uint32_t n = env_count("KV_BENCH_RECORDS", quick ? 20000 : 1000000);
    const uint32_t rounds = env_count("KV_BENCH_ROUNDS", quick ? 1 : 3);
    char tmpl[] = "/tmp/kvbench_verifyXXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    Engine e;
    e.dir = tmpl;
    const std::string lite = e.dir + "/bench.sqlite";
    const Rows rows = make_rows(n);
    if (!engine_build(rows, e) || !sqlite_build(rows, lite)) {
        std::fprintf(stderr, "building the files failed\n");
        std::filesystem::remove_all(e.dir);
        return 1;
    }
    Side ours, ref;
    benchmark::Initialize(&argc, argv);
    for (uint32_t r = 0; r < rounds; ++r) {
        benchmark::RegisterBenchmark("Engine/verify/round", [&](benchmark::State& state) {
            for (auto _ : state) {
                const auto a = Clock::now();
                if (!engine_round(e, ours)) {
                    state.SkipWithError("a round failed (see stderr)");
                    return;
                }
                state.SetIterationTime(seconds(a, Clock::now()));
            }
        })->UseManualTime()->Iterations(1);
        benchmark::RegisterBenchmark("SQLite/check/round", [&](benchmark::State& state) {
            for (auto _ : state) {
                const auto a = Clock::now();
                if (!sqlite_round(lite, ref)) {
                    state.SkipWithError("a round failed (see stderr)");
                    return;
                }
                state.SetIterationTime(seconds(a, Clock::now()));
            }
        })->UseManualTime()->Iterations(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const uint64_t ours_bytes = file_size(e.data) + file_size(e.dir + "/bench_k");
    const uint64_t ref_bytes = file_size(lite);
    std::filesystem::remove_all(e.dir);
    if (ours.failed || ref.failed || ours.file == 0 || ref.file == 0) return 1;

    std::printf("\nVerification against SQLite's checks: %u records of %u bytes, a unique %u-byte key,\n"
                "%u MiB of cache each, fastest of %u rounds\n",
                n, kRecLen, kKeyLen, cache_mib(), rounds);
    std::printf("%-34s %10s %10s %7s  %-6s %-6s %10s %10s\n", "check", "ours s", "sqlite s", "ratio", "goal", "",
                "ours miss", "sqlite miss");
    print_row("kvVerifyFile(0x1E) / integrity_check", ours.file, ref.file, ours.file_counts, ref.file_counts);
    print_row("kvVerifyIndex(7) / quick_check", ours.index, ref.index, ours.index_counts, ref.index_counts);
    std::printf("ratio: ours over SQLite's time (at most 1: ours as fast or faster)\n");
    std::printf("kvVerifyFile read %llu records in physical order, each key looked up, and %llu keys in key\n"
                "order, each record read back; integrity_check walks every page and matches every index\n"
                "entry with its row\n",
                static_cast<unsigned long long>(ours.file_counts.records),
                static_cast<unsigned long long>(ours.file_counts.keys));
    std::printf("kvVerifyIndex followed %llu nodes over %u levels from the root and scanned the index file's\n"
                "leaves physically; quick_check walks every page of the table and the index\n",
                static_cast<unsigned long long>(ours.index_counts.nodes), ours.index_counts.levels);
    std::printf("miss: pages the cache did not hold (index nodes and data pages for us, the page cache for\n"
                "SQLite), each read from the OS\n");
    std::printf("file bytes: ours %llu (data + index), sqlite %llu\n", static_cast<unsigned long long>(ours_bytes),
                static_cast<unsigned long long>(ref_bytes));
    return 0;
}
