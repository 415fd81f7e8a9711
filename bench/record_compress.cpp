// Compressed records through the engine beside zlib called directly on the
// same records, in the same run:
// - 20,000 text-like records of 100 to 1,000 bytes compressed with the
//   file's bound zlib module (kvCompressRecord) and written with
//   NEWVARREC+WRITEVARREC into a compressed variable-length file, then read
//   back and expanded with READVARREC;
// - the same records deflated and inflated one by one with a reset zlib
//   stream of the same parameters (level 5, window 15, memory level 9).
// Printed: the time ratios of the fastest of three alternating rounds (goal:
// at most 1.2 times) and the compression ratio of the stored bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "bench/ratio_reporter.h"
#include "crypto/cmprec.h"
#include "crypto/compress_builtin.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fcb.h"
#include "files/filestart.h"
#include "files/varrec.h"
#include "support/cmprec_zlib.h"
#include "support/files_start.h"
#include "support/instance_guard.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCount = 20000;
constexpr int16_t kDat = 1;

struct Times {
    double write_s = 0;
    double read_s = 0;
    uint64_t stored = 0;
};
Times g_engine, g_zlib;
uint64_t g_raw_bytes = 0;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

const std::vector<Bytes>& records()
{
    static std::vector<Bytes> out = [] {
        static const char* words[] = {"ACCOUNT", "balance", "0000", "Smith", "street", "  ", "ORDER",
                                      "shipped", "12", "invoice", "pending", "          "};
        std::mt19937 rng(1108);
        std::vector<Bytes> r;
        for (uint32_t i = 0; i < kCount; ++i) {
            const size_t length = 100 + rng() % 901;
            Bytes rec;
            while (rec.size() < length) {
                const char* w = words[rng() % 12];
                rec.insert(rec.end(), w, w + std::strlen(w));
                rec.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? '0' + rng() % 10 : ' '));
            }
            rec.resize(length);
            g_raw_bytes += length;
            r.push_back(std::move(rec));
        }
        return r;
    }();
    return out;
}

Times run_engine()
{
    Times t;
    ScratchInstance scratch("kvBENCH_CMPREC", false);
    EngineInstanceState& s = scratch.state();
    if (start_files_layer(s, 8, 64, 256, 4096) != 0) return t;
    kvtest_zlib_defaults(s);
    const std::string dir = std::filesystem::temp_directory_path() / "kvbench_cmprec";
    std::filesystem::create_directories(dir);
    const std::string name = dir + "/c.dat";
    std::filesystem::remove(name);
    kvSETCOMPRESS(1, 1, nullptr, nullptr, 0);
    XCREblk x{};
    x.callopts = kXcOptCompressed;
    if (CREATEDATFILX(kDat, name.c_str(), 8, 0, 0x4, 0, nullptr, nullptr, &x) != 0) return t;
    FCB* f = s.fcb_table[kDat];
    const auto& recs = records();
    std::vector<uint32_t> pos(recs.size());
    Bytes image(2000);
    const auto t0 = Clock::now();
    s.opflags2 |= 0x8u;
    for (size_t i = 0; i < recs.size(); ++i) {
        uint32_t n = 0;
        kvCompressRecord(f, recs[i].data(), static_cast<uint32_t>(recs[i].size()), image.data(),
                         static_cast<uint32_t>(image.size()), &n);
        t.stored += n;
        s.high_word = 0;
        pos[i] = NEWVARREC(kDat, n);
        s.high_word = 0;
        WRITEVARREC(kDat, pos[i], image.data(), n);
    }
    s.opflags2 &= ~0x8u;
    const auto t1 = Clock::now();
    Bytes out(1000);
    uint64_t check = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
        s.high_word = 0;
        if (READVARREC(kDat, pos[i], out.data(), static_cast<uint32_t>(out.size())) == 0) check += out[0];
    }
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(check);
    CLOSEFILE(kDat, 0);
    kvCompressStop();
    kvfilesrelease();
    kvUnloadZlib();
    std::filesystem::remove_all(dir);
    t.write_s = seconds(t0, t1);
    t.read_s = seconds(t1, t2);
    return t;
}

