// kvFileIO moving 2048-byte pages at random positions of a 64 MiB file,
// against raw pread/pwrite of the same pattern. After the runs the ratio of
// each pair is printed (goal: at most 1.1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/instance.h"
#include "base/winfile.h"
#include "files/fcb.h"

namespace {

constexpr uint32_t kPage = 2048;
constexpr uint64_t kFileBytes = 64ull << 20;
constexpr uint64_t kPages = kFileBytes / kPage;

struct Setup {
    std::string path;
    EngineInstanceState* inst = nullptr;
    FCB* fcb = nullptr;
    int fd = -1;
    std::vector<uint64_t> positions;

    Setup()
    {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/kvbench_fileio.XXXXXX";
        int tmp = mkstemp(path.data());
        if (tmp < 0 || ftruncate(tmp, static_cast<off_t>(kFileBytes)) != 0)
            std::abort();
        // Fill the file so that reads hit real blocks.
        std::vector<char> chunk(1 << 20, 'x');
        for (uint64_t at = 0; at < kFileBytes; at += chunk.size())
            if (pwrite(tmp, chunk.data(), chunk.size(), static_cast<off_t>(at)) < 0)
                std::abort();
        close(tmp);

        inst = static_cast<EngineInstanceState*>(std::calloc(1, sizeof(EngineInstanceState)));
        inst->open_handle_limit = 32767;
        kvSetCurrentInstance(inst);
        fcb = static_cast<FCB*>(std::calloc(1, sizeof(FCB)));
        std::strcpy(fcb->name, path.c_str());
        fcb->oshandle = kvOsOpenFile(fcb, fcb->name, kOpenShared);
        fd = open(path.c_str(), O_RDWR);
        if (fcb->oshandle == kInvalidOsHandle || fd < 0)
            std::abort();

        std::mt19937_64 rng(42);
        positions.resize(1 << 16);
        for (uint64_t& p : positions)
            p = (rng() % kPages) * kPage;
    }

    ~Setup()
    {
        kvCloseFcbFile(fcb);
        close(fd);
        unlink(path.c_str());
        std::free(fcb);
        kvSetCurrentInstance(nullptr);
        std::free(inst);
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_KvFileIORead(benchmark::State& state)
{
    Setup& s = setup();
    alignas(64) char page[kPage];
    size_t i = 0;
    for (auto _ : state) {
        uint64_t p = s.positions[i++ & (s.positions.size() - 1)];
        uint32_t done = 0;
        if (kvFileIO(0, s.fcb, 0, static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p),
                     page, kPage, &done) != 0)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPage);
}

void BM_RawPread(benchmark::State& state)
{
    Setup& s = setup();
    alignas(64) char page[kPage];
    size_t i = 0;
    for (auto _ : state) {
        uint64_t p = s.positions[i++ & (s.positions.size() - 1)];
        if (pread(s.fd, page, kPage, static_cast<off_t>(p)) != kPage)
            state.SkipWithError("pread failed");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPage);
}

void BM_KvFileIOWrite(benchmark::State& state)
{
    Setup& s = setup();
    alignas(64) char page[kPage];
    std::memset(page, 'w', sizeof page);
    size_t i = 0;
    for (auto _ : state) {
        uint64_t p = s.positions[i++ & (s.positions.size() - 1)];
        uint32_t done = 0;
        if (kvFileIO(kIoWrite, s.fcb, 0, static_cast<uint32_t>(p >> 32),
                     static_cast<uint32_t>(p), page, kPage, &done) != 0)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPage);
}

void BM_RawPwrite(benchmark::State& state)
{
    Setup& s = setup();
    alignas(64) char page[kPage];
    std::memset(page, 'w', sizeof page);
    size_t i = 0;
    for (auto _ : state) {
        uint64_t p = s.positions[i++ & (s.positions.size() - 1)];
        if (pwrite(s.fd, page, kPage, static_cast<off_t>(p)) != kPage)
            state.SkipWithError("pwrite failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPage);
}

BENCHMARK(BM_RawPread);
BENCHMARK(BM_KvFileIORead);
BENCHMARK(BM_RawPwrite);
BENCHMARK(BM_KvFileIOWrite);

// Keeps the console output and remembers each run's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        print("read", "BM_KvFileIORead", "BM_RawPread");
        print("write", "BM_KvFileIOWrite", "BM_RawPwrite");
    }

private:
    void print(const char* what, const char* ours, const char* raw) const
    {
        auto a = ns_.find(ours);
        auto b = ns_.find(raw);
        if (a == ns_.end() || b == ns_.end() || b->second <= 0)
            return;
        std::printf("kvFileIO %s / raw: %.3f (goal <= 1.1)\n", what, a->second / b->second);
    }

    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
