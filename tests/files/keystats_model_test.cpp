// The distinct-key counters against a model of the entries under seeded
// random adds and deletes: the recount is exact (total and every prefix),
// the counters kept by insertion and removal are exact while every key has
// its neighbours in the same node and close to the recount otherwise, and
// what is counted reaches the file.
#include <cctype>
#include <functional>

#include "keystats_fixture.h"

namespace {

struct Layout {
    const char* name;
    int16_t kind;
    uint32_t part;
    int16_t key_flags;
    std::vector<uint32_t> prefixes;
};

const Layout kLayouts[] = {
    {"dup with prefixes", 3, 12, 0, {2, 4, 7, 10}},
    {"dup with prefixes, compressed", 3, 12, 0xC, {2, 4, 7, 10}},
    {"unique with prefixes", 4, 12, 0, {1, 4, 9}},
    {"dup with a total", 5, 12, 0, {}},
    {"dup with a total, compressed", 5, 12, 0xC, {}},
};

class KeyStatsModel : public KeyStatsTest, public ::testing::WithParamInterface<Layout> {
protected:
    // The counters in the header are the model's exact figures.
    void expect_exact(const FCB* f, const char* when)
    {
        SCOPED_TRACE(when);
        EXPECT_EQ(raw_total(f), model_.distinct());
        for (size_t i = 0; i < GetParam().prefixes.size(); ++i) {
            EXPECT_EQ(raw_prefix(f, static_cast<int>(i)), model_.prefixes(GetParam().prefixes[i])) << "prefix " << i;
        }
    }

    // Seeded adds and deletes; the model never empties (a counter at 1
    // stays).
    void churn(std::mt19937& rng, int ops, size_t most, const std::function<void()>& after_each)
    {
        std::vector<Part> pool;
        for (int i = 0; i < 400; ++i) pool.push_back(random_part(rng));
        uint32_t next_pos = 1;
        for (int op = 0; op < ops; ++op) {
            const bool remove = model_.size() > 1 && (model_.size() >= most || rng() % 10 < 3);
            if (remove) {
                const auto [p, pos] = pick(rng);
                ASSERT_EQ(del(p, pos), 0) << inst().uerr_cod;
            } else {
                // a unique index takes fresh parts, a duplicates index
                // repeats those of a pool
                const Part p = dup_ ? pool[rng() % pool.size()] : random_part(rng);
                if (!dup_ && model_.entries.count(p)) continue;
                ASSERT_EQ(add(p, next_pos++ * 16), 0) << inst().uerr_cod;
            }
            after_each();
            if (HasFailure()) return;
        }
    }
};

TEST_P(KeyStatsModel, RecountIsExactAfterRandomAddsAndDeletes)
{
    const Layout& l = GetParam();
    FCB* f = create(l.kind, l.part, l.key_flags);
    ASSERT_NE(f, nullptr);
    set_prefixes(f, l.prefixes);
    std::mt19937 rng(20261216);
    churn(rng, 5000, 3000, [] {});
    ASSERT_GT(model_.size(), 1000u);

    // the kept counters are an estimate: within a few per cent, ordered
    const double kept = static_cast<double>(raw_total(f));
    EXPECT_NEAR(kept, static_cast<double>(model_.distinct()), 0.05 * static_cast<double>(model_.distinct()));
    for (size_t i = 0; i < l.prefixes.size(); ++i) {
        const uint64_t above = i + 1 < l.prefixes.size() ? raw_prefix(f, static_cast<int>(i + 1)) : raw_total(f);
        EXPECT_LE(raw_prefix(f, static_cast<int>(i)), above) << "prefix " << i;
    }

    KeyPrefixStat stats[4];
    int32_t ns = -7;
    const uint32_t low = kvupddistinct(kIdx, kStatRecount, 4, stats, &ns);
    EXPECT_EQ(inst().uerr_cod, 0);
    EXPECT_EQ((uint64_t{inst().high_word} << 32) | low, model_.distinct());
    inst().high_word = 0;
    expect_exact(f, "after the recount");
    EXPECT_EQ(ns, static_cast<int32_t>(l.prefixes.size()));
    for (size_t i = 0; i < l.prefixes.size(); ++i) {
        EXPECT_EQ(stats[i].segment, i + 1);
        EXPECT_EQ(stats[i].prefix_length, l.prefixes[i]);
        EXPECT_EQ((uint64_t{stats[i].count_high} << 32) | stats[i].count_low, model_.prefixes(l.prefixes[i]));
    }

    // the recount is stored: the counters come back from the file
    const std::string name = f->name;
    ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
    ASSERT_EQ(OPENFILE(kIdx, name.c_str(), 0), 0);
    f = inst().fcb_table[kIdx];
    expect_exact(f, "after reopening");
    EXPECT_EQ(f->statkind, l.kind == 3 ? 3 : l.kind == 4 ? 2 : 1);
    EXPECT_EQ(kvdistinctcount(kIdx), l.kind == 4 ? model_.size() : model_.distinct());
}

// While every key lies in one leaf no neighbour is ever out of reach: the
// counters kept by each add and delete are exact after every step.
TEST_P(KeyStatsModel, KeptCountersAreExactWithinOneLeaf)
{
    const Layout& l = GetParam();
    FCB* f = create(l.kind, l.part, l.key_flags);
    ASSERT_NE(f, nullptr);
    set_prefixes(f, l.prefixes);
    std::mt19937 rng(7);
    int step = 0;
    churn(rng, 1500, 60, [&] {
        ++step;
        ASSERT_EQ(kvrootnode(f), hget32(f, hdroff::kFirstLeaf)) << "the index stays one leaf";
        inst().high_word = 0;
        expect_exact(f, ("step " + std::to_string(step)).c_str());
    });
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyStatsModel, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

}  // namespace
