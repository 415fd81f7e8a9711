// ISAM record calls against SQLite 3 on one workload, same data, same run,
// one durability class (nothing forced to disk per operation):
//   ours   - a file set made with kvCreateIfil, opened without
//            flush-per-update (data file mode without 0x40): a data file of
//            100-byte records, a unique INT4 index and a duplicates index
//            on (INT4, 20-byte text);
//   SQLite - journal_mode=OFF, synchronous=OFF, locking_mode=EXCLUSIVE, the
//            same page size and the same cache bytes, prepared statements,
//            1000 inserts per transaction, a rowid table with one CREATE
//            UNIQUE INDEX and one CREATE INDEX.
// Phases:
//   insert - 100,000 records added in random key order (kvAddRecord);
//   point  - one point read per record by the unique key, in an order of
//            its own (kvReadEqual);
//   scan   - 100-record scans by the second index: greater-or-equal, then
//            99 next (kvReadGreaterOrEqual, kvReadNext);
//   range  - 100-record ranges on the unique index, in an order of their
//            own: kvrangeDefine with OP_BETWEEN, then first and 99 next
//            (kvrangeFirst, kvrangeNext), against SELECT ... WHERE u
//            BETWEEN ? AND ? ORDER BY u.
// Both sides checksum what they read; the sums must match, else the
// program fails. Each phase prints the two times, their ratio (ours over
// SQLite's: below 1 ours is faster) against its goal (inserts and point
// reads at most 0.5, scans and ranges at most 1.0), and the counts that
// explain them:
// read and write system calls and bytes (/proc/self/io) and the pages the
// buffers missed (index nodes and data pages for us, the page cache for
// SQLite).
//
// KV_BENCH_RECORDS sets another record count, KV_BENCH_SCANS the number of
// scans (default 10,000), KV_BENCH_RANGES the number of ranges (default
// 10,000), KV_BENCH_ROUNDS the rounds (fastest kept,
// default 2), KV_BENCH_CACHE_MIB the cache of each side (default 32).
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
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "base/offset.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/range.h"
#include "isam/reads.h"
#include "isam/records.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kRecLen = 100;
constexpr uint32_t kPage = 4096;
constexpr uint16_t kNodeSectors = kPage / 128;
constexpr uint16_t kTextLen = 20;
// record layout: lead byte, u at 4 (INT4), g at 8 (INT4), t at 12 (20 bytes),
// payload from 32
constexpr size_t kU = 4, kG = 8, kT = 12, kPayload = 32;

struct Row {
    int32_t u;   // unique
    int32_t g;   // about 100 records per value
    char t[kTextLen];
};

uint32_t env_count(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : fallback;
}

std::vector<Row> make_rows(uint32_t n)
{
    std::mt19937 rng(35);
    std::vector<int32_t> keys(n);
    for (uint32_t i = 0; i < n; ++i) keys[i] = static_cast<int32_t>(i * 7 + 1) - static_cast<int32_t>(n * 3);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<Row> rows(n);
    for (uint32_t i = 0; i < n; ++i) {
        rows[i].u = keys[i];
        rows[i].g = static_cast<int32_t>(rng() % (n / 100 + 1)) - 50;
        for (char& c : rows[i].t) c = static_cast<char>('a' + rng() % 4);   // ties in (g, t) happen
    }
    return rows;
}

void le32(uint8_t* p, int32_t v)
{
    const uint32_t x = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(x >> (8 * i));
}

int32_t rd_le32(const uint8_t* p)
{
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

void fill_record(uint8_t* rec, const Row& r)
{
    std::memset(rec, 0, kRecLen);
    rec[0] = 0x01;   // never a deleted-record mark
    le32(rec + kU, r.u);
    le32(rec + kG, r.g);
    std::memcpy(rec + kT, r.t, kTextLen);
    for (size_t i = kPayload; i < kRecLen; ++i) rec[i] = static_cast<uint8_t>(r.u >> (i % 4 * 8)) ^ static_cast<uint8_t>(i);
}

// What a read contributes to the checksum: its unique key, its group and a
// payload byte.
uint64_t sum_of(int32_t u, int32_t g, uint8_t payload)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(u)) * 3 + static_cast<uint32_t>(g) + payload;
}

