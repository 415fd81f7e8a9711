// ISAM record calls against SQLite 3 on one workload, same data, same run,
// one durability class (nothing forced to disk per operation; the inserts
// end with every file closed and synced on both sides):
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
// Two more cases follow in the same run, with the same settings:
//   variable - records of 200 to 2000 bytes (the 32 bytes above, then a u16
//            body length and the body) in a variable-length file set with
//            the same two indexes, beside SQLite rows holding the same
//            bytes (u, g and t in their columns, the rest as one BLOB)
//            with the same two indexes: adds (kvAddVarRecord, closed at
//            the end) and point reads by the unique key in an order of
//            their own (kvReadEqualVar); goal: at most 1.0 each;
//   versions - a file keeping record layout versions: half the records
//            written, the layout altered (kvAlterRecordLayout: an INT4
//            field added at the end), the other half written in the new
//            layout; on the reopened set each half is read by key in a
//            random order of its own, the halves taking turns to go first
//            round by round; old over current reads, goal at most 1.5. The
//            older records read converted: four zero bytes longer.
// Their checksums must match too (SQLite's, or for the versions the sums
// of the images the reads must give). Under the variable-length inserts a
// line gives the close's share of our time and of that the syncs of the
// set's files (timed through the platform seam; SQLite's one sync of its
// closed file is in its close time), and our ratio without them.
//
// KV_BENCH_RECORDS sets another record count, KV_BENCH_SCANS the number of
// scans (default 10,000), KV_BENCH_RANGES the number of ranges (default
// 10,000), KV_BENCH_VAR_RECORDS the records of the two later cases
// (default 20,000), KV_BENCH_ROUNDS the rounds (fastest kept,
// default 2), KV_BENCH_CACHE_MIB the cache of each side (default 32).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <fcntl.h>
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
#include "bench/io_counts.h"
#include "base/offset.h"
#include "isam/batch.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/layoutver.h"
#include "isam/range.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "platform/seam.h"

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

struct Phase {
    double s = 0;   // fastest round
    IoCounts io;
    uint64_t missed = 0;
    uint64_t sum = 0;
    double closing = 0;   // of the fastest round's time, the close at its end
    double syncing = 0;   // ... and of that the files synced
    uint64_t syncs = 0;
    void keep(double seconds, const IoCounts& c, uint64_t m, uint64_t check, double close_seconds = 0,
              double sync_seconds = 0, uint64_t sync_count = 0)
    {
        if (s == 0 || seconds < s) {
            s = seconds;
            io = c;
            missed = m;
            closing = close_seconds;
            syncing = sync_seconds;
            syncs = sync_count;
        }
        sum = check;
    }
};

// The engine's syncs (the platform's file flush), counted and timed: its
// close syncs every file of a set twice (pages, then the clean header).
struct Syncs {
    uint64_t count = 0;
    double seconds = 0;
};
Syncs engine_syncs;

// Ends SQLite's inserts in the durability class of ours: our close syncs
// every file of the set before it returns, so SQLite's file is synced once
// after its close (synchronous=OFF leaves that to the system otherwise).
bool sync_closed_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

uint32_t timed_flush(OsHandle handle)
{
    const auto t0 = Clock::now();
    const uint32_t rc = plat_defaults().file.flush(handle);
    engine_syncs.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    ++engine_syncs.count;
    return rc;
}

