// Adding 1,000,000 random 8-byte keys to an index held in the node pool and
// then deleting them all (ADDKEYPOS, DELKEYPOS), beside std::map insert and
// erase of the same keys and SQLite inserting them into an indexed table in
// one transaction with no journal and no syncs (the same durability class:
// no log), then deleting them, all in the same run. Every iteration starts
// from an empty index (an empty table) built outside the timed part; the
// time of the add phase and of the delete phase is kept apart. Beside the
// ratios the program prints the node-pool hit rate and the file size per
// key after the adds. The table and the ratios take each phase's fastest
// iteration (the machine may be shared). A second SQLite row, a table without row ids keyed on
// the key (a single tree, like our index), is shown without a goal.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/files_bench.h"
#include "bench/ratio_reporter.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "support/index_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kNode = 4096;
constexpr uint32_t kKeys = 1000000;
// Random adds leave nodes about 3/4 full and an entry of an 8-byte key with
// a 4-byte position takes about 13 bytes: this leaves the pool room for the
// whole index twice over.
constexpr uint32_t kPoolBuffers = 2 * (kKeys * 13 / (kNode * 3 / 4)) + 64;

struct Data {
    std::vector<std::vector<uint8_t>> keys;   // random order, distinct
    std::vector<uint32_t> erase_order;        // another random order
    std::vector<char> empty_file;             // an index with an empty leaf root
};

Data& data()
{
    static Data d = [] {
        Data x;
        x.keys = kvBenchRandomKeys(kKeys);
        std::shuffle(x.keys.begin(), x.keys.end(), std::mt19937_64(7));
        x.erase_order.resize(x.keys.size());
        for (uint32_t i = 0; i < x.erase_order.size(); ++i) x.erase_order[i] = i;
        std::shuffle(x.erase_order.begin(), x.erase_order.end(), std::mt19937(9));

        idxbuild::TreeSpec spec;
        spec.g.node_size = kNode;
        spec.g.key_len = 8;
        idxbuild::Tree t = idxbuild::build_tree(spec);
        uint64_t end = kNode;
        for (const auto& n : t.nodes) end = std::max<uint64_t>(end, n.pos + kNode);
        t.header.numrec = end - 1;
        t.header.phyrec = end - 1;
        const std::string bytes = idxbuild::build_file(t.header, spec.g, t.nodes, end);
        x.empty_file.assign(bytes.begin(), bytes.end());
        return x;
    }();
    return d;
}

// What one engine's iterations measured, for the table at the end.
struct Phases {
    double add_ns = 0;        // per key, the fastest iteration
    double delete_ns = 0;     // per key, the fastest iteration
    double hit_rate = -1;     // node pool, adds and deletes
    double bytes_per_key = -1;
};
std::map<std::string, Phases> g_phases;

double per_key(Clock::duration d, size_t keys)
{
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(keys);
}

void finish(benchmark::State& state, const char* name, Clock::duration add, Clock::duration del,
            const Phases& extra)
{
    const size_t n = data().keys.size();
    const double add_ns = per_key(add, n);
    const double delete_ns = per_key(del, n);
    auto [it, first] = g_phases.try_emplace(name, extra);
    Phases& p = it->second;
    if (first || add_ns < p.add_ns) p.add_ns = add_ns;
    if (first || delete_ns < p.delete_ns) p.delete_ns = delete_ns;
    p.hit_rate = extra.hit_rate;
    p.bytes_per_key = extra.bytes_per_key;
    state.SetIterationTime(std::chrono::duration<double>(add + del).count());
    state.counters["add_ns/key"] = add_ns;
    state.counters["del_ns/key"] = delete_ns;
}

