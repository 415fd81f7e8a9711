// kvAlloc / kvFree of blocks of 16 to 8192 bytes against the C library's
// malloc / free (and calloc, which like kvAlloc hands out zeroed memory) of
// the same sizes. Each iteration allocates a batch of 64 blocks and frees
// them again. After the runs a table of time ratios is printed: a ratio
// at or below 1.0 means the pooled allocator is no slower.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/alloc.h"
#include "base/registry.h"

namespace {

constexpr int kBatch = 64;

void setup_instance()
{
    if (kvGetCurrentInstance() == nullptr) {
        kvRegisterInstance("kvBENCH");
        kvSizePools(2048 + 1032, 2048, 3, 3);
    }
}

void BM_kvAlloc(benchmark::State& state)
{
    setup_instance();
    const int32_t size = static_cast<int32_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = kvAlloc(size);
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = 0; i < kBatch; ++i)
            kvFree(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_malloc(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = std::malloc(size);
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = 0; i < kBatch; ++i)
            std::free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_calloc(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = std::calloc(1, size);
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = 0; i < kBatch; ++i)
            std::free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_kvAlloc)->RangeMultiplier(2)->Range(16, 8192);
BENCHMARK(BM_malloc)->RangeMultiplier(2)->Range(16, 8192);
BENCHMARK(BM_calloc)->RangeMultiplier(2)->Range(16, 8192);

// Keeps the time per iteration of every run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const
    {
        std::printf("\n%8s  %14s  %14s\n", "bytes", "kvAlloc/malloc", "kvAlloc/calloc");
        for (int size = 16; size <= 8192; size *= 2) {
            const std::string arg = "/" + std::to_string(size);
            auto kv = times_.find("BM_kvAlloc" + arg);
            auto m = times_.find("BM_malloc" + arg);
            auto c = times_.find("BM_calloc" + arg);
            if (kv == times_.end() || m == times_.end() || c == times_.end())
                continue;
            std::printf("%8d  %14.2f  %14.2f\n", size, kv->second / m->second,
                        kv->second / c->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
