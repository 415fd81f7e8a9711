// Fixed-length records written across a segmented file beside the same
// records written to the same file unsegmented, in the same run: 1,000,000
// records of 128 bytes (NEWREC + WRITEREC, then the cache written back),
// over automatic 64 MB segments against no segments (goal: within 1.1
// times). KV_BENCH_SEG_RECORDS sets a smaller count for a short run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/files_bench.h"
#include "bench/ratio_reporter.h"
#include "files/close.h"
#include "files/create.h"
#include "files/pagecache.h"
#include "files/records.h"
#include "files/xcreblk.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kRecLen = 128;
constexpr uint32_t kPage = 4096;

uint32_t record_count()
{
    const char* text = std::getenv("KV_BENCH_SEG_RECORDS");
    const long n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : 1000000u;
}

double g_segmented_s = 0, g_plain_s = 0;
uint32_t g_segments = 0;

// Writes the records into a new file made with the block; seconds.
double write_records(const std::string& name, XCREblk* block, uint32_t* segments)
{
    std::vector<uint8_t> rec(kRecLen, 0x5A);
    std::remove(name.c_str());
    if (CREATEDATFILX(2, name.c_str(), kRecLen, 0, 0, 0, nullptr, nullptr, block) != 0) std::abort();
    const uint32_t count = record_count();
    const auto t0 = Clock::now();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t pos = NEWREC(2);
        if (pos == 0 || WRITEREC(2, pos, rec.data()) != 0) std::abort();
    }
    kvflushcache(kvgetfcb(2), 1);
    const auto t1 = Clock::now();
    *segments = kvgetfcb(2)->seg_inuse;
    if (CLOSEFILE(2, 0) != 0) std::abort();
    return std::chrono::duration<double>(t1 - t0).count();
}

void remove_set(const std::string& name, uint32_t segments)
{
    std::remove(name.c_str());
    for (uint32_t i = 1; i < segments; ++i) {
        char tail[16];
        std::snprintf(tail, sizeof tail, ".%03u", i);
        std::remove((name + tail).c_str());
    }
}

void BM_Records(benchmark::State& state, bool segmented)
{
    for (auto _ : state) {
        BenchFiles files(segmented ? "kvBENCH_SEG" : "kvBENCH_SEGP", kPage, 16, 512, std::vector<char>(16, 0));
        const std::string name = files.file() + (segmented ? ".seg" : ".plain");
        XCREblk x{};
        x.x8mode = 0x2;
        if (segmented) {
            x.x8mode |= 0x8 | 0x200000;
            x.segsize = 64;
            x.segmax = 64;
        }
        uint32_t segments = 0;
        const double s = write_records(name, &x, &segments);
        (segmented ? g_segmented_s : g_plain_s) = s;
        if (segmented) g_segments = segments;
        remove_set(name, segments);
        state.SetIterationTime(s);
    }
}
BENCHMARK_CAPTURE(BM_Records, segmented, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Records, plain, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter&) {
        if (g_plain_s <= 0) return;
        std::printf("%u records of %u bytes over %u segments of 64 MB: %.3f s, unsegmented %.3f s\n",
                    record_count(), kRecLen, g_segments, g_segmented_s, g_plain_s);
        const double ratio = g_segmented_s / g_plain_s;
        std::printf("segmented / unsegmented: %.3f (goal <= 1.1) %s\n", ratio, ratio <= 1.1 ? "met" : "MISSED");
    });
}
