// Records through the table interface against the same work done through
// the ISAM calls directly, and against SQLite, same run, same directory.
// The table: {id INT4 unique, name FSTRING(32) with duplicates, qty INT4,
// price MONEY, day DATE, note STRING of 0 to 200 bytes} (variable-length
// records, the hidden "$ROWID$" kept, no "$RECBYT$"), KV_BENCH_RECORDS rows
// (default 100,000). The works:
//   adds       - clear, set the six fields, write (one new record each);
//   scan id    - first, then next to the end, by id;
//   scan name  - the same by name;
//   finds      - every id once, in a random order, found by key;
//   rewrites   - every id once, in another random order: find, qty + 1,
//                write.
// The ISAM side runs each work on a table of its own made by the same
// create: images built by hand at the definition's offsets, kvAddVarRecord,
// kvReadFirstVar / kvReadNextVar, kvReadEqualVar and kvRewriteVarRecord,
// keys passed in their stored form. SQLite uses prepared statements on the
// same columns (UNIQUE INDEX on id, INDEX on name), journal_mode=OFF,
// synchronous=OFF, locking_mode=EXCLUSIVE, our node size as its page size
// and as many cache bytes as our buffers hold, 1000 rows per transaction.
// Every side sums what it reads (id, qty, price, day, the first name byte,
// the note's length); the sums must be equal. KV_BENCH_ROUNDS rounds
// (default 3), the sides taking turns, the fastest of each kept; printed:
// per row microseconds, ours / ISAM (goal at most 1.10), ours / SQLite (goal
// at most 1.0), the sums, and the file sizes.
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
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "tableapi/alloc.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"
#include "tableapi/slots.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableopen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kNameLength = 32;
constexpr int32_t kNoteMax = 200;
constexpr uint32_t kIndexBuffers = 4096;   // session start numbers: nodes and data pages
constexpr uint32_t kDataBuffers = 4096;
constexpr uint32_t kNodeSectors = 32;       // 128-byte sectors: 4096-byte nodes
constexpr uint32_t kPageBytes = kNodeSectors * 128;
constexpr int kPerTransaction = 1000;

int g_records = 100000;
int g_rounds = 3;
std::string g_dir;
kvdbSession* g_session = nullptr;
int g_serial = 0;

struct Row {
    int32_t id;
    std::string name;
    int32_t qty;
    int32_t price;
    int32_t day;
    std::string note;
};

std::vector<Row> g_rows;
std::vector<int32_t> g_findOrder, g_rewriteOrder;

void make_rows()
{
    std::mt19937 rng(42);
    std::vector<int32_t> ids(static_cast<size_t>(g_records));
    for (int i = 0; i < g_records; ++i)
        ids[size_t(i)] = i * 7 + 1;
    std::shuffle(ids.begin(), ids.end(), rng);
    g_rows.clear();
    for (int i = 0; i < g_records; ++i) {
        Row r;
        r.id = ids[size_t(i)];
        r.name = "name" + std::to_string(rng() % 5000);
        r.qty = int32_t(rng() % 1000);
        r.price = int32_t(rng() % 100000);
        r.day = int32_t(700000 + rng() % 3650);
        r.note.assign(rng() % (kNoteMax + 1), char('a' + rng() % 26));
        g_rows.push_back(r);
    }
    g_findOrder = ids;
    std::shuffle(g_findOrder.begin(), g_findOrder.end(), rng);
    g_rewriteOrder = ids;
    std::shuffle(g_rewriteOrder.begin(), g_rewriteOrder.end(), rng);
}

uint64_t sum_of(int32_t id, int32_t qty, int32_t price, int32_t day, uint8_t name0, size_t noteLength)
{
    return uint64_t(uint32_t(id)) + uint64_t(uint32_t(qty)) + uint64_t(uint32_t(price)) + uint64_t(uint32_t(day)) +
           name0 + noteLength;
}

[[noreturn]] void die(const char* what, long code)
{
    std::fprintf(stderr, "bench_tableapi: %s (%ld)\n", what, code);
    std::exit(1);
}

