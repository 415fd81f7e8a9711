// The whole engine against SQLite on one workload, same data, same run:
// a data file of 128-byte fixed records with two indexes (a unique 8-byte
// key, and a duplicates index on a 4-byte field, whose key of 8 bytes ends
// with the record position), made with the engine's own create calls;
//   load  - 1,000,000 records added (NEWREC, WRITEREC, two ADDKEYPOS),
//   point - 1,000,000 point reads by the unique key (EQLKEY + READREC),
//   scan  - every record read in key order (FRSKEY, NXTKEY, READREC).
// SQLite runs two layouts of the same columns and indexes:
//   clustered - a table with the key as its primary key (rows stored in key
//               order) and a secondary index on the 4-byte field;
//   our layout - rows in insertion order (a rowid table) with a unique
//               index on the key and an index on the 4-byte field, the point
//               reads through the unique index and the scan INDEXED BY it:
//               the file layout the engine has, so that the two SQLite runs
//               show what the layout costs and ours against the second what
//               the engine costs.
// Each SQLite run does its three phases in one transaction with
// journal_mode=OFF and synchronous=OFF (no log, no syncs: the same
// durability class), its page cache as large as our buffers.
// Two data sets run, printed one after the other and labelled:
//   random keys - the keys are added in random order, so our records lie in
//                 insertion order and the key-order scan lands every READREC
//                 on a page of its own, while SQLite's clustered table is
//                 stored in key order and its scan reads sequentially;
//   serial keys - the same keys and rows added in ascending key order (a
//                 serial key), so our records also lie in key order.
// The point reads look the keys up in a random order of their own, the
// same in both sets (never the order the rows were added in).
// Each side runs every phase the given number of rounds (KV_BENCH_ROUNDS,
// default 2; one Google Benchmark iteration each, the sides taking turns)
// and keeps each phase's fastest; the ratio is SQLite's time over ours, so
// above 1 ours is faster. The scan's processor time (this thread's) is
// measured too and printed per scanned record. File sizes are printed side
// by side, and for each phase the pages each side's buffers missed.
//
// Goals: point reads at least 2.0 against the clustered table; the scan's
// processor time per record at most SQLite's (ratio at least 1.0), against
// our layout for the random keys and against the clustered table for the
// serial keys (records in key order on both sides). The random keys' scan
// against the clustered table is a floor of the file layout (another data
// page for every record against rows in sequence): printed, no goal. The
// goals are for runs with everything in memory, where neither side misses
// a page after the load (the missed columns): the quick record count fits
// the default 64 MiB; the full million records take KV_BENCH_CACHE_MIB=512.
//
// KV_BENCH_RECORDS sets a smaller record count for a quick look;
// KV_BENCH_INDEX_BUFFERS moves the split of our buffers (default 8192
// index nodes, the rest data pages);
// KV_BENCH_SETS=random or =serial runs one data set only.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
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
#include "files/close.h"
#include "files/filestart.h"
#include "files/create.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/records.h"
#include "support/files_start.h"
#include "support/instance_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRecLen = 128;
constexpr uint32_t kPage = 4096;
// The same memory on each side (KV_BENCH_CACHE_MIB, default 64): for us
// 32 MiB of index nodes and the rest data pages, for SQLite its page cache.
constexpr uint32_t kIndexBuffers = 8192;

constexpr int16_t kDat = 1;
constexpr int16_t kKey = 2;   // the unique index; kKey + 1 its duplicates member

struct Row {
    uint64_t key;     // unique, random
    uint32_t group;   // 4-byte field, about 1,000 records per value
};

// The rows of the random-key set, in the order they are added.
std::vector<Row> make_rows(uint32_t n)
{
    std::mt19937_64 rng(42);
    std::vector<uint64_t> keys(n + n / 8 + 16);
    for (auto& k : keys) k = rng() >> 1;   // positive, for SQLite's integer key
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    keys.resize(n);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<Row> rows(n);
    for (uint32_t i = 0; i < n; ++i) rows[i] = Row{keys[i], static_cast<uint32_t>(rng() % (n / 1000 + 1))};
    return rows;
}

// One data set: the rows in the order they are added, and the order the
// point reads look them up in.
struct DataSet {
    const char* tag;     // the name on the command line and in the runs
    const char* label;
    std::vector<Row> rows;
    std::vector<Row> probes;
};

// The order of the point reads: the rows in a random order of its own, so
// that neither side meets its rows in the order they were stored (looking
// the keys up in insertion order would walk our data file front to back).
std::vector<Row> probe_order(const std::vector<Row>& rows)
{
    std::vector<Row> probes = rows;
    std::mt19937_64 rng(7);
    std::shuffle(probes.begin(), probes.end(), rng);
    return probes;
}

