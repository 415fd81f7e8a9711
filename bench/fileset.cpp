// A file set at 10^4 and 10^5 records (10^6 with KV_BENCH_BIG=1): fixed
// 100-byte records with a unique 16-byte key and two duplicates 4-byte keys
// (each its own index file), beside an SQLite table of the same rows with
// the same three indexes (journal_mode=OFF, synchronous=OFF, 4 KiB pages, a
// page cache as large as our buffers), in one run:
//   rebuild  - kvRebuildIfil of the three indexes against REINDEX;
//   verify   - kvVerifyFile with options 0x1E against integrity_check;
//   close    - the close of a set with nothing cached, with a 4 MiB and a
//              254 MiB cache (ours only: the two times should match), while
//              another set holds its pages in the cache;
//   kset     - key-set reads of whole groups of the first duplicates index
//              against range reads of the same groups (ours only);
//   memory   - the resident memory each side adds with the 254 MiB cache
//              by its start and the load of the rows (each in a child
//              process of its own).
// Each side runs each timed row KV_BENCH_ROUNDS times (default 3; the
// sides take turns) and keeps its fastest; the rebuild is timed to the
// disk on both sides (the files and their directory forced after the run).
// Printed: the times per record at each count with their growth exponent,
// each ratio beside its goal, and what each side missed, read and wrote.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "bench/io_counts.h"
#include "bench/ratio_reporter.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/kset.h"
#include "isam/range.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/rebuild.h"
#include "maint/verify.h"
#include "platform/seam.h"
#include "support/ifil_build.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kRecLen = 100;
constexpr int16_t kKeyLen = 16;
constexpr int16_t kGroupAt = 16;     // first duplicates key: about 50 records a group
constexpr int16_t kClassAt = 20;     // second duplicates key: 97 classes
constexpr uint32_t kPage = 4096;
constexpr uint32_t kBigMiB = 254;
constexpr uint32_t kSmallMiB = 4;

uint32_t env_count(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : fallback;
}

const uint32_t kRounds = env_count("KV_BENCH_ROUNDS", 3);
std::string g_dir;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

uint64_t rss_bytes()
{
    std::ifstream in("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

uint64_t g_forced = 0;   // forcings through the seam and by force() below
uint32_t counted_flush(OsHandle h)
{
    ++g_forced;
    return plat_defaults().file.flush(h);
}
uint32_t counted_flush_dir(const char* path)
{
    ++g_forced;
    return plat_defaults().file.flush_dir(path);
}

// The resident bytes a piece of work adds, measured in a child process
// that does nothing else (0 when it failed).
template <class Work>
uint64_t in_child(Work work)
{
    int fds[2];
    if (::pipe(fds) != 0) return 0;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const uint64_t before = rss_bytes();
        uint64_t added = 0;
        if (work()) added = rss_bytes() - before;
        (void)!::write(fds[1], &added, sizeof added);
        ::_exit(0);
    }
    ::close(fds[1]);
    uint64_t added = 0;
    if (pid < 0 || ::read(fds[0], &added, sizeof added) != static_cast<ssize_t>(sizeof added)) added = 0;
    ::close(fds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return added;
}

double g_force_ns = 0;   // time spent in force()
bool force(const std::vector<std::string>& files, const std::string& dir)
{
    g_forced += files.size() + 1;
    const auto t0 = Clock::now();
    struct Timed {
        Clock::time_point t0;
        ~Timed() { g_force_ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count(); }
    } timed{t0};
    for (const std::string& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        ::close(fd);
    }
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return false;
    const bool ok = ::fsync(d) == 0;
    ::close(d);
    return ok;
}

// Row i: a random unique key at 0 (bytes 12..15 the row number, byte 0
// below 0x80), its group at 16 and class at 20 (little-endian), the rest
// random.
std::vector<uint8_t> make_rows(uint32_t n)
{
    std::vector<uint8_t> rows(size_t{n} * kRecLen);
    std::mt19937_64 rng(74);
    const uint32_t groups = std::max<uint32_t>(n / 50, 1);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* r = &rows[size_t{i} * kRecLen];
        for (uint32_t b = 0; b < kRecLen; b += 8) {
            const uint64_t v = rng();
            std::memcpy(r + b, &v, std::min<uint32_t>(8, kRecLen - b));
        }
        std::memcpy(r + 12, &i, 4);
        r[0] &= 0x7F;
        const uint32_t g = static_cast<uint32_t>(rng() % groups);
        const uint32_t c = static_cast<uint32_t>(rng() % 97);
        std::memcpy(r + kGroupAt, &g, 4);
        std::memcpy(r + kClassAt, &c, 4);
    }
    return rows;
}

// What a timed run cost besides its time: the pages its cache missed, the
// bytes it read and wrote, and the forcings of files and directories (ours
// counted at the platform seam, SQLite's and the bench's own after the run
// by the bench).
struct Cost {
    double ns = 0;
    double force_ns = 0;   // of ns: the bench's forcing after the run
    uint64_t missed = 0, read = 0, written = 0, forced = 0;
};


void keep(Cost& best, const Cost& c)
{
    if (best.ns == 0 || c.ns < best.ns) best = c;
}

uint64_t engine_missed()
{
    const EngineInstanceState* s = kvGetCurrentInstance();
    if (s == nullptr) return 0;
    return uint64_t{s->node_requests} - s->node_hits + s->data_cache_lookups - s->data_cache_hits;
}

uint64_t lite_missed(sqlite3* db)
{
    int cur = 0, hi = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &cur, &hi, 0);
    return static_cast<uint64_t>(cur);
}

