// Rebuilds that fail part way: the k-th file call of a rebuild fails at the
// platform seam (every k, sampled evenly when there are many), or a child
// process ends with _exit at the k-th file call. A rebuild without faults
// afterwards reaches the model: no record lost, every index as the model
// has it. A failed run leaves every index file the set had (old or new),
// no file it created but those it named in the status log (an unreadable
// index set aside), no sort work file, no scratch file and no file open.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "base/offset.h"
#include "files/close.h"
#include "files/keynav.h"
#include "files/open.h"
#include "maint/rebuild_model.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "support/in_child.h"

namespace {

using namespace rblmodel;

constexpr int16_t kPurge = -101;

// A seam that ends the process at the k-th file call, as a crash does.
int g_crash_at = 0;
bool crash_here()
{
    if (g_crash_at > 0 && --g_crash_at == 0) _exit(3);
    return false;
}
uint32_t crash_write(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    crash_here();
    return plat_defaults().file.write_at(h, b, len, pos, done);
}
uint32_t crash_read(OsHandle h, void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    crash_here();
    return plat_defaults().file.read_at(h, b, len, pos, done);
}
uint32_t crash_open(const char* path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
                    OsHandle* out)
{
    crash_here();
    return plat_defaults().file.open(path, access, share, disposition, flags, out);
}
uint32_t crash_flush(OsHandle h)
{
    crash_here();
    return plat_defaults().file.flush(h);
}

// The k to try out of n: all of them when few, else the first and last
// few and an even spread between.
std::vector<int> sample(int n, int most)
{
    std::vector<int> ks;
    if (n <= most) {
        for (int k = 1; k <= n; ++k) ks.push_back(k);
        return ks;
    }
    const int edge = most / 6;
    for (int k = 1; k <= edge; ++k) ks.push_back(k);
    for (int k = n - edge + 1; k <= n; ++k) ks.push_back(k);
    const int middle = most - 2 * edge;
    for (int i = 0; i < middle; ++i) ks.push_back(edge + 1 + static_cast<int>(int64_t{i} * (n - 2 * edge) / middle));
    std::sort(ks.begin(), ks.end());
    ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
    return ks;
}

struct SweepShape {
    Shape shape;
    bool index_lost;   // an index file deleted as well as the header damaged
};
void PrintTo(const SweepShape& s, std::ostream* os) { *os << describe(s.shape) << (s.index_lost ? ", an index lost" : ""); }

class RebuildSweep : public RebuildModelTest, public testing::WithParamInterface<SweepShape> {
protected:
    // The set, damaged: the data header's counts and ends wrong, and an
    // index file gone when the shape says so.
    void prepare()
    {
        const SweepShape& s = GetParam();
        make(s.shape, 7, 160);
        ASSERT_FALSE(HasFatalFailure());
        damage::FileImage data(data_path());
        ASSERT_TRUE(damage::header_field(damage::kCount, 999).apply(data));
        ASSERT_TRUE(damage::header_field(damage::kPhysicalEnd, data.bytes().size() + 4096).apply(data));
        ASSERT_TRUE(data.save());
        if (s.index_lost) { ASSERT_TRUE(std::filesystem::remove(index_paths().back())); }
        damaged_ = snapshot();
        // the file calls of a whole rebuild
        {
            SeamGuard guard;
            countdown_fault::install_files();
            countdown_fault::arm(INT_MAX);
            ASSERT_EQ(rebuild(kPurge), 0) << kvCur().isamerr_cod;
            calls_ = INT_MAX - countdown_fault::countdown;
            countdown_fault::arm(0);
        }
        ASSERT_GT(calls_, 10);
        restore(damaged_);
    }

    // A rebuild without faults reaches the model: whatever a failed run
    // left (a file extension cut short included) is what a plain rebuild
    // repairs, without freebadIFIL.
    void expect_recovered(const std::string& what)
    {
        const int16_t rc = rebuild(kPurge);
        EXPECT_EQ(rc, 0) << what << ": isamerr " << kvCur().isamerr_cod << " file " << kvCur().isamerr_fil
                         << log_tail(10);
        expect_model(expected(true), what);
    }

