// The external sort against std::sort over a seeded sample of record sizes,
// counts around the memory capacity N, memory settings and fan-ins; the
// loser tree against the scan; and the edge cases of runs, names, codes and
// work files.
#include <regex>

#include "files/close.h"
#include "files/create.h"
#include "files/header.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "platform/seam.h"
#include "sort_fixture.h"
#include "support/tempdir.h"

namespace {

const std::regex kWorkName(R"(^swT[0-9a-f]{6}P[0-9a-f]{8}S[0-9a-f]{8}\.([0-9]{3}|[0-9]{2}X)(\.[0-9]{3})?$)");

std::vector<Record> sorted(std::vector<Record> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(SortTest, OutputEqualsStdSortOverASampleOfShapes)
{
    const uint32_t sizes[] = {1, 7, 24, 32, 1032, 65535};
    std::mt19937 rng(20261217);
    int cases = 0;
    for (uint32_t size : sizes) {
        for (int kind = 0; kind < 6; ++kind) {
            // the memory setting keeps 10N records of a size to a few MB
            const uint32_t kb_max = size >= 1032 ? 64 : size >= 24 ? 32 : 8;
            const uint32_t kb = 1 + rng() % kb_max;
            const int32_t fan_in = 3 + static_cast<int32_t>(rng() % 6);
            const uint64_t n = capacity_for(kb, size);
            const uint64_t counts[] = {0, 1, n - 1, n, n + 1, 10 * n};
            const uint64_t count = counts[kind];
            inst().sort_memory = kb;
            const auto in = random_records(static_cast<uint32_t>(rng()), size, count);
            int end = 0;
            const auto out = sort_all(in, size, fan_in, &end);
            ASSERT_EQ(end, 1) << size << " x " << count << " kb " << kb << " F " << fan_in;
            ASSERT_EQ(out, sorted(in)) << size << " x " << count << " kb " << kb << " F " << fan_in;
            ASSERT_TRUE(work_files().empty());
            ++cases;
        }
    }
    EXPECT_EQ(cases, 36);
    // an instance left at 0 gets the default stored by the first sort
    inst().sort_memory = 0;
    SortContext* ctx = kvsortopen(24, 0, nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(inst().sort_memory, kSortDefaultKB);
    EXPECT_EQ(ctx->buffers, 500u);
    EXPECT_EQ(kvsortclose(ctx), 0);
}

// The window is built in memory: every run's whole content loaded, so that
// stepping never reads a file.
TEST_F(SortTest, LoserTreePicksTheRunTheScanPicksAtEveryStep)
{
    std::mt19937 rng(7);
    const uint32_t widths[] = {1, 2, 3, 7, 64, 257, 499};
    for (uint32_t k : widths) {
        for (int alphabet : {1, 3, 256}) {
            const uint16_t size = static_cast<uint16_t>(1 + rng() % 12);
            inst().sort_memory = 64;
            SortContext* tree = kvsortopen(size, 500, nullptr);
            SortContext* scan = kvsortopen(size, 500, nullptr);
            ASSERT_NE(tree, nullptr);
            ASSERT_NE(scan, nullptr);
            scan->scan_selection = 1;
            // runs of sorted records, some empty
            std::vector<std::vector<uint8_t>> runs(k);
            for (auto& run : runs) {
                std::vector<Record> recs = random_records(static_cast<uint32_t>(rng()), size, rng() % 6, alphabet);
                for (auto& r : recs) {
                    for (auto& b : r) b = static_cast<uint8_t>(b % alphabet);
                }
                std::sort(recs.begin(), recs.end());
                for (auto& r : recs) run.insert(run.end(), r.begin(), r.end());
            }
            std::vector<uint8_t*> own[2];
            for (SortContext* c : {tree, scan}) {
                own[c == scan].assign(c->run_buf, c->run_buf + k);
                c->window_lo = 0;
                c->window_size = k;
                for (uint32_t r = 0; r < k; ++r) {
                    c->run_buf[r] = runs[r].data();
                    c->loaded[r] = runs[r].size();
                    c->run_eof[r] = 1;
                    c->current[r] = runs[r].empty() ? nullptr : runs[r].data();
                }
            }
            int32_t a = kvsortpick(tree, -1);
            int32_t b = kvsortpick(scan, -1);
            uint64_t steps = 0;
            while (!kvsortwindowempty(scan)) {
                ASSERT_EQ(a, b) << "k " << k << " step " << steps;
                ASSERT_EQ(kvsortadvance(tree, static_cast<uint32_t>(a)), 0);
                ASSERT_EQ(kvsortadvance(scan, static_cast<uint32_t>(b)), 0);
                if (kvsortwindowempty(scan)) break;
                a = kvsortpick(tree, a);
                b = kvsortpick(scan, -1);
                ++steps;
            }
            EXPECT_TRUE(kvsortwindowempty(tree));
            // the sorts' own buffers go back for the close to release
            for (SortContext* c : {tree, scan}) {
                for (uint32_t r = 0; r < k; ++r) c->run_buf[r] = own[c == scan][r];
                kvsortclose(c);
            }
        }
    }
}

// The (run, record) sequence of the final merge, taken by pointer.
std::vector<std::pair<uint64_t, Record>> merge_sequence(const std::vector<Record>& in, uint16_t size,
                                                        int32_t fan_in, bool scan)
{
    std::vector<std::pair<uint64_t, Record>> seq;
    SortContext* ctx = kvsortopen(size, fan_in, nullptr);
    if (ctx == nullptr) return seq;
    ctx->scan_selection = scan ? 1 : 0;
    for (const auto& r : in) {
        if (kvsortput(ctx, r.data()) != 0) break;
    }
    const uint8_t* p = nullptr;
    while (kvsortnextptr(ctx, &p) == 0) seq.emplace_back(ctx->last_run, Record(p, p + size));
    kvsortclose(ctx);
    return seq;
}

TEST_F(SortTest, FinalMergeReadsRunsInTheScansOrder)
{
    inst().sort_memory = 1;
    for (int distinct : {3, 256}) {
        const auto in = random_records(static_cast<uint32_t>(distinct), 8, 3000, distinct);
        auto shaped = in;
        for (auto& r : shaped) std::fill(r.begin() + 1, r.end(), uint8_t{0});
        for (int32_t fan_in : {4, 500}) {
            const auto tree = merge_sequence(shaped, 8, fan_in, false);
            const auto scan = merge_sequence(shaped, 8, fan_in, true);
            ASSERT_EQ(tree.size(), shaped.size());
            EXPECT_EQ(tree, scan) << distinct << " F " << fan_in;
        }
    }
    EXPECT_TRUE(work_files().empty());
}

TEST_F(SortTest, NothingPutEndsAtOnceWithoutAFile)
{
    SortContext* ctx = kvsortopen(16, 0, nullptr);
    ASSERT_NE(ctx, nullptr);
    uint8_t buffer[16];
    EXPECT_EQ(kvsortnext(ctx, buffer, 0), 1);
    EXPECT_EQ(kvsortnext(ctx, buffer, 0), 1);
    EXPECT_EQ(kvsortput(ctx, buffer), 479);
    EXPECT_EQ(kvsortclose(ctx), 479);
    EXPECT_TRUE(work_files().empty());
}

TEST_F(SortTest, CapacityStaysInMemoryAndOneMoreWritesTwoRuns)
{
    inst().sort_memory = 2;
    const uint32_t size = 24;
    const uint64_t n = capacity_for(2, size);
    const auto in = random_records(5, size, n + 1);
    SortContext* ctx = kvsortopen(size, 0, nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->capacity, n);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(kvsortput(ctx, in[i].data()), 0);
    EXPECT_TRUE(work_files().empty());
    ASSERT_EQ(kvsortput(ctx, in[n].data()), 0);
    // the last put wrote run 0 with N records
    ASSERT_EQ(work_files().size(), 1u);
    EXPECT_EQ(dir() + work_files()[0], run_path(ctx, 0));
    Record buffer(size);
    std::vector<Record> out;
    ASSERT_EQ(kvsortnext(ctx, buffer.data(), 0), 0);
    out.push_back(buffer);
    // the first take wrote run 1 and merges both, held open, never flushed
    EXPECT_EQ(work_files().size(), 2u);
    EXPECT_EQ(ctx->run_count, 2);
    for (int r = 0; r < 2; ++r) {
        FCB* f = kvgetfcb(ctx->run_file[r]);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->rtflags3 & kRt3NeverFlush);
        // private files: 8-byte offsets, 200 segments of 2000 MB
        EXPECT_TRUE(hdr_xmode(f) & 0x40);
        EXPECT_EQ(xget32(f, xhdroff::kMaxSegs), 200u);
    }
    int16_t rc = 0;
    while ((rc = kvsortnext(ctx, buffer.data(), 0)) == 0) out.push_back(buffer);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, sorted(in));
    EXPECT_TRUE(work_files().empty());
    EXPECT_EQ(kvsortclose(ctx), 0);
}

TEST_F(SortTest, RunFileCutShortEndsWithTheCountMismatch)
{
    inst().sort_memory = 1;
    const uint64_t n = capacity_for(1, 24);
    const auto in = random_records(47, 24, n * 3);
    SortContext* ctx = kvsortopen(24, 0, nullptr);
    ASSERT_NE(ctx, nullptr);
    for (const auto& r : in) ASSERT_EQ(kvsortput(ctx, r.data()), 0);
    ASSERT_EQ(ctx->run_count, 2);
    // run 0 loses its last record and half of the one before
    const std::string run0 = run_path(ctx, 0);
    std::filesystem::resize_file(run0, std::filesystem::file_size(run0) - 36);
    Record buffer(24);
    uint64_t taken = 0;
    int16_t rc = 0;
    while ((rc = kvsortget(ctx, buffer.data())) == 0) ++taken;
    EXPECT_EQ(rc, 1135);
    EXPECT_EQ(inst().uerr_cod, 1135);
    EXPECT_EQ(taken, in.size() - 2);
    EXPECT_TRUE(work_files().empty());
}

TEST_F(SortTest, RecordsOf65535BytesPassThroughRuns)
{
    inst().sort_memory = 200;   // three records in memory
    const auto in = random_records(9, 65535, 10);
    int end = 0;
    EXPECT_EQ(sort_all(in, 65535, 4, &end), sorted(in));
    EXPECT_EQ(end, 1);
    EXPECT_TRUE(work_files().empty());
}

TEST_F(SortTest, FanIn500KeepsRunsBelow499AndNamesMatch)
{
    inst().sort_memory = 1;
    const uint32_t size = 24;
    const uint64_t n = capacity_for(1, size);
    const auto in = random_records(11, size, n * 1100);
    SortContext* ctx = kvsortopen(size, 0, nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->buffers, 500u);
    uint32_t most = 0;
    bool cascaded = false;
    for (uint64_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(kvsortput(ctx, in[i].data()), 0);
        most = std::max<uint32_t>(most, ctx->run_count);
        cascaded = cascaded || ctx->first > 0;
        if (i % (n * 100) == 0) {
            for (const auto& name : work_files()) EXPECT_TRUE(std::regex_match(name, kWorkName)) << name;
        }
    }
    EXPECT_LT(most, 499u);
    ASSERT_TRUE(cascaded);
    const std::string out_name = std::filesystem::path(ctx->out_path).filename().string();
    EXPECT_TRUE(std::regex_match(out_name, kWorkName)) << out_name;
    EXPECT_EQ(out_name.back(), 'X');
    Record buffer(size);
    std::vector<Record> out;
    ASSERT_EQ(kvsortnext(ctx, buffer.data(), 0), 0);
    EXPECT_LE(ctx->window_size, 498u);
    out.push_back(buffer);
    int16_t rc = 0;
    while ((rc = kvsortnext(ctx, buffer.data(), 0)) == 0) out.push_back(buffer);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, sorted(in));
    EXPECT_EQ(kvsortclose(ctx), 0);
    EXPECT_TRUE(work_files().empty());
}