struct Side {
    Phase insert, point, scan, range;
    Phase batch;               // ours only: the same ranges as batches
    uint64_t bytes = 0;
    uint64_t range_rows = 0;   // records the ranges gave
    uint64_t batch_rows = 0;   // records the batches gave
    uint64_t batch_chunks = 0;
    uint64_t batch_calls = 0;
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

template <typename S>
bool fail(S& side, const char* what)
{
    const EngineInstanceState* s = kvGetCurrentInstance();
    std::fprintf(stderr, "engine: %s (isamerr_cod %d, file %d)\n", what, s ? s->isamerr_cod : -1,
                 s ? s->isamerr_fil : -1);
    side.failed = true;
    return false;
}

// Starts the engine with the cache bytes split between index nodes and
// data pages.
template <typename S>
bool engine_start(S& side)
{
    const uint32_t buffers = (cache_mib() << 20) / kPage;
    const uint16_t half = static_cast<uint16_t>(std::min<uint32_t>(buffers / 2, 30000));
    return kvIsamStart(half, 8, kNodeSectors, half, 0) == 0 || fail(side, "kvIsamStart");
}

// The pages the buffers missed (index nodes and data pages) since the last
// call.
struct EngineMisses {
    uint64_t seen = 0;
    uint64_t operator()()
    {
        const EngineInstanceState& s = kvCur();
        const uint64_t now = uint64_t{s.node_requests} - s.node_hits + s.data_cache_lookups - s.data_cache_hits;
        const uint64_t d = now - seen;
        seen = now;
        return d;
    }
};

// A set of the layout above, its files removed first: the data file, a
// unique index on u in the set's index file and a duplicates index on
// (g, t) in a file of its own.
struct SetFiles {
    std::string base, second;
    ISEG unique_seg[1] = {{static_cast<int16_t>(kU), 4, 8}};
    ISEG group_seg[2] = {{static_cast<int16_t>(kG), 4, 8}, {static_cast<int16_t>(kT), kTextLen, 0}};
    IIDX idx[2] = {};
    IFIL ifil{};

    SetFiles(const std::string& dir, const std::string& name, uint16_t reclen, int16_t mode)
        : base(dir + "/" + name), second(dir + "/" + name + "2")
    {
        std::filesystem::remove(base + ".dat");
        std::filesystem::remove(base + ".idx");
        std::filesystem::remove(second);   // an index name given in full takes no extension
        idx[0].ikeylen = 4;
        idx[0].inumseg = 1;
        idx[0].isegarr = unique_seg;
        idx[1].ikeylen = 4 + kTextLen + 4;   // the position of a duplicate key follows
        idx[1].ikeydup = 1;
        idx[1].inumseg = 2;
        idx[1].isegarr = group_seg;
        idx[1].aidxnam = const_cast<char*>(second.c_str());
        ifil.pfilnam = const_cast<char*>(base.c_str());
        ifil.dfilno = -1;
        ifil.dreclen = reclen;
        ifil.dfilmod = mode;
        ifil.dnumidx = 2;
        ifil.iidxarr = idx;
        ifil.tfilno = -1;
    }
    SetFiles(const SetFiles&) = delete;
    SetFiles& operator=(const SetFiles&) = delete;
    int16_t unique_key() const { return static_cast<int16_t>(ifil.tfilno + 1); }
    uint64_t bytes() const { return file_size(base + ".dat") + file_size(base + ".idx") + file_size(second); }
};

bool engine_round(const Work& w, const std::string& dir, Side& side)
{
    if (!engine_start(side)) return false;
    SetFiles set(dir, "bench", kRecLen, 0);
    IFIL& ifil = set.ifil;
    bool ok = kvCreateIfil(&ifil) == 0 || fail(side, "kvCreateIfil");
    const int16_t dat = ifil.tfilno;
    int16_t key1 = static_cast<int16_t>(dat + 1), key2 = static_cast<int16_t>(dat + 2);

    EngineMisses missed;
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

    // the same ranges as batches: one extended BATCH_READ by range into a
    // 64 KiB buffer, then BATCH_NEXT until 428
    check = 0;
    uint64_t batch_rows = 0, chunks = 0, calls = 0;
    std::vector<uint8_t> chunk(65536);
    constexpr uint32_t kEntry = 4 + kRecLen;   // position, record
    t0 = Clock::now();
    for (size_t i = 0; ok && i < w.ranges.size(); ++i) {
        le32(target, w.ranges[i]);
        le32(upper, w.ranges[i] + static_cast<int32_t>(w.scan_len - 1) * w.range_step);
        uint32_t op = OP_BETWEEN;
        uint8_t block[batchreq::kExtBytes] = {};
        kvbatchsetword(block, batchreq::kExtMode, BATCH_READ | BATCH_SEL_RECORDS);
        const uint16_t segments = 1;
        std::memcpy(block + batchreq::kExtRangeSegments, &segments, 2);
        const void* pointers[] = {target, upper, &op};
        std::memcpy(block + batchreq::kExtKeyPtr, &pointers[0], sizeof(void*));
        std::memcpy(block + batchreq::kExtUpperPtr, &pointers[1], sizeof(void*));
        std::memcpy(block + batchreq::kExtOperatorsPtr, &pointers[2], sizeof(void*));
        int16_t rc = kvbatchRequest(static_cast<uint16_t>(key1), block, chunk.data(), 65536, BATCH_EXTENDED);
        ++calls;
        while (rc == 0) {
            ++chunks;
            const uint32_t placed = kvbatchword(block, batchreq::kExtPlaced);
            for (uint32_t k = 0; k < placed; ++k) {
                const uint8_t* r = chunk.data() + k * kEntry + 4;
                check += sum_of(rd_le32(r + kU), rd_le32(r + kG), r[kPayload]);
            }
            batch_rows += placed;
            kvbatchsetword(block, batchreq::kExtMode, BATCH_NEXT | BATCH_SEL_RECORDS);
            rc = kvbatchRequest(static_cast<uint16_t>(key1), block, chunk.data(), 65536, BATCH_EXTENDED);
            ++calls;
        }
        if (rc != BATE_ERR) ok = fail(side, "batch");
    }
    t1 = Clock::now();
    IoCounts io5 = IoCounts::now();
    side.batch.keep(seconds(t0, t1), io5 - io4, missed(), check);
    side.batch_rows = batch_rows;
    side.batch_chunks = chunks;
    side.batch_calls = calls;

    if (ok && kvCloseIfil(&ifil) != 0) ok = fail(side, "kvCloseIfil");
    side.bytes = set.bytes();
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

// Opens the database with the settings above, then runs the statements of
// schema (empty for a reopened database): null on failure.
sqlite3* sqlite_open(const std::string& path, Side& side, const std::string& schema)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite_ok(side, db, SQLITE_ERROR, "open");
        sqlite3_close(db);
        return nullptr;
    }
    const std::string setup = "PRAGMA page_size=" + std::to_string(kPage) +
                              "; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                              " PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-" +
                              std::to_string(cache_mib() * 1024) + "; " + schema;
    if (!sqlite_ok(side, db, sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), "setup")) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// A new database at path (any old one removed) of one table t: u, g, t
