// Dictionaries and databases through the table interface beside SQLite,
// same run, same directory:
//   connect - a session logs on (its session dictionary opened), connects
//             database "bench", opens one of its 20 tables by name, closes
//             it, disconnects and logs out, against sqlite3_open_v2 of a
//             file holding the same 20 tables, "SELECT * FROM t7" prepared
//             (which reads and parses the schema), finalized, and the file
//             closed (goal: at most 2);
//   find    - kvdbDatabaseFindTable of a random name among 1,000 table
//             entries against a prepared lookup on a NOCASE index over
//             1,000 rows of the dictionary entry's 4 KB (goal: at most 1);
//   reserve - 1,000 kvdbDictionaryReserveTable of new names against 1,000
//             inserts of such rows at the same durability (goal: at most
//             1): when each reservation flushes to disk (the syncs counted
//             at the platform seam) SQLite inserts in autocommit with
//             synchronous=FULL, else in one transaction with
//             synchronous=OFF; the row says which.
// SQLite's connect and find run with journal_mode=OFF and synchronous=OFF,
// the class of the earlier benchmarks. Each row runs both sides in
// alternating order over KV_BENCH_ROUNDS rounds (default 7) and prints the
// medians per operation, the ratio ours / SQLite and per operation each
// side's read and write calls and, for ours, the syncs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/alternating_rounds.h"
#include "bench/sync_counter.h"
#include "isam/isam.h"
#include "platform/seam.h"
#include "tableapi/database.h"
#include "tableapi/dictionary.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableopen.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTables = 20;
constexpr int kEntries = 1000;
constexpr int kConnects = 20;   // cycles per measured run
constexpr int kEntryBytes = 4096;

int g_rounds = 7;
std::string g_dir;
kvdbSession* g_session = nullptr;

void fail(const char* what, int32_t code)
{
    std::fprintf(stderr, "bench_tableapi_dictionary: %s: %d (last error %d)\n", what, code,
                 g_session != nullptr ? kvdbGetError(g_session) : 0);
    std::exit(1);
}
void check(const char* what, int32_t code)
{
    if (code != 0)
        fail(what, code);
}

bool sqlite_run(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error != nullptr ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

sqlite3* sqlite_open(const std::string& file, const std::string& pragmas)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        !sqlite_run(db, pragmas))
        std::exit(1);
    return db;
}

constexpr const char* kFast = "PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;";

std::string table_name(int i)
{
    return "t" + std::to_string(i);
}

// A table of 8 fields (every third a 16-byte text) and one index (none
// when not indexed), made on the handle (a session or a database).
void create_table(void* owner, const std::string& name, const char* path, bool indexed = true)
{
    kvdbTable* table = kvdbTableAlloc(owner);
    if (table == nullptr)
        fail("kvdbTableAlloc", kvdbGetError(owner));
    if (path != nullptr)
        check("kvdbSetTablePath", kvdbSetTablePath(table, path));
    kvdbField* first = nullptr;
    for (int i = 0; i < 8; ++i) {
        kvdbField* field = kvdbAddField(table, ("c" + std::to_string(i)).c_str(), i % 3 == 2 ? KV_FSTRING : KV_INT4,
                                        i % 3 == 2 ? 16 : 4);
        first = first != nullptr ? first : field;
    }
    if (indexed)
        kvdbAddSegment(kvdbAddIndex(table, (name + "_x").c_str(), 0, 1, 0), first, 0);
    check(("kvdbCreateTable " + name).c_str(), kvdbCreateTable(table, name.c_str(), 0));
    kvdbTableFree(table);
}

std::string sqlite_schema()
{
    std::string sql;
    for (int t = 0; t < kTables; ++t) {
        sql += "CREATE TABLE " + table_name(t) + "(";
        for (int i = 0; i < 8; ++i)
            sql += (i ? "," : "") + ("c" + std::to_string(i)) + (i % 3 == 2 ? " TEXT" : " INTEGER");
        sql += ");CREATE INDEX " + table_name(t) + "_x ON " + table_name(t) + "(c0);";
    }
    return sql;
}

// ---- connect

void ours_connect()
{
    for (int i = 0; i < kConnects; ++i) {
        // a logout forgets the dictionary path
        check("kvdbSessionSetPath", kvdbSessionSetPath(g_session, g_dir.c_str()));
        check("kvdbSessionLogon", kvdbSessionLogon(g_session, nullptr, nullptr, nullptr));
        kvdbDatabase* database = kvdbDatabaseAlloc(g_session);
        if (database == nullptr)
            fail("kvdbDatabaseAlloc", kvdbGetError(g_session));
        check("kvdbDatabaseConnect", kvdbDatabaseConnect(database, "bench"));
        kvdbTable* table = kvdbTableAlloc(database);
        check("kvdbOpenTable", kvdbOpenTable(table, "t7", 0));
        check("kvdbCloseTable", kvdbCloseTable(table));
        kvdbTableFree(table);
        check("kvdbDatabaseDisconnect", kvdbDatabaseDisconnect(database));
        kvdbDatabaseFree(database);
        check("kvdbSessionLogout", kvdbSessionLogout(g_session));
    }
}