DataSet random_set(uint32_t n)
{
    std::vector<Row> rows = make_rows(n);
    std::vector<Row> probes = probe_order(rows);
    return DataSet{"random", "random keys (records lie in insertion order)", std::move(rows), std::move(probes)};
}

// The same rows added in ascending key order.
DataSet serial_set(uint32_t n)
{
    std::vector<Row> rows = make_rows(n);
    std::vector<Row> probes = probe_order(rows);
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    return DataSet{"serial", "serial keys (added in ascending order: records lie in key order)", std::move(rows),
                   std::move(probes)};
}

void big_endian(uint8_t* out, uint64_t v, int bytes)
{
    for (int b = 0; b < bytes; ++b) out[b] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - b)));
}

void fill_record(uint8_t* rec, const Row& r)
{
    std::memset(rec, 0, kRecLen);
    rec[0] = 0x01;   // never a deleted-record mark
    big_endian(rec + 8, r.key, 8);
    big_endian(rec + 16, r.group, 4);
    for (uint32_t i = 20; i < kRecLen; ++i) rec[i] = static_cast<uint8_t>(r.key >> (i % 8 * 8));
}

struct Times {
    double load = 0, point = 0, scan = 0;   // seconds, fastest round
    double scan_cpu = 0;                    // the scan's processor seconds, fastest round
    uint64_t bytes = 0;
    // pages the buffers missed in each phase (the same every round): a
    // missed page is read from the OS unless it is new
    uint64_t missed[3] = {};
    bool failed = false;
    void keep(double& slot, double s) { slot = slot == 0 ? s : std::min(slot, s); }
};

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Processor seconds this thread has used (the phases run on one thread).
double cpu_now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

uint64_t file_size(const std::string& p)
{
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool fail(Times& t, const char* what)
{
    std::fprintf(stderr, "engine: %s (uerr_cod %d)\n", what, kvCur().uerr_cod);
    t.failed = true;
    return false;
}

uint32_t env_count(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : fallback;
}

uint32_t cache_mib()
{
    return std::max<uint32_t>(env_count("KV_BENCH_CACHE_MIB", 64), 64);
}

bool engine_round(const DataSet& set, const std::string& dir, Times& t)
{
    const std::vector<Row>& rows = set.rows;
    const uint32_t buffers = (cache_mib() << 20) / kPage;
    const uint32_t index_buffers = env_count("KV_BENCH_INDEX_BUFFERS", kIndexBuffers);
    ScratchInstance scratch("kvBENCH_ENGINE", false);
    EngineInstanceState& s = scratch.state();
    if (index_buffers >= buffers) return fail(t, "KV_BENCH_INDEX_BUFFERS leaves no data pages");
    const uint32_t data_buffers = buffers - index_buffers;
    if (start_files_layer(s, 8, index_buffers, data_buffers, kPage) != 0) return fail(t, "start");
    const std::string dat = dir + "/bench.dat";
    const std::string idx = dir + "/bench.idx";
    std::remove(dat.c_str());
    std::remove(idx.c_str());
    bool ok = true;
    if (CREATEDATFILX(kDat, dat.c_str(), kRecLen, 0, 0, 0, nullptr, nullptr, nullptr) != 0)
        ok = fail(t, "CREATEDATFILX");
    if (ok && CREATEIDXFILX(kKey, idx.c_str(), 8, 0, 0, 1, 0, 0, 0, nullptr, nullptr, nullptr) != 0)
        ok = fail(t, "CREATEIDXFILX");
    if (ok && CREATEIDXMBR(kKey, 8, 0, 1, 1) != 0) ok = fail(t, "CREATEIDXMBR");

    // node reads and data pages loaded since the last call
    uint64_t seen = 0;
    auto missed = [&s, &seen]() {
        const uint64_t now = uint64_t{s.node_requests} - s.node_hits + s.data_cache_lookups - s.data_cache_hits;
        const uint64_t d = now - seen;
        seen = now;
        return d;
    };
    missed();
    uint8_t rec[kRecLen];
    const auto t0 = Clock::now();
    for (size_t i = 0; ok && i < rows.size(); ++i) {
        fill_record(rec, rows[i]);
        const uint32_t pos = NEWREC(kDat);
        if (pos == 0 || WRITEREC(kDat, pos, rec) != 0) ok = fail(t, "NEWREC/WRITEREC");
        else if (ADDKEYPOS(kKey, rec + 8, pos, 0) != 0 || ADDKEYPOS(kKey + 1, rec + 16, pos, 0) != 0)
            ok = fail(t, "ADDKEYPOS");
    }
    const auto t1 = Clock::now();
    t.missed[0] = missed();
    uint8_t key[8];
    uint64_t check = 0;
    for (size_t i = 0; ok && i < rows.size(); ++i) {
        big_endian(key, set.probes[i].key, 8);
        const uint32_t pos = EQLKEY(kKey, key);
        if (pos == 0 || READREC(kDat, pos, rec) != 0) ok = fail(t, "EQLKEY/READREC");
        check += rec[16];
    }
    const auto t2 = Clock::now();
    t.missed[1] = missed();
    size_t scanned = 0;
    const double c2 = cpu_now();
    for (uint32_t pos = ok ? FRSKEY(kKey, key) : 0; ok && pos != 0; pos = NXTKEY(kKey, key)) {
        if (READREC(kDat, pos, rec) != 0) ok = fail(t, "READREC in the scan");
        check += rec[16];
        ++scanned;
    }
    const double c3 = cpu_now();
    const auto t3 = Clock::now();
    t.missed[2] = missed();
    if (ok && scanned != rows.size()) ok = fail(t, "the scan missed records");
    CLOSEFILE(kDat, 0);
    CLOSEFILE(kKey, 0);
    kvfilesrelease();
    if (!ok) return false;
    t.keep(t.load, seconds(t0, t1));
    t.keep(t.point, seconds(t1, t2));
    t.keep(t.scan, seconds(t2, t3));
    t.keep(t.scan_cpu, c3 - c2);
    t.bytes = file_size(dat) + file_size(idx);
    benchmark::DoNotOptimize(check);
    return true;
}

bool sqlite_ok(Times& t, sqlite3* db, int rc, const char* what)
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    t.failed = true;
    return false;
}

