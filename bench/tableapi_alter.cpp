// Altering a table through the table interface beside SQLite, same run,
// same directory. The table has eight fields (id unique and grp with
// duplicates indexed, price a KV_MONEY, five more of mixed types):
//   full copy - price made a KV_INT4 and kvdbAlterTable (the change needs
//               the records copied) against SQLite's rebuild in one
//               transaction (new table filled by INSERT .. SELECT with the
//               cast, old one dropped, new one renamed, two indexes made),
//               on KV_BENCH_RECORDS records (default 100,000; goal: at
//               most 2);
//   add index - an index on name with a file of its own and kvdbAlterTable
//               against CREATE INDEX, same records (goal: at most 1);
//   rename    - a field renamed and kvdbAlterTable against ALTER TABLE ..
//               RENAME COLUMN, at 10,000 records and at 1,000,000 (100,000
//               unless KV_BENCH_BIG=1): each against SQLite (goal: at most
//               2) and the big one's time against the small one's (goal: at
//               most 1.2, the rename does not touch the records).
// SQLite runs with journal_mode=OFF and synchronous=OFF, the class of the
// earlier benchmarks. Every round alters fresh tables on both sides, loaded
// outside the timing; each row runs both sides in alternating order over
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
#include "tableapi/alter.h"
#include "tableapi/fields.h"
#include "tableapi/fieldset.h"
#include "tableapi/indexes.h"
#include "tableapi/record.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableopen.h"

