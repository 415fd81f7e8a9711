// Evaluating filters over record images, beside SQLite counting the same
// WHERE clause over an in-memory table without an index. Prints the ratio
// of our time per row to SQLite's (goals: 1.5 for the integer, date and
// NULL filters, 3.0 for the decimal one); both counts are reported so that
// they can be compared where the semantics agree.
#include <benchmark/benchmark.h>

#include <string>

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
BENCHMARK(BM_ExprFilter)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_SqliteCount(benchmark::State& state) { exprbench::run_sqlite_count(state, kFilters[state.range(0)]); }
BENCHMARK(BM_SqliteCount)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        for (int i = 0; i < 5; ++i) {
            std::string what = std::string("filter / SQLite count, ") + kFilters[i].name;
            r.print_ratio(what.c_str(), "BM_ExprFilter/" + std::to_string(i),
                          "BM_SqliteCount/" + std::to_string(i), i == 4 ? 3.0 : 1.5);
        }
    });
}