TEST_F(SortTest, TemporaryDirectoryOf222CharactersWorksAnd223Fails)
{
    std::string deep = dir();
    deep += std::string(222 - deep.size() - 1, 'd') + "/";
    ASSERT_EQ(deep.size(), 222u);
    std::filesystem::create_directories(deep);
    inst().temp_directory = deep.data();
    inst().sort_memory = 1;
    const auto in = random_records(13, 16, capacity_for(1, 16) * 3);
    int end = 0;
    EXPECT_EQ(sort_all(in, 16, 3, &end), sorted(in));
    EXPECT_EQ(end, 1);

    std::string longer = deep;
    longer.insert(longer.size() - 1, "e");
    inst().temp_directory = longer.data();
    inst().uerr_cod = 0;
    EXPECT_EQ(kvsortopen(16, 0, nullptr), nullptr);
    EXPECT_EQ(inst().uerr_cod, 497);
    inst().temp_directory = dir_.data();
}

TEST_F(SortTest, CodesOfCallsOutOfTurn)
{
    uint8_t record[8] = {};
    struct Case {
        const char* what;
        int16_t expected;
        int16_t (*call)(SortContext*, uint8_t*);
    };
    const Case cases[] = {
        {"put without a sort", 478, [](SortContext*, uint8_t* r) { return kvsortput(nullptr, r); }},
        {"take without a sort", 481, [](SortContext*, uint8_t* r) { return kvsortnext(nullptr, r, 0); }},
        {"put after the first take",
         479,
         [](SortContext* c, uint8_t* r) {
             kvsortput(c, r);
             kvsortnext(c, r, 0);
             return kvsortput(c, r);
         }},
        {"record larger than a run buffer",
         480,
         [](SortContext* c, uint8_t* r) {
             c->buf_bytes = c->record_size - 1;
             return kvsortput(c, r);
         }},
    };
    for (const auto& c : cases) {
        SortContext* ctx = kvsortopen(sizeof record, 0, nullptr);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(c.call(ctx, record), c.expected) << c.what;
        EXPECT_EQ(inst().uerr_cod, c.expected) << c.what;
        kvsortabort(ctx);
    }
}