template <class Run, class Missed>
bool timed(Cost& best, Run run, Missed missed)
{
    const IoCounts io0 = IoCounts::now();
    const uint64_t m0 = missed();
    const uint64_t f0 = g_forced;
    const double fns0 = g_force_ns;
    const auto t0 = Clock::now();
    if (!run()) return false;
    Cost c;
    c.ns = since(t0);
    const IoCounts io = IoCounts::now() - io0;
    c.missed = missed() - m0;
    c.read = io.rchar;
    c.written = io.wchar;
    c.forced = g_forced - f0;
    c.force_ns = g_force_ns - fns0;
    keep(best, c);
    return true;
}

bool start(uint32_t mib)
{
    const auto half = static_cast<uint16_t>((mib << 20) / kPage / 2);
    return kvIsamStart(half, 16, kPage / 128, half, 0) == 0;
}

// ---- the sets ------------------------------------------------------------------

struct OurSet {
    std::string base;
    std::unique_ptr<ifilbuild::Built> b;
    std::vector<std::string> files() const
    {
        return {base + ".dat", base + "_k", base + "_g", base + "_c"};
    }
};

std::unique_ptr<ifilbuild::Built> definition(const std::string& base)
{
    ifilbuild::Set s;
    s.data = base;
    s.reclen = kRecLen;
    s.indexes.push_back(ifilbuild::index({{0, kKeyLen, 0}}, 0, base + "_k"));
    s.indexes.push_back(ifilbuild::index({{kGroupAt, 4, 0}}, 1, base + "_g"));
    s.indexes.push_back(ifilbuild::index({{kClassAt, 4, 0}}, 1, base + "_c"));
    return std::make_unique<ifilbuild::Built>(s);
}

// Makes and fills a set in the running engine; closed again.
bool make_set(OurSet& set, const std::string& base, const std::vector<uint8_t>& rows, uint32_t n)
{
    set.base = base;
    set.b = definition(base);
    set.b->ifil.tfilno = -1;
    if (kvCreateIfil(&set.b->ifil) != 0) return false;
    const int16_t d = set.b->ifil.tfilno;
    for (uint32_t i = 0; i < n; ++i)
        if (kvAddRecord(d, const_cast<uint8_t*>(&rows[size_t{i} * kRecLen])) != 0) return false;
    return kvCloseIfil(&set.b->ifil) == 0;
}

