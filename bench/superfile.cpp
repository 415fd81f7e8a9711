// Opening (and closing) a member of a superfile host with 1,000 members,
// the host kept open, against opening (and closing) a plain data file, in
// the same run (goal: the member within 3 times the plain file). The member
// open looks its name up in the host's directory index and reads its header
// through the host; the plain open opens an OS file and reads its header.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/status_log.h"
#include "bench/ratio_reporter.h"
#include "files/close.h"
#include "files/create.h"
#include "files/filestart.h"
#include "files/open.h"
#include "support/files_start.h"
#include "support/instance_guard.h"

namespace {

constexpr int kMembers = 1000;
constexpr int16_t kHost = 2;
constexpr int16_t kOpened = 6;

struct Files {
    std::string dir;
    char cwd[4096];
    ScratchInstance inst{"kvBENCH_SUPER", false};
    std::vector<std::string> members;

    Files()
    {
        char tmpl[] = "/tmp/kvbench_superXXXXXX";
        dir = mkdtemp(tmpl);
        // the status log is written in the working directory: this one's
        if (getcwd(cwd, sizeof cwd) == nullptr || ::chdir(dir.c_str()) != 0) std::abort();
        if (start_files_layer(inst.state(), 16, 16, 32, 2048) != 0) std::abort();
        const std::string host = path("host.dat");
        if (CREATEDATFIL(kHost, host.c_str(), 0, 0, 0x200) != 0) std::abort();
        for (int i = 0; i < kMembers; ++i) {
            members.push_back(host + "!member" + std::to_string(i));
            if (CREATEDATFIL(kOpened, members.back().c_str(), 64, 0, 0) != 0 || CLOSEFILE(kOpened, 0) != 0)
                std::abort();
        }
        if (CREATEDATFIL(kOpened, path("plain.dat").c_str(), 64, 0, 0) != 0 || CLOSEFILE(kOpened, 0) != 0)
            std::abort();
    }
    ~Files()
    {
        CLOSEFILE(kHost, 0);
        kvfilesrelease();
        kvCloseStatusLog();
        if (::chdir(cwd) != 0) std::perror("chdir");
        std::filesystem::remove_all(dir);
    }
    std::string path(const char* n) const { return dir + "/" + n; }
};

Files& files()
{
    static Files f;
    return f;
}

void BM_OpenMember(benchmark::State& state)
{
    Files& fs = files();
    uint32_t next = 1;
    for (auto _ : state) {
        next = next * 1103515245u + 12345u;
        const std::string& name = fs.members[(next >> 8) % kMembers];
        if (OPENFILE(kOpened, name.c_str(), 0) != 0 || CLOSEFILE(kOpened, 0) != 0) {
            state.SkipWithError("member open failed");
            break;
        }
    }
}

void BM_OpenPlain(benchmark::State& state)
{
    Files& fs = files();
    const std::string name = fs.path("plain.dat");
    for (auto _ : state) {
        if (OPENFILE(kOpened, name.c_str(), 0) != 0 || CLOSEFILE(kOpened, 0) != 0) {
            state.SkipWithError("plain open failed");
            break;
        }
    }
}

BENCHMARK(BM_OpenPlain)->Unit(benchmark::kMicrosecond)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_OpenMember)->Unit(benchmark::kMicrosecond)->MinTime(0.3)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        r.print_ratio("member of a 1,000-member host / plain file, open and close", "BM_OpenMember/min_time:0.300/real_time",
                      "BM_OpenPlain/min_time:0.300/real_time", 3.0);
    });
}
