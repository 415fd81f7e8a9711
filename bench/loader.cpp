// Building an index of 1,000,000 ascending 16-byte keys with the ordered key
// loader (loadkey) beside adding the same keys in the same order with
// ADDKEYPOS, side by side in one run: every iteration builds the index both
// ways from the same empty file, the order alternating, and the table takes
// each way's fastest iteration (the machine may be shared). The goal: the
// loader takes at most 0.2 of the adds' time. Printed with the ratio: the
// file size and the bytes per key of each index (the loader fills its
// leaves, the adds' ascending splits leave them 6/7 full), the nodes and
// the node pool look-ups of one build (the adds descend from the root for
// every key, the loader finds its leaf again only when it left the pool).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/files_bench.h"
#include "bench/ratio_reporter.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keyinsert.h"
#include "maint/keyload.h"
#include "support/index_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kNode = 4096;
constexpr uint32_t kKeys = 1000000;
constexpr uint32_t kKeyLen = 16;
constexpr uint32_t kPoolBuffers = 256;

struct Data {
    std::vector<uint8_t> keys;      // kKeys x 16 bytes, ascending
    std::vector<char> empty_file;   // an index of 16-byte keys without a root
};

Data& data()
{
    static Data d = [] {
        Data x;
        x.keys.resize(size_t{kKeys} * kKeyLen);
        std::mt19937_64 rng(5);
        uint64_t v = 0;
        for (uint32_t i = 0; i < kKeys; ++i) {
            v += 1 + rng() % 64;
            uint8_t* k = &x.keys[size_t{i} * kKeyLen];
            for (int b = 0; b < 8; ++b) k[b] = static_cast<uint8_t>(v >> (56 - 8 * b));
            const uint64_t tail = rng();
            std::memcpy(k + 8, &tail, 8);
        }
        idxbuild::TreeSpec spec;
        spec.g.node_size = kNode;
        spec.g.key_len = kKeyLen;
        idxbuild::Tree t = idxbuild::build_tree(spec);
        t.header.numrec = t.header.phyrec = kNode - 1;
        const std::string bytes = idxbuild::build_file(t.header, spec.g, t.nodes, kNode);
        x.empty_file.assign(bytes.begin(), bytes.end());
        return x;
    }();
    return d;
}

struct Way {
    double ns = 0;            // per key, the fastest iteration
    uint64_t file_bytes = 0;
    uint64_t node_requests = 0;   // node pool look-ups of one build
};
Way g_load;
Way g_add;

// Builds the index one way: false when a call failed.
bool build(bool loader, Way& way)
{
    Data& d = data();
    BenchFiles files("kvBENCH_LOADER", kNode, kPoolBuffers, 3, d.empty_file);
    FCB* f = files.fcb();
    kvreadhdr(f, 1);
    kvnodesize(f);
    kvkeybufs(f, kKeyLen);
    EngineInstanceState& s = kvCur();
    const uint32_t requests = s.node_requests;
    const auto t0 = Clock::now();
    for (uint32_t i = 0; i < kKeys; ++i) {
        const uint8_t* k = &d.keys[size_t{i} * kKeyLen];
        s.high_word = 0;
        const int16_t rc = loader ? loadkey(1, k, i + 1, i == 0 ? kLoadFirst : kLoadNext) : ADDKEYPOS(1, k, i + 1, 0);
        if (rc != 0) return false;
    }
    if (loader && loadkey(1, nullptr, 0, kLoadFinish) != 0) return false;
    const auto t1 = Clock::now();
    if (hget64(f, hdroff::kEntries) != kKeys) return false;
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / kKeys;
    if (way.ns == 0 || ns < way.ns) way.ns = ns;
    way.file_bytes = hget64(f, hdroff::kNumrec) + 1;
    way.node_requests = s.node_requests - requests;
    return true;
}

void BM_LoaderBesideAscendingAdds(benchmark::State& state)
{
    bool loader_first = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool loader = (pass == 0) == loader_first;
            if (!build(loader, loader ? g_load : g_add)) {
                state.SkipWithError(loader ? "loadkey failed" : "ADDKEYPOS failed");
                return;
            }
        }
        loader_first = !loader_first;
    }
    state.counters["load_ns/key"] = g_load.ns;
    state.counters["add_ns/key"] = g_add.ns;
}
BENCHMARK(BM_LoaderBesideAscendingAdds)->Iterations(4)->Unit(benchmark::kMillisecond);

void print_results()
{
    if (g_load.ns <= 0 || g_add.ns <= 0) return;
    const double ratio = g_load.ns / g_add.ns;
    std::printf("\n%u ascending %u-byte keys, %u-byte nodes\n", kKeys, kKeyLen, kNode);
    std::printf("%-24s %14s %12s %10s %14s\n", "way", "file bytes", "bytes/key", "nodes", "node requests");
    for (const auto& [name, w] : {std::pair<const char*, const Way&>{"loadkey", g_load},
                                  std::pair<const char*, const Way&>{"ADDKEYPOS in order", g_add}}) {
        std::printf("%-24s %14llu %12.2f %10llu %14llu\n", name, static_cast<unsigned long long>(w.file_bytes),
                    double(w.file_bytes) / kKeys, static_cast<unsigned long long>(w.file_bytes / kNode),
                    static_cast<unsigned long long>(w.node_requests));
    }
    std::printf("loadkey / ADDKEYPOS time: %.3f (goal <= 0.20) %s\n", ratio, ratio <= 0.2 ? "met" : "MISSED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter&) { print_results(); });
}
