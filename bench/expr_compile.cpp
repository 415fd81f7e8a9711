// Compiling a filter, beside SQLite preparing the same WHERE clause on an
// in-memory table of the same seven columns. Prints the ratio of our
// compile's time to SQLite's prepare (goal: at most 1.0).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "bench/expr_layout.h"
#include "bench/ratio_reporter.h"
#include "expr/parser.h"
#include "isam/isam.h"

namespace {

struct Filter {
    const char* name;
    const char* ours;
    const char* sql;
};

const Filter kFilters[] = {
    {"qty", "qty > 500", "qty > 500"},
    {"qty_mod", "qty > 500 AND id % 7 = 3", "qty > 500 AND id % 7 = 3"},
    {"dates", "shipped >= {d '2024-01-01'} AND shipped < {d '2024-02-01'}",
     "shipped >= '2024-01-01' AND shipped < '2024-02-01'"},
};

// The seven-field layout and its names: id, qty, price, shipped, code, note, flag.
struct Layout {
    std::vector<uint8_t> image, names;
    Layout()
    {
        bench_layout({{"id", KV_INT4, 4},   {"qty", KV_INT4, 4},     {"price", KV_DFLOAT, 8},
                      {"shipped", KV_DATE, 4}, {"code", KV_FSTRING, 8}, {"note", KV_STRING, 0},
                      {"flag", KV_BOOL, 1}},
                     8, image, names);
    }
};

void ensure_instance()
{
    if (kvGetCurrentInstance() == nullptr) {
        kvRegisterInstance("kvBENCH_EXPR");
        kvSwitchInstance("kvBENCH_EXPR");
        kvSizePools(2048, 2048, 10, 10);
    }
}

void BM_ExprCompile(benchmark::State& state)
{
    ensure_instance();
    static const Layout layout;
    const Filter& f = kFilters[state.range(0)];
    auto* def = reinterpret_cast<const RecordLayoutDef*>(layout.image.data());
    uint32_t length = uint32_t(std::strlen(f.ours));
    for (auto _ : state) {
        ExprNode* tree = nullptr;
        if (ExprParse(def, layout.names.data(), f.ours, length, &tree) != 0) {
            state.SkipWithError("the filter does not compile");
            break;
        }
        ExprNodeRelease(tree);
    }
    state.SetLabel(f.name);
}
BENCHMARK(BM_ExprCompile)->DenseRange(0, 2);

void BM_SqlitePrepare(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE t(id INTEGER, qty INTEGER, price REAL, shipped TEXT, code TEXT,"
                 " note TEXT, flag INTEGER)",
                 nullptr, nullptr, nullptr);
    const Filter& f = kFilters[state.range(0)];
    std::string sql = std::string("SELECT * FROM t WHERE ") + f.sql;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError("the statement does not prepare");
            break;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    state.SetLabel(f.name);
}
BENCHMARK(BM_SqlitePrepare)->DenseRange(0, 2);

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_with_ratios(argc, argv, [](const RatioReporter& r) {
        for (int i = 0; i < 3; ++i) {
            std::string what = std::string("compile / prepare, ") + kFilters[i].name;
            r.print_ratio(what.c_str(), "BM_ExprCompile/" + std::to_string(i),
                          "BM_SqlitePrepare/" + std::to_string(i), 1.0);
        }
    });
}
