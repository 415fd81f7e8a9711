// Evaluating filters over record images, beside SQLite counting the same
// WHERE clause over an in-memory table without an index. Prints the ratio
// of our time per row to SQLite's (goals: 1.5 for the integer, date and
// NULL filters, 3.0 for the decimal one and for a 200-field layout filtered
// on its first field against a 200-column table); both counts are reported
// so that they can be compared where the semantics agree.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/expr_rows.h"
#include "bench/ratio_reporter.h"

namespace {

using exprbench::BenchFilter;

const BenchFilter kFilters[] = {
    {"qty", "qty > 500", "qty > 500"},
    {"qty_mod", "qty > 500 AND id % 7 = 3", "qty > 500 AND id % 7 = 3"},
    {"dates", "d >= {d '2024-01-01'} AND d < {d '2024-02-01'}", "d >= '2024-01-01' AND d < '2024-02-01'"},
    {"null_or", "qty IS NULL OR qty > 900", "qty IS NULL OR qty > 900"},
    {"price", "price * 2 > 100.5", "price * 2 > 100.5"},
};

void BM_ExprFilter(benchmark::State& state) { exprbench::run_expr_filter(state, kFilters[state.range(0)]); }
void BM_SqliteCount(benchmark::State& state) { exprbench::run_sqlite_count(state, kFilters[state.range(0)]); }

// Each filter beside its SQLite count, one after the other, so that a
// machine whose load changes during the run weighs on both sides alike.
const int kPairs = [] {
    for (int i = 0; i < 5; ++i) {
        benchmark::RegisterBenchmark("BM_ExprFilter", BM_ExprFilter)->Arg(i)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SqliteCount", BM_SqliteCount)->Arg(i)->Unit(benchmark::kMillisecond);
    }
    return 5;
}();

// 10^5 rows of 200 KV_INT4 fields f0..f199 (f0 from 0 to 999), filtered on
// f0 only, beside a 200-column SQLite table of the same rows.
constexpr int kWideRows = 100000;
constexpr int kWideFields = 200;

struct Wide {
    std::vector<uint8_t> layout, names;
    std::vector<std::vector<uint8_t>> rows;
    uint32_t fixed = 0;
    sqlite3* db = nullptr;

    Wide()
    {
        std::vector<BenchField> fields;
        static std::vector<std::string> labels;
        for (int i = 0; i < kWideFields; ++i) labels.push_back("f" + std::to_string(i));
        for (const std::string& l : labels) fields.push_back({l.c_str(), KV_INT4, 4});
        fixed = bench_layout(fields, 1, layout, names);
        sqlite3_open(":memory:", &db);
        std::string create = "CREATE TABLE w(", insert = "INSERT INTO w VALUES(";
        for (int i = 0; i < kWideFields; ++i) {
            create += (i ? ", " : "") + labels[size_t(i)] + " INTEGER";
            insert += i ? ",?" : "?";
        }
        sqlite3_exec(db, (create + "); BEGIN").c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* put = nullptr;
        sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &put, nullptr);
        std::mt19937 rng(200);
        rows.resize(kWideRows);
        for (auto& row : rows) {
            row.assign(fixed, 0);
            for (int i = 0; i < kWideFields; ++i) {
                const int32_t v = int32_t(rng() % (i == 0 ? 1000 : 100000));
                std::memcpy(&row[size_t(4 * i)], &v, 4);
                sqlite3_bind_int(put, i + 1, v);
            }
            sqlite3_step(put);
            sqlite3_reset(put);
        }
        sqlite3_finalize(put);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

Wide& wide()
{
    static Wide w;
    return w;
}

void BM_ExprWide(benchmark::State& state)
{
    Wide& w = wide();
    exprbench::evaluate_rows(state, w.layout, w.names, w.rows, w.fixed, "f0 > 500");
}
BENCHMARK(BM_ExprWide)->Unit(benchmark::kMillisecond);

void BM_SqliteWide(benchmark::State& state)
{
    exprbench::count_rows(state, wide().db, "SELECT count(*) FROM w WHERE f0 > 500", kWideRows);
}
BENCHMARK(BM_SqliteWide)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        for (int i = 0; i < kPairs; ++i) {
            std::string what = std::string("filter / SQLite count, ") + kFilters[i].name;
            r.print_ratio(what.c_str(), "BM_ExprFilter/" + std::to_string(i),
                          "BM_SqliteCount/" + std::to_string(i), i == 4 ? 3.0 : 1.5);
        }
        r.print_ratio("filter / SQLite count, 200 fields on f0", "BM_ExprWide", "BM_SqliteWide", 3.0);
    });
}