// and the BLOB column blob, a unique index on u and one on (g, t). Null on
// failure.
sqlite3* sqlite_create(const std::string& path, const std::string& blob, Side& side)
{
    std::remove(path.c_str());
    return sqlite_open(path, side,
                       "CREATE TABLE t(u INTEGER NOT NULL, g INTEGER NOT NULL, t BLOB NOT NULL, " + blob +
                           " BLOB NOT NULL); CREATE UNIQUE INDEX t_u ON t(u); CREATE INDEX t_gt ON t(g, t);");
}

// The cache misses of the database since the last call.
uint64_t sqlite_misses(sqlite3* db)
{
    int cur = 0, high = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 1);
    return static_cast<uint64_t>(cur);
}

// Inserts a row for each of rows, 1000 to a transaction: fill(i) writes
// record i into rec and returns its length; u, g and t go to their
// columns, the bytes from 32 on to the BLOB column. The statements are
// finalized at the end.
template <typename Fill>
bool sqlite_insert(sqlite3* db, const std::vector<Row>& rows, std::vector<uint8_t>& rec, Fill fill, Side& side)
{
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    bool ok = sqlite_ok(side, db, sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr), "insert");
    ok = ok && sqlite_ok(side, db, sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr), "begin");
    ok = ok && sqlite_ok(side, db, sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr), "commit");
    auto step = [&](sqlite3_stmt* st, const char* what) {
        const bool done = sqlite_ok(side, db, sqlite3_step(st), what);
        sqlite3_reset(st);
        return done;
    };
    for (size_t i = 0; ok && i < rows.size(); ++i) {
        if (i % 1000 == 0) ok = step(begin, "begin");
        const uint32_t length = fill(i);
        sqlite3_bind_int(ins, 1, rows[i].u);
        sqlite3_bind_int(ins, 2, rows[i].g);
        sqlite3_bind_blob(ins, 3, rec.data() + kT, kTextLen, SQLITE_STATIC);
        sqlite3_bind_blob(ins, 4, rec.data() + kPayload, static_cast<int>(length - kPayload), SQLITE_STATIC);
        ok = ok && step(ins, "step insert");
        if (ok && (i % 1000 == 999 || i + 1 == rows.size())) ok = step(commit, "commit");
    }
    for (sqlite3_stmt* st : {ins, begin, commit}) sqlite3_finalize(st);
    return ok;
}

