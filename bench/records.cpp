// Record storage beside raw positioned I/O in the same run:
// - 1,000,000 fixed-length records of 128 bytes added with NEWREC+WRITEREC,
//   then read back by position with READREC, against pwrite/pread of the
//   same bytes at the same positions (goal: at most 1.5 times);
// - 200,000 variable-length records of 50 to 2000 bytes written with
//   NEWVARREC+WRITEVARREC, a third freed and rewritten with new lengths,
//   then all read back, against pwrite/pread of the same record bytes at the
//   same positions; printed with the file's size against the live bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/files_bench.h"
#include "bench/ratio_reporter.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/nodepool.h"
#include "files/pagecache.h"
#include "files/records.h"
#include "files/varrec.h"
#include "support/hdr_codec.h"
#include "support/index_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFixedCount = 1000000;
constexpr uint16_t kFixedLen = 128;
constexpr uint32_t kVarCount = 200000;
constexpr uint32_t kPage = 4096;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

std::vector<char> image_of(const hdrcodec::Header& h, size_t size)
{
    const std::string s = hdrcodec::file_image({{0, h}}, size, '\xFF');
    return std::vector<char>(s.begin(), s.end());
}

struct Result {
    double write_s = 0, read_s = 0;
};
Result g_fixed, g_fixed_raw, g_var, g_var_raw;
uint64_t g_var_file_bytes = 0, g_var_live_bytes = 0;

std::vector<uint8_t> record(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng() % 255);
    return v;
}

int raw_file(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    return fd;
}

// Every write our file made (position of the record's bytes, length) is
// replayed on a raw file, then the live records are read from it.
struct Op {
    uint64_t pos;
    uint32_t len;
};

Result replay_raw(const std::vector<Op>& writes, const std::vector<Op>& reads, const std::vector<uint8_t>& bytes)
{
    const std::string name = "/tmp/kvbench_rec_raw.dat";
    const int fd = raw_file(name);
    const auto t0 = Clock::now();
    for (const Op& o : writes) {
        if (::pwrite(fd, bytes.data(), o.len, static_cast<off_t>(o.pos)) != static_cast<ssize_t>(o.len))
            std::abort();
    }
    const auto t1 = Clock::now();
    std::vector<uint8_t> out(bytes.size());
    uint64_t sum = 0;
    for (const Op& o : reads) {
        if (::pread(fd, out.data(), o.len, static_cast<off_t>(o.pos)) != static_cast<ssize_t>(o.len))
            std::abort();
        sum += out[1];
    }
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(sum);
    ::close(fd);
    ::unlink(name.c_str());
    return {seconds(t0, t1), seconds(t1, t2)};
}

std::vector<Op> g_fixed_positions;

void BM_FixedRecords(benchmark::State& state)
{
    for (auto _ : state) {
        hdrcodec::Header h;
        h.reclen = kFixedLen;
        h.numrec = h.phyrec = kFixedLen - 1;   // first record at 128
        BenchFiles files("kvBENCH_REC", kPage, 16, 512, image_of(h, kFixedLen));
        FCB* f = files.fcb();
        kvreadhdr(f, 0);
        std::mt19937 rng(1);
        const std::vector<uint8_t> rec = record(rng, kFixedLen);
        g_fixed_positions.clear();
        g_fixed_positions.reserve(kFixedCount);
        const auto t0 = Clock::now();
        for (uint32_t i = 0; i < kFixedCount; ++i) {
            const uint32_t low = NEWREC(1);
            WRITEREC(1, low, rec.data());
            g_fixed_positions.push_back({low, kFixedLen});
        }
        kvflushcache(f, 1);
        const auto t1 = Clock::now();
        std::vector<uint8_t> out(kFixedLen);
        uint64_t sum = 0;
        for (const Op& p : g_fixed_positions) {
            READREC(1, static_cast<uint32_t>(p.pos), out.data());
            sum += out[1];
        }
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(sum);
        g_fixed = {seconds(t0, t1), seconds(t1, t2)};
        state.SetIterationTime(seconds(t0, t2));
    }
}
BENCHMARK(BM_FixedRecords)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FixedRaw(benchmark::State& state)
{
    for (auto _ : state) {
        std::mt19937 rng(1);
        g_fixed_raw = replay_raw(g_fixed_positions, g_fixed_positions, record(rng, kFixedLen));
        state.SetIterationTime(g_fixed_raw.write_s + g_fixed_raw.read_s);
    }
}
BENCHMARK(BM_FixedRaw)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

