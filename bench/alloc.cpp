// kvAlloc / kvFree of blocks of 16 to 8192 bytes against the C library's
// malloc / free (and calloc, which like kvAlloc hands out zeroed memory) of
// the same sizes. Each iteration allocates a batch of 64 blocks and frees
// them again. After the runs a table of time ratios is printed: a ratio
// at or below 1.0 means the pooled allocator is no slower. Beside the
// ratios stand the counts of the same runs that explain them: page faults
// per batch on each side, the chunk blocks the pools took from and gave
// back to the C library per batch, and the bytes each side keeps between
// batches (the class pool's parked blocks, the C library's free bytes),
// the C library allowed to keep as much as a pool parks.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "bench/ratio_reporter.h"
#include "platform/seam.h"

namespace {

constexpr int kBatch = 64;

// The counts of one side's last run at one size, per batch.
struct Counts {
    double faults = 0;
    double heap_takes = 0;    // chunk blocks the pools took from the C library
    double heap_gives = 0;    // and gave back
    double parked_kib = 0;    // the pools' parked blocks after the run
    double libc_free_kib = 0; // the C library's free bytes after the run
};
std::map<std::string, Counts> g_counts;

long g_heap_takes = 0;
long g_heap_gives = 0;
void* counting_calloc(size_t n, size_t size)
{
    ++g_heap_takes;
    return std::calloc(n, size);
}
void counting_free(void* block)
{
    ++g_heap_gives;
    std::free(block);
}

long minor_faults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void setup_instance()
{
    if (kvGetCurrentInstance() == nullptr) {
        kvRegisterInstance("kvBENCH");
        kvSizePools(2048 + 1032, 2048, 3, 3);
    }
}

// Batches of kBatch blocks of the benchmark's size taken with get and given
// back with put, in the order they were taken; the counts of the run go to
// g_counts under the benchmark's name, "<name>/<size>".
template <typename Get, typename Put>
void run_batches(benchmark::State& state, const char* name, Get get, Put put)
{
    const auto size = state.range(0);
    void* blocks[kBatch];
    g_heap_takes = g_heap_gives = 0;
    const long faults = minor_faults();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = get(size);
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = 0; i < kBatch; ++i)
            put(blocks[i]);
    }
    const double batches = static_cast<double>(state.iterations());
    Counts c;
    c.faults = static_cast<double>(minor_faults() - faults) / batches;
    c.heap_takes = static_cast<double>(g_heap_takes) / batches;
    c.heap_gives = static_cast<double>(g_heap_gives) / batches;
    // The parked blocks of the size's class pool.
    if (kvGetCurrentInstance() != nullptr && size <= kMaxPooledAlloc)
        c.parked_kib = kvCur().pools[kvClassPool(static_cast<uint32_t>(size))].parked_bytes / 1024.0;
    c.libc_free_kib = static_cast<double>(mallinfo2().fordblks) / 1024.0;
    g_counts[name + ("/" + std::to_string(size))] = c;
    state.counters["faults"] = c.faults;
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_kvAlloc(benchmark::State& state)
{
    setup_instance();
    // The pools' heap calls counted: a direct call and an increment on a
    // path that is a C library call anyway.
    auto& heap = plat().base;
    auto* const calloc_before = heap.mem_calloc;
    auto* const free_before = heap.mem_free;
    heap.mem_calloc = counting_calloc;
    heap.mem_free = counting_free;
    run_batches(
        state, "BM_kvAlloc", [](int64_t size) { return kvAlloc(static_cast<int32_t>(size)); },
        [](void* block) { kvFree(block); });
    heap.mem_calloc = calloc_before;
    heap.mem_free = free_before;
}

void BM_malloc(benchmark::State& state)
{
    run_batches(
        state, "BM_malloc", [](int64_t size) { return std::malloc(static_cast<size_t>(size)); },
        [](void* block) { std::free(block); });
}

void BM_calloc(benchmark::State& state)
{
    run_batches(
        state, "BM_calloc", [](int64_t size) { return std::calloc(1, static_cast<size_t>(size)); },
        [](void* block) { std::free(block); });
}

BENCHMARK(BM_kvAlloc)->RangeMultiplier(2)->Range(16, 8192);
BENCHMARK(BM_malloc)->RangeMultiplier(2)->Range(16, 8192);
BENCHMARK(BM_calloc)->RangeMultiplier(2)->Range(16, 8192);

} // namespace

int main(int argc, char** argv)
{
    // Equal memory: the pools keep up to kMaxParkedBytes of released chunk
    // blocks per pool between batches, so the C library may keep as much
    // at the top of its heap instead of trimming it after every batch
    // (its default trims above 128 KiB, and a batch of 64 blocks of 4 or
    // 8 KiB frees more: every batch would fault its pages in again).
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kMaxParkedBytes));
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        // Kept between batches: the pools' parked blocks, and the free
        // bytes the C library holds after each side's run (of the whole
        // process, the blocks the pools gave back among them).
        std::printf("\n%6s  %7s  %7s  %20s  %16s  %6s  %13s\n", "bytes", "kv/mall", "kv/call",
                    "faults kv/mall/call", "heap takes/gives", "parked", "libc free");
        std::printf("%6s  %7s  %7s  %20s  %16s  %6s  %13s\n", "", "", "", "per batch", "per batch",
                    "KiB", "KiB kv/mall");
        for (int size = 16; size <= 8192; size *= 2) {
            const std::string kv_name = "BM_kvAlloc/" + std::to_string(size);
            const std::string m_name = "BM_malloc/" + std::to_string(size);
            const std::string c_name = "BM_calloc/" + std::to_string(size);
            const double kv = r.time_of(kv_name);
            const double m = r.time_of(m_name);
            const double c = r.time_of(c_name);
            if (kv < 0 || m <= 0 || c <= 0)
                continue;
            const Counts& k = g_counts[kv_name];
            const Counts& mc = g_counts[m_name];
            std::printf("%6d  %7.2f  %7.2f  %6.1f/%6.1f/%6.1f  %7.2f/%7.2f  %6.0f  %6.0f/%6.0f\n", size,
                        kv / m, kv / c, k.faults, mc.faults, g_counts[c_name].faults, k.heap_takes,
                        k.heap_gives, k.parked_kib, k.libc_free_kib, mc.libc_free_kib);
        }
        // the sizes the engine's node images and data pages take
        for (int size : {512, 1024, 2048, 8192}) {
            char what[48];
            std::snprintf(what, sizeof what, "kvAlloc / malloc, %d bytes", size);
            r.print_ratio(what, "BM_kvAlloc/" + std::to_string(size), "BM_malloc/" + std::to_string(size), 1.0);
        }
    });
}