struct LiteSet {
    sqlite3* db = nullptr;
    std::string name;
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool open(const std::string& file, uint32_t mib)
    {
        name = file;
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
        const std::string cache = "PRAGMA cache_size=-" + std::to_string(mib * 1024);
        return exec("PRAGMA page_size=4096") && exec("PRAGMA journal_mode=OFF") && exec("PRAGMA synchronous=OFF") &&
               exec(cache.c_str());
    }
    bool fill(const std::vector<uint8_t>& rows, uint32_t n)
    {
        if (!exec("CREATE TABLE t(k BLOB, g INTEGER, c INTEGER, rest BLOB)") || !exec("BEGIN")) return false;
        sqlite3_stmt* put = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &put, nullptr) != SQLITE_OK) return false;
        bool ok = true;
        for (uint32_t i = 0; ok && i < n; ++i) {
            const uint8_t* r = &rows[size_t{i} * kRecLen];
            uint32_t g = 0, c = 0;
            std::memcpy(&g, r + kGroupAt, 4);
            std::memcpy(&c, r + kClassAt, 4);
            sqlite3_bind_blob(put, 1, r, kKeyLen, SQLITE_STATIC);
            sqlite3_bind_int64(put, 2, g);
            sqlite3_bind_int64(put, 3, c);
            sqlite3_bind_blob(put, 4, r + 24, kRecLen - 24, SQLITE_STATIC);
            ok = sqlite3_step(put) == SQLITE_DONE;
            sqlite3_reset(put);
        }
        sqlite3_finalize(put);
        return ok && exec("COMMIT") && exec("CREATE UNIQUE INDEX tk ON t(k)") && exec("CREATE INDEX tg ON t(g)") &&
               exec("CREATE INDEX tc ON t(c)");
    }
    ~LiteSet()
    {
        if (db != nullptr) sqlite3_close(db);
    }
};

// ---- the results ------------------------------------------------------------------

struct AtCount {
    uint32_t n = 0;
    Cost rebuild[2], verify[2];   // ours, SQLite
    Cost kset, range;
    uint64_t kset_records = 0, range_records = 0;
    uint64_t kset_nodes = 0, range_nodes = 0;   // node requests
    double close_ns[2] = {};                    // 4 MiB, 254 MiB: one close, fastest round's mean
    uint64_t rss[2] = {};                       // ours, SQLite
};
std::vector<AtCount> g_at;

bool failed(benchmark::State& state, const char* what)
{
    std::fprintf(stderr, "%s: uerr_cod %d isamerr_cod %d file %d\n", what, kvCur().uerr_cod, kvCur().isamerr_cod,
                 kvCur().isamerr_fil);
    state.SkipWithError(what);
    return false;
}

// Rebuild and verification side by side, with the memory each side added.
void BM_RebuildVerify(benchmark::State& state, size_t at)
{
    AtCount& r = g_at[at];
    const std::vector<uint8_t> rows = make_rows(r.n);
    const std::string dir = g_dir + "/n" + std::to_string(r.n);
    std::filesystem::create_directories(dir);
    OurSet ours;
    if (!start(kBigMiB) || !make_set(ours, dir + "/ours", rows, r.n)) {
        failed(state, "our set");
        return;
    }
    LiteSet lite;
    if (!lite.open(dir + "/lite.db", kBigMiB) || !lite.fill(rows, r.n)) {
        state.SkipWithError("SQLite set");
        return;
    }

    auto our_rebuild = [&] {
        ours.b->ifil.tfilno = -1;
        if (kvRebuildIfil(&ours.b->ifil, nullptr, nullptr, 0, nullptr, nullptr) != 0) return false;
        return force(ours.files(), dir);
    };
    auto lite_rebuild = [&] { return lite.exec("REINDEX t") && force({lite.name}, dir); };
    auto our_verify = [&] {
        VerifyFileParams p{};
        p.options = 0x1E;
        const std::string data = ours.base + ".dat";
        p.file_name = data.c_str();
        p.output = [](const char*) { return 0; };
        p.error = [](VerifyErrorInfo*, const char*) { return 0; };
        return kvVerifyFile(&p) == 0;
    };
    auto lite_verify = [&] {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(lite.db, "PRAGMA integrity_check", -1, &q, nullptr) != SQLITE_OK) return false;
        bool ok = sqlite3_step(q) == SQLITE_ROW &&
                  std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), "ok") == 0;
        sqlite3_finalize(q);
        return ok;
    };
    auto lm = [&] { return lite_missed(lite.db); };
    bool ours_first = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool mine = (pass == 0) == ours_first;
            const bool ok = mine ? timed(r.rebuild[0], our_rebuild, engine_missed) && timed(r.verify[0], our_verify, engine_missed)
                                 : timed(r.rebuild[1], lite_rebuild, lm) && timed(r.verify[1], lite_verify, lm);
            if (!ok) {
                failed(state, mine ? "kvRebuildIfil / kvVerifyFile" : "REINDEX / integrity_check");
                kvIsamShutdown();
                return;
            }
        }
        ours_first = !ours_first;
    }
    kvIsamShutdown();
}