// The two tables SQLite runs: its own clustered layout, and ours.
struct SqliteLayout {
    const char* tag;
    const char* schema;   // after the pragmas
    const char* insert;   // binds key, field, pad
    const char* get;      // binds key; returns field, pad
    const char* all;      // every row in key order: field, pad
};

constexpr SqliteLayout kClustered{
    "clustered",
    "CREATE TABLE t(k INTEGER PRIMARY KEY, g INTEGER NOT NULL, pad BLOB NOT NULL);"
    "CREATE INDEX t_g ON t(g);",
    "INSERT INTO t VALUES(?,?,?)", "SELECT g, pad FROM t WHERE k=?", "SELECT g, pad FROM t ORDER BY k"};

// Rows in insertion order (the rowid is given by the insert), the key in a
// unique index of its own.
constexpr SqliteLayout kOurLayout{
    "ourlayout",
    "CREATE TABLE t(k INTEGER NOT NULL, g INTEGER NOT NULL, pad BLOB NOT NULL);"
    "CREATE UNIQUE INDEX t_k ON t(k);"
    "CREATE INDEX t_g ON t(g);",
    "INSERT INTO t(k, g, pad) VALUES(?,?,?)", "SELECT g, pad FROM t WHERE k=?",
    "SELECT g, pad FROM t INDEXED BY t_k ORDER BY k"};