void BM_IndexAddDelete(benchmark::State& state)
{
    Data& d = data();
    for (auto _ : state) {
        BenchFiles files("kvBENCH_KEYINSERT", kNode, kPoolBuffers, 3, d.empty_file);
        FCB* f = files.fcb();
        kvreadhdr(f, 1);
        kvnodesize(f);
        kvkeybufs(f, 8);
        EngineInstanceState& s = kvCur();
        const uint32_t req0 = s.node_requests;
        const uint32_t hit0 = s.node_hits;

        const auto t0 = Clock::now();
        for (size_t i = 0; i < d.keys.size(); ++i) {
            if (ADDKEYPOS(1, d.keys[i].data(), static_cast<uint32_t>(i + 1), 0) != 0) {
                state.SkipWithError("ADDKEYPOS failed");
                return;
            }
        }
        const auto t1 = Clock::now();
        if (hget64(f, hdroff::kEntries) != d.keys.size()) {
            state.SkipWithError("entry count wrong after the adds");
            return;
        }
        Phases extra;
        extra.bytes_per_key = static_cast<double>(hget64(f, hdroff::kNumrec) + 1) / double(d.keys.size());
        for (uint32_t i : d.erase_order) {
            if (DELKEYPOS(1, d.keys[i].data(), i + 1) != 0) {
                state.SkipWithError("DELKEYPOS failed");
                return;
            }
        }
        const auto t2 = Clock::now();
        if (hget64(f, hdroff::kEntries) != 0) {
            state.SkipWithError("entries left after the deletes");
            return;
        }
        const uint32_t req = s.node_requests - req0;
        extra.hit_rate = req ? double(s.node_hits - hit0) / double(req) : 1.0;
        state.counters["hit_rate"] = extra.hit_rate;
        state.counters["bytes/key"] = extra.bytes_per_key;
        finish(state, "index", t1 - t0, t2 - t1, extra);
    }
}
BENCHMARK(BM_IndexAddDelete)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_MapInsertErase(benchmark::State& state)
{
    Data& d = data();
    std::vector<std::string> strings;
    for (const auto& k : d.keys) strings.emplace_back(k.begin(), k.end());
    for (auto _ : state) {
        std::map<std::string, uint64_t> map;
        const auto t0 = Clock::now();
        for (size_t i = 0; i < strings.size(); ++i) map.emplace(strings[i], i + 1);
        const auto t1 = Clock::now();
        for (uint32_t i : d.erase_order) map.erase(strings[i]);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(map);
        finish(state, "map", t1 - t0, t2 - t1, Phases{});
    }
}
BENCHMARK(BM_MapInsertErase)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// range(0): 0 a table with an index on the key, 1 a table keyed on the key
// without row ids.
void BM_SqliteInsertDelete(benchmark::State& state)
{
    Data& d = data();
    const bool keyed = state.range(0) != 0;
    char tmpl[] = "/tmp/kvbench_sqliteXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string file = dir + "/bench.db";
    for (auto _ : state) {
        std::remove(file.c_str());
        sqlite3* db = nullptr;
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
            state.SkipWithError("sqlite3_open failed");
            break;
        }
        // a page cache of 256 MB: the whole table and index stay in memory,
        // as our index stays in the node pool
        bool ok = exec(db, "PRAGMA journal_mode=OFF") && exec(db, "PRAGMA synchronous=OFF") &&
                  exec(db, "PRAGMA cache_size=-262144") &&
                  exec(db, keyed ? "CREATE TABLE t(k BLOB PRIMARY KEY, p INTEGER) WITHOUT ROWID"
                                 : "CREATE TABLE t(k BLOB, p INTEGER)") &&
                  (keyed || exec(db, "CREATE INDEX t_k ON t(k)"));
        sqlite3_stmt* ins = nullptr;
        sqlite3_stmt* del = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "INSERT INTO t(k, p) VALUES(?, ?)", -1, &ins, nullptr) == SQLITE_OK &&
             sqlite3_prepare_v2(db, "DELETE FROM t WHERE k = ?", -1, &del, nullptr) == SQLITE_OK;
        const auto t0 = Clock::now();
        ok = ok && exec(db, "BEGIN");
        for (size_t i = 0; ok && i < d.keys.size(); ++i) {
            sqlite3_bind_blob(ins, 1, d.keys[i].data(), 8, SQLITE_STATIC);
            sqlite3_bind_int64(ins, 2, static_cast<sqlite3_int64>(i + 1));
            ok = sqlite3_step(ins) == SQLITE_DONE;
            sqlite3_reset(ins);
        }
        ok = ok && exec(db, "COMMIT");
        const auto t1 = Clock::now();
        Phases extra;
        FILE* fp = std::fopen(file.c_str(), "rb");
        if (fp != nullptr) {
            std::fseek(fp, 0, SEEK_END);
            extra.bytes_per_key = static_cast<double>(std::ftell(fp)) / double(d.keys.size());
            std::fclose(fp);
        }
        ok = ok && exec(db, "BEGIN");
        for (size_t n = 0; ok && n < d.erase_order.size(); ++n) {
            sqlite3_bind_blob(del, 1, d.keys[d.erase_order[n]].data(), 8, SQLITE_STATIC);
            ok = sqlite3_step(del) == SQLITE_DONE && sqlite3_changes(db) == 1;
            sqlite3_reset(del);
        }
        ok = ok && exec(db, "COMMIT");
        const auto t2 = Clock::now();
        sqlite3_finalize(ins);
        sqlite3_finalize(del);
        sqlite3_close(db);
        if (!ok) {
            state.SkipWithError("SQLite statement failed");
            break;
        }
        state.counters["bytes/key"] = extra.bytes_per_key;
        finish(state, keyed ? "sqlite-keyed" : "sqlite", t1 - t0, t2 - t1, extra);
    }
    std::remove(file.c_str());
    ::rmdir(dir.c_str());
}
BENCHMARK(BM_SqliteInsertDelete)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One line "<what>: <ours / reference>", against the goal when there is one.
void print_ratio(const std::string& what, double ours, double ref, double goal)
{
    if (ours <= 0 || ref <= 0) return;
    const double ratio = ours / ref;
    std::printf("  %-44s %7.3f", what.c_str(), ratio);
    if (goal > 0)
        std::printf("  (goal <= %.1f) %s\n", goal, ratio <= goal ? "met" : "MISSED");
    else
        std::printf("  (no goal)\n");
}

