// Two sides of a table-interface benchmark row measured in the same run:
// each round runs ours and theirs once, the side that goes first
// alternating, and the row keeps each side's median and the read and write
// calls and bytes of its last run (/proc/self/io), plus an optional count
// of the caller's (the engine's syncs, say).
//
// A table-interface benchmark also shares its start: KV_BENCH_ROUNDS
// rounds (default 7), a fresh directory under /tmp and a logged-on session.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/io_counts.h"
#include "tableapi/session.h"

struct RoundSide {
    double median = 0;   // seconds
    IoCounts io;         // of the last run
    uint64_t counted = 0;
};

struct RoundRow {
    RoundSide ours, theirs;
};

// Runs both sides `rounds` times; `counter` (may be empty) is read before
// and after each run, `between` (may be empty) runs after each round.
inline RoundRow kvBenchAlternate(int rounds, const std::function<void()>& ours, const std::function<void()>& theirs,
                                 const std::function<uint64_t()>& counter = {},
                                 const std::function<void()>& between = {})
{
    RoundRow row;
    std::vector<double> seconds[2];
    for (int r = 0; r < rounds; ++r) {
        const bool oursFirst = r % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool runOurs = (turn == 0) == oursFirst;
            RoundSide& side = runOurs ? row.ours : row.theirs;
            const IoCounts before = IoCounts::now();
            const uint64_t count = counter ? counter() : 0;
            const auto start = std::chrono::steady_clock::now();
            (runOurs ? ours : theirs)();
            seconds[runOurs ? 0 : 1].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            side.io = IoCounts::now() - before;
            side.counted = counter ? counter() - count : 0;
        }
        if (between)
            between();
    }
    for (int i = 0; i < 2; ++i) {
        std::sort(seconds[i].begin(), seconds[i].end());
        (i == 0 ? row.ours : row.theirs).median = seconds[i].empty() ? 0 : seconds[i][seconds[i].size() / 2];
    }
    return row;
}

// The rounds from KV_BENCH_ROUNDS, a new directory "/tmp/kvbench_<name>_..."
// in *dir and a logged-on session: the session, or null with the reason on
// stderr.
inline kvdbSession* kvBenchStart(const char* name, int* rounds, std::string* dir)
{
    if (const char* n = std::getenv("KV_BENCH_ROUNDS"))
        *rounds = std::max(1, std::atoi(n));
    std::string pattern = std::string("/tmp/kvbench_") + name + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "bench_tableapi_%s: no directory under /tmp\n", name);
        return nullptr;
    }
    *dir = pattern;
    kvdbSession* session = kvdbSessionNew(1);
    if (session == nullptr || kvdbSessionLogon(session, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "bench_tableapi_%s: the session could not log on\n", name);
        if (session != nullptr)
            kvdbSessionFree(session);
        return nullptr;
    }
    return session;
}