bool sqlite_round(const SqliteLayout& layout, const DataSet& set, const std::string& dir, Times& t)
{
    const std::vector<Row>& rows = set.rows;
    const std::string path = dir + "/bench.sqlite";
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return sqlite_ok(t, db, SQLITE_ERROR, "open");
    const std::string setup = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA page_size=4096;"
                              "PRAGMA cache_size=-" + std::to_string(cache_mib() * 1024) + ";" + layout.schema;
    bool ok = sqlite_ok(t, db, sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), "setup");
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* get = nullptr;
    sqlite3_stmt* all = nullptr;
    ok = ok && sqlite_ok(t, db, sqlite3_prepare_v2(db, layout.insert, -1, &ins, nullptr), "insert");
    ok = ok && sqlite_ok(t, db, sqlite3_prepare_v2(db, layout.get, -1, &get, nullptr), "get");
    ok = ok && sqlite_ok(t, db, sqlite3_prepare_v2(db, layout.all, -1, &all, nullptr), "all");
    // pages the page cache missed since the last call
    auto missed = [db]() {
        int cur = 0, high = 0;
        sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 1);
        return static_cast<uint64_t>(cur);
    };
    missed();
    uint8_t rec[kRecLen];
    const auto t0 = Clock::now();
    ok = ok && sqlite_ok(t, db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "begin");
    for (size_t i = 0; ok && i < rows.size(); ++i) {
        fill_record(rec, rows[i]);
        sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(rows[i].key));
        sqlite3_bind_int64(ins, 2, rows[i].group);
        sqlite3_bind_blob(ins, 3, rec + 20, kRecLen - 20, SQLITE_STATIC);
        ok = sqlite_ok(t, db, sqlite3_step(ins), "step insert");
        sqlite3_reset(ins);
    }
    const auto t1 = Clock::now();
    t.missed[0] = missed();
    uint64_t check = 0;
    for (size_t i = 0; ok && i < rows.size(); ++i) {
        sqlite3_bind_int64(get, 1, static_cast<sqlite3_int64>(set.probes[i].key));
        ok = sqlite3_step(get) == SQLITE_ROW || sqlite_ok(t, db, SQLITE_ERROR, "point read");
        if (ok) check += static_cast<uint64_t>(sqlite3_column_int64(get, 0)) +
                         static_cast<const uint8_t*>(sqlite3_column_blob(get, 1))[0];
        sqlite3_reset(get);
    }
    const auto t2 = Clock::now();
    t.missed[1] = missed();
    size_t scanned = 0;
    const double c2 = cpu_now();
    while (ok && sqlite3_step(all) == SQLITE_ROW) {
        check += static_cast<uint64_t>(sqlite3_column_int64(all, 0)) +
                 static_cast<const uint8_t*>(sqlite3_column_blob(all, 1))[0];
        ++scanned;
    }
    const double c3 = cpu_now();
    const auto t3 = Clock::now();
    t.missed[2] = missed();
    if (ok && scanned != rows.size()) ok = sqlite_ok(t, db, SQLITE_ERROR, "the scan missed rows");
    sqlite3_finalize(ins);
    sqlite3_finalize(get);
    sqlite3_finalize(all);
    ok = ok && sqlite_ok(t, db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
    sqlite3_close(db);
    if (!ok) return false;
    t.keep(t.load, seconds(t0, t1));
    t.keep(t.point, seconds(t1, t2));
    t.keep(t.scan, seconds(t2, t3));
    t.keep(t.scan_cpu, c3 - c2);
    t.bytes = file_size(path);
    benchmark::DoNotOptimize(check);
    return true;
}

bool sqlite_clustered_round(const DataSet& set, const std::string& dir, Times& t)
{
    return sqlite_round(kClustered, set, dir, t);
}

bool sqlite_ourlayout_round(const DataSet& set, const std::string& dir, Times& t)
{
    return sqlite_round(kOurLayout, set, dir, t);
}

// What a row is judged by: a goal the ratio must reach, a floor printed as
// it is, or nothing.
struct Verdict {
    double goal;   // 0: no goal
    bool floor;
};

void print_verdict(double ratio, Verdict v)
{
    if (v.goal > 0) {
        std::printf("  >=%-4.1f %-6s", v.goal, ratio >= v.goal ? "met" : "MISSED");
    } else {
        std::printf("  %-6s %-6s", v.floor ? "floor" : "-", "");
    }
}

// A phase: records per second each side, SQLite's time over ours.
void print_row(const char* phase, double ours, double ref, uint64_t ours_missed, uint64_t ref_missed, size_t n,
               Verdict v)
{
    const double ratio = ours > 0 ? ref / ours : 0;
    std::printf("%-22s %12.0f %12.0f %8.2f", phase, n / ours, n / ref, ratio);
    print_verdict(ratio, v);
    std::printf(" %12llu %12llu\n", static_cast<unsigned long long>(ours_missed),
                static_cast<unsigned long long>(ref_missed));
}

