// Table files made and opened through the table interface beside SQLite,
// same run, same directory:
//   create - a table of n fields and k indexes made and its files closed
//            (kvdbCreateTable) against a fresh SQLite database file opened,
//            its CREATE TABLE and k CREATE INDEXes run and the file closed;
//   open   - the table opened by name and closed again (kvdbOpenTable,
//            kvdbCloseTable) against sqlite3_open_v2, "SELECT * FROM t"
//            prepared (which reads and parses the schema), finalized, and
//            the file closed.
// Shapes: 8 and 64 fields, 1 and 8 indexes. SQLite runs with
// journal_mode=OFF and synchronous=OFF, the class of the earlier
// benchmarks; the engine's create flushes each new file and its directory
// to disk (its own durability, which no setting turns off), so each create
// row is run a second time against SQLite with its rollback journal and
// synchronous=FULL, which syncs its file and journal too. Each row runs both
// sides in alternating order over KV_BENCH_ROUNDS rounds (default 7) of
// KV_BENCH_TABLES tables (default 20) and prints the medians, the ratio
// ours / SQLite (goal: at most 2) and per table each side's read and write
// calls, bytes written and, for ours, the flushes to disk (file and
// directory syncs, counted at the platform seam), which say where the time
// goes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/alternating_rounds.h"
#include "bench/sync_counter.h"
#include "isam/isam.h"
#include "platform/seam.h"
#include "tableapi/alloc.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableopen.h"

namespace {

namespace fs = std::filesystem;

int g_rounds = 7;
int g_tables = 20;
std::string g_dir;
kvdbSession* g_session = nullptr;
int g_serial = 0;
bool g_durable = false;   // SQLite with its journal and synchronous=FULL

std::string sqlite_mode()
{
    return g_durable ? "PRAGMA journal_mode=DELETE;PRAGMA synchronous=FULL;"
                     : "PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;";
}

struct Shape {
    int fields;
    int indexes;
};

std::string column(int i)
{
    return "c" + std::to_string(i);
}

// A table of the shape on the session: every third field a 16-byte text,
// the rest 4-byte integers; index j on field j.
kvdbTable* define(const Shape& shape)
{
    kvdbTable* table = kvdbTableAlloc(g_session);
    kvdbFree(table->path);
    table->path = kvdbStrDup(g_dir.c_str());
    std::vector<kvdbField*> fields;
    for (int i = 0; i < shape.fields; ++i)
        fields.push_back(kvdbAddField(table, column(i).c_str(), i % 3 == 2 ? KV_FSTRING : KV_INT4,
                                      i % 3 == 2 ? 16 : 4));
    for (int j = 0; j < shape.indexes; ++j)
        kvdbAddSegment(kvdbAddIndex(table, ("x" + std::to_string(j)).c_str(), 0, 1, 0), fields[size_t(j)], 0);
    return table;
}

std::string schema(const Shape& shape)
{
    std::string sql = "CREATE TABLE t(";
    for (int i = 0; i < shape.fields; ++i)
        sql += (i ? "," : "") + column(i) + (i % 3 == 2 ? " TEXT" : " INTEGER");
    sql += ");";
    for (int j = 0; j < shape.indexes; ++j)
        sql += "CREATE INDEX x" + std::to_string(j) + " ON t(" + column(j) + ");";
    return sql;
}

bool sqlite_run(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error != nullptr ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

std::vector<std::string> ours_made, theirs_made;

void ours_create(const Shape& shape)
{
    for (int i = 0; i < g_tables; ++i) {
        kvdbTable* table = define(shape);
        const std::string name = "t" + std::to_string(++g_serial);
        if (kvdbCreateTable(table, name.c_str(), 0) != 0) {
            std::fprintf(stderr, "create %s: %u\n", name.c_str(), g_session->lastError);
            std::exit(1);
        }
        kvdbTableFree(table);
        ours_made.push_back(name);
    }
}

void theirs_create(const Shape& shape)
{
    const std::string sql = sqlite_mode() + schema(shape);
    for (int i = 0; i < g_tables; ++i) {
        const std::string file = g_dir + "/s" + std::to_string(++g_serial) + ".db";
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
            !sqlite_run(db, sql))
            std::exit(1);
        sqlite3_close(db);
        theirs_made.push_back(file);
    }
}

void ours_open(const std::string& name)
{
    for (int i = 0; i < g_tables; ++i) {
        kvdbTable* table = kvdbTableAlloc(g_session);
        kvdbFree(table->path);
        table->path = kvdbStrDup(g_dir.c_str());
        if (kvdbOpenTable(table, name.c_str(), 0) != 0) {
            std::fprintf(stderr, "open %s: %u\n", name.c_str(), g_session->lastError);
            std::exit(1);
        }
        kvdbCloseTable(table);
        kvdbTableFree(table);
    }
}

void theirs_open(const std::string& file)
{
    for (int i = 0; i < g_tables; ++i) {
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &statement, nullptr) != SQLITE_OK)
            std::exit(1);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
}

