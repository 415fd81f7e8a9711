// A node fetch that hits the pool, over pool sizes from 3 to 10,000 buffers:
// the cost must stay flat as the pool grows. The fetches cycle over a hot set
// of up to 64 nodes spread over the whole pool, so that the figure is the
// cost of the lookup rather than of the memory the pool occupies. The ratio
// of the largest pool's CPU time to the smallest's is printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/filestart.h"
#include "files/header.h"
#include "files/nodepool.h"

namespace {

constexpr uint32_t kNode = 2048;

void BM_NodeHit(benchmark::State& state)
{
    const auto buffers = static_cast<uint32_t>(state.range(0));
    char tmpl[] = "/tmp/kvbench_nodesXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string file = dir + "/bench.idx";
    const uint32_t nodes = buffers;
    {
        // a header and empty non-leaf nodes of member 0
        std::vector<uint8_t> bytes(static_cast<size_t>(nodes + 1) * kNode, 0);
        FCB h{};
        hset16(&h, hdroff::kFormat, 0x81);
        hset16(&h, hdroff::kFileType, 1);
        hset16(&h, hdroff::kNodeSizeCode, kNode);
        hset16(&h, hdroff::kKeyLen, 8);
        hset32(&h, hdroff::kNumrec, static_cast<uint32_t>(bytes.size() - 1));
        std::memcpy(bytes.data(), h.hdr, 128);
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const std::string name = "kvBENCH_NODES" + std::to_string(buffers);
    kvRegisterInstance(name.c_str());
    kvSizePools(kvnodeimagebytes(kNode + kNodeOverflowBytes), kNode, buffers, 3);
    kvfilesbuild(4, buffers, 3, kNode + kNodeOverflowBytes, kNode);
    EngineInstanceState& s = kvCur();
    s.engine_started = 1;
    s.open_handle_limit = 32767;
    FCB* fcb = kvallocfcb(1);
    std::strcpy(fcb->name, file.c_str());
    fcb->first = fcb;
    fcb->oshandle = kvOsOpenFile(fcb, fcb->name, 0);
    fcb->status = kFcbOpen;
    std::memcpy(fcb->hdr, std::string(128, '\0').data(), 128);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    std::fread(fcb->hdr, 1, 128, in);
    std::fclose(in);
    kvnodesize(fcb);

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

    kvOsCloseFile(fcb, fcb->oshandle);
    kvfilesrelease();
    for (int id = 0; id < kPoolCount; ++id) kvPoolFreeList(id);
    kvUnregisterInstance(name.c_str());
    std::remove(file.c_str());
    ::rmdir(dir.c_str());
}
BENCHMARK(BM_NodeHit)->Arg(3)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) times_.push_back(r.GetAdjustedCPUTime());
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (times_.size() >= 2 && times_.front() > 0) {
            std::printf("ratio node hit, 10000 buffers / 3 buffers  %6.2f (goal: flat, near 1)\n",
                        times_.back() / times_.front());
        }
    }

private:
    std::vector<double> times_;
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
