// The external sort beside plain references, in the same run:
// - in memory: 1,000,000 records of 24 bytes put, sorted and taken back,
//   against std::sort of pointers to them with memcmp and the copy out
//   (goal: at most 0.6 times the reference's time);
// - file to file: 4,000,000 lines of 32 bytes (31 printable characters and
//   a newline) read, sorted within 8192 KB through work files and written,
//   against GNU sort (LC_ALL=C, -S 8M, --parallel=1, -T the same directory)
//   on the same file; the two outputs are compared and the bytes written to
//   work files printed (goal: at most 1.0).
// One measured attempt each. KV_BENCH_SORT_SCALE divides both counts for a
// short run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/files_bench.h"
#include "bench/ratio_reporter.h"
#include "maint/sort.h"
#include "support/files_start.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kMemRecord = 24;
constexpr uint16_t kLine = 32;

uint64_t scale()
{
    static const uint64_t s = [] {
        const char* text = std::getenv("KV_BENCH_SORT_SCALE");
        const long n = text != nullptr ? std::atol(text) : 1;
        return n > 1 ? static_cast<uint64_t>(n) : uint64_t{1};
    }();
    return s;
}

uint64_t mem_count() { return 1000000 / scale(); }
uint64_t line_count() { return 4000000 / scale(); }

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<uint8_t> random_bytes(uint64_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937_64 rng(seed);
    for (uint64_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t r = rng();
        std::memcpy(&v[i], &r, 8);
    }
    return v;
}

double g_mem_ours = 0, g_mem_ref = 0;
double g_file_ours = 0, g_file_ref = 0;
uint64_t g_work_bytes = 0, g_runs = 0;
bool g_mem_same = false, g_file_same = false;

void BM_MemorySort(benchmark::State& state)
{
    const auto input = random_bytes(mem_count() * kMemRecord, 1);
    std::vector<uint8_t> out(input.size());
    for (auto _ : state) {
        BenchFiles files("kvBENCH_SORTM", 4096, 16, 64, std::vector<char>(16, 0));
        kvCur().sort_memory = 65536;
        const auto t0 = Clock::now();
        SortContext* ctx = kvsortopen(kMemRecord, 0, nullptr);
        if (ctx == nullptr) std::abort();
        for (uint64_t i = 0; i < mem_count(); ++i) {
            if (kvsortput(ctx, &input[i * kMemRecord]) != 0) std::abort();
        }
        uint8_t* at = out.data();
        while (kvsortget(ctx, at) == 0) at += kMemRecord;
        g_mem_ours = seconds_since(t0);
        state.SetIterationTime(g_mem_ours);
    }
    // the reference's output, for the comparison
    std::vector<const uint8_t*> p(mem_count());
    for (uint64_t i = 0; i < p.size(); ++i) p[i] = &input[i * kMemRecord];
    std::sort(p.begin(), p.end(), [](auto a, auto b) { return std::memcmp(a, b, kMemRecord) < 0; });
    g_mem_same = true;
    for (uint64_t i = 0; i < p.size(); ++i) g_mem_same = g_mem_same && std::memcmp(p[i], &out[i * kMemRecord], kMemRecord) == 0;
}

void BM_PointerSort(benchmark::State& state)
{
    const auto input = random_bytes(mem_count() * kMemRecord, 1);
    std::vector<uint8_t> out(input.size());
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::vector<const uint8_t*> p(mem_count());
        for (uint64_t i = 0; i < p.size(); ++i) p[i] = &input[i * kMemRecord];
        std::sort(p.begin(), p.end(), [](auto a, auto b) { return std::memcmp(a, b, kMemRecord) < 0; });
        for (uint64_t i = 0; i < p.size(); ++i) std::memcpy(&out[i * kMemRecord], p[i], kMemRecord);
        benchmark::DoNotOptimize(out.data());
        g_mem_ref = seconds_since(t0);
        state.SetIterationTime(g_mem_ref);
    }
}

struct LineFiles {
    std::string dir, input, ours, theirs;
};

LineFiles& line_files()
{
    static LineFiles f = [] {
        LineFiles l;
        char tmpl[] = "/tmp/kvbench_sortXXXXXX";
        l.dir = mkdtemp(tmpl);
        l.input = l.dir + "/lines.txt";
        l.ours = l.dir + "/ours.txt";
        l.theirs = l.dir + "/theirs.txt";
        std::mt19937 rng(2);
        std::vector<char> line(kLine);
        FILE* out = std::fopen(l.input.c_str(), "wb");
        for (uint64_t i = 0; i < line_count(); ++i) {
            for (int c = 0; c < kLine - 1; ++c) line[c] = static_cast<char>(33 + rng() % 94);
            line[kLine - 1] = '\n';
            std::fwrite(line.data(), 1, kLine, out);
        }
        std::fclose(out);
        return l;
    }();
    return f;
}