bool sqlite_round(const Work& w, const std::string& dir, Side& side)
{
    const std::string path = dir + "/bench.sqlite";
    sqlite3* db = sqlite_create(path, "pad", side);
    if (db == nullptr) return false;
    sqlite3_stmt* get = nullptr;
    sqlite3_stmt* scan = nullptr;
    sqlite3_stmt* between = nullptr;
    auto missed = [&db]() { return sqlite_misses(db); };
    missed();
    std::vector<uint8_t> rec(kRecLen);
    IoCounts io0 = IoCounts::now();
    auto t0 = Clock::now();
    bool ok = sqlite_insert(db, w.rows, rec, [&](size_t i) {
        fill_record(rec.data(), w.rows[i]);
        return uint32_t{kRecLen};
    }, side);
    const uint64_t missed_closed = missed();
    // closed and opened again with the same settings, as the engine's set is
    ok = sqlite_ok(side, db, sqlite3_close(db), "close") && ok;
    ok = sync_closed_file(path) && ok;
    auto t1 = Clock::now();
    IoCounts io1 = IoCounts::now();
    side.insert.keep(seconds(t0, t1), io1 - io0, missed_closed, 0);
    db = ok ? sqlite_open(path, side, "") : nullptr;
    ok = ok && db != nullptr;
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

    for (sqlite3_stmt* st : {get, scan, between}) sqlite3_finalize(st);
    sqlite3_close(db);
    side.bytes = file_size(path);
    return ok;
}

// ---- variable-length records and layout versions ------------------------------

// A variable-length record: the fixed 32 bytes of the layout above, a u16
// body length at 32, the body from 34. The versioned file's newer layout
// adds an INT4 field after the body.
constexpr uint32_t kVarFixed = kPayload;
constexpr uint32_t kBody = kVarFixed + 2;
constexpr uint32_t kVarMin = 200, kVarMax = 2000;
constexpr uint32_t kAdded = 4;

struct VarWork {
    std::vector<Row> rows;          // in insertion order
    std::vector<uint32_t> lengths;  // of each row's record
    std::vector<uint32_t> probes;   // row numbers: point reads, an order of their own
    std::vector<uint32_t> older;    // versions: the first half's row numbers, an order of their own
    std::vector<uint32_t> newer;    // ... the second half's, another
};

void le16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The record of row r, length bytes long.
void fill_var(uint8_t* rec, const Row& r, uint32_t length)
{
    std::memset(rec, 0, kVarFixed);
    rec[0] = 0x01;
    le32(rec + kU, r.u);
    le32(rec + kG, r.g);
    std::memcpy(rec + kT, r.t, kTextLen);
    le16(rec + kVarFixed, length - kBody);
    for (size_t i = kBody; i < length; ++i) rec[i] = static_cast<uint8_t>(r.u >> (i % 4 * 8)) ^ static_cast<uint8_t>(i * 7);
}

// The value the newer layout's added field holds in a record written in it.
int32_t added_value(const Row& r)
{
    return r.u ^ 0x5A5A5A5A;
}

// What a variable-length read contributes to the checksum: key, group,
// the first body byte, the last four bytes and the length.
uint64_t var_sum(int32_t u, int32_t g, const uint8_t* rest, uint32_t rest_length)
{
    return sum_of(u, g, rest[kBody - kVarFixed]) + static_cast<uint32_t>(rd_le32(rest + rest_length - 4)) +
           uint64_t{rest_length} * 5;
}

uint64_t var_sum(const uint8_t* rec, uint32_t length)
{
    return var_sum(rd_le32(rec + kU), rd_le32(rec + kG), rec + kVarFixed, length - kVarFixed);
}

// Creates a variable-length set: with layouts, one that keeps record
// layout versions.
template <typename S>
bool create_var_set(SetFiles& set, bool layouts, S& side)
{
    XCREblk x[3] = {};
    if (layouts) x[0].callopts |= kXcOptLayouts;
    return kvCreateIfilXcre(&set.ifil, nullptr, nullptr, 0, nullptr, nullptr, x) == 0 ||
           fail(side, "kvCreateIfilXcre");
}