TEST_F(SortTest, ExistingFileOfAWorkFileNameIsLeftAlone)
{
    inst().sort_memory = 1;
    const uint32_t size = 24;
    const uint64_t n = capacity_for(1, size);
    const auto in = random_records(17, size, n * 4);
    for (int which : {0, 1}) {
        // a run's name (495), then a cascade output's name (485)
        SortContext* ctx = kvsortopen(size, 3, nullptr);
        ASSERT_NE(ctx, nullptr);
        std::string planted = run_path(ctx, which == 0 ? 0 : 1);
        if (which == 1) planted.back() = 'X';
        write_file(planted, "someone else's file");
        int16_t rc = 0;
        for (const auto& r : in) {
            if ((rc = kvsortput(ctx, r.data())) != 0) break;
        }
        EXPECT_EQ(rc, which == 0 ? 495 : 485);
        EXPECT_EQ(kvsortabort(ctx), rc);
        EXPECT_EQ(read_file(planted), "someone else's file");
        ASSERT_EQ(work_files().size(), 1u);
        std::filesystem::remove(planted);
    }
}

TEST_F(SortTest, TwoSortsOfOneProcessInOneSecondKeepTheirRuns)
{
    SeamGuard seam;
    plat().base.now = [] { return time_t{0x5F000000}; };
    inst().sort_memory = 1;
    const auto a = random_records(19, 24, 500);
    const auto b = random_records(23, 24, 700);
    SortContext* first = kvsortopen(24, 4, nullptr);
    SortContext* second = kvsortopen(24, 4, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(std::string(first->name), std::string(second->name));
    // the sequence number: the characters after "swT"
    EXPECT_EQ(std::stoul(std::string(second->name + 3, 6), nullptr, 16),
              std::stoul(std::string(first->name + 3, 6), nullptr, 16) + 1);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) {
            ASSERT_EQ(kvsortput(first, a[i].data()), 0);
        }
        if (i < b.size()) {
            ASSERT_EQ(kvsortput(second, b[i].data()), 0);
        }
    }
    for (auto [ctx, in] : {std::pair{first, &a}, std::pair{second, &b}}) {
        Record buffer(24);
        std::vector<Record> out;
        int16_t rc = 0;
        while ((rc = kvsortget(ctx, buffer.data())) == 0) out.push_back(buffer);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(out, sorted(*in));
    }
    EXPECT_TRUE(work_files().empty());
}