void BM_FileSort(benchmark::State& state)
{
    LineFiles& l = line_files();
    for (auto _ : state) {
        BenchFiles files("kvBENCH_SORTF", 4096, 16, 64, std::vector<char>(16, 0));
        EngineInstanceState& inst = kvCur();
        // the header words a default start sets, which the work files' opens check
        set_default_formats(inst);
        inst.sort_memory = 8192;
        std::string temp = l.dir + "/";
        inst.temp_directory = temp.data();
        const uint64_t written = inst.bytes_written;
        const auto t0 = Clock::now();
        FILE* in = std::fopen(l.input.c_str(), "rb");
        FILE* out = std::fopen(l.ours.c_str(), "wb");
        std::vector<uint8_t> chunk(kLine * 4096);
        SortContext* ctx = kvsortopen(kLine, 0, nullptr);
        if (ctx == nullptr || in == nullptr || out == nullptr) std::abort();
        size_t got = 0;
        while ((got = std::fread(chunk.data(), kLine, 4096, in)) > 0) {
            for (size_t i = 0; i < got; ++i) {
                if (const int16_t e = kvsortput(ctx, &chunk[i * kLine]); e != 0) {
                    std::fprintf(stderr, "sort put failed: %d (%d)\n", e, kvCur().sysiocod);
                    std::abort();
                }
            }
        }
        size_t n = 0;
        int16_t rc = 0;
        while ((rc = kvsortget(ctx, &chunk[n * kLine])) == 0) {
            if (++n == 4096) {
                std::fwrite(chunk.data(), kLine, n, out);
                n = 0;
            }
            if (g_runs == 0 && ctx->final_merge) g_runs = ctx->run_count;
        }
        std::fwrite(chunk.data(), kLine, n, out);
        std::fclose(in);
        std::fclose(out);
        g_file_ours = seconds_since(t0);
        g_work_bytes = inst.bytes_written - written;
        inst.temp_directory = nullptr;
        if (rc != 1) {
            std::fprintf(stderr, "sort take failed: %d (%d)\n", rc, inst.sysiocod);
            std::abort();
        }
        state.SetIterationTime(g_file_ours);
    }
}

void BM_GnuSort(benchmark::State& state)
{
    LineFiles& l = line_files();
    const std::string command = "LC_ALL=C sort -S 8M --parallel=1 -T " + l.dir + " -o " + l.theirs + " " + l.input;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (std::system(command.c_str()) != 0) std::abort();
        g_file_ref = seconds_since(t0);
        state.SetIterationTime(g_file_ref);
    }
}

BENCHMARK(BM_PointerSort)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemorySort)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnuSort)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileSort)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

bool same_file(const std::string& a, const std::string& b)
{
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    std::vector<char> x(1 << 16), y(1 << 16);
    while (same) {
        const size_t na = std::fread(x.data(), 1, x.size(), fa);
        const size_t nb = std::fread(y.data(), 1, y.size(), fb);
        same = na == nb && std::memcmp(x.data(), y.data(), na) == 0;
        if (na == 0) break;
    }
    if (fa != nullptr) std::fclose(fa);
    if (fb != nullptr) std::fclose(fb);
    return same;
}

void report(const char* what, double ours, double ref, double goal, const char* counts)
{
    if (ours <= 0 || ref <= 0) return;
    const double ratio = ours / ref;
    std::printf("%s: %.3f (goal <= %.1f) %s; %s\n", what, ratio, goal, ratio <= goal ? "met" : "MISSED", counts);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rc = run_benchmarks_with_ratios(argc, argv, [](const RatioReporter&) {
        char counts[160];
        // fresh memory each side writes: ours copies the records in and
        // keeps a pointer and a (prefix, pointer) pair for each
        const unsigned long long ours_mb = mem_count() * (kMemRecord + 8 + 16) >> 20;
        const unsigned long long ref_mb = mem_count() * 8 >> 20;
        std::snprintf(counts, sizeof counts, "%llu records of %u bytes, fresh memory %llu MB against %llu MB, output %s",
                      static_cast<unsigned long long>(mem_count()), kMemRecord, ours_mb, ref_mb,
                      g_mem_same ? "equal" : "DIFFERENT");
        report("in memory: sort / std::sort of pointers", g_mem_ours, g_mem_ref, 0.6, counts);
        if (g_file_ours > 0 && g_file_ref > 0) g_file_same = same_file(line_files().ours, line_files().theirs);
        std::snprintf(counts, sizeof counts, "%llu lines of %u bytes, %llu runs, %llu work-file bytes, output %s",
                      static_cast<unsigned long long>(line_count()), kLine, static_cast<unsigned long long>(g_runs),
                      static_cast<unsigned long long>(g_work_bytes), g_file_same ? "equal" : "DIFFERENT");
        report("file to file: sort / GNU sort", g_file_ours, g_file_ref, 1.0, counts);
    });
    if (g_file_ours > 0 || g_file_ref > 0) {
        LineFiles& l = line_files();
        std::remove(l.input.c_str());
        std::remove(l.ours.c_str());
        std::remove(l.theirs.c_str());
        ::rmdir(l.dir.c_str());
    }
    return rc;
}