void theirs_connect(const std::string& file)
{
    for (int i = 0; i < kConnects; ++i) {
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "SELECT * FROM t7", -1, &statement, nullptr) != SQLITE_OK)
            std::exit(1);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
}

// ---- entries: SQLite's rows hold what a dictionary record holds, 4 KB

std::string entry_name(const std::string& prefix, int i)
{
    return prefix + std::to_string(i);
}

constexpr const char* kEntrySchema =
    "CREATE TABLE dict(type INTEGER, status INTEGER, name TEXT COLLATE NOCASE, link TEXT COLLATE NOCASE,"
    " uid INTEGER, path TEXT, rest BLOB);"
    "CREATE UNIQUE INDEX dictname ON dict(type, status, name);"
    "CREATE UNIQUE INDEX dictuid ON dict(uid);"
    "CREATE INDEX dictlink ON dict(type, status, link);";
constexpr const char* kEntryInsert = "INSERT INTO dict VALUES(?, ?, ?, '', ?, ?, zeroblob(?))";

void insert_rows(sqlite3* db, sqlite3_stmt* insert, const std::string& prefix, int count, uint32_t type,
                 uint32_t status, int64_t* uid)
{
    (void)db;
    for (int i = 0; i < count; ++i) {
        const std::string name = entry_name(prefix, i);
        sqlite3_bind_int(insert, 1, int(type));
        sqlite3_bind_int(insert, 2, int(status));
        sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, ++*uid);
        sqlite3_bind_text(insert, 5, g_dir.c_str(), -1, SQLITE_STATIC);
        // the fixed texts and numbers of a 4 KB record, less what is bound
        sqlite3_bind_int(insert, 6, kEntryBytes - 16 - int(name.size() + g_dir.size()));
        if (sqlite3_step(insert) != SQLITE_DONE)
            std::exit(1);
        sqlite3_reset(insert);
    }
}

// ---- the rows

void report(const char* what, const RoundRow& r, int per, double goal, const char* note)
{
    const double x = r.ours.median / per;
    const double y = r.theirs.median / per;
    std::printf("%-8s ours %9.2f us  sqlite%s %9.2f us  ratio %5.2f  goal <= %g%s\n", what, x * 1e6, note, y * 1e6,
                x / y, goal, x / y <= goal ? "" : "  MISSED");
    std::printf("         per operation: ours %6.1f reads %6.1f writes %5.2f syncs; sqlite %6.1f reads %6.1f writes\n",
                double(r.ours.io.syscr) / per, double(r.ours.io.syscw) / per, double(r.ours.counted) / per,
                double(r.theirs.io.syscr) / per, double(r.theirs.io.syscw) / per);
}