uint64_t file_size(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// ---- the table ---------------------------------------------------------------

// Creates and opens a fresh table of the definition.
kvdbTable* new_table(std::string* name)
{
    kvdbTable* def = kvdbTableAlloc(g_session);
    kvdbFree(def->path);
    def->path = kvdbStrDup(g_dir.c_str());
    kvdbField* id = kvdbAddField(def, "id", KV_INT4, 4);
    kvdbField* nm = kvdbAddField(def, "name", KV_FSTRING, kNameLength);
    kvdbAddField(def, "qty", KV_INT4, 4);
    kvdbAddField(def, "price", KV_MONEY, 4);
    kvdbAddField(def, "day", KV_DATE, 4);
    kvdbAddField(def, "note", KV_STRING, kNoteMax + 1);
    kvdbAddSegment(kvdbAddIndex(def, "byId", 0, 0, 0), id, 8);
    kvdbAddSegment(kvdbAddIndex(def, "byName", 0, 1, 0), nm, 0);
    *name = "t" + std::to_string(++g_serial);
    if (int32_t code = kvdbCreateTable(def, name->c_str(), KVDB_CREATE_NO_RECBYT); code != 0)
        die("create", code);
    kvdbTableFree(def);
    kvdbTable* table = kvdbTableAlloc(g_session);
    kvdbFree(table->path);
    table->path = kvdbStrDup(g_dir.c_str());
    if (int32_t code = kvdbOpenTable(table, name->c_str(), 0); code != 0)
        die("open", code);
    return table;
}

// Closes the table and removes its files: the bytes they held once closed.
uint64_t drop_table(kvdbTable* table, const std::string& name)
{
    kvdbCloseTable(table);
    kvdbTableFree(table);
    const std::string dat = g_dir + "/" + name + ".dat", idx = g_dir + "/" + name + ".idx";
    const uint64_t bytes = file_size(dat) + file_size(idx);
    fs::remove(dat);
    fs::remove(idx);
    return bytes;
}

// ---- ours: the table interface -------------------------------------------------

struct Ours {
    kvdbTable* table = nullptr;
    std::string name;
    kvdbRecord* record = nullptr;
    RecordFieldSlot* slot[6] = {};

    void open()
    {
        table = new_table(&name);
        record = kvdbRecordAlloc(table);
        if (record == nullptr || kvdbRecordClear(record) != 0)
            die("record", session_error());
        bind();
    }
    static long session_error() { return long(g_session->lastError); }
    void bind()
    {
        for (int32_t n = 0; n < 6; ++n)
            slot[n] = kvdbRecordSlot(record, n);
    }
    void set_int(int32_t n, int32_t v)
    {
        // day is a KV_DATE, which the unsigned calls take
        const int32_t code = n == 4 ? kvdbSlotPutUnsigned(slot[n], uint32_t(v)) : kvdbSlotPutSigned(slot[n], v);
        if (code != 0)
            die("slot write", code);
        kvdbRecordClearNullFlag(record, slot[n]);
    }
    void set_row(const Row& r)
    {
        set_int(0, r.id);
        kvdbSlotPutString(slot[1], reinterpret_cast<const uint8_t*>(r.name.data()), int32_t(r.name.size()), 0, 0,
                          false);
        kvdbRecordClearNullFlag(record, slot[1]);
        set_int(2, r.qty);
        set_int(3, r.price);
        set_int(4, r.day);
        kvdbSlotPutVarString(record, slot[5], reinterpret_cast<const uint8_t*>(r.note.data()),
                             int32_t(r.note.size()));
        kvdbRecordClearNullFlag(record, slot[5]);
        kvdbRecordSetChanged(record, 1);
    }
    uint64_t sum()
    {
        bind();   // a read may move the variable slots
        int32_t v[3] = {};
        uint32_t day = 0;
        if (kvdbSlotGetSigned(slot[0], &v[0]) != 0 || kvdbSlotGetSigned(slot[2], &v[1]) != 0 ||
            kvdbSlotGetSigned(slot[3], &v[2]) != 0 || kvdbSlotGetUnsigned(slot[4], &day) != 0)
            die("slot read", 0);
        const uint8_t name0 = slot[1]->data != nullptr ? slot[1]->data[0] : 0;
        const int32_t noteLength = slot[5]->currentLength > 0 ? slot[5]->currentLength - 1 : 0;
        return sum_of(v[0], v[1], v[2], int32_t(day), name0, size_t(noteLength));
    }
    uint64_t adds()
    {
        uint64_t s = 0;
        for (const Row& r : g_rows) {
            if (kvdbRecordClear(record) != 0)
                die("clear", session_error());
            bind();
            set_row(r);
            if (int32_t code = kvdbRecordWrite(record); code != 0)
                die("write", code);
            s += sum_of(r.id, r.qty, r.price, r.day, uint8_t(r.name[0]), r.note.size());
        }
        return s;
    }
    uint64_t scan(int32_t index)
    {
        if (kvdbRecordSetIndex(record, index) != 0)
            die("set index", session_error());
        uint64_t s = 0;
        int32_t code = kvdbRecordFirst(record);
        while (code == 0) {
            s += sum();
            code = kvdbRecordNext(record);
        }
        if (code != 101)
            die("scan", code);
        return s;
    }
    // Reads the record of the id by index 0.
    void find(int32_t id)
    {
        bind();
        kvdbSlotPutSigned(slot[0], id);
        if (int32_t code = kvdbRecordFind(record, 0); code != 0)
            die("find", code);
    }
    uint64_t finds()
    {
        kvdbRecordSetIndex(record, 0);
        uint64_t s = 0;
        for (int32_t id : g_findOrder) {
            find(id);
            s += sum();
        }
        return s;
    }
    uint64_t rewrites()
    {
        kvdbRecordSetIndex(record, 0);
        uint64_t s = 0;
        for (int32_t id : g_rewriteOrder) {
            find(id);
            bind();
            int32_t qty = 0;
            kvdbSlotGetSigned(slot[2], &qty);
            kvdbSlotPutSigned(slot[2], qty + 1);
            kvdbRecordSetChanged(record, 1);
            if (int32_t code = kvdbRecordWrite(record); code != 0)
                die("rewrite", code);
            s += uint64_t(uint32_t(qty + 1));
        }
        return s;
    }
    uint64_t work(int w) { return w == 0 ? adds() : w == 1 ? scan(0) : w == 2 ? scan(1) : w == 3 ? finds() : rewrites(); }
    uint64_t close()
    {
        kvdbRecordFree(record);
        return drop_table(table, name);
    }
};

// ---- the ISAM calls directly ----------------------------------------------------

struct Isam {
    kvdbTable* table = nullptr;
    std::string name;
    int16_t dat = 0, byId = 0, byName = 0;
    uint32_t offset[6] = {};   // of the six fields; the note's is where the variable part begins
    uint32_t fixedLength = 0;
    int32_t nullAt = -1;       // the null-flag bytes, or -1
    uint32_t nullBytes = 0;
    uint8_t terminator = 0;
    std::vector<uint8_t> image;

    void open()
    {
        table = new_table(&name);
        dat = int16_t(table->dataFile);
        byId = int16_t(static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, 0))->fileNumber);
        byName = int16_t(static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, 1))->fileNumber);
        fixedLength = table->fixedLength;
        terminator = table->layoutImage[2];
        int32_t user = 0;
        for (int32_t k = 0; k < table->dodaCount; ++k) {
            const DODA& e = table->doda[k];
            if (std::strcmp(e.fsymb, "$NULFLD$") == 0) {
                nullAt = int32_t(e.fadr);
                nullBytes = e.flen;
            } else if (e.fsymb[0] != '$' && user < 6) {
                offset[user++] = uint32_t(e.fadr);
            }
        }
        if (user != 6 || offset[5] != fixedLength)
            die("the note does not begin the variable part", long(offset[5]));
        image.assign(fixedLength + kNoteMax + 16, 0);
    }
    static void put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
    static int32_t get32(const uint8_t* p)
    {
        int32_t v = 0;
        std::memcpy(&v, p, 4);
        return v;
    }
    uint32_t build(const Row& r)
    {
        std::memset(image.data(), 0, fixedLength);
        put32(&image[offset[0]], r.id);
        std::memcpy(&image[offset[1]], r.name.data(), r.name.size());
        put32(&image[offset[2]], r.qty);
        put32(&image[offset[3]], r.price);
        put32(&image[offset[4]], r.day);
        std::memcpy(&image[fixedLength], r.note.data(), r.note.size());
        image[fixedLength + r.note.size()] = terminator;
        return fixedLength + uint32_t(r.note.size()) + 1;
    }
    uint64_t sum(uint32_t length) const
    {
        const auto* note = static_cast<const uint8_t*>(std::memchr(&image[fixedLength], terminator, length - fixedLength));
        const size_t noteLength = note != nullptr ? size_t(note - &image[fixedLength]) : 0;
        return sum_of(get32(&image[offset[0]]), get32(&image[offset[2]]), get32(&image[offset[3]]),
                      get32(&image[offset[4]]), image[offset[1]], noteLength);
    }
    static void id_key(uint8_t* key, int32_t id)
    {
        const uint32_t v = uint32_t(id) ^ 0x80000000u;
        key[0] = uint8_t(v >> 24);
        key[1] = uint8_t(v >> 16);
        key[2] = uint8_t(v >> 8);
        key[3] = uint8_t(v);
    }
    uint64_t adds()
    {
        uint64_t s = 0;
        for (const Row& r : g_rows) {
            const uint32_t length = build(r);
            if (int16_t code = kvAddVarRecord(dat, image.data(), length); code != 0)
                die("kvAddVarRecord", code);
            s += sum_of(r.id, r.qty, r.price, r.day, uint8_t(r.name[0]), r.note.size());
        }
        return s;
    }
    uint64_t scan(int16_t index)
    {
        uint64_t s = 0;
        uint32_t length = uint32_t(image.size());
        int16_t code = kvReadFirstVar(index, image.data(), &length);
        while (code == 0) {
            s += sum(length);
            length = uint32_t(image.size());
            code = kvReadNextVar(index, image.data(), &length);
        }
        if (code != 101)
            die("isam scan", code);
        return s;
    }
    uint32_t find(int32_t id)
    {
        uint8_t key[4];
        id_key(key, id);
        uint32_t length = uint32_t(image.size());
        if (int16_t code = kvReadEqualVar(byId, key, image.data(), &length); code != 0)
            die("kvReadEqualVar", code);
        return length;
    }
    uint64_t finds()
    {
        uint64_t s = 0;
        for (int32_t id : g_findOrder)
            s += sum(find(id));
        return s;
    }
    uint64_t rewrites()
    {
        uint64_t s = 0;
        for (int32_t id : g_rewriteOrder) {
            const uint32_t length = find(id);
            const int32_t qty = get32(&image[offset[2]]) + 1;
            put32(&image[offset[2]], qty);
            if (int16_t code = kvRewriteVarRecord(dat, image.data(), length); code != 0)
                die("kvRewriteVarRecord", code);
            s += uint64_t(uint32_t(qty));
        }
        return s;
    }
    uint64_t work(int w)
    {
        return w == 0 ? adds() : w == 1 ? scan(byId) : w == 2 ? scan(byName) : w == 3 ? finds() : rewrites();
    }
    uint64_t close() { return drop_table(table, name); }
};