// Read and write system calls and bytes of this process so far.
struct IoCounts {
    uint64_t syscr = 0, syscw = 0, rchar = 0, wchar = 0;
    static IoCounts now()
    {
        IoCounts c;
        std::ifstream in("/proc/self/io");
        std::string name;
        uint64_t value = 0;
        while (in >> name >> value) {
            if (name == "syscr:") c.syscr = value;
            else if (name == "syscw:") c.syscw = value;
            else if (name == "rchar:") c.rchar = value;
            else if (name == "wchar:") c.wchar = value;
        }
        return c;
    }
    IoCounts operator-(const IoCounts& o) const
    {
        return {syscr - o.syscr, syscw - o.syscw, rchar - o.rchar, wchar - o.wchar};
    }
};

struct Phase {
    double s = 0;   // fastest round
    IoCounts io;
    uint64_t missed = 0;
    uint64_t sum = 0;
    void keep(double seconds, const IoCounts& c, uint64_t m, uint64_t check)
    {
        if (s == 0 || seconds < s) {
            s = seconds;
            io = c;
            missed = m;
        }
        sum = check;
    }
};

struct Side {
    Phase insert, point, scan, range;
    uint64_t bytes = 0;
    uint64_t range_rows = 0;   // records the ranges gave
    bool failed = false;
};

struct Work {
    std::vector<Row> rows;     // in insertion order
    std::vector<Row> probes;   // point reads, an order of their own
    std::vector<Row> starts;   // scan targets (g, t)
    uint32_t scan_len = 100;
    std::vector<int32_t> ranges;   // the lowest unique key of each range
    int32_t range_step = 7;        // between two neighbouring unique keys
};

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

