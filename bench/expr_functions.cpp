// Built-in functions in filters over the filter benchmark's rows, beside
// SQLite's counterparts in the same WHERE position: LOCATE against instr,
// MATCH against GLOB, MATCHI against LIKE (goals 1.5) and YEAR against
// strftime (goal 0.5). Then the many-star pattern over runs of "a": the
// cost per byte at 64 KiB against that at 1 KiB (goal 2.0), which stays
// flat only when matching takes time proportional to text times pattern.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/expr_rows.h"
#include "bench/ratio_reporter.h"

namespace {

using exprbench::BenchFilter;

const BenchFilter kFilters[] = {
    {"locate", "LOCATE(name, \"abc\") > 0", "instr(name, 'abc') > 0"},
    {"match", "MATCH(name, \"*abc*\")", "name GLOB '*abc*'"},
    {"matchi", "MATCHI(name, \"*abc*\")", "name LIKE '%abc%'"},
    {"year", "YEAR(d) = 2020", "strftime('%Y', d) = '2020'"},
};
constexpr int kFilterCount = 4;

void BM_ExprFunction(benchmark::State& state) { exprbench::run_expr_filter(state, kFilters[state.range(0)]); }
BENCHMARK(BM_ExprFunction)->DenseRange(0, kFilterCount - 1)->Unit(benchmark::kMillisecond);

void BM_SqliteFunction(benchmark::State& state) { exprbench::run_sqlite_count(state, kFilters[state.range(0)]); }
BENCHMARK(BM_SqliteFunction)->DenseRange(0, kFilterCount - 1)->Unit(benchmark::kMillisecond);

// MATCH(f, "*a*a*a*a*a*a*a*b") on one record whose text field holds n bytes
// of "a" (never a match); the time per byte is the counter.
void BM_ManyStars(benchmark::State& state)
{
    exprbench::ensure_instance();
    const auto n = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> image, names;
    bench_layout({{"f", KV_STRING, 0}}, 1, image, names);
    auto* layout = reinterpret_cast<const RecordLayoutDef*>(image.data());
    const char* text = "MATCH(f, \"*a*a*a*a*a*a*a*b\")";
    int32_t kind = 0;
    void* tree = ExprCompile(layout, names.data(), text, int32_t(std::strlen(text) + 1), &kind);
    if (tree == nullptr) {
        state.SkipWithError("the filter does not compile");
        return;
    }
    std::vector<uint8_t> row(n, 'a');
    row.push_back(0);
    int64_t hits = 0;
    for (auto _ : state) {
        hits += ExprEvaluate(tree, row.data(), layout, 0, uint32_t(row.size()));
        benchmark::DoNotOptimize(hits);
    }
    ExprFree(tree);
    state.counters["ns_per_byte"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ManyStars)->Arg(1024)->Arg(65536);

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        for (int i = 0; i < kFilterCount; ++i) {
            std::string what = std::string("function / SQLite, ") + kFilters[i].name;
            r.print_ratio(what.c_str(), "BM_ExprFunction/" + std::to_string(i),
                          "BM_SqliteFunction/" + std::to_string(i), i == 3 ? 0.5 : 1.5);
        }
        // per byte: each time over its byte count
        const double big = r.time_of("BM_ManyStars/65536"), small = r.time_of("BM_ManyStars/1024");
        if (big > 0 && small > 0)
            std::printf("many stars, cost per byte at 64 KiB / at 1 KiB: %.3f (goal <= 2.0)\n",
                        (big / 65536.0) / (small / 1024.0));
    });
}