TEST_F(SortTest, FanInOneOrTwoWorksAsThree)
{
    inst().sort_memory = 1;
    const auto in = random_records(29, 24, capacity_for(1, 24) * 10);
    for (int32_t fan_in : {1, 2}) {
        SortContext* ctx = kvsortopen(24, fan_in, nullptr);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->buffers, 3u);
        kvsortclose(ctx);
        int end = 0;
        EXPECT_EQ(sort_all(in, 24, fan_in, &end), sorted(in));
        EXPECT_EQ(end, 1);
    }
    EXPECT_TRUE(work_files().empty());
}

TEST_F(SortTest, EstimateBelowTheRecordsSizesAgainBeforeTheFirstRun)
{
    // an empty data file estimates one record
    const std::string name = dir() + "estimate.dat";
    ASSERT_EQ(CREATEDATFIL(5, name.c_str(), 64, 0, 0), 0);
    FCB* data = kvgetfcb(5);
    ASSERT_NE(data, nullptr);
    inst().sort_memory = 64;
    SortContext* ctx = kvsortopen(24, 0, data);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->estimate, 1);
    EXPECT_EQ(ctx->capacity, 1u);
    const auto in = random_records(31, 24, 2000);
    for (const auto& r : in) ASSERT_EQ(kvsortput(ctx, r.data()), 0);
    // all of them in memory: no run written
    EXPECT_EQ(ctx->capacity, capacity_for(64, 24));
    EXPECT_EQ(ctx->buffers, 500u);
    EXPECT_TRUE(work_files().empty());
    Record buffer(24);
    std::vector<Record> out;
    while (kvsortget(ctx, buffer.data()) == 0) out.push_back(buffer);
    EXPECT_EQ(out, sorted(in));
    EXPECT_EQ(CLOSEFILE(5, 0), 0);
}