namespace {

namespace fs = std::filesystem;

int g_rounds = 3;
int g_records = 100000;
int g_big = 100000;
constexpr int kSmall = 10000;
std::string g_dir;
kvdbSession* g_session = nullptr;
int g_serial = 0; // names each round's directory

// Field numbers of the table.
constexpr int32_t kId = 0, kGrp = 1, kPrice = 2, kQty = 3, kName = 4, kLabel = 5, kAmount = 6, kDay = 7;

[[noreturn]] void fail(const char* what, int32_t code)
{
    std::fprintf(stderr, "bench_tableapi_alter: %s: %d\n", what, code);
    std::exit(1);
}

std::string name_of(int k, int records)
{
    char text[17];
    std::snprintf(text, sizeof text, "n%015d", (k * 7919) % records);
    return text;
}

std::string label_of(int k)
{
    return "label " + std::to_string(k % 5003) + " of the order";
}

// The table "orders" with `records` records in directory dir, opened
// exclusively.
kvdbTable* ours_load(const std::string& dir, int records)
{
    kvdbTable* def = kvdbTableAlloc(g_session);
    if (kvdbSetTablePath(def, dir.c_str()) != 0)
        fail("path", g_session->lastError);
    kvdbField* id = kvdbAddField(def, "id", KV_INT4, 4);
    kvdbField* grp = kvdbAddField(def, "grp", KV_INT4, 4);
    kvdbAddField(def, "price", KV_MONEY, 4);
    kvdbAddField(def, "qty", KV_INT2, 2);
    kvdbAddField(def, "name", KV_FSTRING, 16);
    kvdbAddField(def, "label", KV_STRING, 32);
    kvdbAddField(def, "amount", KV_DFLOAT, 8);
    kvdbAddField(def, "day", KV_DATE, 4);
    kvdbAddSegment(kvdbAddIndex(def, "byId", 0, 0, 0), id, 0);
    kvdbAddSegment(kvdbAddIndex(def, "byGrp", 0, 1, 0), grp, 0);
    if (kvdbCreateTable(def, "orders", 0) != 0)
        fail("create", g_session->lastError);
    kvdbTableFree(def);
    kvdbTable* table = kvdbTableAlloc(g_session);
    kvdbSetTablePath(table, dir.c_str());
    if (kvdbOpenTable(table, "orders", KVDB_OPEN_EXCLUSIVE) != 0)
        fail("open", g_session->lastError);
    kvdbRecord* r = kvdbRecordAlloc(table);
    for (int k = 0; k < records; ++k) {
        const std::string name = name_of(k, records);
        const std::string label = label_of(k);
        kvdbRecordClear(r);
        int32_t code = kvdbRecordSetFieldAsSigned(r, kId, k);
        code |= kvdbRecordSetFieldAsSigned(r, kGrp, k % 1000);
        code |= kvdbRecordSetFieldAsMoney(r, kPrice, (k % 100000) * 100 + 25);
        code |= kvdbRecordSetFieldAsSigned(r, kQty, k % 500);
        code |= kvdbRecordSetFieldAsString(r, kName, name.c_str());
        code |= kvdbRecordSetFieldAsString(r, kLabel, label.c_str());
        code |= kvdbRecordSetFieldAsFloat(r, kAmount, k * 0.5);
        code |= kvdbRecordSetFieldAsDate(r, kDay, 730000 + static_cast<uint32_t>(k % 3650));
        if (code != 0)
            fail("set", code);
        if (code = kvdbRecordWrite(r); code != 0)
            fail("write", code);
    }
    kvdbRecordFree(r);
    return table;
}

void ours_close(kvdbTable* table)
{
    kvdbCloseTable(table);
    kvdbTableFree(table);
}

void ours_alter(kvdbTable* table, const char* what)
{
    if (int32_t code = kvdbAlterTable(table, 0); code != 0)
        fail(what, code);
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

void sqlite_must(sqlite3* db, const std::string& sql)
{
    if (!sqlite_run(db, sql))
        std::exit(1);
}

sqlite3* theirs_load(const std::string& dir, int records)
{
    sqlite3* db = nullptr;
    const std::string file = dir + "/orders.db";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        !sqlite_run(db, "PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;"
                        "CREATE TABLE t(id INTEGER, grp INTEGER, price REAL, qty INTEGER, name TEXT, label TEXT,"
                        " amount REAL, day INTEGER);"
                        "CREATE UNIQUE INDEX byId ON t(id);CREATE INDEX byGrp ON t(grp);"
                        "BEGIN;"))
        std::exit(1);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
    for (int k = 0; k < records; ++k) {
        const std::string name = name_of(k, records);
        const std::string label = label_of(k);
        sqlite3_bind_int(insert, 1, k);
        sqlite3_bind_int(insert, 2, k % 1000);
        sqlite3_bind_double(insert, 3, (k % 100000) + 0.25);
        sqlite3_bind_int(insert, 4, k % 500);
        sqlite3_bind_text(insert, 5, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, label.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 7, k * 0.5);
        sqlite3_bind_int(insert, 8, 730000 + k % 3650);
        if (sqlite3_step(insert) != SQLITE_DONE)
            std::exit(1);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite_must(db, "COMMIT;");
    return db;
}

// Both sides' tables of one round, each in a new directory of its own.
struct Round {
    std::string dir;
    kvdbTable* table = nullptr;
    sqlite3* db = nullptr;

    void load(int records)
    {
        dir = g_dir + "/r" + std::to_string(g_serial++);
        fs::create_directories(dir + "/ours");
        fs::create_directories(dir + "/sqlite");
        table = ours_load(dir + "/ours", records);
        db = theirs_load(dir + "/sqlite", records);
    }

    void drop()
    {
        if (table != nullptr)
            ours_close(table);
        if (db != nullptr)
            sqlite3_close(db);
        table = nullptr;
        db = nullptr;
        fs::remove_all(dir);
    }
};

void print_io(const RoundRow& r)
{
    std::printf("           ours %llu reads %llu writes %llu B written; sqlite %llu reads %llu writes %llu B written\n",
                static_cast<unsigned long long>(r.ours.io.syscr), static_cast<unsigned long long>(r.ours.io.syscw),
                static_cast<unsigned long long>(r.ours.io.wchar), static_cast<unsigned long long>(r.theirs.io.syscr),
                static_cast<unsigned long long>(r.theirs.io.syscw),
                static_cast<unsigned long long>(r.theirs.io.wchar));
}

// One row on fresh tables of `records` records every round: the ours and
// theirs alters run on the round's tables, which are then dropped and
// loaded again for the next round. Answers ours' median.
double row(const char* what, int records, double goal, const std::function<void(kvdbTable*)>& ours,
           const std::function<void(sqlite3*)>& theirs)
{
    Round round;
    round.load(records);
    int left = g_rounds;
    const RoundRow r = kvBenchAlternate(
        g_rounds, [&] { ours(round.table); }, [&] { theirs(round.db); }, {},
        [&] {
            round.drop();
            if (--left > 0)
                round.load(records);
        });
    const double ratio = r.ours.median / r.theirs.median;
    std::printf("%-10s %7d records  ours %8.4f s  sqlite %8.4f s  ratio %5.2f  goal <= %.1f%s\n", what, records,
                r.ours.median, r.theirs.median, ratio, goal, ratio <= goal ? "" : "  MISSED");
    print_io(r);
    return r.ours.median;
}

void BM_Alter(benchmark::State& state)
{
    for (auto _ : state) {
        row(
            "full copy", g_records, 2.0,
            [](kvdbTable* t) {
                if (int32_t code = kvdbFieldSetType(kvdbFieldGet(t, kPrice), KV_INT4); code != 0)
                    fail("set type", code);
                ours_alter(t, "full copy");
                if (kvdbFieldGetType(kvdbFieldGet(t, kPrice)) != KV_INT4)
                    fail("full copy left the type", 0);
            },
            [](sqlite3* db) {
                sqlite_must(db, "BEGIN;"
                                "CREATE TABLE t2(id INTEGER, grp INTEGER, price INTEGER, qty INTEGER, name TEXT,"
                                " label TEXT, amount REAL, day INTEGER);"
                                "INSERT INTO t2 SELECT id, grp, CAST(price AS INTEGER), qty, name, label, amount,"
                                " day FROM t;"
                                "DROP TABLE t;"
                                "ALTER TABLE t2 RENAME TO t;"
                                "CREATE UNIQUE INDEX byId ON t(id);CREATE INDEX byGrp ON t(grp);"
                                "COMMIT;");
            });
        row(
            "add index", g_records, 1.0,
            [](kvdbTable* t) {
                kvdbIndex* x = kvdbAddIndex(t, "byName", 0, 1, 0);
                if (x == nullptr || kvdbAddSegment(x, kvdbFieldGet(t, kName), 0) == nullptr ||
                    kvdbIndexSetFileName(x, nullptr, "byname") != 0)
                    fail("add index", g_session->lastError);
                ours_alter(t, "add index");
                if (kvdbIndexGetByName(t, "byName") == nullptr)
                    fail("add index left no index", 0);
            },
            [](sqlite3* db) { sqlite_must(db, "CREATE INDEX byName ON t(name);"); });
        auto rename_ours = [](kvdbTable* t) {
            if (int32_t code = kvdbFieldRename(kvdbFieldGet(t, kLabel), "title"); code != 0)
                fail("rename", code);
            ours_alter(t, "rename");
            if (kvdbFieldGetNbrByName(t, "title") != kLabel)
                fail("rename left the name", 0);
        };
        auto rename_theirs = [](sqlite3* db) { sqlite_must(db, "ALTER TABLE t RENAME COLUMN label TO title;"); };
        const double small = row("rename", kSmall, 2.0, rename_ours, rename_theirs);
        const double big = row("rename", g_big, 2.0, rename_ours, rename_theirs);
        const double growth = big / small;
        std::printf("rename growth %d to %d records  ours %.2f times  goal <= 1.2%s\n", kSmall, g_big, growth,
                    growth <= 1.2 ? "" : "  MISSED");
    }
}
BENCHMARK(BM_Alter)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char* n = std::getenv("KV_BENCH_RECORDS"))
        g_records = std::max(2, std::atoi(n));
    if (const char* b = std::getenv("KV_BENCH_BIG"); b != nullptr && std::atoi(b) == 1)
        g_big = 1000000;
    g_session = kvBenchStart("alter", &g_rounds, &g_dir);
    if (g_session == nullptr)
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    kvdbSessionLogout(g_session);
    kvdbSessionFree(g_session);
    fs::remove_all(g_dir);
    benchmark::Shutdown();
    return 0;
}
