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
// The view row: a table of 100,000 records (id, a KV_INT4 from 1 to 1000,
// a 20-byte text) in a database, and a view of it whose filter "a > 900"
// keeps 10% of them, scanned whole in the data file's order through a
// record of the view, against "SELECT * FROM v" (rowid order) on an SQLite
// view of the same WHERE over a table keyed by id, prepared once; each
// side sums what it reads and the sums must agree. Goal: at most 1.5. Before records take a view's filter (454) the row says so
// and is left out.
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

#include "bench/alternating_rounds.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/database.h"
#include "tableapi/fieldget.h"
#include "tableapi/fieldset.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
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

// ---- the view row

constexpr int32_t kViewRecords = 100000;
constexpr int32_t kKept = kViewRecords / 10;   // a > 900 of 1..1000
constexpr const char* kViewFilter = "a > 900";

kvdbDatabase* g_database = nullptr;
kvdbTable* g_view = nullptr;
kvdbRecord* g_viewRecord = nullptr;
sqlite3_stmt* g_viewSelect = nullptr;

int32_t value_a(int32_t id)
{
    return id % 1000 + 1;
}

std::string note_of(int32_t id)
{
    return "note " + std::to_string(id);
}

kvdbTable* view_fields(void* parent)
{
    kvdbTable* table = kvdbTableAlloc(parent);
    kvdbField* id = kvdbAddField(table, "id", KV_INT4, 4);
    kvdbAddField(table, "a", KV_INT4, 4);
    kvdbAddField(table, "note", KV_FSTRING, 20);
    kvdbAddSegment(kvdbAddIndex(table, "byId", 0, 0, 0), id, 0);
    return table;
}

// Views need a database, and a database the session's own dictionary,
// kept in the bench directory: the session logs on again with it.
void own_dictionary()
{
    if (kvdbSessionLogout(g_session) != 0 || kvdbSessionSetType(g_session, kvdbSessionOwnDictionary) != 0 ||
        kvdbSessionSetPath(g_session, g_dir.c_str()) != 0 ||
        kvdbSessionCreateDictionary(g_session, nullptr, nullptr, nullptr) != 0 ||
        kvdbSessionLogon(g_session, nullptr, nullptr, nullptr) != 0)
        fail("session dictionary", long(g_session->lastError));
}

// False when the view's records cannot take its filter yet.
bool ours_view_setup()
{
    if (kvdbDatabaseCreate(g_session, "views", g_dir.c_str()) != 0)
        fail("database create", long(g_session->lastError));
    g_database = kvdbDatabaseAlloc(g_session);
    if (g_database == nullptr || kvdbDatabaseConnect(g_database, "views") != 0)
        fail("database connect", long(g_session->lastError));
    kvdbTable* table = view_fields(g_database);
    if (kvdbCreateTable(table, "t", 0) != 0)
        fail("table create", long(g_session->lastError));
    kvdbTableFree(table);
    table = kvdbTableAlloc(g_database);
    if (kvdbOpenTable(table, "t", 0) != 0)
        fail("table open", long(g_session->lastError));
    kvdbRecord* record = kvdbRecordAlloc(table);
    if (record == nullptr || kvdbTransBegin(table) != 0)
        fail("record", long(g_session->lastError));
    for (int32_t id = 0; id < kViewRecords; ++id) {
        if (kvdbRecordClear(record) != 0 || kvdbRecordSetFieldAsSigned(record, 0, id) != 0 ||
            kvdbRecordSetFieldAsSigned(record, 1, value_a(id)) != 0 ||
            kvdbRecordSetFieldAsString(record, 2, note_of(id).c_str()) != 0 || kvdbRecordWrite(record) != 0)
            fail("write", long(g_session->lastError));
    }
    if (kvdbTransCommit(table) != 0)
        fail("commit", long(g_session->lastError));
    kvdbRecordFree(record);
    kvdbCloseTable(table);
    kvdbTableFree(table);
    kvdbTable* view = view_fields(g_database);
    if (kvdbCreateVirtualTable(view, "v", "t", 0, kViewFilter) != 0)
        fail("view create", long(g_session->lastError));
    kvdbTableFree(view);
    g_view = kvdbTableAlloc(g_database);
    if (kvdbOpenTable(g_view, "v", 0) != 0)
        fail("view open", long(g_session->lastError));
    g_viewRecord = kvdbRecordAlloc(g_view);
    if (g_viewRecord == nullptr && g_session->lastError == 454)
        return false;
    if (g_viewRecord == nullptr || kvdbRecordSetIndex(g_viewRecord, KVDB_INDEX_NONE) != 0)
        fail("view record", long(g_session->lastError));
    return true;
}