// The close of a set with nothing cached, while another set fills the cache.
void BM_CloseEmpty(benchmark::State& state, size_t at, int big)
{
    AtCount& r = g_at[at];
    const std::string dir = g_dir + "/n" + std::to_string(r.n);
    if (!start(big ? kBigMiB : kSmallMiB)) {
        failed(state, "start");
        return;
    }
    // the full set stands open with its records read (pages and nodes cached)
    auto full = definition(dir + "/ours");
    full->ifil.tfilno = -1;
    if (kvOpenIfil(&full->ifil) != 0) {
        failed(state, "open the full set");
        return;
    }
    std::vector<uint8_t> rec(kRecLen);
    for (int16_t k = 1; k <= 3; ++k) {
        int16_t rc = kvReadFirst(static_cast<int16_t>(full->ifil.tfilno + k), rec.data());
        while (rc == 0) rc = kvReadNext(static_cast<int16_t>(full->ifil.tfilno + k), rec.data());
    }
    OurSet empty;
    if (!make_set(empty, dir + "/empty" + std::to_string(big), {}, 0)) {
        failed(state, "the empty set");
        return;
    }
    constexpr int kCloses = 200;
    double best = 0;
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kCloses; ++i) {
            empty.b->ifil.tfilno = -1;
            if (kvOpenIfil(&empty.b->ifil) != 0) {
                failed(state, "open");
                return;
            }
            const auto t0 = Clock::now();
            const int16_t rc = kvCloseIfil(&empty.b->ifil);
            sum += since(t0);
            if (rc != 0) {
                failed(state, "close");
                return;
            }
        }
        best = best == 0 ? sum / kCloses : std::min(best, sum / kCloses);
    }
    r.close_ns[big] = best;
    kvIsamShutdown();
}

// Key-set reads and range reads of the same groups.
void BM_KeySetRange(benchmark::State& state, size_t at)
{
    AtCount& r = g_at[at];
    const std::string dir = g_dir + "/n" + std::to_string(r.n);
    if (!start(kBigMiB)) {
        failed(state, "start");
        return;
    }
    auto set = definition(dir + "/ours");
    set->ifil.tfilno = -1;
    if (kvOpenIfil(&set->ifil) != 0) {
        failed(state, "open");
        return;
    }
    const auto g = static_cast<int16_t>(set->ifil.tfilno + 2);
    const uint32_t groups = std::max<uint32_t>(r.n / 50, 1);
    std::vector<uint8_t> rec(kRecLen);
    uint64_t sums[2] = {};
    auto kset_reads = [&] {
        uint64_t n = 0, sum = 0;
        const uint32_t nodes0 = kvCur().node_requests;
        for (uint32_t grp = 0; grp < groups; ++grp) {
            int16_t rc = kvksetFirst(g, &grp, rec.data(), 4);
            while (rc == 0) {
                ++n;
                sum += rec[12];
                rc = kvksetNext(g, rec.data());
            }
            if (rc != 101) return false;
        }
        r.kset_records = n;
        r.kset_nodes = kvCur().node_requests - nodes0;
        sums[0] = sum;
        return true;
    };
    auto range_reads = [&] {
        uint64_t n = 0, sum = 0;
        const uint32_t nodes0 = kvCur().node_requests;
        for (uint32_t grp = 0; grp < groups; ++grp) {
            uint32_t op = OP_EQUAL;
            if (kvrangeDefine(g, 1, &grp, nullptr, &op) != 0) return false;
            int16_t rc = kvrangeFirst(g, rec.data());
            while (rc == 0) {
                ++n;
                sum += rec[12];
                rc = kvrangeNext(g, rec.data());
            }
            if (rc != 101) return false;
        }
        kvrangeFree(g);
        r.range_records = n;
        r.range_nodes = kvCur().node_requests - nodes0;
        sums[1] = sum;
        return true;
    };
    // one read of each beforehand: both meet a warm cache
    if (!kset_reads() || !range_reads()) {
        failed(state, "warm-up reads");
        return;
    }
    bool kset_first = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool ks = (pass == 0) == kset_first;
            if (!(ks ? timed(r.kset, kset_reads, engine_missed) : timed(r.range, range_reads, engine_missed))) {
                failed(state, ks ? "key-set reads" : "range reads");
                return;
            }
        }
        kset_first = !kset_first;
    }
    if (sums[0] != sums[1] || r.kset_records != r.range_records) {
        state.SkipWithError("key-set and range reads returned different records");
    }
    kvCloseIfil(&set->ifil);
    kvIsamShutdown();
}

