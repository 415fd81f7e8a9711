// 1,000,000 records of 128 bytes written to a memory file (kvextend and
// positioned I/O into heap blocks found through the file's hash table) and
// freed again, against a std::unordered_map<uint64_t, std::vector<uint8_t>>
// holding the same records. After the runs the ratio is printed (goal: at
// most 1.5).
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "bench/files_bench.h"
#include "bench/ratio_reporter.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/keyinsert.h"
#include "files/memfile.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kRecordBytes = 128;
// the create's bucket count: memory size / (record length + 100)
constexpr uint32_t kBuckets = kRecords * kRecordBytes / (kRecordBytes + 100);

BenchFiles& files()
{
    static BenchFiles b("kvBENCH_MEMFILE", 2048, 3, 4, {});
    return b;
}

FCB* memory_file()
{
    files();
    FCB* f = kvallocfcb(2);
    f->first = f;
    f->status = kFcbOpen;
    f->oshandle = kFcbMemoryFile;
    hset16(f, hdroff::kXModeBits, kXbHuge | kXbExtended);
    xset32(f, xhdroff::kXMode, 0x80000040u);
    hset16(f, hdroff::kRecLen, kRecordBytes);
    hset64(f, hdroff::kNumrec, 0);
    hset64(f, hdroff::kPhyrec, 0);
    f->memhash = kvAlloc(static_cast<int32_t>(kBuckets * sizeof(void*)));
    f->membuckets = kBuckets;
    return f;
}

std::vector<uint8_t> record_of(uint32_t i)
{
    std::vector<uint8_t> r(kRecordBytes, static_cast<uint8_t>(i));
    std::memcpy(r.data(), &i, sizeof i);
    return r;
}

void BM_MemoryFile(benchmark::State& state)
{
    std::vector<uint8_t> rec = record_of(7);
    for (auto _ : state) {
        FCB* f = memory_file();
        for (uint32_t i = 0; i < kRecords; ++i) {
            std::memcpy(rec.data(), &i, sizeof i);
            const uint32_t low = kvextend(f, kRecordBytes, 0, 0);
            const uint32_t high = kvCur().high_word;
            if ((low == 0 && high == 0) ||
                ikvio81x(kIoModeWrite, f, high, low, rec.data(), kRecordBytes, nullptr, 0) != 0) {
                state.SkipWithError("memory-file write failed");
                break;
            }
        }
        benchmark::DoNotOptimize(f->memrecs);
        kvmemfreeall(f);
        f->status = kFcbFree;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}

void BM_UnorderedMap(benchmark::State& state)
{
    std::vector<uint8_t> rec = record_of(7);
    for (auto _ : state) {
        std::unordered_map<uint64_t, std::vector<uint8_t>> map;
        map.reserve(kBuckets);
        for (uint32_t i = 0; i < kRecords; ++i) {
            std::memcpy(rec.data(), &i, sizeof i);
            map.emplace(i, rec);
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}

BENCHMARK(BM_UnorderedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        r.print_ratio("memory file / unordered_map, 1,000,000 records of 128 bytes", "BM_MemoryFile",
                      "BM_UnorderedMap", 1.5);
    });
}
