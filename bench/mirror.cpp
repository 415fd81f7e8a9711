// 1,000,000 records of 128 bytes written at consecutive record positions of
// a data file opened as a "primary|mirror" pair, against the same file
// opened alone, in the same run (goal: the pair within 2.2 times the plain
// file). Records go through positioned I/O and the data page cache
// (kvrecio), then the cache is written back and both copies flushed; the
// record layer's writers are not used.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/status_log.h"
#include "base/winfile.h"
#include "bench/ratio_reporter.h"
#include "files/close.h"
#include "files/fileio.h"
#include "files/filestart.h"
#include "files/header.h"
#include "files/open.h"
#include "files/pagecache.h"
#include "support/files_start.h"
#include "support/hdr_codec.h"
#include "support/instance_guard.h"

namespace {

constexpr uint32_t kRecLen = 128;
constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kFirst = 256;   // the header area, a multiple of the record length

struct Files {
    std::string dir;
    char cwd[4096];
    ScratchInstance inst{"kvBENCH_MIRROR", false};

    Files()
    {
        char tmpl[] = "/tmp/kvbench_mirrorXXXXXX";
        dir = mkdtemp(tmpl);
        // the status log is written in the working directory: this one's
        if (getcwd(cwd, sizeof cwd) == nullptr || ::chdir(dir.c_str()) != 0) std::abort();
        if (start_files_layer(inst.state(), 8, 3, 64, 2048) != 0) std::abort();
    }
    ~Files()
    {
        for (const char* n : {"/p.dat", "/m.dat"}) std::remove((dir + n).c_str());
        kvfilesrelease();
        kvCloseStatusLog();
        std::remove((dir + "/KVSTATUS.QZS").c_str());
        if (::chdir(cwd) != 0) std::perror("chdir");
        ::rmdir(dir.c_str());
    }
    std::string path(const char* n) const { return dir + "/" + n; }

    // Fresh files with one data header and nothing after it: the logical
    // end grows as records are written, as the record layer moves it.
    void write_fresh(const char* name)
    {
        hdrcodec::Header h;
        h.reclen = kRecLen;
        h.layout[0] = 2;
        h.layout[1] = 8;
        h.layout[2] = 8;
        h.numrec = h.phyrec = kFirst - 1;
        const std::string image = hdrcodec::file_image({{0, h}}, kFirst);
        FILE* f = std::fopen(path(name).c_str(), "wb");
        if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size()) std::abort();
        std::fclose(f);
    }
};

Files& files()
{
    static Files f;
    return f;
}

void write_records(benchmark::State& state, bool mirrored)
{
    Files& fs = files();
    char rec[kRecLen];
    std::memset(rec, 'r', sizeof rec);
    for (auto _ : state) {
        state.PauseTiming();
        fs.write_fresh("p.dat");
        if (mirrored) fs.write_fresh("m.dat");
        const std::string name = mirrored ? fs.path("p.dat") + "|" + fs.path("m.dat") : fs.path("p.dat");
        if (OPENFILE(1, name.c_str(), 0) != 0) state.SkipWithError("open failed");
        FCB* f = kvCur().fcb_table[1];
        state.ResumeTiming();
        for (uint32_t i = 0; i < kRecords; ++i) {
            std::memcpy(rec, &i, sizeof i);
            if (kvrecio(1, f, 0, kFirst + i * kRecLen, rec, 0) != 0) {
                state.SkipWithError("write failed");
                break;
            }
            hset32(f, hdroff::kNumrec, kFirst + (i + 1) * kRecLen - 1);
        }
        if (kvflushcache(f, 1) != 0 || kvsave(f) != 0) state.SkipWithError("flush failed");
        state.PauseTiming();
        uint32_t last = 0;
        if (kvrecio(0x10, f, 0, kFirst + (kRecords - 1) * kRecLen, rec, 0) != 0 || (std::memcpy(&last, rec, 4), last) != kRecords - 1 ||
            (mirrored && f->mirrorstate != 1)) {
            state.SkipWithError("records not in place");
        }
        CLOSEFILE(1, 0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecords * kRecLen);
}

void BM_WritePlain(benchmark::State& state) { write_records(state, false); }
void BM_WriteMirrored(benchmark::State& state) { write_records(state, true); }

BENCHMARK(BM_WritePlain)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_WriteMirrored)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        r.print_ratio("mirrored / plain, 1,000,000 records of 128 bytes", "BM_WriteMirrored/iterations:5/real_time",
                      "BM_WritePlain/iterations:5/real_time", 2.2);
    });
}