// Removes what the create rows made, outside the timed runs.
void sweep()
{
    for (const std::string& name : ours_made) {
        fs::remove(g_dir + "/" + name + ".dat");
        fs::remove(g_dir + "/" + name + ".idx");
    }
    for (const std::string& file : theirs_made)
        fs::remove(file);
    ours_made.clear();
    theirs_made.clear();
}

void row(const char* what, const Shape& shape, const std::function<void()>& ours,
         const std::function<void()>& theirs, bool creates)
{
    const RoundRow r = kvBenchAlternate(
        g_rounds, ours, theirs, [] { return kvBenchSyncs(); }, creates ? std::function<void()>(sweep) : nullptr);
    const RoundSide& a = r.ours;
    const RoundSide& b = r.theirs;
    const double x = a.median / g_tables;
    const double y = b.median / g_tables;
    std::printf("%-7s %2d fields %d index%s  ours %8.1f us  sqlite%s %8.1f us  ratio %5.2f  goal <= 2%s\n", what,
                shape.fields, shape.indexes, shape.indexes == 1 ? "  " : "es", x * 1e6,
                g_durable ? " (synced)" : "", y * 1e6, x / y, x / y <= 2.0 ? "" : "  MISSED");
    std::printf("        per table: ours %5.1f reads %5.1f writes %7.0f B written %4.1f syncs;"
                " sqlite %5.1f reads %5.1f writes %7.0f B written\n",
                double(a.io.syscr) / g_tables, double(a.io.syscw) / g_tables, double(a.io.wchar) / g_tables,
                double(a.counted) / g_tables, double(b.io.syscr) / g_tables, double(b.io.syscw) / g_tables,
                double(b.io.wchar) / g_tables);
}

void BM_Tables(benchmark::State& state)
{
    for (auto _ : state) {
        const Shape shapes[] = {{8, 1}, {8, 8}, {64, 1}, {64, 8}};
        for (bool durable : {false, true}) {
            g_durable = durable;
            for (const Shape& shape : shapes)
                row("create", shape, [&] { ours_create(shape); }, [&] { theirs_create(shape); }, true);
        }
        g_durable = false;
        for (const Shape& shape : shapes) {
            // one table of the shape on each side, opened again and again
            const std::string name = "open" + std::to_string(shape.fields) + "_" + std::to_string(shape.indexes);
            kvdbTable* table = define(shape);
            if (kvdbCreateTable(table, name.c_str(), 0) != 0)
                std::exit(1);
            kvdbTableFree(table);
            const std::string file = g_dir + "/" + name + ".db";
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
                !sqlite_run(db, sqlite_mode() + schema(shape)))
                std::exit(1);
            sqlite3_close(db);
            row("open", shape, [&] { ours_open(name); }, [&] { theirs_open(file); }, false);
        }
    }
}
BENCHMARK(BM_Tables)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char* n = std::getenv("KV_BENCH_TABLES"))
        g_tables = std::max(1, std::atoi(n));
    g_session = kvBenchStart("tables", &g_rounds, &g_dir);
    if (g_session == nullptr)
        return 1;
    {
        const SyncCounter syncs;
        benchmark::RunSpecifiedBenchmarks();
    }
    kvdbSessionLogout(g_session);
    kvdbSessionFree(g_session);
    fs::remove_all(g_dir);
    benchmark::Shutdown();
    return 0;
}
