// The console report of a benchmark program, which also keeps each run's
// time per iteration so that the program can print how its own routine
// compares with the plain one it stands beside (a ratio against a goal).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of one run, or a negative value when it did not run.
    double time_of(const std::string& name) const
    {
        auto it = ns_.find(name);
        return it == ns_.end() ? -1.0 : it->second;
    }

    // One line "<what>: <ours / plain> (goal <= <goal>)" when both ran.
    void print_ratio(const char* what, const std::string& ours, const std::string& plain,
                     double goal) const
    {
        const double a = time_of(ours);
        const double b = time_of(plain);
        if (a < 0 || b <= 0)
            return;
        std::printf("%s: %.3f (goal <= %.1f)\n", what, a / b, goal);
    }

private:
    std::map<std::string, double> ns_;
};

// The main routine of a benchmark program: runs what the command line
// selects through a RatioReporter, then lets the program print its ratios.
template <typename PrintRatios>
int run_benchmarks_with_ratios(int argc, char** argv, PrintRatios print_ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
    benchmark::Shutdown();
    return 0;
}