uint64_t file_size(const std::string& p)
{
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

uint32_t cache_mib()
{
    return env_count("KV_BENCH_CACHE_MIB", 32);
}

// ---- ours ------------------------------------------------------------------

bool fail(Side& side, const char* what)
{
    const EngineInstanceState* s = kvGetCurrentInstance();
    std::fprintf(stderr, "engine: %s (isamerr_cod %d, file %d)\n", what, s ? s->isamerr_cod : -1,
                 s ? s->isamerr_fil : -1);
    side.failed = true;
    return false;
}

bool engine_round(const Work& w, const std::string& dir, Side& side)
{
    const uint32_t buffers = (cache_mib() << 20) / kPage;
    const uint16_t half = static_cast<uint16_t>(std::min<uint32_t>(buffers / 2, 30000));
    if (kvIsamStart(half, 8, kNodeSectors, half, 0) != 0) return fail(side, "kvIsamStart");
    EngineInstanceState& s = kvCur();
    const std::string base = dir + "/bench";
    const std::string second = dir + "/bench2";
    std::filesystem::remove(base + ".dat");
    std::filesystem::remove(base + ".idx");
    std::filesystem::remove(second);   // an index name given in full takes no extension
    ISEG unique_seg[1] = {{static_cast<int16_t>(kU), 4, 8}};
    ISEG group_seg[2] = {{static_cast<int16_t>(kG), 4, 8}, {static_cast<int16_t>(kT), kTextLen, 0}};
    IIDX idx[2] = {};
    idx[0].ikeylen = 4;
    idx[0].inumseg = 1;
    idx[0].isegarr = unique_seg;
    idx[1].ikeylen = 4 + kTextLen + 4;   // the position of a duplicate key follows
    idx[1].ikeydup = 1;
    idx[1].inumseg = 2;
    idx[1].isegarr = group_seg;
    idx[1].aidxnam = const_cast<char*>(second.c_str());
    IFIL ifil{};
    ifil.pfilnam = const_cast<char*>(base.c_str());
    ifil.dfilno = -1;
    ifil.dreclen = kRecLen;
    ifil.dnumidx = 2;
    ifil.iidxarr = idx;
    ifil.tfilno = -1;
    bool ok = kvCreateIfil(&ifil) == 0 || fail(side, "kvCreateIfil");
    const int16_t dat = ifil.tfilno;
    int16_t key1 = static_cast<int16_t>(dat + 1), key2 = static_cast<int16_t>(dat + 2);

    uint64_t seen = 0;
    auto missed = [&s, &seen]() {
        const uint64_t now = uint64_t{s.node_requests} - s.node_hits + s.data_cache_lookups - s.data_cache_hits;
        const uint64_t d = now - seen;
        seen = now;
        return d;
    };
    missed();
    uint8_t rec[kRecLen];
    IoCounts io0 = IoCounts::now();
    auto t0 = Clock::now();
    for (size_t i = 0; ok && i < w.rows.size(); ++i) {
        fill_record(rec, w.rows[i]);
        if (kvAddRecord(dat, rec) != 0) ok = fail(side, "kvAddRecord");
    }
    // the inserts end with everything handed to the system, as SQLite's
    // commits do: the close writes what the buffers hold (and syncs, which
    // SQLite does not); the reads start on a reopened set, as SQLite's on a
    // reopened database
    if (ok && kvCloseIfil(&ifil) != 0) ok = fail(side, "kvCloseIfil");
    auto t1 = Clock::now();
    IoCounts io1 = IoCounts::now();
    side.insert.keep(seconds(t0, t1), io1 - io0, missed(), 0);
    if (ok && kvOpenIfil(&ifil) != 0) ok = fail(side, "kvOpenIfil");
    io1 = IoCounts::now();
    missed();
    const int16_t dat2 = ifil.tfilno;
    key1 = static_cast<int16_t>(dat2 + 1);
    key2 = static_cast<int16_t>(dat2 + 2);

    uint64_t check = 0;
    uint8_t target[64];
    t0 = Clock::now();
    for (size_t i = 0; ok && i < w.probes.size(); ++i) {
        le32(target, w.probes[i].u);
        if (kvReadEqual(key1, target, rec) != 0) ok = fail(side, "kvReadEqual");
        check += sum_of(rd_le32(rec + kU), rd_le32(rec + kG), rec[kPayload]);
    }
    t1 = Clock::now();
    IoCounts io2 = IoCounts::now();
    side.point.keep(seconds(t0, t1), io2 - io1, missed(), check);

    check = 0;
    t0 = Clock::now();
    for (size_t i = 0; ok && i < w.starts.size(); ++i) {
        le32(target, w.starts[i].g);
        std::memcpy(target + 4, w.starts[i].t, kTextLen);
        int16_t rc = kvReadGreaterOrEqual(key2, target, rec);
        for (uint32_t n = 0; rc == 0 && n < w.scan_len; ++n) {
            check += sum_of(rd_le32(rec + kU), rd_le32(rec + kG), rec[kPayload]);
            if (n + 1 < w.scan_len) rc = kvReadNext(key2, rec);
        }
        if (rc != 0 && rc != 101) ok = fail(side, "scan");
    }
    t1 = Clock::now();
    IoCounts io3 = IoCounts::now();
    side.scan.keep(seconds(t0, t1), io3 - io2, missed(), check);

    check = 0;
    uint64_t rows_read = 0;
    uint8_t upper[4];
    t0 = Clock::now();
    for (size_t i = 0; ok && i < w.ranges.size(); ++i) {
        le32(target, w.ranges[i]);
        le32(upper, w.ranges[i] + static_cast<int32_t>(w.scan_len - 1) * w.range_step);
        uint32_t op = OP_BETWEEN;
        if (kvrangeDefine(key1, 1, target, upper, &op) != 0) {
            ok = fail(side, "kvrangeDefine");
            break;
        }
        int16_t rc = kvrangeFirst(key1, rec);
        for (uint32_t n = 0; rc == 0 && n < w.scan_len; ++n) {
            check += sum_of(rd_le32(rec + kU), rd_le32(rec + kG), rec[kPayload]);
            ++rows_read;
            if (n + 1 < w.scan_len) rc = kvrangeNext(key1, rec);
        }
        if (rc != 0 && rc != 101) ok = fail(side, "range");
    }
    t1 = Clock::now();
    IoCounts io4 = IoCounts::now();
    side.range.keep(seconds(t0, t1), io4 - io3, missed(), check);
    side.range_rows = rows_read;

    if (ok && kvCloseIfil(&ifil) != 0) ok = fail(side, "kvCloseIfil");
    side.bytes = file_size(base + ".dat") + file_size(base + ".idx") + file_size(second);
    kvIsamShutdown();
    return ok;
}

// ---- SQLite ------------------------------------------------------------------

bool sqlite_ok(Side& side, sqlite3* db, int rc, const char* what)
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    side.failed = true;
    return false;
}

