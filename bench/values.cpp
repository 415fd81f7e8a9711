// The typed values and the matcher that reads their texts, each beside the
// C library routine it stands in for, measured side by side in one run.
// After the runs one line per row of kRatios gives our time over the
// library's time against the row's goal.
//
// Rows so far: RegexExecute of the date reader's three-number pattern
// against glibc regexec (REG_EXTENDED) of the same pattern on one date, and
// the same pattern over long texts (1 KiB and 1 MiB of digits, ours only:
// the cost per byte must stay flat); kvdbStringToDate against strptime,
// kvdbDateToString against strftime, and kvdbStringToDate over the same
// long texts. To add a row: write the two benchmark
// functions, register them with BENCHMARK, and add a line to kRatios.
#include <benchmark/benchmark.h>
#include <regex.h>

#include <ctime>
#include <string>

#include "bench/ratio_reporter.h"
#include "expr/date.h"
#include "expr/regex.h"

namespace {

// The pattern that reads dates of the codes MM/DD/CCYY to DD/MM/YY.
constexpr const char* kThreeNumbers = " *([0-9]+)[./-] *([0-9]+)[./-] *([0-9]+) *";
constexpr const char* kDateText = "12/31/2020";

void BM_RegexExecute_Date(benchmark::State& state)
{
    RegexMatcher* rx = RegexNew();
    if (rx == nullptr || RegexCompile(rx, kThreeNumbers) != REGEX_OK) {
        state.SkipWithError("compile failed");
        RegexFree(rx);
        return;
    }
    for (auto _ : state) {
        int32_t r = RegexExecute(rx, kDateText);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(RegexGroup(rx, 3));
    }
    RegexFree(rx);
}
BENCHMARK(BM_RegexExecute_Date);

void BM_glibc_regexec_Date(benchmark::State& state)
{
    regex_t re;
    if (regcomp(&re, kThreeNumbers, REG_EXTENDED) != 0) {
        state.SkipWithError("regcomp failed");
        return;
    }
    regmatch_t groups[4];
    for (auto _ : state) {
        int r = regexec(&re, kDateText, 4, groups, 0);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(groups);
    }
    regfree(&re);
}
BENCHMARK(BM_glibc_regexec_Date);

// The date pattern over a run of digits that never matches, per byte.
void BM_RegexExecute_Digits(benchmark::State& state)
{
    const std::string digits(static_cast<size_t>(state.range(0)), '7');
    RegexMatcher* rx = RegexNew();
    RegexCompile(rx, kThreeNumbers);
    for (auto _ : state) {
        int32_t r = RegexExecute(rx, digits.c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    RegexFree(rx);
}
BENCHMARK(BM_RegexExecute_Digits)->Arg(1 << 10)->Arg(1 << 20);

// Dates: the reader against strptime on one date (the reader keeps its
// compiled patterns, so no call compiles), the writer against strftime,
// and the reader over long texts of digits (cost per byte).
void BM_StringToDate(benchmark::State& state)
{
    DateValue out = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvdbStringToDate(kDateText, 1, &out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_StringToDate);

void BM_strptime_Date(benchmark::State& state)
{
    std::tm tm{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(strptime(kDateText, "%m/%d/%Y", &tm));
        benchmark::DoNotOptimize(tm);
    }
}
BENCHMARK(BM_strptime_Date);

void BM_DateToString(benchmark::State& state)
{
    char text[32];
    DateValue day = 109514;   // 2000-01-01
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvdbDateToString(day, 1, text, sizeof text));
        benchmark::DoNotOptimize(text);
        day = day == 109514 + 3650 ? 109514 : day + 1;
    }
}
BENCHMARK(BM_DateToString);

void BM_strftime_Date(benchmark::State& state)
{
    char text[32];
    std::tm tm{};
    tm.tm_year = 100;
    tm.tm_mday = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::strftime(text, sizeof text, "%m/%d/%Y", &tm));
        benchmark::DoNotOptimize(text);
        tm.tm_mday = tm.tm_mday == 28 ? 1 : tm.tm_mday + 1;
    }
}
BENCHMARK(BM_strftime_Date);

void BM_StringToDate_Digits(benchmark::State& state)
{
    const std::string digits(static_cast<size_t>(state.range(0)), '7');
    DateValue out = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(kvdbStringToDate(digits.c_str(), 1, &out));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringToDate_Digits)->Arg(1 << 10)->Arg(1 << 20);

struct RatioRow {
    const char* what;
    const char* ours;
    const char* plain;
    double goal;
    double per_plain = 1.0;   // the plain run's iterations per one of ours
};

const RatioRow kRatios[] = {
    {"RegexExecute / regexec, date pattern on \"12/31/2020\"", "BM_RegexExecute_Date",
     "BM_glibc_regexec_Date", 0.5},
    // 1 MiB over 1 KiB per byte: the time ratio divided by 1024.
    {"RegexExecute per byte, 1 MiB / 1 KiB of digits", "BM_RegexExecute_Digits/1048576",
     "BM_RegexExecute_Digits/1024", 2.0, 1024.0},
    {"kvdbStringToDate / strptime \"%m/%d/%Y\" on \"12/31/2020\"", "BM_StringToDate",
     "BM_strptime_Date", 20.0},
    {"kvdbDateToString / strftime \"%m/%d/%Y\"", "BM_DateToString", "BM_strftime_Date", 4.0},
    {"kvdbStringToDate per byte, 1 MiB / 1 KiB of digits", "BM_StringToDate_Digits/1048576",
     "BM_StringToDate_Digits/1024", 2.0, 1024.0},
};

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& reporter) {
        for (const RatioRow& row : kRatios) {
            const double ours = reporter.time_of(row.ours);
            const double plain = reporter.time_of(row.plain);
            if (ours < 0 || plain <= 0)
                continue;
            std::printf("%s: %.3f (goal <= %.1f)\n", row.what, ours / (plain * row.per_plain),
                        row.goal);
        }
    });
}
