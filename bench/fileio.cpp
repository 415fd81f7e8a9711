// kvFileIO moving 2048-byte pages at random positions of a 64 MiB file,
// against raw pread/pwrite of the same pattern. After the runs the ratio of
// each pair is printed (goal: at most 1.1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/instance.h"
#include "base/winfile.h"
#include "bench/ratio_reporter.h"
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

// One page moved per iteration at the set-up's random positions; move
// returns false when it did not move the whole page.
template <typename Move>
void page_loop(benchmark::State& state, const char* error, Move move)
{
    Setup& s = setup();
    alignas(64) char page[kPage];
    std::memset(page, 'w', sizeof page);
    size_t i = 0;
    for (auto _ : state) {
        const uint64_t p = s.positions[i++ & (s.positions.size() - 1)];
        if (!move(s, p, page))
            state.SkipWithError(error);
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPage);
}

bool kv_transfer(uint16_t mode, Setup& s, uint64_t p, char* page)
{
    uint32_t done = 0;
    return kvFileIO(mode, s.fcb, 0, static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p),
                    page, kPage, &done) == 0;
}

void BM_KvFileIORead(benchmark::State& state)
{
    page_loop(state, "read failed",
              [](Setup& s, uint64_t p, char* page) { return kv_transfer(0, s, p, page); });
}

void BM_RawPread(benchmark::State& state)
{
    page_loop(state, "pread failed", [](Setup& s, uint64_t p, char* page) {
        return pread(s.fd, page, kPage, static_cast<off_t>(p)) == kPage;
    });
}

void BM_KvFileIOWrite(benchmark::State& state)
{
    page_loop(state, "write failed",
              [](Setup& s, uint64_t p, char* page) { return kv_transfer(kIoWrite, s, p, page); });
}

void BM_RawPwrite(benchmark::State& state)
{
    page_loop(state, "pwrite failed", [](Setup& s, uint64_t p, char* page) {
        return pwrite(s.fd, page, kPage, static_cast<off_t>(p)) == kPage;
    });
}

BENCHMARK(BM_RawPread);
BENCHMARK(BM_KvFileIORead);
BENCHMARK(BM_RawPwrite);
BENCHMARK(BM_KvFileIOWrite);

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        r.print_ratio("kvFileIO read / raw", "BM_KvFileIORead", "BM_RawPread", 1.1);
        r.print_ratio("kvFileIO write / raw", "BM_KvFileIOWrite", "BM_RawPwrite", 1.1);
    });
}