// Adds the records of rows [from, to), each longer by `added` bytes
// holding added_value.
template <typename S>
bool add_var(const VarWork& w, int16_t dat, size_t from, size_t to, uint32_t added, std::vector<uint8_t>& rec,
             S& side)
{
    for (size_t i = from; i < to; ++i) {
        fill_var(rec.data(), w.rows[i], w.lengths[i]);
        if (added != 0) le32(rec.data() + w.lengths[i], added_value(w.rows[i]));
        if (kvAddVarRecord(dat, rec.data(), w.lengths[i] + added) != 0) return fail(side, "kvAddVarRecord");
    }
    return true;
}

// Reads the records of the given rows by the unique key, into phase.
template <typename S>
bool read_var(const VarWork& w, int16_t key, const std::vector<uint32_t>& which, std::vector<uint8_t>& rec,
              EngineMisses& missed, Phase& phase, S& side)
{
    uint8_t target[4];
    uint64_t check = 0;
    bool ok = true;
    const IoCounts io0 = IoCounts::now();
    const auto t0 = Clock::now();
    for (size_t i = 0; ok && i < which.size(); ++i) {
        le32(target, w.rows[which[i]].u);
        uint32_t length = static_cast<uint32_t>(rec.size());
        if (kvReadEqualVar(key, target, rec.data(), &length) != 0) ok = fail(side, "kvReadEqualVar");
        else check += var_sum(rec.data(), length);
    }
    const auto t1 = Clock::now();
    phase.keep(seconds(t0, t1), IoCounts::now() - io0, missed(), check);
    return ok;
}

bool engine_var_round(const VarWork& w, const std::string& dir, Side& side)
{
    if (!engine_start(side)) return false;
    SetFiles set(dir, "var", kVarFixed, 0x4);
    bool ok = create_var_set(set, false, side);
    std::vector<uint8_t> rec(kVarMax + kAdded);
    EngineMisses missed;
    missed();
    IoCounts io0 = IoCounts::now();
    auto t0 = Clock::now();
    ok = ok && add_var(w, set.ifil.tfilno, 0, w.rows.size(), 0, rec, side);
    // handed to the system at the end, read on the reopened set
    const auto closing = Clock::now();
    const Syncs synced = engine_syncs;
    if (ok && kvCloseIfil(&set.ifil) != 0) ok = fail(side, "kvCloseIfil");
    auto t1 = Clock::now();
    side.insert.keep(seconds(t0, t1), IoCounts::now() - io0, missed(), 0, seconds(closing, t1),
                     engine_syncs.seconds - synced.seconds, engine_syncs.count - synced.count);
    if (ok && kvOpenIfil(&set.ifil) != 0) ok = fail(side, "kvOpenIfil");
    missed();
    ok = ok && read_var(w, set.unique_key(), w.probes, rec, missed, side.point, side);
    if (ok && kvCloseIfil(&set.ifil) != 0) ok = fail(side, "kvCloseIfil");
    side.bytes = set.bytes();
    kvIsamShutdown();
    return ok;
}

