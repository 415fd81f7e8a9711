// Page reads through positioned I/O against the raw copies they stand on:
// a cached 2048-byte page read against memcpy of the same bytes, and an
// uncached page read against a raw pread. The ratios are printed at the end
// of the run (goals: a hit within 3x memcpy, an uncached read within 1.2x
// pread).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench/files_bench.h"
#include "bench/ratio_reporter.h"
#include "files/fileio.h"

namespace {

constexpr uint32_t kPage = 2048;
constexpr uint32_t kPages = 64;

struct Fixture {
    BenchFiles files{"kvBENCH_CACHE", kPage, 3, kPages, std::vector<char>(kPage * kPages, 'b')};
    int raw = -1;

    Fixture()
    {
        files.fcb()->openend_low = kPage * kPages - 1;
        raw = ::open(files.file().c_str(), O_RDONLY);
    }
    ~Fixture() { ::close(raw); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_CachedPageRead(benchmark::State& state)
{
    FCB* fcb = fixture().files.fcb();
    std::vector<char> out(kPage);
    ikvio81x(0, fcb, 0, kPage, out.data(), kPage, nullptr, 0);   // load the page
    for (auto _ : state) {
        ikvio81x(0, fcb, 0, kPage, out.data(), kPage, nullptr, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CachedPageRead);

void BM_Memcpy(benchmark::State& state)
{
    std::vector<char> in(kPage, 'm');
    std::vector<char> out(kPage);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kPage);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy);

void BM_UncachedPageRead(benchmark::State& state)
{
    FCB* fcb = fixture().files.fcb();
    std::vector<char> out(kPage);
    for (auto _ : state) {
        ikvio81x(kIoModeNoCache, fcb, 0, 4 * kPage, out.data(), kPage, nullptr, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_UncachedPageRead);

void BM_Pread(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<char> out(kPage);
    for (auto _ : state) {
        benchmark::DoNotOptimize(::pread(f.raw, out.data(), kPage, 4 * kPage));
    }
}
BENCHMARK(BM_Pread);

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        r.print_ratio("cached page read / memcpy", "BM_CachedPageRead", "BM_Memcpy", 3.0);
        r.print_ratio("uncached page read / pread", "BM_UncachedPageRead", "BM_Pread", 1.2);
    });
}