bool sqlite_round(const Work& w, const std::string& dir, Side& side)
{
    const std::string path = dir + "/bench.sqlite";
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return sqlite_ok(side, db, SQLITE_ERROR, "open");
    const std::string setup = "PRAGMA page_size=" + std::to_string(kPage) +
                              "; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                              " PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-" +
                              std::to_string(cache_mib() * 1024) +
                              "; CREATE TABLE t(u INTEGER NOT NULL, g INTEGER NOT NULL, t BLOB NOT NULL,"
                              " pad BLOB NOT NULL);"
                              " CREATE UNIQUE INDEX t_u ON t(u); CREATE INDEX t_gt ON t(g, t);";
    bool ok = sqlite_ok(side, db, sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), "setup");
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* get = nullptr;
    sqlite3_stmt* scan = nullptr;
    sqlite3_stmt* between = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    ok = ok && sqlite_ok(side, db, sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr), "insert");
    ok = ok && sqlite_ok(side, db, sqlite3_prepare_v2(db, "SELECT u, g, pad FROM t WHERE u=?", -1, &get, nullptr), "get");
    ok = ok && sqlite_ok(side, db,
                         sqlite3_prepare_v2(db, "SELECT u, g, pad FROM t WHERE (g, t) >= (?, ?) ORDER BY g, t LIMIT ?",
                                            -1, &scan, nullptr),
                         "scan");
    ok = ok && sqlite_ok(side, db, sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr), "begin");
    ok = ok && sqlite_ok(side, db, sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr), "commit");
    auto step = [&](sqlite3_stmt* st, const char* what) {
        const bool done = sqlite_ok(side, db, sqlite3_step(st), what);
        sqlite3_reset(st);
        return done;
    };
    auto missed = [&db]() {
        int cur = 0, high = 0;
        sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 1);
        return static_cast<uint64_t>(cur);
    };
    missed();
    uint8_t rec[kRecLen];
    IoCounts io0 = IoCounts::now();
    auto t0 = Clock::now();
    for (size_t i = 0; ok && i < w.rows.size(); ++i) {
        if (i % 1000 == 0) ok = step(begin, "begin");
        fill_record(rec, w.rows[i]);
        sqlite3_bind_int(ins, 1, w.rows[i].u);
        sqlite3_bind_int(ins, 2, w.rows[i].g);
        sqlite3_bind_blob(ins, 3, rec + kT, kTextLen, SQLITE_STATIC);
        sqlite3_bind_blob(ins, 4, rec + kPayload, kRecLen - kPayload, SQLITE_STATIC);
        ok = ok && step(ins, "step insert");
        if (ok && (i % 1000 == 999 || i + 1 == w.rows.size())) ok = step(commit, "commit");
    }
    const uint64_t missed_closed = missed();
    // closed and opened again with the same settings, as the engine's set is
    for (sqlite3_stmt* st : {ins, get, scan, begin, commit}) sqlite3_finalize(st);
    ins = get = scan = begin = commit = nullptr;
    ok = ok && sqlite_ok(side, db, sqlite3_close(db), "close");
    auto t1 = Clock::now();
    IoCounts io1 = IoCounts::now();
    side.insert.keep(seconds(t0, t1), io1 - io0, missed_closed, 0);
    db = nullptr;
    if (ok && sqlite3_open(path.c_str(), &db) != SQLITE_OK) ok = sqlite_ok(side, db, SQLITE_ERROR, "reopen");
    const std::string again = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
                              " PRAGMA cache_size=-" + std::to_string(cache_mib() * 1024) + ";";
    ok = ok && sqlite_ok(side, db, sqlite3_exec(db, again.c_str(), nullptr, nullptr, nullptr), "settings");
    ok = ok && sqlite_ok(side, db, sqlite3_prepare_v2(db, "SELECT u, g, pad FROM t WHERE u=?", -1, &get, nullptr), "get");
    ok = ok && sqlite_ok(side, db,
                         sqlite3_prepare_v2(db, "SELECT u, g, pad FROM t WHERE (g, t) >= (?, ?) ORDER BY g, t LIMIT ?",
                                            -1, &scan, nullptr),
                         "scan");
    ok = ok && sqlite_ok(side, db,
                         sqlite3_prepare_v2(db, "SELECT u, g, pad FROM t WHERE u BETWEEN ? AND ? ORDER BY u", -1,
                                            &between, nullptr),
                         "between");
    missed();
    io1 = IoCounts::now();

    uint64_t check = 0;
    t0 = Clock::now();
    for (size_t i = 0; ok && i < w.probes.size(); ++i) {
        sqlite3_bind_int(get, 1, w.probes[i].u);
        ok = sqlite3_step(get) == SQLITE_ROW || sqlite_ok(side, db, SQLITE_ERROR, "point read");
        if (ok)
            check += sum_of(sqlite3_column_int(get, 0), sqlite3_column_int(get, 1),
                            static_cast<const uint8_t*>(sqlite3_column_blob(get, 2))[0]);
        sqlite3_reset(get);
    }
    t1 = Clock::now();
    IoCounts io2 = IoCounts::now();
    side.point.keep(seconds(t0, t1), io2 - io1, missed(), check);

    check = 0;
    t0 = Clock::now();
    for (size_t i = 0; ok && i < w.starts.size(); ++i) {
        sqlite3_bind_int(scan, 1, w.starts[i].g);
        sqlite3_bind_blob(scan, 2, w.starts[i].t, kTextLen, SQLITE_STATIC);
        sqlite3_bind_int(scan, 3, static_cast<int>(w.scan_len));
        int rc = 0;
        while ((rc = sqlite3_step(scan)) == SQLITE_ROW)
            check += sum_of(sqlite3_column_int(scan, 0), sqlite3_column_int(scan, 1),
                            static_cast<const uint8_t*>(sqlite3_column_blob(scan, 2))[0]);
        ok = sqlite_ok(side, db, rc, "scan");
        sqlite3_reset(scan);
    }
    t1 = Clock::now();
    IoCounts io3 = IoCounts::now();
    side.scan.keep(seconds(t0, t1), io3 - io2, missed(), check);

    check = 0;
    uint64_t rows_read = 0;
    t0 = Clock::now();
    for (size_t i = 0; ok && i < w.ranges.size(); ++i) {
        sqlite3_bind_int(between, 1, w.ranges[i]);
        sqlite3_bind_int(between, 2, w.ranges[i] + static_cast<int32_t>(w.scan_len - 1) * w.range_step);
        int rc = 0;
        while ((rc = sqlite3_step(between)) == SQLITE_ROW) {
            check += sum_of(sqlite3_column_int(between, 0), sqlite3_column_int(between, 1),
                            static_cast<const uint8_t*>(sqlite3_column_blob(between, 2))[0]);
            ++rows_read;
        }
        ok = sqlite_ok(side, db, rc, "between");
        sqlite3_reset(between);
    }
    t1 = Clock::now();
    IoCounts io4 = IoCounts::now();
    side.range.keep(seconds(t0, t1), io4 - io3, missed(), check);
    side.range_rows = rows_read;

    for (sqlite3_stmt* st : {ins, get, scan, between, begin, commit}) sqlite3_finalize(st);
    sqlite3_close(db);
    side.bytes = file_size(path);
    return ok;
}

