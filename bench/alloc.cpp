// kvAlloc / kvFree of blocks of 16 to 8192 bytes against the C library's
// malloc / free (and calloc, which like kvAlloc hands out zeroed memory) of
// the same sizes. Each iteration allocates a batch of 64 blocks and frees
// them again. After the runs a table of time ratios is printed: a ratio
// at or below 1.0 means the pooled allocator is no slower.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/alloc.h"
#include "base/registry.h"
#include "bench/ratio_reporter.h"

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

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        std::printf("\n%8s  %14s  %14s\n", "bytes", "kvAlloc/malloc", "kvAlloc/calloc");
        for (int size = 16; size <= 8192; size *= 2) {
            auto time_at = [&](const char* name) {
                char full[48];
                std::snprintf(full, sizeof full, "%s/%d", name, size);
                return r.time_of(full);
            };
            const double kv = time_at("BM_kvAlloc");
            const double m = time_at("BM_malloc");
            const double c = time_at("BM_calloc");
            if (kv < 0 || m <= 0 || c <= 0)
                continue;
            std::printf("%8d  %14.2f  %14.2f\n", size, kv / m, kv / c);
        }
        // the sizes the engine's node images and data pages take
        for (int size : {512, 1024, 2048, 8192}) {
            char what[48];
            std::snprintf(what, sizeof what, "kvAlloc / malloc, %d bytes", size);
            r.print_ratio(what, "BM_kvAlloc/" + std::to_string(size), "BM_malloc/" + std::to_string(size), 1.0);
        }
    });
}
