// Table resources read and rewritten through the resource object beside
// SQLite, same run, same directory. An open table's data file holds 10
// resources (eight of 256 bytes, one of 4 KB, one of 64 KB); SQLite holds
// the same 10 as rows of a blob table keyed by (type, number):
//   read   - the 4 KB or the 64 KB resource found by type and number and
//            its data copied into the object (kvdbResourceFind) against a
//            prepared "SELECT data FROM res WHERE type=? AND number=?"
//            stepped and its blob copied out;
//   update - the same resource rewritten with data of the same length
//            (kvdbResourceUpdate) against a prepared "UPDATE res SET
//            data=? WHERE type=? AND number=?".
// SQLite runs with journal_mode=OFF and synchronous=OFF, the class of the
// earlier benchmarks. Each row runs both sides in alternating order over
// KV_BENCH_ROUNDS rounds (default 7) of KV_BENCH_OPS calls (default 2000)
// and prints the medians per call, the ratio ours / SQLite (goal: at most
// 1) and each side's read and write calls and bytes per call.
//
// Then a full scan through a view: the session logs on again with its
// session dictionary in the bench directory and 4096 node and 4096 data
// buffers of 4 KB, SQLite the same 32 MB as its cache; a database holds
// the physical table {id INT4 unique, a INT4, name FSTRING(32)} of
// KV_BENCH_RECORDS rows (default 100,000; a uniform in 0..999, the ids
// shuffled) and the view "v" of the same fields with the filter "a > 900"
// (about 10 % of the rows). Ours opens the view by name and reads first,
// then next to the end through a record of it; SQLite holds the same rows
// and "CREATE VIEW v AS SELECT * FROM t WHERE a > 900", and steps
// "SELECT * FROM v ORDER BY id", prepared once: ours reads the view by its
// first index, so both deliver the rows in id order, which is not the order
// they were stored in (SQLite's bare view would walk its rows in storage
// order instead). Both sum id, a and the name's length
// and first byte of each row (the sums must be equal); printed: the
// medians per row read and per row of the table, the ratio (goal at most
// 1.5), the rows each side read and its read calls and bytes per scan.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <random>

#include "bench/alternating_rounds.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/database.h"
#include "tableapi/fieldget.h"
#include "tableapi/fields.h"
#include "tableapi/fieldset.h"
#include "isam/reads.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableopen.h"
#include "tableapi/tableres.h"
#include "tableapi/virtualtable.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kType = 0x10001;
constexpr uint32_t kSmall = 256;
constexpr int kResources = 10;
// numbers 3 and 7 hold the 4 KB and the 64 KB resources
constexpr uint32_t kSizes[kResources] = {kSmall, kSmall, kSmall, 4096, kSmall, kSmall, kSmall, 65536, kSmall, kSmall};

int g_rounds = 7;
int g_ops = 2000;
std::string g_dir;
kvdbSession* g_session = nullptr;
kvdbTable* g_table = nullptr;
kvdbResource* g_resource = nullptr;
sqlite3* g_db = nullptr;
sqlite3_stmt* g_select = nullptr;
sqlite3_stmt* g_update = nullptr;
std::vector<uint8_t> g_copy;   // SQLite's blob copied out, as ours is into the object

// The view scan.
constexpr int32_t kNameLength = 32;
constexpr uint32_t kViewBuffers = 4096;   // node and data buffers each, 4096-byte nodes
constexpr uint32_t kNodeSectors = 32;
constexpr uint32_t kNodeBytes = kNodeSectors * 128;
constexpr const char* kViewFilter = "a > 900";
int g_records = 100000;
kvdbDatabase* g_database = nullptr;
kvdbTable* g_view = nullptr;
kvdbRecord* g_viewRecord = nullptr;
sqlite3* g_viewDb = nullptr;
sqlite3_stmt* g_viewScan = nullptr;
uint64_t g_viewRows = 0;   // rows the last scan read

[[noreturn]] void fail(const char* what, long code)
{
    std::fprintf(stderr, "bench_tableapi_views: %s: %ld\n", what, code);
    std::exit(1);
}

std::vector<uint8_t> bytes(uint32_t size, uint8_t seed)
{
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; ++i)
        data[i] = uint8_t(seed + i * 7);
    return data;
}

