// Key search on an index of 1,000,000 8-byte keys held in the node pool,
// beside std::map<std::string, uint64_t> over the same keys in the same run:
// a point search (EQLKEY against map::find, the keys in random order) and a
// walk over every key (NXTKEY against stepping a map iterator). The index is
// laid out by the test index builder and read into the pool before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/files_bench.h"
#include "bench/ratio_reporter.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keynav.h"
#include "support/index_builder.h"

namespace {

constexpr uint32_t kNode = 4096;
constexpr uint32_t kKeys = 1000000;

struct Data {
    std::vector<std::vector<uint8_t>> keys;   // ascending
    std::vector<uint32_t> order;              // a random order of all keys
    std::map<std::string, uint64_t> map;
    std::vector<std::string> strings;
    std::vector<char> file;
    uint32_t nodes = 0;
};

Data& data()
{
    static Data d = [] {
        Data x;
        idxbuild::TreeSpec spec;
        spec.g.node_size = kNode;
        spec.g.key_len = 8;
        x.keys = kvBenchRandomKeys(kKeys);
        for (size_t i = 0; i < x.keys.size(); ++i) {
            const std::vector<uint8_t>& k = x.keys[i];
            spec.keys.push_back(k);
            spec.positions.push_back(i + 1);
            std::string s(k.begin(), k.end());
            x.map.emplace(s, i + 1);
            x.strings.push_back(s);
        }
        const idxbuild::Tree t = idxbuild::build_tree(spec);
        const std::string bytes = idxbuild::build_file(t.header, spec.g, t.nodes, 0);
        x.file.assign(bytes.begin(), bytes.end());
        x.nodes = static_cast<uint32_t>(t.nodes.size());
        x.order.resize(x.keys.size());
        for (uint32_t i = 0; i < x.order.size(); ++i) x.order[i] = i;
        std::shuffle(x.order.begin(), x.order.end(), std::mt19937(7));
        return x;
    }();
    return d;
}

// The index open as file number 1 with every node in the pool.
class PooledIndex {
public:
    PooledIndex() : files_("kvBENCH_KEYS", kNode, data().nodes + 16, 3, data().file)
    {
        FCB* f = files_.fcb();
        kvreadhdr(f, 1);
        kvnodesize(f);
        kvkeybufs(f, 8);
        uint8_t out[8];
        for (uint32_t p = FRSKEY(1, out); p != 0; p = NXTKEY(1, out)) {
        }
        for (const auto& k : data().keys) EQLKEY(1, k.data());   // the upper levels too
    }

private:
    BenchFiles files_;
};

void BM_EqlKey(benchmark::State& state)
{
    Data& d = data();
    PooledIndex idx;
    size_t i = 0;
    const size_t n = d.order.size();
    for (auto _ : state) {
        const uint32_t pos = EQLKEY(1, d.keys[d.order[i]].data());
        benchmark::DoNotOptimize(pos);
        if (++i == n) i = 0;
    }
    state.counters["reads"] = static_cast<double>(kvCur().read_calls);
}
BENCHMARK(BM_EqlKey);

void BM_MapFind(benchmark::State& state)
{
    Data& d = data();
    size_t i = 0;
    const size_t n = d.order.size();
    for (auto _ : state) {
        auto it = d.map.find(d.strings[d.order[i]]);
        benchmark::DoNotOptimize(it);
        if (++i == n) i = 0;
    }
}
BENCHMARK(BM_MapFind);

void BM_NxtKeyWalk(benchmark::State& state)
{
    PooledIndex idx;
    uint8_t out[8];
    FRSKEY(1, out);
    for (auto _ : state) {
        uint32_t pos = NXTKEY(1, out);
        if (pos == 0 && kvCur().high_word == 0) pos = FRSKEY(1, out);
        benchmark::DoNotOptimize(pos);
    }
}
BENCHMARK(BM_NxtKeyWalk);

void BM_MapWalk(benchmark::State& state)
{
    Data& d = data();
    auto it = d.map.begin();
    for (auto _ : state) {
        if (++it == d.map.end()) it = d.map.begin();
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_MapWalk);

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        r.print_ratio("EQLKEY / map::find", "BM_EqlKey", "BM_MapFind", 2.0);
        r.print_ratio("NXTKEY walk / map iteration", "BM_NxtKeyWalk", "BM_MapWalk", 1.0);
    });
}