void row(const char* what, const Cost& ours, const Cost& lite, uint32_t n, double goal)
{
    if (ours.ns <= 0 || lite.ns <= 0) return;
    const double ratio = lite.ns / ours.ns;
    std::printf("%-22s %8u %10.3f %10.3f %7.3f >=%4.2f %-6s | ours missed %6llu read %9llu wrote %9llu forced %2llu "
                "| SQLite missed %6llu read %9llu wrote %9llu forced %2llu\n",
                what, n, ours.ns / 1e6, lite.ns / 1e6, ratio, goal, ratio >= goal ? "met" : "MISSED",
                static_cast<unsigned long long>(ours.missed), static_cast<unsigned long long>(ours.read),
                static_cast<unsigned long long>(ours.written), static_cast<unsigned long long>(ours.forced),
                static_cast<unsigned long long>(lite.missed), static_cast<unsigned long long>(lite.read),
                static_cast<unsigned long long>(lite.written), static_cast<unsigned long long>(lite.forced));
}

void growth(const char* what, double (*per)(const AtCount&))
{
    std::printf("%-22s", what);
    for (size_t i = 0; i < g_at.size(); ++i) {
        std::printf(" %8u: %8.1f ns/rec", g_at[i].n, per(g_at[i]));
        if (i > 0 && per(g_at[i - 1]) > 0 && per(g_at[i]) > 0) {
            const double e = std::log((per(g_at[i]) * g_at[i].n) / (per(g_at[i - 1]) * g_at[i - 1].n)) /
                             std::log(double(g_at[i].n) / g_at[i - 1].n);
            std::printf(" (exponent %.2f)", e);
        }
    }
    std::printf("\n");
}