void print_row(const char* phase, const Phase& ours, const Phase& ref, double goal, size_t ops)
{
    const double ratio = ref.s > 0 ? ours.s / ref.s : 0;
    std::printf("%-7s %9.1f %9.1f %7.3f  <=%.1f %-6s %9llu %9llu %7llu %7llu %8.1f %8.1f %8llu %8llu\n", phase,
                ours.s * 1e9 / double(ops), ref.s * 1e9 / double(ops), ratio, goal,
                ratio <= goal ? "met" : "MISSED", static_cast<unsigned long long>(ours.io.syscr + ours.io.syscw),
                static_cast<unsigned long long>(ref.io.syscr + ref.io.syscw),
                static_cast<unsigned long long>(ours.missed), static_cast<unsigned long long>(ref.missed),
                double(ours.io.rchar + ours.io.wchar) / 1048576.0, double(ref.io.rchar + ref.io.wchar) / 1048576.0,
                static_cast<unsigned long long>(ours.sum % 100000000), static_cast<unsigned long long>(ref.sum % 100000000));
}

}  // namespace

int main(int argc, char** argv)
{
    const uint32_t n = env_count("KV_BENCH_RECORDS", 100000);
    const uint32_t scans = env_count("KV_BENCH_SCANS", 10000);
    const uint32_t rounds = env_count("KV_BENCH_ROUNDS", 2);
    Work w;
    w.rows = make_rows(n);
    w.probes = w.rows;
    std::mt19937 rng(7);
    std::shuffle(w.probes.begin(), w.probes.end(), rng);
    for (uint32_t i = 0; i < scans; ++i) w.starts.push_back(w.rows[rng() % n]);
    // the unique keys run from 1 - 3n in steps of 7: a range starts at one
    // of them and holds the 100 from there (fewer near the top)
    const uint32_t ranges = env_count("KV_BENCH_RANGES", 10000);
    const uint32_t starts = n > w.scan_len ? n - w.scan_len + 1 : 1;
    for (uint32_t i = 0; i < ranges; ++i)
        w.ranges.push_back(static_cast<int32_t>((rng() % starts) * 7 + 1) - static_cast<int32_t>(n * 3));
    char tmpl[] = "/tmp/kvbench_isamXXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    Side ours, ref;
    benchmark::Initialize(&argc, argv);
    // the sides take turns, so neither always meets a warm system cache
    for (uint32_t r = 0; r < rounds && !ours.failed && !ref.failed; ++r) {
        engine_round(w, dir, ours);
        sqlite_round(w, dir, ref);
    }
    std::filesystem::remove_all(dir);
    if (ours.failed || ref.failed) return 1;
    std::printf("\nISAM records against SQLite: %u records of %u bytes, a unique INT4 index and a duplicates\n"
                "(INT4, 20-byte text) index, %u MiB of cache and %u-byte pages each, fastest of %u rounds\n",
                n, kRecLen, cache_mib(), kPage, rounds);
    std::printf("%-7s %9s %9s %7s  %-10s %9s %9s %7s %7s %8s %8s %8s %8s\n", "phase", "ours ns", "sqlite ns",
                "ratio", "goal", "ours sys", "sql sys", "ours pm", "sql pm", "ours MiB", "sql MiB", "ours sum",
                "sql sum");
    print_row("insert", ours.insert, ref.insert, 0.5, n);
    print_row("point", ours.point, ref.point, 0.5, n);
    print_row("scan", ours.scan, ref.scan, 1.0, size_t{scans});
    print_row("range", ours.range, ref.range, 1.0, size_t{ranges});
    std::printf("ns: per insert, per point read, per 100-record scan or range; ratio: ours over SQLite's time;\n"
                "sys: read and write system calls; pm: pages the buffers missed; MiB: bytes read and written\n"
                "through system calls; sum: the checksums of what was read (mod 1e8)\n");
    std::printf("file bytes: ours %llu (data + indexes), sqlite %llu\n", static_cast<unsigned long long>(ours.bytes),
                static_cast<unsigned long long>(ref.bytes));
    std::printf("range records read: ours %llu, sqlite %llu\n", static_cast<unsigned long long>(ours.range_rows),
                static_cast<unsigned long long>(ref.range_rows));
    if (ours.point.sum != ref.point.sum || ours.scan.sum != ref.scan.sum || ours.range.sum != ref.range.sum ||
        ours.range_rows != ref.range_rows) {
        std::printf("CHECKSUMS DIFFER: point %llu / %llu, scan %llu / %llu, range %llu / %llu\n",
                    static_cast<unsigned long long>(ours.point.sum), static_cast<unsigned long long>(ref.point.sum),
                    static_cast<unsigned long long>(ours.scan.sum), static_cast<unsigned long long>(ref.scan.sum),
                    static_cast<unsigned long long>(ours.range.sum), static_cast<unsigned long long>(ref.range.sum));
        return 1;
    }
    return 0;
}
