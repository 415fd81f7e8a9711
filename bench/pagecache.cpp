// Page reads through positioned I/O against the raw copies they stand on:
// a cached 2048-byte page read against memcpy of the same bytes, and an
// uncached page read against a raw pread. The ratios are printed at the end
// of the run (goals: a hit within 3x memcpy, an uncached read within 1.2x
// pread).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/filestart.h"
#include "files/header.h"
#include "files/nodepool.h"

namespace {

constexpr uint32_t kPage = 2048;
constexpr uint32_t kPages = 64;

struct Fixture {
    std::string dir;
    std::string file;
    FCB* fcb = nullptr;
    int raw = -1;

    Fixture()
    {
        char tmpl[] = "/tmp/kvbench_cacheXXXXXX";
        dir = mkdtemp(tmpl);
        file = dir + "/bench.dat";
        std::vector<char> bytes(kPage * kPages, 'b');
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        kvRegisterInstance("kvBENCH_CACHE");
        kvSizePools(kvnodeimagebytes(kPage + kNodeOverflowBytes), kPage, 3, kPages);
        kvfilesbuild(4, 3, kPages, kPage + kNodeOverflowBytes, kPage);
        EngineInstanceState& s = kvCur();
        s.engine_started = 1;
        s.open_handle_limit = 32767;
        fcb = kvallocfcb(1);
        std::strcpy(fcb->name, file.c_str());
        fcb->first = fcb;
        fcb->oshandle = kvOsOpenFile(fcb, fcb->name, 0);
        fcb->status = kFcbOpen;
        fcb->openend_low = kPage * kPages - 1;
        raw = ::open(file.c_str(), O_RDONLY);
    }
    ~Fixture()
    {
        ::close(raw);
        kvOsCloseFile(fcb, fcb->oshandle);
        kvfilesrelease();
        for (int id = 0; id < kPoolCount; ++id) kvPoolFreeList(id);
        kvUnregisterInstance("kvBENCH_CACHE");
        std::remove(file.c_str());
        ::rmdir(dir.c_str());
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_CachedPageRead(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<char> out(kPage);
    ikvio81x(0, f.fcb, 0, kPage, out.data(), kPage, nullptr, 0);   // load the page
    for (auto _ : state) {
        ikvio81x(0, f.fcb, 0, kPage, out.data(), kPage, nullptr, 0);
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
    Fixture& f = fixture();
    std::vector<char> out(kPage);
    for (auto _ : state) {
        ikvio81x(kIoModeNoCache, f.fcb, 0, 4 * kPage, out.data(), kPage, nullptr, 0);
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

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        ratio("cached page read / memcpy", "BM_CachedPageRead", "BM_Memcpy", 3.0);
        ratio("uncached page read / pread", "BM_UncachedPageRead", "BM_Pread", 1.2);
    }

private:
    void ratio(const char* what, const char* a, const char* b, double goal)
    {
        if (!times_.count(a) || !times_.count(b) || times_[b] <= 0) return;
        const double r = times_[a] / times_[b];
        std::printf("ratio %-28s %6.2f (goal <= %.1f)\n", what, r, goal);
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
