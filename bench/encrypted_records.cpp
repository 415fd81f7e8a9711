// Records of an encrypted data file against the same file unencrypted, in
// the same run: 60,000 fixed-length records of 128 bytes added with
// NEWREC+WRITEREC into a file made by CREATEDATFIL, closed, opened again
// and read back by position with READREC, through a data cache of 32 pages
// so that nearly every page is encoded on its way out and decoded on its
// way in. The files are encrypted with the AES ids (code 62: id 8, a
// 32-byte key; code 9: id 5, the byte-reversed Rijndael) under a master
// key taken as at start-up. Goal: each encrypted run within 1.3 times the
// plain one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "base/instance.h"
#include "base/registry.h"
#include "crypto/encoder.h"
#include "crypto/file_keys.h"
#include "files/close.h"
#include "files/create.h"
#include "files/filestart.h"
#include "files/open.h"
#include "files/records.h"
#include "support/files_start.h"
#include "support/master_password.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kCount = 60000;
constexpr uint16_t kRecLen = 128;
constexpr int16_t kFile = 1;
constexpr uint32_t kPage = 2048;

// A started file layer with the page encoder, in a scratch directory.
class EncryptedBench {
public:
    EncryptedBench()
    {
        char tmpl[] = "/tmp/kvbench_encXXXXXX";
        dir_ = mkdtemp(tmpl);
        kvRegisterInstance("kvBENCH_ENC");
        EngineInstanceState& s = kvCur();
        if (start_files_layer(s, 8, 8, 32, kPage) != 0) std::abort();
        s.sector_factor = static_cast<int16_t>(kPage / 128);
        s.page_size = static_cast<int32_t>(kPage);
        kvSetEncodeHooks();
        kvBuildSubstitution();
        s.page_encode_hook = kvEncodeHookSlot();
        if (!use_master_password("bench master password")) std::abort();
    }
    ~EncryptedBench()
    {
        EngineInstanceState& s = kvCur();
        kvFreeEncryptWorkBuffer(&s.encode_work_buffer);
        kvfilesrelease();
        kvUnregisterInstance("kvBENCH_ENC");
        std::filesystem::remove_all(dir_);
    }
    std::string file(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// The write and read requests of the last run that reached the disk, and
// the bytes they moved (the counts that explain a ratio).
uint32_t g_writes = 0, g_reads = 0;
uint64_t g_written = 0;

// Writes and reads the records of one file made under the code (null: not
// encrypted); the seconds of the whole run.
double run_file(const char* code)
{
    EncryptedBench bench;
    if (code != nullptr ? kvSetEncryptionMode(code, nullptr, 1) : kvSetEncryptionMode(nullptr, nullptr, 0)) std::abort();
    const std::string name = bench.file("records.dat");
    std::vector<uint8_t> rec(kRecLen);
    for (uint32_t i = 0; i < kRecLen; ++i) rec[i] = static_cast<uint8_t>(i * 31 + 7);
    std::vector<uint32_t> positions;
    positions.reserve(kCount);
    const auto t0 = Clock::now();
    if (CREATEDATFIL(kFile, name.c_str(), kRecLen, 8192, 0) != 0) std::abort();
    for (uint32_t i = 0; i < kCount; ++i) {
        const uint32_t pos = NEWREC(kFile);
        rec[0] = static_cast<uint8_t>(i);
        if (pos == 0 || WRITEREC(kFile, pos, rec.data()) != 0) std::abort();
        positions.push_back(pos);
    }
    if (CLOSEFILE(kFile, 0) != 0 || OPENFILE(kFile, name.c_str(), 0) != 0) std::abort();
    std::vector<uint8_t> out(kRecLen);
    uint64_t sum = 0;
    for (uint32_t pos : positions) {
        if (READREC(kFile, pos, out.data()) != 0) std::abort();
        sum += out[0];
    }
    if (CLOSEFILE(kFile, 0) != 0) std::abort();
    const auto t1 = Clock::now();
    g_writes = kvCur().write_calls;
    g_reads = kvCur().read_calls;
    g_written = kvCur().bytes_written;
    benchmark::DoNotOptimize(sum);
    kvSetEncryptionMode(nullptr, nullptr, 0);
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_Records(benchmark::State& state, const char* code)
{
    for (auto _ : state) state.SetIterationTime(run_file(code));
    state.counters["writes"] = g_writes;
    state.counters["reads"] = g_reads;
    state.counters["KiB_written"] = static_cast<double>(g_written) / 1024;
}

// Each run makes its file afresh in a new directory: three runs of each.
BENCHMARK_CAPTURE(BM_Records, plain, nullptr)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Records, aes_id8, "62")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Records, rijndael_id5, "9")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        r.print_ratio("encrypted records (AES id 8) / unencrypted", "BM_Records/aes_id8/iterations:3/manual_time",
                      "BM_Records/plain/iterations:3/manual_time", 1.3);
        r.print_ratio("encrypted records (Rijndael id 5) / unencrypted",
                      "BM_Records/rijndael_id5/iterations:3/manual_time", "BM_Records/plain/iterations:3/manual_time",
                      1.3);
    });
}