bool sqlite_var_round(const VarWork& w, const std::string& dir, Side& side)
{
    const std::string path = dir + "/var.sqlite";
    sqlite3* db = sqlite_create(path, "rest", side);
    if (db == nullptr) return false;
    sqlite3_stmt* get = nullptr;
    sqlite_misses(db);
    std::vector<uint8_t> rec(kVarMax);
    IoCounts io0 = IoCounts::now();
    auto t0 = Clock::now();
    bool ok = sqlite_insert(db, w.rows, rec, [&](size_t i) {
        fill_var(rec.data(), w.rows[i], w.lengths[i]);
        return w.lengths[i];
    }, side);
    const uint64_t missed_closed = sqlite_misses(db);
    const auto closing = Clock::now();
    ok = sqlite_ok(side, db, sqlite3_close(db), "close") && ok;
    ok = sync_closed_file(path) && ok;
    auto t1 = Clock::now();
    side.insert.keep(seconds(t0, t1), IoCounts::now() - io0, missed_closed, 0, seconds(closing, t1));
    db = ok ? sqlite_open(path, side, "") : nullptr;
    ok = ok && db != nullptr;
    ok = ok && sqlite_ok(side, db, sqlite3_prepare_v2(db, "SELECT u, g, rest FROM t WHERE u=?", -1, &get, nullptr), "get");
    if (ok) sqlite_misses(db);
    uint64_t check = 0;
    io0 = IoCounts::now();
    t0 = Clock::now();
    for (size_t i = 0; ok && i < w.probes.size(); ++i) {
        sqlite3_bind_int(get, 1, w.rows[w.probes[i]].u);
        ok = sqlite3_step(get) == SQLITE_ROW || sqlite_ok(side, db, SQLITE_ERROR, "point read");
        if (ok)
            check += var_sum(sqlite3_column_int(get, 0), sqlite3_column_int(get, 1),
                             static_cast<const uint8_t*>(sqlite3_column_blob(get, 2)),
                             static_cast<uint32_t>(sqlite3_column_bytes(get, 2)));
        sqlite3_reset(get);
    }
    t1 = Clock::now();
    if (db != nullptr) side.point.keep(seconds(t0, t1), IoCounts::now() - io0, sqlite_misses(db), check);
    sqlite3_finalize(get);
    sqlite3_close(db);
    side.bytes = file_size(path);
    return ok;
}

// The layout change of the versioned file: every field kept, an INT4
// added at the end.
struct AddedField {
    LayoutFieldChange entries[6] = {};
    RecordLayoutVersion map{};
    AddedField(const DODA* fields, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            entries[i].flags = kFlxKeep;
            entries[i].name = fields[i].fsymb;
            entries[i].type = fields[i].ftype;
            entries[i].length = fields[i].flen;
        }
        entries[count].flags = kFlxAdd;
        entries[count].name = "added";
        entries[count].type = KV_INT4;
        entries[count].length = 4;
        map.tag = 1;
        map.field_count = count + 1;
        map.fields = entries;
    }
};

// The reads of the two halves of a versioned file.
struct Versions {
    Phase older, current;
    uint64_t bytes = 0;
    bool failed = false;
};

bool engine_version_round(const VarWork& w, const std::string& dir, uint32_t round, Versions& side)
{
    if (!engine_start(side)) return false;
    SetFiles set(dir, "versions", kVarFixed, 0x4);
    bool ok = create_var_set(set, true, side);
    const int16_t dat = set.ifil.tfilno;
    DODA fields[5] = {};
    const std::pair<const char*, std::pair<uint16_t, uint16_t>> layout[5] = {
        {"lead", {KV_CHAR, 1}}, {"u", {KV_INT4, 4}}, {"g", {KV_INT4, 4}},
        {"t", {KV_FSTRING, kTextLen}}, {"body", {KV_2STRING, kVarMax}}};
    for (int i = 0; i < 5; ++i) {
        fields[i].fsymb = const_cast<char*>(layout[i].first);
        fields[i].ftype = layout[i].second.first;
        fields[i].flen = layout[i].second.second;
    }
    if (ok && kvPutDoda(dat, fields, 5) != 0) ok = fail(side, "kvPutDoda");
    std::vector<uint8_t> rec(kVarMax + kAdded);
    const size_t half = w.rows.size() / 2;
    ok = ok && add_var(w, dat, 0, half, 0, rec, side);
    AddedField change(fields, 5);
    if (ok && kvAlterRecordLayout(dat, &change.map) != 0) ok = fail(side, "kvAlterRecordLayout");
    ok = ok && add_var(w, dat, half, w.rows.size(), kAdded, rec, side);
    if (ok && kvCloseIfil(&set.ifil) != 0) ok = fail(side, "kvCloseIfil");
    if (ok && kvOpenIfil(&set.ifil) != 0) ok = fail(side, "kvOpenIfil");
    EngineMisses missed;
    missed();
    // the halves take turns to go first
    for (int k = 0; ok && k < 2; ++k) {
        if ((k + round) % 2 == 0) ok = read_var(w, set.unique_key(), w.older, rec, missed, side.older, side);
        else ok = read_var(w, set.unique_key(), w.newer, rec, missed, side.current, side);
    }
    if (ok && kvCloseIfil(&set.ifil) != 0) ok = fail(side, "kvCloseIfil");
    side.bytes = set.bytes();
    kvIsamShutdown();
    return ok;
}

