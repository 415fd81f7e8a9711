// The table interface's key adapters beside the plain engine calls they
// wrap, on one index of 1,000,000 keys, in the same run: kvdbEngFindKey
// mode 0 against EQLKEY on the same random targets, and a kvdbEngReadKey
// walk against an NXTKEY walk over the whole index. Rounds alternate the
// two sides; the ratio printed is the median adapter time over the median
// plain time (goal: at most 1.05). KV_BENCH_KEYS sets the key count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/keynav.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/records.h"
#include "support/ifil_build.h"
#include "tableapi/eng.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* step, int code)
{
    std::fprintf(stderr, "bench_tableapi_adapters: %s failed with %d\n", step, code);
    std::exit(1);
}

struct Fixture {
    std::string dir;
    std::unique_ptr<ifilbuild::Built> built;
    int16_t data = -1;
    int16_t index = -1;
    int keys = 1000000;
    std::vector<std::array<uint8_t, 4>> targets;

    Fixture()
    {
        if (const char* n = std::getenv("KV_BENCH_KEYS"))
            keys = std::max(1000, std::atoi(n));
        char tmpl[] = "/tmp/kvbench_tapiXXXXXX";
        dir = mkdtemp(tmpl);
        if (int16_t rc = kvIsamStart(64, 20, 16, 64, 33); rc != 0)
            fail("start", rc);
        ifilbuild::Set s;
        s.data = dir + "/adapt";
        s.reclen = 8;
        s.indexes.push_back(ifilbuild::index({{4, 4, 1}}, 0, dir + "/adapt_id"));
        built = std::make_unique<ifilbuild::Built>(s);
        if (int16_t rc = kvCreateIfil(&built->ifil); rc != 0)
            fail("create", rc);
        data = built->ifil.tfilno;
        index = static_cast<int16_t>(data + 1);
        for (int i = 0; i < keys; ++i) {
            // byte 0 is never 0xFF (a deleted record's mark); the key is at 4
            uint8_t record[8] = {'R'};
            uint32_t id = static_cast<uint32_t>(i) * 2654435761u;
            std::memcpy(record + 4, &id, 4);
            if (int16_t rc = kvAddRecord(data, record); rc != 0)
                fail("add", rc);
            if (i % 97 == 0)
                targets.push_back({static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                                   static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)});
        }
        std::shuffle(targets.begin(), targets.end(), std::mt19937(5));
    }
    // Called from main: at exit the engine's per-thread buffers are gone
    // before static objects are destroyed.
    void close()
    {
        kvCloseIfil(&built->ifil);
        kvIsamShutdown();
        std::filesystem::remove_all(dir);
    }
};

Fixture* g_fixture = nullptr;

Fixture& fixture()
{
    if (g_fixture == nullptr)
        g_fixture = new Fixture;
    return *g_fixture;
}

uint64_t find_plain()
{
    Fixture& f = fixture();
    uint64_t sum = 0;
    for (const auto& t : f.targets)
        sum += EQLKEY(f.index, t.data());
    return sum;
}

uint64_t find_adapter()
{
    Fixture& f = fixture();
    uint64_t sum = 0;
    uint8_t out[4];
    for (const auto& t : f.targets) {
        uint64_t position = 0;
        kvdbEngFindKey(f.data, f.index, t.data(), out, 4, &position, 0);
        sum += position;
    }
    return sum;
}

uint64_t walk_plain()
{
    Fixture& f = fixture();
    uint8_t key[8];
    uint64_t sum = FRSKEY(f.index, key);
    for (uint32_t at; (at = NXTKEY(f.index, key)) != 0;)
        sum += at;
    return sum;
}

uint64_t walk_adapter()
{
    Fixture& f = fixture();
    uint8_t key[8];
    uint64_t position = 0, sum = 0;
    if (kvdbEngReadKey(f.data, f.index, &position, key, 4, 1) == 0)
        sum += position;
    while (kvdbEngReadKey(f.data, f.index, &position, key, 4, 3) == 0)
        sum += position;
    return sum;
}

double seconds(uint64_t (*fn)())
{
    auto start = Clock::now();
    benchmark::DoNotOptimize(fn());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void side_by_side(const char* what, uint64_t (*adapter)(), uint64_t (*plain)(), int rounds)
{
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            ours.push_back(seconds(adapter));
            theirs.push_back(seconds(plain));
        } else {
            theirs.push_back(seconds(plain));
            ours.push_back(seconds(adapter));
        }
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    double a = ours[ours.size() / 2], p = theirs[theirs.size() / 2];
    std::printf("%-34s adapter %9.3f ms  plain %9.3f ms  ratio %5.3f  goal <= 1.05%s\n", what, a * 1e3,
                p * 1e3, a / p, a / p <= 1.05 ? "" : "  MISSED");
}

void BM_FindKeyAdapter(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(find_adapter());
}
void BM_FindKeyPlain(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(find_plain());
}
void BM_WalkAdapter(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(walk_adapter());
}
void BM_WalkPlain(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(walk_plain());
}
BENCHMARK(BM_FindKeyAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKeyPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkPlain)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    fixture();
    if (find_adapter() != find_plain() || walk_adapter() != walk_plain()) {
        std::fprintf(stderr, "the adapters and the plain calls disagree\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%d keys, side by side:\n", fixture().keys);
    side_by_side("kvdbEngFindKey mode 0 / EQLKEY", find_adapter, find_plain, 15);
    side_by_side("kvdbEngReadKey walk / NXTKEY walk", walk_adapter, walk_plain, 7);
    benchmark::Shutdown();
    fixture().close();
    delete g_fixture;
    return 0;
}