void ours_setup()
{
    kvdbTable* table = kvdbTableAlloc(g_session);
    kvdbFree(table->path);
    table->path = kvdbStrDup(g_dir.c_str());
    kvdbField* id = kvdbAddField(table, "id", KV_INT4, 4);
    kvdbAddSegment(kvdbAddIndex(table, "byId", 0, 0, 0), id, 0);
    if (kvdbCreateTable(table, "res", 0) != 0)
        fail("create", long(g_session->lastError));
    kvdbTableFree(table);
    g_table = kvdbTableAlloc(g_session);
    kvdbFree(g_table->path);
    g_table->path = kvdbStrDup(g_dir.c_str());
    if (kvdbOpenTable(g_table, "res", 0) != 0)
        fail("open", long(g_session->lastError));
    g_resource = kvdbResourceAlloc(g_table, kType, 0, nullptr);
    for (uint32_t n = 0; n < kResources; ++n) {
        const std::string name = "r" + std::to_string(n);
        const std::vector<uint8_t> data = bytes(kSizes[n], uint8_t(n));
        kvdbResourceSetNumber(g_resource, n);
        kvdbResourceSetName(g_resource, name.c_str());
        if (kvdbResourceAdd(g_resource, data.data(), int32_t(data.size())) != 0)
            fail("add", long(g_session->lastError));
    }
}