// ---- SQLite ------------------------------------------------------------------------

struct Lite {
    sqlite3* db = nullptr;
    std::string file;
    sqlite3_stmt *insert = nullptr, *byId = nullptr, *byName = nullptr, *find = nullptr, *update = nullptr;

    void exec(const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
            die(error != nullptr ? error : sql, 0);
    }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(db), 0);
        return s;
    }
    void open()
    {
        file = g_dir + "/s" + std::to_string(++g_serial) + ".db";
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            die("sqlite open", 0);
        const std::string pragmas = "PRAGMA page_size=" + std::to_string(kPageBytes) + ";PRAGMA cache_size=-" +
                                    std::to_string((kIndexBuffers + kDataBuffers) * kPageBytes / 1024) +
                                    ";PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;PRAGMA locking_mode=EXCLUSIVE;";
        exec(pragmas.c_str());
        exec("CREATE TABLE t(id INTEGER, name TEXT, qty INTEGER, price INTEGER, day INTEGER, note TEXT);"
             "CREATE UNIQUE INDEX t_id ON t(id);CREATE INDEX t_name ON t(name);");
        insert = prepare("INSERT INTO t(id,name,qty,price,day,note) VALUES(?,?,?,?,?,?)");
        byId = prepare("SELECT id,name,qty,price,day,note FROM t INDEXED BY t_id ORDER BY id");
        byName = prepare("SELECT id,name,qty,price,day,note FROM t INDEXED BY t_name ORDER BY name");
        find = prepare("SELECT id,name,qty,price,day,note FROM t WHERE id=?");
        update = prepare("UPDATE t SET qty=? WHERE id=?");
    }
    uint64_t sum(sqlite3_stmt* s) const
    {
        const auto* name = sqlite3_column_text(s, 1);
        return sum_of(sqlite3_column_int(s, 0), sqlite3_column_int(s, 2), sqlite3_column_int(s, 3),
                      sqlite3_column_int(s, 4), name != nullptr ? name[0] : 0, size_t(sqlite3_column_bytes(s, 5)));
    }
    // Runs body(i) for i in 0..n, kPerTransaction to a transaction.
    void batched(size_t n, const std::function<void(size_t)>& body)
    {
        for (size_t i = 0; i < n; ++i) {
            if (i % kPerTransaction == 0)
                exec("BEGIN");
            body(i);
            if (i % kPerTransaction == kPerTransaction - 1 || i + 1 == n)
                exec("COMMIT");
        }
    }
    uint64_t adds()
    {
        uint64_t s = 0;
        batched(g_rows.size(), [&](size_t i) {
            const Row& r = g_rows[i];
            sqlite3_bind_int(insert, 1, r.id);
            sqlite3_bind_text(insert, 2, r.name.data(), int(r.name.size()), SQLITE_STATIC);
            sqlite3_bind_int(insert, 3, r.qty);
            sqlite3_bind_int(insert, 4, r.price);
            sqlite3_bind_int(insert, 5, r.day);
            sqlite3_bind_text(insert, 6, r.note.data(), int(r.note.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                die(sqlite3_errmsg(db), 0);
            sqlite3_reset(insert);
            s += sum_of(r.id, r.qty, r.price, r.day, uint8_t(r.name[0]), r.note.size());
        });
        return s;
    }
    uint64_t scan(sqlite3_stmt* st)
    {
        uint64_t s = 0;
        exec("BEGIN");
        while (sqlite3_step(st) == SQLITE_ROW)
            s += sum(st);
        sqlite3_reset(st);
        exec("COMMIT");
        return s;
    }
    // The row of the id, stepped onto by the find statement (reset after
    // its columns are read).
    void find_row(int32_t id)
    {
        sqlite3_bind_int(find, 1, id);
        if (sqlite3_step(find) != SQLITE_ROW)
            die("sqlite find", id);
    }
    uint64_t finds()
    {
        uint64_t s = 0;
        batched(g_findOrder.size(), [&](size_t i) {
            find_row(g_findOrder[i]);
            s += sum(find);
            sqlite3_reset(find);
        });
        return s;
    }
    uint64_t rewrites()
    {
        uint64_t s = 0;
        batched(g_rewriteOrder.size(), [&](size_t i) {
            find_row(g_rewriteOrder[i]);
            const int32_t qty = sqlite3_column_int(find, 2) + 1;
            sqlite3_reset(find);
            sqlite3_bind_int(update, 1, qty);
            sqlite3_bind_int(update, 2, g_rewriteOrder[i]);
            if (sqlite3_step(update) != SQLITE_DONE)
                die(sqlite3_errmsg(db), 0);
            sqlite3_reset(update);
            s += uint64_t(uint32_t(qty));
        });
        return s;
    }
    uint64_t work(int w)
    {
        return w == 0 ? adds() : w == 1 ? scan(byId) : w == 2 ? scan(byName) : w == 3 ? finds() : rewrites();
    }
    uint64_t close()
    {
        for (sqlite3_stmt* s : {insert, byId, byName, find, update})
            sqlite3_finalize(s);
        sqlite3_close(db);
        const uint64_t bytes = file_size(file);
        fs::remove(file);
        return bytes;
    }
};

// ---- the rows of the report ------------------------------------------------------------

const char* const kWorks[] = {"adds", "scan id", "scan name", "finds", "rewrites"};
constexpr int kWorkCount = 5;

struct Best {
    double seconds[3][kWorkCount] = {};   // ours, ISAM, SQLite
    uint64_t sums[3][kWorkCount] = {};
    uint64_t bytes[3] = {};
    void keep(int side, int work, double s, uint64_t sum)
    {
        double& slot = seconds[side][work];
        slot = slot == 0 ? s : std::min(slot, s);
        sums[side][work] = sum;
    }
};

// One side's round: a fresh table, each work timed in turn, the bytes its
// files hold at the end.
template <typename Side>
void run_side(int which, Best* best)
{
    Side side;
    side.open();
    for (int w = 0; w < kWorkCount; ++w) {
        const auto start = Clock::now();
        const uint64_t sum = side.work(w);
        best->keep(which, w, std::chrono::duration<double>(Clock::now() - start).count(), sum);
    }
    best->bytes[which] = side.close();
}

void BM_TableApi(benchmark::State& state)
{
    for (auto _ : state) {
        Best best;
        for (int round = 0; round < g_rounds; ++round) {
            for (int turn = 0; turn < 3; ++turn) {
                const int which = (turn + round) % 3;
                if (which == 0)
                    run_side<Ours>(0, &best);
                else if (which == 1)
                    run_side<Isam>(1, &best);
                else
                    run_side<Lite>(2, &best);
            }
        }
        std::printf("\n%d records, %d rounds (fastest kept), us per record\n", g_records, g_rounds);
        std::printf("%-10s %9s %9s %9s  %-22s %-22s %s\n", "work", "ours", "isam", "sqlite", "ours/isam (goal)",
                    "ours/sqlite (goal)", "sums");
        for (int w = 0; w < kWorkCount; ++w) {
            const double a = best.seconds[0][w], b = best.seconds[1][w], c = best.seconds[2][w];
            const bool same = best.sums[0][w] == best.sums[1][w] && best.sums[0][w] == best.sums[2][w];
            std::printf("%-10s %9.3f %9.3f %9.3f  %5.2f (<= 1.10)%s %5.2f (<= 1.0)%s   %s %llu\n", kWorks[w],
                        a * 1e6 / g_records, b * 1e6 / g_records, c * 1e6 / g_records, a / b,
                        a / b <= 1.10 ? "       " : " MISSED", a / c, a / c <= 1.0 ? "        " : "  MISSED",
                        same ? "equal" : "DIFFER", static_cast<unsigned long long>(best.sums[0][w]));
            if (!same)
                std::printf("           sums: ours %llu isam %llu sqlite %llu\n",
                            static_cast<unsigned long long>(best.sums[0][w]),
                            static_cast<unsigned long long>(best.sums[1][w]),
                            static_cast<unsigned long long>(best.sums[2][w]));
        }
        std::printf("sizes: ours %llu B, isam %llu B, sqlite %llu B\n",
                    static_cast<unsigned long long>(best.bytes[0]), static_cast<unsigned long long>(best.bytes[1]),
                    static_cast<unsigned long long>(best.bytes[2]));
        std::fflush(stdout);
    }
}
BENCHMARK(BM_TableApi)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char* n = std::getenv("KV_BENCH_RECORDS"))
        g_records = std::max(1000, std::atoi(n));
    if (const char* n = std::getenv("KV_BENCH_ROUNDS"))
        g_rounds = std::max(1, std::atoi(n));
    char pattern[] = "/tmp/kvbench_tableapi_XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    g_dir = pattern;
    make_rows();
    g_session = kvdbSessionNew(1);
    if (g_session == nullptr)
        return 1;
    kvdbSessionSetStartNumber(g_session, 1, kIndexBuffers);
    kvdbSessionSetStartNumber(g_session, 3, kNodeSectors);
    kvdbSessionSetStartNumber(g_session, 4, kDataBuffers);
    if (kvdbSessionLogon(g_session, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "bench_tableapi: the session could not log on\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    kvdbSessionLogout(g_session);
    kvdbSessionFree(g_session);
    fs::remove_all(g_dir);
    benchmark::Shutdown();
    return 0;
}