void print_results()
{
    std::printf("\nfastest iteration of each phase\n");
    std::printf("%-14s %12s %12s %10s %10s\n", "engine", "add ns/key", "del ns/key", "hit rate", "bytes/key");
    for (const auto& [name, p] : g_phases) {
        std::printf("%-14s %12.1f %12.1f ", name.c_str(), p.add_ns, p.delete_ns);
        if (p.hit_rate >= 0) std::printf("%10.4f ", p.hit_rate); else std::printf("%10s ", "-");
        if (p.bytes_per_key >= 0) std::printf("%10.2f\n", p.bytes_per_key); else std::printf("%10s\n", "-");
    }
    auto it = g_phases.find("index");
    if (it == g_phases.end()) return;
    const Phases& ours = it->second;
    struct Ref {
        const char* name;
        const char* what;
        double goal;
    };
    const Ref refs[] = {{"map", "std::map", 3.0},
                        {"sqlite", "SQLite indexed table", 1.0},
                        {"sqlite-keyed", "SQLite keyed table", 0.0}};
    std::printf("\nindex / reference (time ratio)\n");
    for (const Ref& r : refs) {
        auto rt = g_phases.find(r.name);
        if (rt == g_phases.end()) continue;
        const Phases& ref = rt->second;
        const std::string to = std::string(" / ") + r.what;
        print_ratio("add+delete" + to, ours.add_ns + ours.delete_ns, ref.add_ns + ref.delete_ns, r.goal);
        print_ratio("add" + to, ours.add_ns, ref.add_ns, r.goal);
        print_ratio("delete" + to, ours.delete_ns, ref.delete_ns, r.goal);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter&) { print_results(); });
}