void theirs_view_setup()
{
    char* error = nullptr;
    if (sqlite3_exec(g_db,
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, note TEXT);"
                     "CREATE VIEW v AS SELECT * FROM t WHERE a > 900;",
                     nullptr, nullptr, &error) != SQLITE_OK)
        fail(error != nullptr ? error : "sqlite view schema", 0);
    sqlite3_exec(g_db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(g_db, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr);
    for (int32_t id = 0; id < kViewRecords; ++id) {
        const std::string note = note_of(id);
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_int(insert, 2, value_a(id));
        sqlite3_bind_text(insert, 3, note.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            fail("sqlite insert", id);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(g_db, "COMMIT", nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(g_db, "SELECT * FROM v", -1, &g_viewSelect, nullptr) != SQLITE_OK)
        fail("sqlite prepare view", 0);
}

// One scan of each side: the rows read and the sum of id + a + the text's
// first byte, which both sides must agree on.
struct ScanSum {
    int64_t rows = 0;
    int64_t sum = 0;
};
ScanSum g_ourScan;
ScanSum g_theirScan;

void ours_view_scan()
{
    ScanSum s;
    int32_t code = kvdbRecordFirst(g_viewRecord);
    char note[24];
    for (; code == 0; code = kvdbRecordNext(g_viewRecord)) {
        int32_t id = 0;
        int32_t a = 0;
        if (kvdbRecordGetFieldAsSigned(g_viewRecord, 0, &id) != 0 ||
            kvdbRecordGetFieldAsSigned(g_viewRecord, 1, &a) != 0 ||
            kvdbRecordGetFieldAsString(g_viewRecord, 2, note, sizeof note) != 0)
            fail("view read", long(g_session->lastError));
        ++s.rows;
        s.sum += int64_t(id) + a + uint8_t(note[0]);
    }
    if (code != 101)
        fail("view scan", code);
    g_ourScan = s;
}

void theirs_view_scan()
{
    ScanSum s;
    int code = 0;
    while ((code = sqlite3_step(g_viewSelect)) == SQLITE_ROW) {
        const auto* note = sqlite3_column_text(g_viewSelect, 2);
        ++s.rows;
        s.sum += sqlite3_column_int64(g_viewSelect, 0) + sqlite3_column_int64(g_viewSelect, 1) +
                 (note != nullptr ? note[0] : 0);
    }
    if (code != SQLITE_DONE)
        fail("sqlite view scan", code);
    sqlite3_reset(g_viewSelect);
    g_theirScan = s;
}

void view_row()
{
    const RoundRow r = kvBenchAlternate(g_rounds, ours_view_scan, theirs_view_scan);
    if (g_ourScan.rows != kKept || g_ourScan.rows != g_theirScan.rows || g_ourScan.sum != g_theirScan.sum)
        fail("the two scans disagree", long(g_ourScan.rows));
    const double x = r.ours.median;
    const double y = r.theirs.median;
    std::printf("view scan %d of %d records  ours %8.2f ms  sqlite %8.2f ms  ratio %5.2f  goal <= 1.5%s\n",
                kKept, kViewRecords, x * 1e3, y * 1e3, x / y, x / y <= 1.5 ? "" : "  MISSED");
    std::printf("        per scan: ours %8.0f reads %8.0f B read; sqlite %8.0f reads %8.0f B read\n",
                double(r.ours.io.syscr), double(r.ours.io.rchar), double(r.theirs.io.syscr),
                double(r.theirs.io.rchar));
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

bool g_viewReady = false;

void BM_Resources(benchmark::State& state)
{
    for (auto _ : state) {
        if (g_viewReady)
            view_row();
        else
            std::printf("view scan: left out, records of a view do not take its filter yet\n");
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

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char* n = std::getenv("KV_BENCH_OPS"))
        g_ops = std::max(1, std::atoi(n));
    g_session = kvBenchStart("views", &g_rounds, &g_dir);
    if (g_session == nullptr)
        return 1;
    own_dictionary();
    ours_setup();
    theirs_setup();
    g_viewReady = ours_view_setup();
    theirs_view_setup();
    benchmark::RunSpecifiedBenchmarks();
    sqlite3_finalize(g_select);
    sqlite3_finalize(g_update);
    sqlite3_finalize(g_viewSelect);
    kvdbRecordFree(g_viewRecord);
    kvdbCloseTable(g_view);
    kvdbTableFree(g_view);
    kvdbDatabaseDisconnect(g_database);
    kvdbDatabaseFree(g_database);
    sqlite3_close(g_db);
    kvdbResourceFree(g_resource);
    kvdbCloseTable(g_table);
    kvdbTableFree(g_table);
    kvdbSessionLogout(g_session);
    kvdbSessionFree(g_session);
    fs::remove_all(g_dir);
    benchmark::Shutdown();
    return 0;
}
