// Our routine and a reference library's (OpenSSL) measured side by side:
// every round runs both over the same buffer, one after the other (the
// order alternating), and the ratio printed at the end is the median time
// of the reference over the median time of ours, so above 1 ours is faster.
//
// A run of the program with OPENSSL_ia32cap unset measures everything, then
// runs itself once more with the AES, carry-less multiply and SHA
// instructions masked from OpenSSL (OPENSSL_ia32cap) and our portable paths
// forced, so that one invocation prints both tables. Set KV_BENCH_ONE_PASS
// to stop after the first.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/ratio_reporter.h"

// The instruction groups masked in the second pass: AES-NI and PCLMULQDQ
// (CPUID.1:ECX bits 25 and 1) and SHA (CPUID.7:EBX bit 29).
constexpr const char* kOpenSslMask = "~0x200000200000000:~0x20000000";

// True in the pass where OpenSSL runs without the instructions.
inline bool kvBenchMaskedPass()
{
    return std::getenv("OPENSSL_ia32cap") != nullptr;
}

class SideBySide {
public:
    // One row: ours and theirs each process `bytes` bytes per call; goal is
    // the least acceptable speed ratio (0: shown without a goal).
    void add(std::string what, double goal, size_t bytes, std::function<void()> ours,
             std::function<void()> theirs)
    {
        rows_.push_back(Row{std::move(what), goal, bytes, std::move(ours), std::move(theirs), 0, 0});
    }

    void register_all()
    {
        for (size_t i = 0; i < rows_.size(); ++i)
            benchmark::RegisterBenchmark(("SideBySide/" + rows_[i].what).c_str(),
                                         [this, i](benchmark::State& s) { run(s, rows_[i]); })
                ->MinTime(0.2)
                ->UseRealTime();
    }

    void print(const char* title) const
    {
        std::printf("\n%s\n", title);
        std::printf("%-52s %10s %10s %7s %6s\n", "row", "ours MB/s", "ref MB/s", "ratio", "goal");
        for (const Row& r : rows_) {
            if (r.ours_ns <= 0 || r.theirs_ns <= 0)
                continue;
            const double ratio = r.theirs_ns / r.ours_ns;
            std::printf("%-52s %10.0f %10.0f %7.3f ", r.what.c_str(), mbps(r, r.ours_ns),
                        mbps(r, r.theirs_ns), ratio);
            if (r.goal > 0)
                std::printf(">=%4.2f %s\n", r.goal, ratio >= r.goal ? "met" : "MISSED");
            else
                std::printf("\n");
        }
        std::fflush(stdout);
    }

private:
    struct Row {
        std::string what;
        double goal;
        size_t bytes;
        std::function<void()> ours, theirs;
        double ours_ns, theirs_ns;   // medians of the last run
    };
    static double mbps(const Row& r, double ns) { return double(r.bytes) * 1e3 / ns; }

    static double median(std::vector<double>& v)
    {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    }

    static void run(benchmark::State& state, Row& row)
    {
        using clock = std::chrono::steady_clock;
        std::vector<double> ours, theirs;
        bool ours_first = true;
        for (auto _ : state) {
            auto t0 = clock::now();
            (ours_first ? row.ours : row.theirs)();
            auto t1 = clock::now();
            (ours_first ? row.theirs : row.ours)();
            auto t2 = clock::now();
            const double first = std::chrono::duration<double, std::nano>(t1 - t0).count();
            const double second = std::chrono::duration<double, std::nano>(t2 - t1).count();
            ours.push_back(ours_first ? first : second);
            theirs.push_back(ours_first ? second : first);
            ours_first = !ours_first;
        }
        if (ours.empty())
            return;
        row.ours_ns = median(ours);
        row.theirs_ns = median(theirs);
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(row.bytes) * 2);
        state.counters["speed_ratio"] = row.theirs_ns / row.ours_ns;
    }

    std::vector<Row> rows_;
};

// The main routine of a side-by-side program: `prepare(table)` adds the rows
// (kvBenchMaskedPass tells which pass this is), the benchmarks run, the
// table is printed, and the first pass starts the masked one.
template <typename Prepare>
int kvRunSideBySide(int argc, char** argv, Prepare prepare)
{
    std::vector<char*> original(argv, argv + argc);
    original.push_back(nullptr);
    const bool masked = kvBenchMaskedPass();
    SideBySide table;
    prepare(table);
    table.register_all();
    int rc = run_benchmarks_with_ratios(argc, argv, [&](const RatioReporter&) {
        table.print(masked ? "Side by side, AES and SHA instructions masked (ours: portable paths)"
                           : "Side by side, with the processor's instructions");
    });
    if (rc != 0 || masked || std::getenv("KV_BENCH_ONE_PASS") != nullptr)
        return rc;
    // The second pass measures the side-by-side rows only, unless the
    // command line chose what to run.
    std::string filter = "--benchmark_filter=SideBySide/";
    bool filtered = false;
    for (char* a : original)
        if (a != nullptr && std::string(a).rfind("--benchmark_filter", 0) == 0)
            filtered = true;
    if (!filtered)
        original.insert(original.end() - 1, filter.data());
    setenv("OPENSSL_ia32cap", kOpenSslMask, 1);
    std::fflush(stdout);
    execv("/proc/self/exe", original.data());
    std::perror("execv");
    return 1;
}