TEST_F(SortTest, MemoryBelowOneRecordStillHoldsOne)
{
    inst().sort_memory = 1;
    SortContext* ctx = kvsortopen(4000, 0, nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->capacity, 1u);
    kvsortclose(ctx);
    const auto in = random_records(37, 4000, 9);
    int end = 0;
    EXPECT_EQ(sort_all(in, 4000, 0, &end), sorted(in));
    EXPECT_EQ(end, 1);
}

const char* g_refused = nullptr;
uint32_t refuse_one(const char* path)
{
    if (g_refused != nullptr && std::strcmp(path, g_refused) == 0) return 5;
    return plat_defaults().file.remove(path);
}

TEST_F(SortTest, CloseRemovesEveryWorkFilePastAFailureAndAMissingFile)
{
    inst().sort_memory = 1;
    const uint64_t n = capacity_for(1, 24);
    const auto in = random_records(41, 24, n * 5);
    for (bool refuse : {false, true}) {
        SortContext* ctx = kvsortopen(24, 0, nullptr);
        ASSERT_NE(ctx, nullptr);
        for (const auto& r : in) ASSERT_EQ(kvsortput(ctx, r.data()), 0);
        ASSERT_EQ(ctx->run_count, 4);
        ASSERT_EQ(work_files().size(), 4u);
        // run 1 is gone already; run 2 cannot be removed
        std::filesystem::remove(run_path(ctx, 1));
        const std::string stuck = run_path(ctx, 2);
        SeamGuard seam;
        g_refused = refuse ? stuck.c_str() : nullptr;
        plat().file.remove = refuse_one;
        EXPECT_EQ(kvsortclose(ctx), refuse ? 476 : 0);
        g_refused = nullptr;
        const auto left = work_files();
        if (refuse) {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(dir() + left[0], stuck);
            std::filesystem::remove(stuck);
        } else {
            EXPECT_TRUE(left.empty());
        }
    }
}

}  // namespace
