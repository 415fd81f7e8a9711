// A node fetch that hits the pool, over pool sizes from 3 to 10,000 buffers:
// the cost must stay flat as the pool grows. The fetches cycle over a hot set
// of up to 64 nodes spread over the whole pool, so that the figure is the
// cost of the lookup rather than of the memory the pool occupies. The ratio
// of the largest pool's CPU time to the smallest's is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/files_bench.h"
#include "bench/ratio_reporter.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/nodepool.h"

namespace {

constexpr uint32_t kNode = 2048;

// A header and empty non-leaf nodes of member 0.
std::vector<char> index_image(uint32_t nodes)
{
    std::vector<char> bytes(static_cast<size_t>(nodes + 1) * kNode, 0);
    FCB h{};
    hset16(&h, hdroff::kFormat, 0x81);
    hset16(&h, hdroff::kFileType, 1);
    hset16(&h, hdroff::kNodeSizeCode, kNode);
    hset16(&h, hdroff::kKeyLen, 8);
    hset32(&h, hdroff::kNumrec, static_cast<uint32_t>(bytes.size() - 1));
    std::memcpy(bytes.data(), h.hdr, 128);
    return bytes;
}

void BM_NodeHit(benchmark::State& state)
{
    const auto buffers = static_cast<uint32_t>(state.range(0));
    const uint32_t nodes = buffers;
    const std::vector<char> image = index_image(nodes);
    BenchFiles files("kvBENCH_NODES" + std::to_string(buffers), kNode, buffers, 3, image);
    FCB* fcb = files.fcb();
    std::memcpy(fcb->hdr, image.data(), 128);
    kvnodesize(fcb);
    EngineInstanceState& s = kvCur();

    std::vector<uint32_t> order(4096);
    std::mt19937 rng(1);
    const uint32_t hot = nodes < 64 ? nodes : 64;
    for (auto& o : order) o = ((rng() % hot) * (nodes / hot) + 1) * kNode;
    for (uint32_t n = 1; n <= nodes; ++n) kvgetnod(0, 0, n * kNode, fcb);   // fill the pool

    size_t i = 0;
    for (auto _ : state) {
        NodeBuffer* b = kvgetnod(0, 0, order[i++ & 4095], fcb);
        benchmark::DoNotOptimize(b);
    }
    state.counters["misses"] = static_cast<double>(s.node_requests - s.node_hits - nodes);
}
BENCHMARK(BM_NodeHit)->Arg(3)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        const double small = r.time_of("BM_NodeHit/3");
        const double large = r.time_of("BM_NodeHit/10000");
        if (small > 0 && large >= 0)
            std::printf("node hit, 10000 buffers / 3 buffers: %.3f (goal: flat, near 1)\n", large / small);
    });
}