void theirs_setup()
{
    const std::string file = g_dir + "/res.db";
    if (sqlite3_open_v2(file.c_str(), &g_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        fail("sqlite open", 0);
    char* error = nullptr;
    if (sqlite3_exec(g_db,
                     "PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;"
                     "CREATE TABLE res(type INTEGER, number INTEGER, name TEXT, data BLOB, PRIMARY KEY(type, number));",
                     nullptr, nullptr, &error) != SQLITE_OK)
        fail(error != nullptr ? error : "sqlite schema", 0);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(g_db, "INSERT INTO res VALUES(?,?,?,?)", -1, &insert, nullptr);
    for (uint32_t n = 0; n < kResources; ++n) {
        const std::string name = "r" + std::to_string(n);
        const std::vector<uint8_t> data = bytes(kSizes[n], uint8_t(n));
        sqlite3_bind_int64(insert, 1, kType);
        sqlite3_bind_int64(insert, 2, n);
        sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 4, data.data(), int(data.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            fail("sqlite insert", n);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_prepare_v2(g_db, "SELECT data FROM res WHERE type=? AND number=?", -1, &g_select, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(g_db, "UPDATE res SET data=? WHERE type=? AND number=?", -1, &g_update, nullptr) !=
            SQLITE_OK)
        fail("sqlite prepare", 0);
}

void ours_read(uint32_t number)
{
    for (int i = 0; i < g_ops; ++i)
        if (kvdbResourceFind(g_resource, kType, number, 0) != 0 || kvdbResourceGetDataLength(g_resource) != kSizes[number])
            fail("read", long(g_session->lastError));
}

void theirs_read(uint32_t number)
{
    for (int i = 0; i < g_ops; ++i) {
        sqlite3_bind_int64(g_select, 1, kType);
        sqlite3_bind_int64(g_select, 2, number);
        if (sqlite3_step(g_select) != SQLITE_ROW)
            fail("sqlite read", number);
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(g_select, 0));
        g_copy.assign(blob, blob + sqlite3_column_bytes(g_select, 0));
        sqlite3_reset(g_select);
    }
}

void ours_update(uint32_t number, std::vector<uint8_t>& data)
{
    kvdbResourceSetNumber(g_resource, number);
    kvdbResourceSetName(g_resource, ("r" + std::to_string(number)).c_str());
    for (int i = 0; i < g_ops; ++i) {
        ++data[0];
        if (kvdbResourceUpdate(g_resource, data.data(), int32_t(data.size())) != 0)
            fail("update", long(g_session->lastError));
    }
}

void theirs_update(uint32_t number, std::vector<uint8_t>& data)
{
    for (int i = 0; i < g_ops; ++i) {
        ++data[0];
        sqlite3_bind_blob(g_update, 1, data.data(), int(data.size()), SQLITE_STATIC);
        sqlite3_bind_int64(g_update, 2, kType);
        sqlite3_bind_int64(g_update, 3, number);
        if (sqlite3_step(g_update) != SQLITE_DONE)
            fail("sqlite update", number);
        sqlite3_reset(g_update);
    }
}

void row(const char* what, uint32_t size, const std::function<void()>& ours, const std::function<void()>& theirs)
{
    const RoundRow r = kvBenchAlternate(g_rounds, ours, theirs);
    const RoundSide& a = r.ours;
    const RoundSide& b = r.theirs;
    const double x = a.median / g_ops;
    const double y = b.median / g_ops;
    std::printf("resource %-6s %5u B  ours %8.2f us  sqlite %8.2f us  ratio %5.2f  goal <= 1%s\n", what, size,
                x * 1e6, y * 1e6, x / y, x / y <= 1.0 ? "" : "  MISSED");
    std::printf("        per call: ours %5.2f reads %5.2f writes %8.0f B read %8.0f B written;"
                " sqlite %5.2f reads %5.2f writes %8.0f B read %8.0f B written\n",
                double(a.io.syscr) / g_ops, double(a.io.syscw) / g_ops, double(a.io.rchar) / g_ops,
                double(a.io.wchar) / g_ops, double(b.io.syscr) / g_ops, double(b.io.syscw) / g_ops,
                double(b.io.rchar) / g_ops, double(b.io.wchar) / g_ops);
}

void check(const char* what, int32_t code)
{
    if (code != 0)
        fail(what, code);
}

// What a scan adds up of a row.
uint64_t row_sum(int32_t id, int32_t a, const char* name, size_t length)
{
    return uint64_t(uint32_t(id)) + uint64_t(uint32_t(a)) + length + (length > 0 ? uint8_t(name[0]) : 0);
}

// The resource table, its object and SQLite's resource database, closed
// (the view scan logs on again); twice does nothing.
void resources_close()
{
    if (g_table == nullptr)
        return;
    sqlite3_finalize(g_select);
    sqlite3_finalize(g_update);
    sqlite3_close(g_db);
    kvdbResourceFree(g_resource);
    kvdbCloseTable(g_table);
    kvdbTableFree(g_table);
    g_table = nullptr;
}

// The session again with its session dictionary and the view's buffers,
// the database "shop" with the physical table "t" and the view "v", the
// same rows in SQLite's "t" with its view "v".
void view_setup()
{
    resources_close();
    check("logout", kvdbSessionLogout(g_session));
    check("session type", kvdbSessionSetType(g_session, kvdbSessionOwnDictionary));
    check("session path", kvdbSessionSetPath(g_session, g_dir.c_str()));
    check("buffers", kvdbSessionSetStartNumber(g_session, 1, kViewBuffers));
    check("sectors", kvdbSessionSetStartNumber(g_session, 3, kNodeSectors));
    check("buffers", kvdbSessionSetStartNumber(g_session, 4, kViewBuffers));
    check("dictionary", kvdbSessionCreateDictionary(g_session, nullptr, nullptr, nullptr));
    check("logon", kvdbSessionLogon(g_session, nullptr, nullptr, nullptr));
    check("database", kvdbDatabaseCreate(g_session, "shop", g_dir.c_str()));
    g_database = kvdbDatabaseAlloc(g_session);
    check("connect", kvdbDatabaseConnect(g_database, "shop"));
    const auto define = [](kvdbTable* t) {
        kvdbField* id = kvdbAddField(t, "id", KV_INT4, 4);
        kvdbAddField(t, "a", KV_INT4, 4);
        kvdbAddField(t, "name", KV_FSTRING, kNameLength);
        return id;
    };
    kvdbTable* physical = kvdbTableAlloc(g_database);
    kvdbAddSegment(kvdbAddIndex(physical, "t_id", 0, 0, 0), define(physical), 0);
    check("create t", kvdbCreateTable(physical, "t", 0));
    check("open t", kvdbOpenTable(physical, "t", 0));

    const std::string file = g_dir + "/view.db";
    if (sqlite3_open_v2(file.c_str(), &g_viewDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        fail("sqlite open", 0);
    const std::string pragmas = "PRAGMA page_size=" + std::to_string(kNodeBytes) + ";PRAGMA cache_size=-" +
                                std::to_string(2 * kViewBuffers * kNodeBytes / 1024) +
                                ";PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;"
                                "CREATE TABLE t(id INTEGER, a INTEGER, name TEXT);CREATE UNIQUE INDEX t_id ON t(id);"
                                "CREATE VIEW v AS SELECT * FROM t WHERE " +
                                kViewFilter + ";BEGIN;";
    char* error = nullptr;
    if (sqlite3_exec(g_viewDb, pragmas.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        fail(error != nullptr ? error : "sqlite schema", 0);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(g_viewDb, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr);

    std::mt19937 rng(71);
    std::vector<int32_t> ids(static_cast<size_t>(g_records));
    for (int i = 0; i < g_records; ++i)
        ids[size_t(i)] = i * 3 + 1;
    std::shuffle(ids.begin(), ids.end(), rng);
    kvdbRecord* record = kvdbRecordAlloc(physical);
    for (int32_t id : ids) {
        const auto a = int32_t(rng() % 1000);
        const std::string name = "n" + std::to_string(rng() % 100000);
        check("clear", kvdbRecordClear(record));
        check("set id", kvdbRecordSetFieldAsSigned(record, 0, id));
        check("set a", kvdbRecordSetFieldAsSigned(record, 1, a));
        check("set name", kvdbRecordSetFieldAsString(record, 2, name.c_str()));
        check("write", kvdbRecordWrite(record));
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_int(insert, 2, a);
        sqlite3_bind_text(insert, 3, name.data(), int(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            fail("sqlite insert", id);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(g_viewDb, "COMMIT", nullptr, nullptr, &error) != SQLITE_OK)
        fail("sqlite commit", 0);
    kvdbRecordFree(record);
    kvdbCloseTable(physical);
    kvdbTableFree(physical);

    kvdbTable* view = kvdbTableAlloc(g_database);
    define(view);
    check("create view", kvdbCreateVirtualTable(view, "v", "t", 0, kViewFilter));
    kvdbTableFree(view);
    g_view = kvdbTableAlloc(g_database);
    check("open view", kvdbOpenTable(g_view, "v", 0));
    g_viewRecord = kvdbRecordAlloc(g_view);
    if (g_viewRecord == nullptr)
        fail("view record", long(g_session->lastError));
    if (sqlite3_prepare_v2(g_viewDb, "SELECT * FROM v ORDER BY id", -1, &g_viewScan, nullptr) != SQLITE_OK)
        fail("sqlite prepare", 0);
}

void view_close()
{
    sqlite3_finalize(g_viewScan);
    sqlite3_close(g_viewDb);
    kvdbRecordFree(g_viewRecord);
    kvdbCloseTable(g_view);
    kvdbTableFree(g_view);
    kvdbDatabaseDisconnect(g_database);
    kvdbDatabaseFree(g_database);
}

uint64_t ours_view_scan()
{
    uint64_t s = 0;
    g_viewRows = 0;
    char name[kNameLength + 8];
    int32_t code = kvdbRecordFirst(g_viewRecord);
    while (code == 0) {
        int32_t id = 0, a = 0;
        check("get id", kvdbRecordGetFieldAsSigned(g_viewRecord, 0, &id));
        check("get a", kvdbRecordGetFieldAsSigned(g_viewRecord, 1, &a));
        check("get name", kvdbRecordGetFieldAsString(g_viewRecord, 2, name, int32_t(sizeof name)));
        s += row_sum(id, a, name, std::strlen(name));
        ++g_viewRows;
        code = kvdbRecordNext(g_viewRecord);
    }
    if (code != 101)
        fail("view scan", code);
    return s;
}

// The engine's part of our scan: first, then next to the end, through the
// view's index file with the view's filter the view's record set on the
// data file, the fields read at the layout's offsets.
uint64_t isam_view_scan()
{
    const auto index = int16_t(static_cast<kvdbIndex*>(PtrArrayGet(g_view->indexes, 0))->fileNumber);
    uint32_t at[3] = {};
    for (int32_t k = 0, user = 0; k < g_view->dodaCount; ++k)
        if (g_view->doda[k].fsymb[0] != '$' && user < 3)
            at[user++] = uint32_t(g_view->doda[k].fadr);
    const bool variable = kvdbTableHasVarRecords(g_view);
    std::vector<uint8_t> image(g_view->fixedLength + 4096);
    uint64_t s = 0;
    g_viewRows = 0;
    uint32_t length = uint32_t(image.size());
    int16_t code = variable ? kvReadFirstVar(index, image.data(), &length) : kvReadFirst(index, image.data());
    while (code == 0) {
        int32_t id = 0, a = 0;
        std::memcpy(&id, &image[at[0]], 4);
        std::memcpy(&a, &image[at[1]], 4);
        const auto* name = reinterpret_cast<const char*>(&image[at[2]]);
        s += row_sum(id, a, name, strnlen(name, kNameLength));
        ++g_viewRows;
        length = uint32_t(image.size());
        code = variable ? kvReadNextVar(index, image.data(), &length) : kvReadNext(index, image.data());
    }
    if (code != 101)
        fail("isam view scan", code);
    return s;
}

uint64_t theirs_view_scan()
{
    uint64_t s = 0;
    g_viewRows = 0;
    while (sqlite3_step(g_viewScan) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(g_viewScan, 2));
        s += row_sum(sqlite3_column_int(g_viewScan, 0), sqlite3_column_int(g_viewScan, 1), name,
                     size_t(sqlite3_column_bytes(g_viewScan, 2)));
        ++g_viewRows;
    }
    sqlite3_reset(g_viewScan);
    return s;
}

void BM_ViewScan(benchmark::State& state)
{
    for (auto _ : state) {
        view_setup();
        uint64_t sums[2] = {}, rows[2] = {};
        const RoundRow r = kvBenchAlternate(
            g_rounds, [&] { sums[0] = ours_view_scan(); rows[0] = g_viewRows; },
            [&] { sums[1] = theirs_view_scan(); rows[1] = g_viewRows; });
        const double x = r.ours.median, y = r.theirs.median;
        std::printf("view scan  %d rows, %llu through \"%s\"  ours %8.3f us  sqlite %8.3f us per row read"
                    " (%6.3f / %6.3f per table row)  ratio %5.2f  goal <= 1.5%s  sums %s %llu\n",
                    g_records, static_cast<unsigned long long>(rows[0]), kViewFilter,
                    x * 1e6 / double(rows[0]), y * 1e6 / double(rows[1]), x * 1e6 / g_records,
                    y * 1e6 / g_records, x / y, x / y <= 1.5 ? "" : "  MISSED",
                    sums[0] == sums[1] && rows[0] == rows[1] ? "equal" : "DIFFER",
                    static_cast<unsigned long long>(sums[0]));
        std::printf("        per scan: ours %llu rows %.0f reads %.0f B read; sqlite %llu rows %.0f reads %.0f B read\n",
                    static_cast<unsigned long long>(rows[0]), double(r.ours.io.syscr), double(r.ours.io.rchar),
                    static_cast<unsigned long long>(rows[1]), double(r.theirs.io.syscr),
                    double(r.theirs.io.rchar));
        // the floor under ours: the same reads through the ISAM calls
        uint64_t floorSum = 0, floorRows = 0;
        const RoundRow f = kvBenchAlternate(
            g_rounds, [&] { floorSum = isam_view_scan(); floorRows = g_viewRows; }, [&] { theirs_view_scan(); });
        const double z = f.ours.median;
        std::printf("        the ISAM reads under it: %6.3f us per table row, %llu rows, sums %s;"
                    " ours / isam %5.2f, isam / sqlite %5.2f (sqlite %6.3f us per table row this time)\n",
                    z * 1e6 / g_records, static_cast<unsigned long long>(floorRows),
                    floorSum == sums[1] ? "equal" : "DIFFER", x / z, z / f.theirs.median,
                    f.theirs.median * 1e6 / g_records);
        view_close();
    }
}
void BM_Resources(benchmark::State& state)
{
    for (auto _ : state) {
        for (uint32_t number : {3u, 7u})
            row("read", kSizes[number], [&] { ours_read(number); }, [&] { theirs_read(number); });
        for (uint32_t number : {3u, 7u}) {
            std::vector<uint8_t> ourData = bytes(kSizes[number], 1);
            std::vector<uint8_t> theirData = ourData;
            row("update", kSizes[number], [&] { ours_update(number, ourData); },
                [&] { theirs_update(number, theirData); });
        }
    }
}
BENCHMARK(BM_Resources)->Iterations(1)->Unit(benchmark::kSecond);
// after the resources: it logs the session on again
BENCHMARK(BM_ViewScan)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char* n = std::getenv("KV_BENCH_OPS"))
        g_ops = std::max(1, std::atoi(n));
    if (const char* n = std::getenv("KV_BENCH_RECORDS"))
        g_records = std::max(1000, std::atoi(n));
    g_session = kvBenchStart("views", &g_rounds, &g_dir);
    if (g_session == nullptr)
        return 1;
    ours_setup();
    theirs_setup();
    benchmark::RunSpecifiedBenchmarks();
    resources_close();
    kvdbSessionLogout(g_session);
    kvdbSessionFree(g_session);
    fs::remove_all(g_dir);
    benchmark::Shutdown();
    return 0;
}