// The sum the reads of the rows must give: the older records converted
// (the added field zero), the current ones as written.
uint64_t version_sum(const VarWork& w, const std::vector<uint32_t>& which, bool older)
{
    std::vector<uint8_t> rec(kVarMax + kAdded);
    uint64_t check = 0;
    for (uint32_t i : which) {
        fill_var(rec.data(), w.rows[i], w.lengths[i]);
        le32(rec.data() + w.lengths[i], older ? 0 : added_value(w.rows[i]));
        check += var_sum(rec.data(), w.lengths[i] + kAdded);
    }
    return check;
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
    const uint32_t vn = std::max<uint32_t>(env_count("KV_BENCH_VAR_RECORDS", 20000), 2);
    VarWork vw;
    vw.rows = make_rows(vn);
    for (uint32_t i = 0; i < vn; ++i) vw.lengths.push_back(kVarMin + static_cast<uint32_t>(rng() % (kVarMax - kVarMin + 1)));
    for (uint32_t i = 0; i < vn; ++i) (i < vn / 2 ? vw.older : vw.newer).push_back(i);
    vw.probes = vw.older;
    vw.probes.insert(vw.probes.end(), vw.newer.begin(), vw.newer.end());
    std::shuffle(vw.probes.begin(), vw.probes.end(), rng);
    std::shuffle(vw.older.begin(), vw.older.end(), rng);
    std::shuffle(vw.newer.begin(), vw.newer.end(), rng);
    uint64_t var_bytes = 0;
    for (uint32_t length : vw.lengths) var_bytes += length;
    char tmpl[] = "/tmp/kvbench_isamXXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    Side ours, ref, var_ours, var_ref;
    Versions versions;
    benchmark::Initialize(&argc, argv);
    SeamGuard seam;
    plat().file.flush = timed_flush;
    // the sides take turns, so neither always meets a warm system cache
    for (uint32_t r = 0; r < rounds && !ours.failed && !ref.failed; ++r) {
        engine_round(w, dir, ours);
        sqlite_round(w, dir, ref);
    }
    for (uint32_t r = 0; r < rounds && !ours.failed && !ref.failed && !var_ours.failed && !var_ref.failed; ++r) {
        engine_var_round(vw, dir, var_ours);
        sqlite_var_round(vw, dir, var_ref);
    }
    for (uint32_t r = 0; r < rounds && !ours.failed && !var_ours.failed && !var_ref.failed && !versions.failed; ++r)
        engine_version_round(vw, dir, r, versions);
    std::filesystem::remove_all(dir);
    if (ours.failed || ref.failed || var_ours.failed || var_ref.failed || versions.failed) return 1;
    const char* columns = "%-7s %9s %9s %7s  %-10s %9s %9s %7s %7s %8s %8s %8s %8s\n";
    std::printf("\nISAM records against SQLite: %u records of %u bytes, a unique INT4 index and a duplicates\n"
                "(INT4, 20-byte text) index, %u MiB of cache and %u-byte pages each, fastest of %u rounds\n",
                n, kRecLen, cache_mib(), kPage, rounds);
    std::printf(columns, "phase", "ours ns", "sqlite ns", "ratio", "goal", "ours sys", "sql sys", "ours pm", "sql pm",
                "ours MiB", "sql MiB", "ours sum", "sql sum");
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
    {
        const double ratio = ours.range.s > 0 ? ours.batch.s / ours.range.s : 0;
        std::printf("\nBatches by range against our range walk, the same %u ranges: %.1f ns against %.1f ns per range,\n"
                    "ratio %.3f (goal <=0.7, %s); records %llu (walk %llu), chunks %llu, calls %llu, sums %llu / %llu\n",
                    ranges, ours.batch.s * 1e9 / double(ranges), ours.range.s * 1e9 / double(ranges), ratio,
                    ratio <= 0.7 ? "met" : "MISSED", static_cast<unsigned long long>(ours.batch_rows),
                    static_cast<unsigned long long>(ours.range_rows), static_cast<unsigned long long>(ours.batch_chunks),
                    static_cast<unsigned long long>(ours.batch_calls),
                    static_cast<unsigned long long>(ours.batch.sum % 100000000),
                    static_cast<unsigned long long>(ours.range.sum % 100000000));
    }

    std::printf("\nVariable-length records against SQLite BLOB rows: %u records of %u to %u bytes (%.0f on average),\n"
                "the same two indexes, cache and pages, fastest of %u rounds\n",
                vn, kVarMin, kVarMax, double(var_bytes) / vn, rounds);
    std::printf(columns, "phase", "ours ns", "sqlite ns", "ratio", "goal", "ours sys", "sql sys", "ours pm", "sql pm",
                "ours MiB", "sql MiB", "ours sum", "sql sum");
    print_row("insert", var_ours.insert, var_ref.insert, 1.0, vn);
    print_row("point", var_ours.point, var_ref.point, 1.0, vn);
    // the close ends our adds with two syncs of each of the set's files,
    // SQLite's with one of its single file
    const Phase& vi = var_ours.insert;
    const double unsynced = vi.s - vi.syncing;
    std::printf("of the insert, the close: ours %.1f ns (the buffers written out, %llu syncs taking %.1f ns),\n"
                "sqlite %.1f ns; ours without the syncs %.1f ns, ratio %.3f\n",
                vi.closing * 1e9 / vn, static_cast<unsigned long long>(vi.syncs), vi.syncing * 1e9 / vn,
                var_ref.insert.closing * 1e9 / vn, unsynced * 1e9 / vn,
                var_ref.insert.s > 0 ? unsynced / var_ref.insert.s : 0);
    std::printf("file bytes: ours %llu (data + indexes), sqlite %llu\n",
                static_cast<unsigned long long>(var_ours.bytes), static_cast<unsigned long long>(var_ref.bytes));

    const uint64_t older_sum = version_sum(vw, vw.older, true), current_sum = version_sum(vw, vw.newer, false);
    std::printf("\nRecords one layout version old against current ones, one versioned file of the same records\n"
                "and indexes, %zu of each read by key, fastest of %u rounds\n",
                vw.older.size(), rounds);
    std::printf(columns, "phase", "old ns", "cur ns", "ratio", "goal", "old sys", "cur sys", "old pm", "cur pm",
                "old MiB", "cur MiB", "old sum", "cur sum");
    print_row("read", versions.older, versions.current, 1.5, vw.older.size());
    std::printf("ratio: old over current reads; file bytes %llu; sums expected (mod 1e8): old %llu, current %llu\n",
                static_cast<unsigned long long>(versions.bytes),
                static_cast<unsigned long long>(older_sum % 100000000),
                static_cast<unsigned long long>(current_sum % 100000000));

    bool differ = false;
    if (ours.point.sum != ref.point.sum || ours.scan.sum != ref.scan.sum || ours.range.sum != ref.range.sum ||
        ours.batch.sum != ours.range.sum || ours.batch_rows != ours.range_rows ||
        ours.range_rows != ref.range_rows) {
        std::printf("CHECKSUMS DIFFER: point %llu / %llu, scan %llu / %llu, range %llu / %llu\n",
                    static_cast<unsigned long long>(ours.point.sum), static_cast<unsigned long long>(ref.point.sum),
                    static_cast<unsigned long long>(ours.scan.sum), static_cast<unsigned long long>(ref.scan.sum),
                    static_cast<unsigned long long>(ours.range.sum), static_cast<unsigned long long>(ref.range.sum));
        differ = true;
    }
    if (var_ours.point.sum != var_ref.point.sum || versions.older.sum != older_sum ||
        versions.current.sum != current_sum) {
        std::printf("CHECKSUMS DIFFER: variable point %llu / %llu, versions old %llu / %llu, current %llu / %llu\n",
                    static_cast<unsigned long long>(var_ours.point.sum),
                    static_cast<unsigned long long>(var_ref.point.sum),
                    static_cast<unsigned long long>(versions.older.sum), static_cast<unsigned long long>(older_sum),
                    static_cast<unsigned long long>(versions.current.sum),
                    static_cast<unsigned long long>(current_sum));
        differ = true;
    }
    if (differ) return 1;
    return 0;
}
