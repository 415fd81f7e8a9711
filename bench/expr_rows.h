// The rows the expression benchmarks filter: 10^6 seeded record images
// ($NULFLD$, id, qty with 5% NULL, price as a 2-decimal number, d, name,
// note) and the same rows in an in-memory SQLite table without an index;
// one filter is timed as ExprEvaluate per image against SELECT count(*)
// with the same WHERE clause, prepared once.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "bench/expr_layout.h"
#include "expr/date.h"
#include "expr/expr.h"
#include "expr/number.h"
#include "expr/value_stack.h"
#include "isam/isam.h"

namespace exprbench {

constexpr int kRows = 1000000;

// A filter in our language and the same WHERE clause in SQL.
struct BenchFilter {
    const char* name;
    const char* ours;
    const char* sql;
};

// $NULFLD$, id, qty, price, d, name (fixed part, alignment 1), then note.
struct Data {
    std::vector<uint8_t> layout, names;
    std::vector<std::vector<uint8_t>> rows;
    uint32_t fixed = 0;
    sqlite3* db = nullptr;

    Data()
    {
        fixed = bench_layout({{"$NULFLD$", KV_ARRAY, 1}, {"id", KV_INT4, 4},   {"qty", KV_INT4, 4},
                              {"price", KV_NUMBER, 20},  {"d", KV_DATE, 4},    {"name", KV_FSTRING, 32},
                              {"note", KV_STRING, 0}},
                             1, layout, names);
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(id INTEGER, qty INTEGER, price REAL, d TEXT, name TEXT, note TEXT);"
                         "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?)", -1, &insert, nullptr);
        std::mt19937_64 rng(20261216);
        rows.resize(kRows);
        for (int r = 0; r < kRows; ++r) {
            const int32_t id = r;
            const int32_t qty = int32_t(rng() % 1000);
            const bool qty_null = rng() % 20 == 0;
            const int64_t cents = int64_t(rng() % 20000);
            const int year = 2023 + int(rng() % 2), month = 1 + int(rng() % 12), day = 1 + int(rng() % 28);
            std::string name = "name" + std::to_string(rng() % 1000);
            std::string note(rng() % 41, 'n');
            std::vector<uint8_t>& row = rows[size_t(r)];
            row.assign(fixed, 0);
            row[0] = qty_null ? 0x02 : 0;   // qty is the second visible field
            std::memcpy(&row[1], &id, 4);
            std::memcpy(&row[5], &qty, 4);
            char price[32];
            std::snprintf(price, sizeof price, "%lld.%02lld", (long long)(cents / 100), (long long)(cents % 100));
            NumberValue n;
            kvdbStringToNumber(price, &n);
            std::memcpy(&row[9], &n, 20);
            DateValue dv = 0;
            kvdbDatePack(&dv, year, month, day);
            std::memcpy(&row[29], &dv, 4);
            std::memcpy(&row[33], name.data(), name.size());
            row.insert(row.end(), note.begin(), note.end());
            row.push_back(0);

            char date[16];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
            sqlite3_bind_int(insert, 1, id);
            if (qty_null) sqlite3_bind_null(insert, 2);
            else sqlite3_bind_int(insert, 2, qty);
            sqlite3_bind_double(insert, 3, double(cents) / 100);
            sqlite3_bind_text(insert, 4, date, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, note.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

inline Data& data()
{
    static Data d;
    return d;
}

inline void ensure_instance()
{
    if (kvGetCurrentInstance() == nullptr) {
        kvRegisterInstance("kvBENCH_EXPR");
        kvSwitchInstance("kvBENCH_EXPR");
        kvSizePools(2048, 2048, 10, 10);
    }
}

// ExprEvaluate of the filter text over every row image: the matches in
// the "rows" counter, the time per row in "ns_per_row".
inline void evaluate_rows(benchmark::State& state, const std::vector<uint8_t>& layout_image,
                          const std::vector<uint8_t>& names, const std::vector<std::vector<uint8_t>>& rows,
                          uint32_t fixed, const char* text)
{
    ensure_instance();
    auto* layout = reinterpret_cast<const RecordLayoutDef*>(layout_image.data());
    int32_t kind = 0;
    void* tree = ExprCompile(layout, names.data(), text, int32_t(std::strlen(text) + 1), &kind);
    if (tree == nullptr) {
        state.SkipWithError("the filter does not compile");
        return;
    }
    int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (const auto& row : rows) count += ExprEvaluate(tree, row.data(), layout, fixed, uint32_t(row.size()));
        benchmark::DoNotOptimize(count);
    }
    ExprFree(tree);
    state.counters["rows"] = double(count);
    state.counters["ns_per_row"] = benchmark::Counter(double(rows.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                               benchmark::Counter::kInvert);
}

// The same count through SQLite: the statement prepared once, stepped per
// iteration.
inline void count_rows(benchmark::State& state, sqlite3* db, const std::string& sql, size_t rows)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError("the statement does not prepare");
        return;
    }
    int64_t count = 0;
    for (auto _ : state) {
        sqlite3_step(stmt);
        count = sqlite3_column_int64(stmt, 0);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    state.counters["rows"] = double(count);
    state.counters["ns_per_row"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}

inline void run_expr_filter(benchmark::State& state, const BenchFilter& f)
{
    Data& d = data();
    evaluate_rows(state, d.layout, d.names, d.rows, d.fixed, f.ours);
    state.SetLabel(f.name);
}

inline void run_sqlite_count(benchmark::State& state, const BenchFilter& f)
{
    count_rows(state, data().db, std::string("SELECT count(*) FROM t WHERE ") + f.sql, kRows);
    state.SetLabel(f.name);
}
}  // namespace exprbench