Times run_zlib()
{
    Times t;
    const auto& recs = records();
    z_stream d{}, in{};
    deflateInit2(&d, 5, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    inflateInit2(&in, 15);
    std::vector<Bytes> stored(recs.size());
    const auto t0 = Clock::now();
    for (size_t i = 0; i < recs.size(); ++i) {
        stored[i].resize(recs[i].size() + 4);
        d.next_in = const_cast<Bytef*>(recs[i].data());
        d.avail_in = static_cast<uInt>(recs[i].size());
        d.next_out = stored[i].data() + 4;
        d.avail_out = static_cast<uInt>(recs[i].size() - 1);
        deflate(&d, Z_FINISH);
        stored[i].resize(4 + d.total_out);
        t.stored += stored[i].size();
        deflateReset(&d);
    }
    const auto t1 = Clock::now();
    Bytes out(1000);
    uint64_t check = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
        in.next_in = stored[i].data() + 4;
        in.avail_in = static_cast<uInt>(stored[i].size() - 4);
        in.next_out = out.data();
        in.avail_out = static_cast<uInt>(recs[i].size());
        if (inflate(&in, Z_FINISH) == Z_STREAM_END) check += out[0];
        inflateReset(&in);
    }
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(check);
    deflateEnd(&d);
    inflateEnd(&in);
    t.write_s = seconds(t0, t1);
    t.read_s = seconds(t1, t2);
    return t;
}

// Three rounds, the two sides alternating; each side keeps its fastest
// round, so that a machine busy with other work disturbs both alike.
void measure_both()
{
    for (int round = 0; round < 3; ++round) {
        const Times e = (round % 2 == 0) ? run_engine() : Times{};
        const Times z = run_zlib();
        const Times e2 = (round % 2 == 1) ? run_engine() : e;
        auto keep = [](Times& best, const Times& t) {
            if (t.write_s <= 0) return;
            if (best.write_s <= 0 || t.write_s < best.write_s) best.write_s = t.write_s;
            if (best.read_s <= 0 || t.read_s < best.read_s) best.read_s = t.read_s;
            best.stored = t.stored;
        };
        keep(g_engine, e2);
        keep(g_zlib, z);
    }
}

void BM_EngineCompressedRecords(benchmark::State& state)
{
    for (auto _ : state) {
        measure_both();
        state.SetIterationTime(g_engine.write_s + g_engine.read_s);
    }
}
BENCHMARK(BM_EngineCompressedRecords)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ZlibDirect(benchmark::State& state)
{
    for (auto _ : state) state.SetIterationTime(g_zlib.write_s + g_zlib.read_s);
}
BENCHMARK(BM_ZlibDirect)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void print_results()
{
    auto ratio = [](const char* what, double ours, double ref) {
        if (ours > 0 && ref > 0) std::printf("%s: %.3f (goal <= 1.2)\n", what, ours / ref);
    };
    std::printf("\ncompressed records through the engine against zlib on the same records (time ratio)\n");
    ratio("compress + NEWVARREC + WRITEVARREC", g_engine.write_s, g_zlib.write_s);
    ratio("READVARREC with expansion", g_engine.read_s, g_zlib.read_s);
    ratio("write + read", g_engine.write_s + g_engine.read_s, g_zlib.write_s + g_zlib.read_s);
    if (g_raw_bytes != 0 && g_engine.stored != 0) {
        std::printf("stored %llu bytes for %llu record bytes: compression ratio %.3f (zlib alone %.3f)\n",
                    static_cast<unsigned long long>(g_engine.stored), static_cast<unsigned long long>(g_raw_bytes),
                    static_cast<double>(g_engine.stored) / static_cast<double>(g_raw_bytes),
                    static_cast<double>(g_zlib.stored) / static_cast<double>(g_raw_bytes));
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    records();
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter&) { print_results(); });
}