    // The index files the damaged set had that are gone: a failed run may
    // leave an index file old or new, never missing.
    std::vector<std::string> lost_index_files() const
    {
        std::vector<std::string> out;
        for (const std::string& p : index_paths()) {
            const std::string n = std::filesystem::path(p).filename().string();
            if (damaged_.count(n) != 0 && !std::filesystem::exists(p)) out.push_back(n);
        }
        return out;
    }

    // What a user who opens an index file of the set after a failed or
    // broken-off run meets: the file refuses the open (marked for rebuild),
    // or every index of it answers with all the model's keys, never with
    // an index re-created and not yet filled.
    void expect_no_unfilled_index(const std::string& what)
    {
        const Expected e = expected(true);
        for (size_t i = 0; i < index_files_.size(); ++i) {
            const IndexFile& x = index_files_[i];
            constexpr int16_t kFile = 60;
            if (OPENFILE(kFile, x.path.c_str(), 0) != 0) continue;
            const auto keyno = static_cast<int16_t>(kFile + x.member);
            size_t keys = 0;
            Bytes key(1040);
            kvCur().high_word = 0;
            for (uint32_t low = FRSKEY(keyno, key.data());; low = NXTKEY(keyno, key.data())) {
                if ((static_cast<uint64_t>(kvTakeHighWord()) << 32 | low) == 0) break;
                ++keys;
            }
            EXPECT_EQ(keys, e.keys[i].size()) << what << ": index " << i << " in " << x.path << " opens clean";
            CLOSEFILE(kFile, 0);
        }
    }

    std::vector<std::string> work_files() const
    {
        std::vector<std::string> out;
        for (const std::string& n : files_on_disk())
            if (n.rfind("swT", 0) == 0) out.push_back(n);
        return out;
    }

    std::map<std::string, std::string> damaged_;
    int calls_ = 0;
};

TEST_P(RebuildSweep, AFileCallFailsThenARebuildReachesTheModel)
{
    prepare();
    ASSERT_FALSE(HasFatalFailure());
    int failed_runs = 0;
    for (const int k : sample(calls_, 300)) {
        const std::string what = describe(GetParam().shape) + " call " + std::to_string(k) + " of " +
                                 std::to_string(calls_);
        SCOPED_TRACE(what);
        restore(damaged_);
        int16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_files();
            countdown_fault::arm(k);
            rc = rebuild(kPurge);
            EXPECT_TRUE(countdown_fault::fired);
            countdown_fault::arm(0);
        }
        failed_runs += rc != 0 ? 1 : 0;
        // a run that answers 0 though a call failed has done all its work
        if (rc == 0) expect_model(expected(true), what + ": answered 0");
        EXPECT_TRUE(open_numbers().empty()) << "a file left open after " << rc;
        EXPECT_EQ(lost_index_files(), std::vector<std::string>{}) << "after " << rc;
        EXPECT_EQ(unexplained_files(), std::vector<std::string>{}) << "after " << rc;
        EXPECT_EQ(work_files(), std::vector<std::string>{});
        expect_no_unfilled_index(what);
        expect_recovered(what);
        EXPECT_EQ(unexplained_files(), std::vector<std::string>{});
        if (HasFailure()) return;
    }
    EXPECT_GT(failed_runs, 0) << "some failures reach the caller";
}

TEST_P(RebuildSweep, ACrashAtAFileCallThenARebuildReachesTheModel)
{
    prepare();
    ASSERT_FALSE(HasFatalFailure());
    for (const int k : sample(calls_, 14)) {
        const std::string what = describe(GetParam().shape) + " crash at call " + std::to_string(k);
        SCOPED_TRACE(what);
        restore(damaged_);
        const int status = in_child([&] {
            plat().file.write_at = crash_write;
            plat().file.read_at = crash_read;
            plat().file.open = crash_open;
            plat().file.flush = crash_flush;
            g_crash_at = k;
            rebuild(kPurge);
            return 0;
        });
        EXPECT_EQ(status, 3) << "the child ended at the call";
        expect_no_unfilled_index(what);
        expect_recovered(what);
        if (HasFailure()) return;
    }
}

const SweepShape kSweepShapes[] = {
    {{"fixed", false, false, 3, true, false}, false},
    {{"variable", true, true, 2, false, false}, true},
};

INSTANTIATE_TEST_SUITE_P(Sets, RebuildSweep, testing::ValuesIn(kSweepShapes),
                         [](const testing::TestParamInfo<SweepShape>& i) { return std::string(i.param.shape.name); });

}  // namespace