// The scan's processor time per record, nanoseconds each side, SQLite's
// over ours.
void print_cpu_row(const char* phase, double ours, double ref, size_t n, Verdict v)
{
    const double ratio = ours > 0 ? ref / ours : 0;
    std::printf("%-22s %12.1f %12.1f %8.2f", phase, ours * 1e9 / n, ref * 1e9 / n, ratio);
    print_verdict(ratio, v);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const uint32_t n = env_count("KV_BENCH_RECORDS", 1000000);
    const uint32_t rounds = env_count("KV_BENCH_ROUNDS", 2);
    const char* only = std::getenv("KV_BENCH_SETS");
    char tmpl[] = "/tmp/kvbench_engineXXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    struct Side {
        DataSet set;
        Times ours, ref, layout;   // ref: SQLite's clustered table; layout: SQLite on our layout
    };
    std::vector<Side> sides;
    if (only == nullptr || std::strcmp(only, "serial") != 0) sides.push_back(Side{random_set(n), {}, {}, {}});
    if (only == nullptr || std::strcmp(only, "random") != 0) sides.push_back(Side{serial_set(n), {}, {}, {}});
    // one iteration is one round of the three phases; the two sides take
    // turns, so neither always meets a warm page cache
    auto side = [&](bool (*round)(const DataSet&, const std::string&, Times&), const DataSet& set, Times& t) {
        return [&, round](benchmark::State& state) {
            for (auto _ : state) {
                const auto a = Clock::now();
                if (!round(set, dir, t)) {
                    state.SkipWithError("a round failed (see stderr)");
                    return;
                }
                state.SetIterationTime(seconds(a, Clock::now()));
            }
        };
    };
    benchmark::Initialize(&argc, argv);
    for (Side& sd : sides) {
        const std::string tag = sd.set.tag;
        for (uint32_t r = 0; r < rounds; ++r) {
            benchmark::RegisterBenchmark(("Engine/" + tag + "/round").c_str(), side(engine_round, sd.set, sd.ours))
                ->UseManualTime()->Iterations(1);
            benchmark::RegisterBenchmark(("SQLite/" + tag + "/clustered/round").c_str(),
                                         side(sqlite_clustered_round, sd.set, sd.ref))
                ->UseManualTime()->Iterations(1);
            benchmark::RegisterBenchmark(("SQLite/" + tag + "/ourlayout/round").c_str(),
                                         side(sqlite_ourlayout_round, sd.set, sd.layout))
                ->UseManualTime()->Iterations(1);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    int rc = 0;
    for (const Side& sd : sides) {
        const Times& ours = sd.ours;
        const Times& ref = sd.ref;
        const Times& lay = sd.layout;
        if (ours.failed || ref.failed || lay.failed || ours.load == 0 || ref.load == 0 || lay.load == 0) {
            rc = 1;
            continue;
        }
        const bool serial = std::strcmp(sd.set.tag, "serial") == 0;
        std::printf("\nWhole engine against SQLite, %s:\n"
                    "%u records of %u bytes, two indexes, %u MiB of buffers each, fastest of %u rounds\n",
                    sd.set.label, n, kRecLen, cache_mib(), rounds);
        std::printf("%-22s %12s %12s %8s  %-4s %-6s %12s %12s\n", "phase", "ours rec/s", "sqlite rec/s", "ratio",
                    "goal", "", "ours missed", "sqlite missed");
        const Verdict none{0, false};
        print_row("load, clustered", ours.load, ref.load, ours.missed[0], ref.missed[0], n, none);
        print_row("point, clustered", ours.point, ref.point, ours.missed[1], ref.missed[1], n, Verdict{2.0, false});
        print_row("scan, clustered", ours.scan, ref.scan, ours.missed[2], ref.missed[2], n, Verdict{0, !serial});
        print_row("load, our layout", ours.load, lay.load, ours.missed[0], lay.missed[0], n, none);
        print_row("point, our layout", ours.point, lay.point, ours.missed[1], lay.missed[1], n, none);
        print_row("scan, our layout", ours.scan, lay.scan, ours.missed[2], lay.missed[2], n, none);
        std::printf("%-22s %12s %12s %8s\n", "scan processor time", "ours ns/rec", "sqlite ns/rec", "ratio");
        print_cpu_row("scan CPU, clustered", ours.scan_cpu, ref.scan_cpu, n,
                      serial ? Verdict{1.0, false} : Verdict{0, true});
        print_cpu_row("scan CPU, our layout", ours.scan_cpu, lay.scan_cpu, n,
                      serial ? none : Verdict{1.0, false});
        std::printf("clustered: SQLite's table keyed by the key (rows in key order); our layout: rows in\n"
                    "insertion order with a unique index on the key (point reads through it, the scan\n"
                    "INDEXED BY it). floor: the file layout's cost (the random keys' scan goes to another\n"
                    "data page for every record, a page read where it is not held, against SQLite's rows\n"
                    "in sequence), no goal\n");
        std::printf("missed: pages the buffers did not hold (index nodes and data pages for us, the page cache\n"
                    "for SQLite), each read from the OS unless new\n");
        std::printf("file bytes: ours %llu (data + index), sqlite clustered %llu, our layout %llu, "
                    "ours/clustered %.2f\n",
                    static_cast<unsigned long long>(ours.bytes), static_cast<unsigned long long>(ref.bytes),
                    static_cast<unsigned long long>(lay.bytes),
                    ref.bytes ? double(ours.bytes) / double(ref.bytes) : 0.0);
    }
    return rc;
}