void BM_Dictionary(benchmark::State& state)
{
    for (auto _ : state) {
        // database "bench" with 20 tables, and the SQLite file of the same
        check("kvdbDatabaseCreate bench", kvdbDatabaseCreate(g_session, "bench", g_dir.c_str()));
        kvdbDatabase* bench = kvdbDatabaseAlloc(g_session);
        check("kvdbDatabaseConnect bench", kvdbDatabaseConnect(bench, "bench"));
        for (int t = 0; t < kTables; ++t)
            create_table(bench, table_name(t), g_dir.c_str());
        check("kvdbDatabaseDisconnect", kvdbDatabaseDisconnect(bench));
        kvdbDatabaseFree(bench);
        const std::string tablesFile = g_dir + "/tables.db";
        sqlite3* tables = sqlite_open(tablesFile, kFast);
        if (!sqlite_run(tables, sqlite_schema()))
            std::exit(1);
        sqlite3_close(tables);
        check("kvdbSessionLogout", kvdbSessionLogout(g_session));
        report("connect", kvBenchAlternate(g_rounds, ours_connect, [&] { theirs_connect(tablesFile); },
                                           [] { return kvBenchSyncs(); }),
               kConnects, 2, "");
        check("kvdbSessionSetPath", kvdbSessionSetPath(g_session, g_dir.c_str()));
        check("kvdbSessionLogon", kvdbSessionLogon(g_session, nullptr, nullptr, nullptr));

        // database "big": 1,000 table entries on the files of one table
        // without indexes (so no index entries)
        check("kvdbDatabaseCreate big", kvdbDatabaseCreate(g_session, "big", g_dir.c_str()));
        kvdbDatabase* big = kvdbDatabaseAlloc(g_session);
        check("kvdbDatabaseConnect big", kvdbDatabaseConnect(big, "big"));
        create_table(g_session, "plain", g_dir.c_str(), false);
        for (int i = 0; i < kEntries; ++i)
            check("kvdbDatabaseAddTable",
                  kvdbDatabaseAddTable(big, entry_name("e", i).c_str(), "plain.dat", g_dir.c_str()));
        sqlite3* rows = sqlite_open(g_dir + "/rows.db", kFast);
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* select = nullptr;
        int64_t uid = 998;
        if (!sqlite_run(rows, kEntrySchema) ||
            sqlite3_prepare_v2(rows, kEntryInsert, -1, &insert, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(rows, "SELECT name, path, uid FROM dict WHERE type=2 AND status=0 AND name=?", -1,
                               &select, nullptr) != SQLITE_OK)
            std::exit(1);
        sqlite_run(rows, "BEGIN");
        insert_rows(rows, insert, "e", kEntries, 2, 0, &uid);
        sqlite_run(rows, "COMMIT");

        std::mt19937 rng(69);
        std::vector<std::string> probes;
        for (int i = 0; i < kEntries; ++i)
            probes.push_back(entry_name(rng() % 2 ? "E" : "e", int(rng() % kEntries)));
        char path[256];
        const RoundRow find = kvBenchAlternate(
            g_rounds,
            [&] {
                for (const std::string& name : probes)
                    check("kvdbDatabaseFindTable", kvdbDatabaseFindTable(big, name.c_str(), path, sizeof path));
            },
            [&] {
                for (const std::string& name : probes) {
                    sqlite3_bind_text(select, 1, name.c_str(), -1, SQLITE_STATIC);
                    if (sqlite3_step(select) != SQLITE_ROW)
                        std::exit(1);
                    benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
                    sqlite3_reset(select);
                }
            },
            [] { return kvBenchSyncs(); });
        report("find", find, kEntries, 1, "");

        // does each reservation reach the disk?
        uint32_t reserved = 0;
        const uint64_t before = kvBenchSyncs();
        for (int i = 0; i < 10; ++i)
            check("kvdbDictionaryReserveTable",
                  kvdbDictionaryReserveTable(big, entry_name("probe", i).c_str(), "plain", &reserved));
        const bool durable = kvBenchSyncs() - before >= 10;
        sqlite_run(rows, durable ? "PRAGMA synchronous=FULL;PRAGMA journal_mode=DELETE;" : "PRAGMA synchronous=OFF;");
        int round = 0, theirRound = 0;
        const RoundRow reserve = kvBenchAlternate(
            g_rounds,
            [&] {
                const std::string prefix = "r" + std::to_string(round++) + "_";
                for (int i = 0; i < kEntries; ++i)
                    check("kvdbDictionaryReserveTable",
                          kvdbDictionaryReserveTable(big, entry_name(prefix, i).c_str(), "plain", &reserved));
            },
            [&] {
                const std::string prefix = "r" + std::to_string(theirRound++) + "_";
                if (!durable)
                    sqlite_run(rows, "BEGIN");
                insert_rows(rows, insert, prefix, kEntries, 2, 1, &uid);
                if (!durable)
                    sqlite_run(rows, "COMMIT");
            },
            [] { return kvBenchSyncs(); });
        report("reserve", reserve, kEntries, 1,
               durable ? " (autocommit, synchronous=FULL)" : " (one transaction, synchronous=OFF)");

        sqlite3_finalize(insert);
        sqlite3_finalize(select);
        sqlite3_close(rows);
        check("kvdbDatabaseDisconnect", kvdbDatabaseDisconnect(big));
        kvdbDatabaseFree(big);
    }
}
BENCHMARK(BM_Dictionary)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // the shared start logs on without a dictionary: this benchmark's
    // session keeps its session dictionary in the bench directory
    g_session = kvBenchStart("dictionary", &g_rounds, &g_dir);
    if (g_session == nullptr)
        return 1;
    check("kvdbSessionLogout", kvdbSessionLogout(g_session));
    check("kvdbSessionSetType", kvdbSessionSetType(g_session, kvdbSessionOwnDictionary));
    check("kvdbSessionSetPath", kvdbSessionSetPath(g_session, g_dir.c_str()));
    check("kvdbSessionCreateDictionary", kvdbSessionCreateDictionary(g_session, nullptr, nullptr, nullptr));
    check("kvdbSessionLogon", kvdbSessionLogon(g_session, nullptr, nullptr, nullptr));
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
