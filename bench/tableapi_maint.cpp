// Rebuild and compaction of a table through the table interface beside
// SQLite, same run, same directory, on KV_BENCH_RECORDS records (default
// 1,000,000) with three indexes (a unique integer, a duplicate integer and
// a duplicate 16-byte text):
//   rebuild - kvdbRebuildTable (every index made again from a scan of the
//             data file, which is then opened again) against REINDEX
//             (goal: at most 1.5, the rebuild also scans the data file);
//   compact - after half the records were deleted, kvdbRebuildTable with
//             option 8 (the data file copied without its free space and the
//             indexes made again) against VACUUM (goal: at most 1).
// SQLite runs with journal_mode=OFF and synchronous=OFF, the class of the
// earlier benchmarks. Each row runs both sides in alternating order over
// KV_BENCH_ROUNDS rounds (default 3) and prints the medians, the ratio
// ours / SQLite and each side's read and write calls and bytes written.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/alternating_rounds.h"
#include "tableapi/alloc.h"
#include "tableapi/fields.h"
#include "tableapi/fieldset.h"
#include "tableapi/indexes.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tablemaint.h"
#include "tableapi/tableopen.h"

namespace {

namespace fs = std::filesystem;

int g_rounds = 3;
int g_records = 1000000;
std::string g_dir;
kvdbSession* g_session = nullptr;

[[noreturn]] void fail(const char* what, int32_t code)
{
    std::fprintf(stderr, "bench_tableapi_maint: %s: %d\n", what, code);
    std::exit(1);
}

std::string text_of(int k)
{
    char text[17];
    std::snprintf(text, sizeof text, "n%015d", (k * 7919) % g_records);
    return text;
}

// The table "orders" (id unique, a and b with duplicates) with the records,
// opened exclusively.
kvdbTable* ours_load()
{
    kvdbTable* def = kvdbTableAlloc(g_session);
    if (kvdbSetTablePath(def, g_dir.c_str()) != 0)
        fail("path", g_session->lastError);
    kvdbField* id = kvdbAddField(def, "id", KV_INT4, 4);
    kvdbField* a = kvdbAddField(def, "a", KV_INT4, 4);
    kvdbField* b = kvdbAddField(def, "b", KV_FSTRING, 16);
    kvdbAddSegment(kvdbAddIndex(def, "byId", 0, 0, 0), id, 0);
    kvdbAddSegment(kvdbAddIndex(def, "byA", 0, 1, 0), a, 0);
    kvdbAddSegment(kvdbAddIndex(def, "byB", 0, 1, 0), b, 0);
    if (kvdbCreateTable(def, "orders", 0) != 0)
        fail("create", g_session->lastError);
    kvdbTableFree(def);
    kvdbTable* table = kvdbTableAlloc(g_session);
    kvdbSetTablePath(table, g_dir.c_str());
    if (kvdbOpenTable(table, "orders", KVDB_OPEN_EXCLUSIVE) != 0)
        fail("open", g_session->lastError);
    kvdbRecord* r = kvdbRecordAlloc(table);
    for (int k = 0; k < g_records; ++k) {
        const std::string b = text_of(k);
        kvdbRecordClear(r);
        kvdbRecordSetFieldAsSigned(r, 0, k);
        kvdbRecordSetFieldAsSigned(r, 1, k % 1000);
        kvdbRecordSetFieldAsString(r, 2, b.c_str());
        if (int32_t code = kvdbRecordWrite(r); code != 0)
            fail("write", code);
    }
    kvdbRecordFree(r);
    return table;
}

// Deletes the records of even id.
void ours_delete_half(kvdbTable* table)
{
    kvdbRecord* r = kvdbRecordAlloc(table);
    kvdbRecordSetIndex(r, 0);
    for (int k = 0; k < g_records; k += 2) {
        kvdbRecordClear(r);
        kvdbRecordSetFieldAsSigned(r, 0, k);
        if (kvdbRecordFind(r, KVDB_FIND_EQ) != 0 || kvdbRecordDelete(r) != 0)
            fail("delete", g_session->lastError);
    }
    kvdbRecordFree(r);
}

bool sqlite_run(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "sqlite: %s\n", error != nullptr ? error : "?");
    sqlite3_free(error);
    return false;
}

sqlite3* theirs_load()
{
    sqlite3* db = nullptr;
    const std::string file = g_dir + "/orders.db";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        !sqlite_run(db, "PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;"
                        "CREATE TABLE t(id INTEGER, a INTEGER, b TEXT);"
                        "CREATE UNIQUE INDEX byId ON t(id);CREATE INDEX byA ON t(a);CREATE INDEX byB ON t(b);"
                        "BEGIN;"))
        std::exit(1);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr);
    for (int k = 0; k < g_records; ++k) {
        const std::string b = text_of(k);
        sqlite3_bind_int(insert, 1, k);
        sqlite3_bind_int(insert, 2, k % 1000);
        sqlite3_bind_text(insert, 3, b.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            std::exit(1);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (!sqlite_run(db, "COMMIT;"))
        std::exit(1);
    return db;
}

void row(const char* what, double goal, const std::function<void()>& ours, const std::function<void()>& theirs)
{
    const RoundRow r = kvBenchAlternate(g_rounds, ours, theirs);
    const double ratio = r.ours.median / r.theirs.median;
    std::printf("%-8s %d records  ours %8.3f s  sqlite %8.3f s  ratio %5.2f  goal <= %.1f%s\n", what, g_records,
                r.ours.median, r.theirs.median, ratio, goal, ratio <= goal ? "" : "  MISSED");
    std::printf("         ours %llu reads %llu writes %llu B written; sqlite %llu reads %llu writes %llu B written\n",
                static_cast<unsigned long long>(r.ours.io.syscr), static_cast<unsigned long long>(r.ours.io.syscw),
                static_cast<unsigned long long>(r.ours.io.wchar), static_cast<unsigned long long>(r.theirs.io.syscr),
                static_cast<unsigned long long>(r.theirs.io.syscw),
                static_cast<unsigned long long>(r.theirs.io.wchar));
}

void BM_Maint(benchmark::State& state)
{
    for (auto _ : state) {
        kvdbTable* table = ours_load();
        sqlite3* db = theirs_load();
        auto rebuild = [&](uint32_t options) {
            if (int32_t code = kvdbRebuildTable(table, options); code != 0)
                fail(options != 0 ? "compact" : "rebuild", code);
        };
        row("rebuild", 1.5, [&] { rebuild(0); }, [&] {
            if (!sqlite_run(db, "REINDEX;"))
                std::exit(1);
        });
        ours_delete_half(table);
        if (!sqlite_run(db, "DELETE FROM t WHERE id % 2 = 0;"))
            std::exit(1);
        row("compact", 1.0, [&] { rebuild(KVDB_REBUILD_COMPACT); }, [&] {
            if (!sqlite_run(db, "VACUUM;"))
                std::exit(1);
        });
        sqlite3_close(db);
        kvdbCloseTable(table);
        kvdbTableFree(table);
    }
}
BENCHMARK(BM_Maint)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char* n = std::getenv("KV_BENCH_RECORDS"))
        g_records = std::max(2, std::atoi(n));
    g_session = kvBenchStart("maint", &g_rounds, &g_dir);
    if (g_session == nullptr)
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    kvdbSessionLogout(g_session);
    kvdbSessionFree(g_session);
    fs::remove_all(g_dir);
    benchmark::Shutdown();
    return 0;
}
