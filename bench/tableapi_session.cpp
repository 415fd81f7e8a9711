// The session's lock-mode read beside the bare engine query, in the same
// run: kvdbSessionGetLockMode (resolve the session, make its instance
// current, one engine query) on one logged-on session against
// kvIsamLockMode(128) (goal: at most 1.1), and the same read alternating
// over 64 sessions, each on its own instance, against one session (goal:
// at most 2). Rounds alternate the two sides; each ratio is of the medians.
// KV_BENCH_CALLS sets the calls per round.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "isam/isam.h"
#include "tableapi/session.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_calls = 200000;
std::vector<kvdbSession*> g_sessions;

uint64_t bare()
{
    uint64_t sum = 0;
    for (int i = 0; i < g_calls; ++i)
        sum += static_cast<uint64_t>(kvIsamLockMode(128));
    return sum;
}

uint64_t one_session()
{
    uint64_t sum = 0;
    kvdbSession* s = g_sessions[0];
    for (int i = 0; i < g_calls; ++i)
        sum += static_cast<uint64_t>(kvdbSessionGetLockMode(s));
    return sum;
}

uint64_t many_sessions()
{
    uint64_t sum = 0;
    for (int i = 0; i < g_calls; ++i)
        sum += static_cast<uint64_t>(kvdbSessionGetLockMode(g_sessions[i & 63]));
    // back on the first session's instance for the other sides
    kvdbSessionGetLockMode(g_sessions[0]);
    return sum;
}

double seconds(uint64_t (*fn)())
{
    auto start = Clock::now();
    benchmark::DoNotOptimize(fn());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void side_by_side(const char* what, uint64_t (*ours)(), uint64_t (*plain)(), double goal)
{
    std::vector<double> a, p;
    for (int r = 0; r < 15; ++r) {
        if (r % 2 == 0) {
            a.push_back(seconds(ours));
            p.push_back(seconds(plain));
        } else {
            p.push_back(seconds(plain));
            a.push_back(seconds(ours));
        }
    }
    std::sort(a.begin(), a.end());
    std::sort(p.begin(), p.end());
    double x = a[a.size() / 2], y = p[p.size() / 2];
    std::printf("%-40s %9.3f ms against %9.3f ms  ratio %5.3f  goal <= %.1f%s\n", what, x * 1e3,
                y * 1e3, x / y, goal, x / y <= goal ? "" : "  MISSED");
}

void BM_SessionLockMode(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(one_session());
}
void BM_BareLockMode(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(bare());
}
void BM_SixtyFourSessions(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(many_sessions());
}
BENCHMARK(BM_SessionLockMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLockMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixtyFourSessions)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char* n = std::getenv("KV_BENCH_CALLS"))
        g_calls = std::max(1000, std::atoi(n));
    for (int i = 0; i < 64; ++i) {
        kvdbSession* s = kvdbSessionNew(1);
        if (s == nullptr || kvdbSessionLogon(s, nullptr, nullptr, nullptr) != 0) {
            std::fprintf(stderr, "bench_tableapi_session: session %d could not log on\n", i);
            return 1;
        }
        g_sessions.push_back(s);
    }
    kvdbSessionGetLockMode(g_sessions[0]);
    benchmark::RunSpecifiedBenchmarks();
    side_by_side("session lock mode / bare query", one_session, bare, 1.1);
    side_by_side("64 sessions alternating / one session", many_sessions, one_session, 2.0);
    for (kvdbSession* s : g_sessions) {
        kvdbSessionLogout(s);
        kvdbSessionFree(s);
    }
    benchmark::Shutdown();
    return 0;
}