std::vector<Op> g_var_writes;
std::vector<Op> g_var_live;

void BM_VarRecords(benchmark::State& state)
{
    for (auto _ : state) {
        idxbuild::Geometry g;
        g.node_size = 1024;
        g.key_len = 12;
        g.dup = true;
        hdrcodec::Header h = idxbuild::index_header(g);
        h.file_type = 2;
        h.reclen = 0;
        h.numrec = h.phyrec = 1023;   // the header takes the first node
        BenchFiles files("kvBENCH_VREC", kPage, 64, 512, image_of(h, 1024));
        FCB* f = files.fcb();
        kvreadhdr(f, 2);
        kvnodesize(f);
        kvkeybufs(f, 12);
        std::mt19937 rng(2);
        const std::vector<uint8_t> bytes = record(rng, 2000);
        std::vector<Op> live(kVarCount);
        g_var_writes.clear();
        const auto t0 = Clock::now();
        for (uint32_t i = 0; i < kVarCount; ++i) {
            const uint32_t len = 50 + rng() % 1951;
            const uint32_t pos = NEWVARREC(1, len);
            WRITEVARREC(1, pos, bytes.data(), len);
            live[i] = {pos, len};
            g_var_writes.push_back({pos + 10u, len});
        }
        for (uint32_t i = 0; i < kVarCount; i += 3) FREEVARREC(1, static_cast<uint32_t>(live[i].pos));
        for (uint32_t i = 0; i < kVarCount; i += 3) {
            const uint32_t len = 50 + rng() % 1951;
            const uint32_t pos = NEWVARREC(1, len);
            WRITEVARREC(1, pos, bytes.data(), len);
            live[i] = {pos, len};
            g_var_writes.push_back({pos + 10u, len});
        }
        kvflushcache(f, 1);
        const auto t1 = Clock::now();
        std::vector<uint8_t> out(2000);
        uint64_t sum = 0;
        for (const Op& o : live) {
            READVARREC(1, static_cast<uint32_t>(o.pos), out.data(), 2000);
            sum += out[3];
        }
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(sum);
        g_var = {seconds(t0, t1), seconds(t1, t2)};
        g_var_live.clear();
        g_var_live_bytes = 0;
        for (const Op& o : live) {
            g_var_live.push_back({o.pos + 10u, o.len});
            g_var_live_bytes += o.len;
        }
        g_var_file_bytes = hget64(f, hdroff::kNumrec) + 1;
        state.SetIterationTime(seconds(t0, t2));
    }
}
BENCHMARK(BM_VarRecords)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_VarRaw(benchmark::State& state)
{
    for (auto _ : state) {
        std::mt19937 rng(2);
        g_var_raw = replay_raw(g_var_writes, g_var_live, record(rng, 2000));
        state.SetIterationTime(g_var_raw.write_s + g_var_raw.read_s);
    }
}
BENCHMARK(BM_VarRaw)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void print_results()
{
    auto ratio = [](const char* what, double ours, double raw, double goal) {
        if (ours <= 0 || raw <= 0) return;
        if (goal > 0) {
            std::printf("%s: %.3f (goal <= %.1f)\n", what, ours / raw, goal);
        } else {
            std::printf("%s: %.3f\n", what, ours / raw);
        }
    };
    std::printf("\nrecords against pwrite/pread of the same bytes at the same positions (time ratio)\n");
    ratio("fixed 128-byte NEWREC+WRITEREC", g_fixed.write_s, g_fixed_raw.write_s, 1.5);
    ratio("fixed 128-byte READREC", g_fixed.read_s, g_fixed_raw.read_s, 1.5);
    ratio("fixed write+read", g_fixed.write_s + g_fixed.read_s, g_fixed_raw.write_s + g_fixed_raw.read_s, 1.5);
    ratio("variable 50-2000 bytes: write, free a third, rewrite", g_var.write_s, g_var_raw.write_s, 0);
    ratio("variable READVARREC", g_var.read_s, g_var_raw.read_s, 0);
    if (g_var_live_bytes != 0) {
        std::printf("variable file %llu bytes for %llu live bytes: space overhead %.3f\n",
                    static_cast<unsigned long long>(g_var_file_bytes),
                    static_cast<unsigned long long>(g_var_live_bytes),
                    static_cast<double>(g_var_file_bytes) / static_cast<double>(g_var_live_bytes));
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter&) { print_results(); });
}