void print_results()
{
    std::printf("\nfile set: fixed %u-byte records, a unique %d-byte key and two duplicates 4-byte keys, "
                "%u MiB cache each side unless said\n",
                kRecLen, kKeyLen, kBigMiB);
    std::printf("%-22s %8s %10s %10s %7s %6s\n", "row (SQLite / ours)", "records", "ours ms", "SQLite ms", "ratio",
                "goal");
    for (const AtCount& r : g_at) {
        row("rebuild / REINDEX", r.rebuild[0], r.rebuild[1], r.n, 1.0);
        Cost ours = r.rebuild[0], lite = r.rebuild[1];
        ours.ns -= ours.force_ns;
        lite.ns -= lite.force_ns;
        ours.forced = lite.forced = 0;
        row("  without the forcing", ours, lite, r.n, 1.0);
        row("verify / integrity", r.verify[0], r.verify[1], r.n, 1.0);
    }
    growth("our rebuild", [](const AtCount& r) { return r.rebuild[0].ns / r.n; });
    growth("SQLite REINDEX", [](const AtCount& r) { return r.rebuild[1].ns / r.n; });
    growth("our verify", [](const AtCount& r) { return r.verify[0].ns / r.n; });
    growth("SQLite integrity", [](const AtCount& r) { return r.verify[1].ns / r.n; });
    for (const AtCount& r : g_at) {
        if (r.close_ns[0] > 0 && r.close_ns[1] > 0) {
            const double ratio = r.close_ns[1] / r.close_ns[0];
            std::printf("close of an empty set beside %u cached records: %u MiB %.1f us, %u MiB %.1f us: "
                        "ratio %.3f (goal <= 1.10) %s\n",
                        r.n, kSmallMiB, r.close_ns[0] / 1e3, kBigMiB, r.close_ns[1] / 1e3, ratio,
                        ratio <= 1.10 ? "met" : "MISSED");
        }
    }
    for (const AtCount& r : g_at) {
        if (r.kset.ns <= 0 || r.range.ns <= 0 || r.kset_records == 0) continue;
        const double ratio = r.kset.ns / r.range.ns;
        std::printf("key-set / range reads, %u records in %llu reads: %.1f / %.1f ns a record, ratio %.3f "
                    "(goal <= 1.00) %s; node requests a record %.2f / %.2f, missed %llu / %llu\n",
                    r.n, static_cast<unsigned long long>(r.kset_records), r.kset.ns / r.kset_records,
                    r.range.ns / r.range_records, ratio, ratio <= 1.0 ? "met" : "MISSED",
                    double(r.kset_nodes) / r.kset_records, double(r.range_nodes) / r.range_records,
                    static_cast<unsigned long long>(r.kset.missed), static_cast<unsigned long long>(r.range.missed));
    }
    for (const AtCount& r : g_at) {
        if (r.rss[1] == 0) continue;
        const double ratio = double(r.rss[0]) / r.rss[1];
        std::printf("memory added by start and load of %u records: ours %.1f MiB, SQLite %.1f MiB: ratio %.2f "
                    "(goal <= 2.0) %s\n",
                    r.n, r.rss[0] / 1048576.0, r.rss[1] / 1048576.0, ratio, ratio <= 2.0 ? "met" : "MISSED");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/kvbench_fileset_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    g_dir = tmpl;
    plat().file.flush = counted_flush;
    plat().file.flush_dir = counted_flush_dir;
    std::vector<uint32_t> counts = {10000, 100000};
    if (std::getenv("KV_BENCH_BIG") != nullptr) counts.push_back(1000000);
    for (uint32_t n : counts) {
        AtCount r;
        r.n = n;
        g_at.push_back(r);
    }
    // the memory each side adds, each in a process of its own made before
    // anything else ran here
    for (AtCount& r : g_at) {
        const std::string dir = g_dir + "/n" + std::to_string(r.n);
        std::filesystem::create_directories(dir);
        const std::vector<uint8_t> rows = make_rows(r.n);
        r.rss[0] = in_child([&] {
            OurSet probe;
            return start(kBigMiB) && make_set(probe, dir + "/probe", rows, r.n);
        });
        r.rss[1] = in_child([&] {
            auto* probe = new LiteSet;   // left open: the child ends with it
            return probe->open(dir + "/probe.db", kBigMiB) && probe->fill(rows, r.n);
        });
    }
    for (size_t i = 0; i < g_at.size(); ++i) {
        const std::string n = std::to_string(g_at[i].n);
        benchmark::RegisterBenchmark(("RebuildVerify/" + n).c_str(), BM_RebuildVerify, i)
            ->Iterations(kRounds)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("CloseEmpty/4MiB/" + n).c_str(), BM_CloseEmpty, i, 0)
            ->Iterations(kRounds)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("CloseEmpty/254MiB/" + n).c_str(), BM_CloseEmpty, i, 1)
            ->Iterations(kRounds)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("KeySetRange/" + n).c_str(), BM_KeySetRange, i)
            ->Iterations(kRounds)
            ->Unit(benchmark::kMillisecond);
    }
    const int rc = run_benchmarks_with_ratios(argc, argv, [](const RatioReporter&) { print_results(); });
    std::filesystem::remove_all(g_dir);
    return rc;
}
