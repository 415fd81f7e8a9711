// Compaction under failures at the platform seam and under a process that
// ends in the middle of it.
//
// Sweep: the k-th file call of a compaction (opens and creates, reads,
// writes, flushes, renames, deletes) fails, for every k of a clean run (a
// sample when there are many). Afterwards the data file's name holds either
// the original bytes, each index file unchanged or marked 'R', or the
// complete copy with sound indexes holding the model's keys; never nothing;
// every other file left is named in the status log; no file stays open.
//
// Crash: a forked child ends at the k-th file call from the data file's
// first rename on. The original is under the data file's name or a logged name until
// the old file is deleted, the copy under a logged name or the data
// file's, and no file the log does not name holds either.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/status_log.h"
#include "isam/ifilset.h"
#include "maint/compact.h"
#include "support/in_child.h"
#include "support/tree_checker.h"
#include "support/tempdir.h"

#include "compact_model.h"
#include "compact_seam.h"

namespace {

using namespace cmpmodel;

class CompactSweep : public CompactTest {
protected:
    // The call numbers (from 1) a sweep visits from `from` on: every open,
    // flush, rename, remove and directory flush, and every n-th read or
    // write, the first and last of a run of them included.
    static std::vector<size_t> sample(const std::vector<cmpseam::Call>& calls, size_t from, size_t n)
    {
        std::vector<size_t> out;
        size_t run = 0;
        for (size_t k = from; k <= calls.size(); ++k) {
            const std::string& kind = calls[k - 1].kind;
            const bool transfer = kind == "read" || kind == "write";
            const bool last_of_run = k == calls.size() || (calls[k].kind != "read" && calls[k].kind != "write");
            if (!transfer || run++ % n == 0 || last_of_run) out.push_back(k);
            if (!transfer) run = 0;
        }
        return out;
    }
    // The messages of the status log, which is then started afresh.
    std::vector<std::string> take_messages()
    {
        std::vector<std::string> out;
        for (const StatusLogEntry& e : take_log()) out.push_back(e.message);
        return out;
    }
    static bool named(const std::vector<std::string>& log, const std::string& file)
    {
        return std::any_of(log.begin(), log.end(), [&](const std::string& m) { return absolute_name(m) == file; });
    }
    // The files beside the set that the log does not name (the probe a
    // temporary name is tried with, left when its remove failed, included).
    std::vector<std::string> unnamed(const std::vector<KeyDef>& keys, const std::vector<std::string>& log) const
    {
        std::vector<std::string> out;
        for (const std::string& n : strays(keys))
            if (!named(log, path(n))) out.push_back(n);
        return out;
    }
    // The set's own index files: unchanged (their header's open-mode word
    // and update counter aside: the tree sound, the old file's keys), or
    // marked for a rebuild; never gone.
    std::string indexes_unchanged_or_marked(const std::vector<KeyDef>& keys,
                                            const std::map<std::string, std::string>& before) const
    {
        for (const KeyDef& k : keys) {
            const std::string name = std::filesystem::path(index_path(k)).filename().string();
            const std::string now = read_file(index_path(k));
            if (now == before.at(name)) continue;
            // a re-create that failed puts the old file back: never missing
            if (!file_exists(index_path(k))) return name + " is missing";
            if (now.size() < 128) return name + " is cut";
            if (static_cast<uint8_t>(now[56]) == 'R') continue;
            const treecheck::Result r = treecheck::check_index(now);
            std::vector<KeyEntry> walk;
            for (const treecheck::KeyRec& e : r.keys) walk.push_back({e.key, e.pos});
            if (!r.ok() || walk != expected_keys(k, old_.records, shape_.huge ? 8 : 4))
                return name + " changed and is not marked 'R'";
        }
        return "";
    }
    // Whether the file's header says index file (file type 1).
    static bool is_index_file(const std::string& file)
    {
        const std::string b = read_file(file);
        return b.size() >= 128 && static_cast<uint8_t>(b[64]) == 1 && b[65] == 0;
    }
    // Whether the file holds the copy's records (its indexes may still be
    // on the way).
    bool holds_copy_records(const std::string& file) const
    {
        const DataFile d = decode_data(file);
        std::vector<Bytes> got;
        for (const Stored& s : d.records) got.push_back(s.image);
        return d.ok && !holds_original(file) && got == expected_images(old_, false);
    }
};

// The k-th call fails: the original or the whole copy under the data
// file's name, every other file named in the log, the instance idle; a
// later compaction without faults reaches the model.
struct SweepShape {
    const char* name;
    Shape shape;
};

class CompactSweepShapes : public CompactSweep, public ::testing::WithParamInterface<SweepShape> {};

void PrintTo(const SweepShape& s, std::ostream* os) { *os << s.name; }

TEST_P(CompactSweepShapes, FailedCallLeavesTheOriginalOrTheCopy)
{
    ASSERT_NO_FATAL_FAILURE(make(GetParam().shape));
    const std::vector<KeyDef> keys = keydefs(false);
    const std::map<std::string, std::string> before = snapshot();
    take_log();
    const std::optional<std::vector<cmpseam::Call>> recorded = clean_calls(keys, before);
    ASSERT_TRUE(recorded.has_value()) << "the clean compaction failed";
    const std::vector<cmpseam::Call>& clean = *recorded;
    std::string why;

    int failures = 0, round = 0;
    for (const size_t k : sample(clean, 1, 5)) {
        restore(before);
        int16_t rc = 0;
        bool fired = false;
        std::vector<cmpseam::Call> calls;
        {
            SeamGuard guard;
            cmpseam::install();
            cmpseam::state().fail_at = static_cast<int>(k);
            rc = compact(-1, keys);
            fired = cmpseam::state().fired;
            calls = cmpseam::state().calls;
        }
        const std::vector<std::string> log = take_messages();
        const std::string at = "call " + std::to_string(k) + " (" + calls[k - 1].kind + " " + calls[k - 1].path + ")";
        ASSERT_TRUE(fired) << at;
        EXPECT_TRUE(open_numbers().empty()) << at << ": files left open";
        EXPECT_EQ(setfix::inst().rebuild_in_progress, 0u) << at;
        EXPECT_EQ(setfix::inst().rebuild_buffer_size, 0u) << at;
        ASSERT_TRUE(file_exists(data_path())) << at << ": nothing under the data file's name";
        if (holds_original(data_path())) {
            EXPECT_NE(rc, 0) << at << ": the original is back but the run reported success";
            const std::string idx = indexes_unchanged_or_marked(keys, before);
            EXPECT_TRUE(idx.empty()) << at << ": " << idx;
        } else {
            EXPECT_TRUE(holds_copy(keys, &why)) << at << " (result " << rc << "): " << why;
        }
        // the rebuild passes' own temporaries (reject file, an index's
        // resource copy) are made by relative name in the working directory;
        // the compaction's own files must all be named
        std::set<std::string> passes;
        for (const cmpseam::Call& c : calls)
            if (c.path.rfind("./", 0) == 0) passes.insert(c.path.substr(2));
        std::vector<std::string> left;
        for (const std::string& n : unnamed(keys, log))
            if (passes.count(n) == 0) left.push_back(n);
        EXPECT_TRUE(left.empty()) << at << ": " << left.front() << " is not named in the log";
        if (rc != 0) ++failures;
        // now and then the files as the failure left them, compacted again
        if (rc != 0 && ++round % 8 == 0 && holds_original(data_path())) {
            for (const std::string& n : strays(keys)) std::filesystem::remove(path(n));
            EXPECT_EQ(compact(-1, keys), 0) << at << ": the compaction after it";
            EXPECT_TRUE(holds_copy(keys, &why)) << at << ": the compaction after it: " << why;
            take_messages();
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(failures, 0);
}

Shape sweep_shape(bool variable)
{
    Shape s;
    s.variable = variable;
    s.compressed = variable;
    s.identity = !variable;
    s.records = 16;
    return s;
}

INSTANTIATE_TEST_SUITE_P(Sets, CompactSweepShapes,
                         ::testing::Values(SweepShape{"fixed", sweep_shape(false)},
                                           SweepShape{"compressed", sweep_shape(true)}),
                         [](const ::testing::TestParamInfo<SweepShape>& i) { return std::string(i.param.name); });

// A child ends at the k-th call from the first rename on.
TEST_F(CompactSweep, CrashAfterTheFirstRenameLeavesEveryFileNamed)
{
    Shape shape;
    shape.identity = true;
    shape.records = 16;
    ASSERT_NO_FATAL_FAILURE(make(shape));
    const std::vector<KeyDef> keys = keydefs(false);
    const std::map<std::string, std::string> before = snapshot();
    take_log();
    std::vector<StatusLogEntry> entries;
    const std::optional<std::vector<cmpseam::Call>> recorded = clean_calls(keys, before, &entries);
    ASSERT_TRUE(recorded.has_value()) << "the clean compaction failed";
    const std::vector<cmpseam::Call>& clean = *recorded;
    std::vector<std::string> clean_log;
    for (const StatusLogEntry& e : entries) clean_log.push_back(e.message);
    const int first_rename = cmpseam::first_of(clean, "rename");
    ASSERT_GE(first_rename, 0);
    // the last rename of the data file's: the copy taking the name the
    // first one freed (the index files' own renames come later)
    int last_rename = -1;
    for (size_t i = 0; i < clean.size(); ++i)
        if (clean[i].kind == "rename" && clean[i].to == clean[static_cast<size_t>(first_rename)].path)
            last_rename = static_cast<int>(i);
    ASSERT_GT(last_rename, first_rename);
    // the copy: the name logged after the data file's completion
    std::string copy_name;
    for (size_t i = 0; i + 1 < clean_log.size(); ++i)
        if (clean_log[i].rfind("Compact: data file completed", 0) == 0) copy_name = clean_log[i + 1];
    ASSERT_FALSE(copy_name.empty());
    // the copy reaches the disk before the first rename
    bool flushed = false;
    for (int i = 0; i < first_rename; ++i) flushed = flushed || (clean[i].kind == "flush" && clean[i].path == copy_name);
    EXPECT_TRUE(flushed) << "the copy is not flushed before the first rename";
    // and the directory after the last
    EXPECT_GT(cmpseam::last_of(clean, "dirflush"), last_rename) << "no directory flush after the last rename";
    // the old file's delete (of the name logged after "original renamed.",
    // not one of the index passes' removes): from there the original may be
    // gone
    std::string old_name;
    for (size_t i = 0; i + 2 < clean_log.size(); ++i)
        if (clean_log[i] == "Compact: original renamed.") old_name = clean_log[i + 2];
    ASSERT_FALSE(old_name.empty());
    int old_delete = -1;
    for (size_t i = static_cast<size_t>(last_rename); i < clean.size(); ++i)
        if (clean[i].kind == "remove" && clean[i].path == old_name && old_delete < 0) old_delete = static_cast<int>(i);
    ASSERT_GT(old_delete, last_rename) << "the old file is not deleted at the end";

    for (const size_t k : sample(clean, static_cast<size_t>(first_rename) + 1, 16)) {
        restore(before);
        const int status = in_child([&] {
            cmpseam::install();
            cmpseam::state().exit_at = static_cast<int>(k);
            compact(-1, keys);
            return 0;
        });
        const std::vector<std::string> log = take_messages();
        const std::string at = "crash at call " + std::to_string(k) + " (" + clean[k - 1].kind + " " +
                               clean[k - 1].path + ")";
        ASSERT_EQ(status, cmpseam::kExitCode) << at;
        // the original and the copy: each under the data file's name or a
        // logged one (the original until the old file is deleted); no file
        // the log does not name holds either
        bool original = holds_original(data_path());
        bool copy = holds_copy_records(data_path());
        for (const std::string& n : strays(keys)) {
            // an old index file the crash caught aside holds no records
            if (is_index_file(path(n))) continue;
            const bool is_original = holds_original(path(n));
            const bool is_copy = holds_copy_records(path(n));
            if (!named(log, path(n))) {
                EXPECT_FALSE(is_original || is_copy) << at << ": " << n << " is not named in the log";
                continue;
            }
            original = original || is_original;
            copy = copy || is_copy;
        }
        if (old_delete < 0 || static_cast<int>(k) <= old_delete + 1) {
            EXPECT_TRUE(original) << at << ": the original is under no logged name";
        }
        EXPECT_TRUE(copy) << at << ": the copy is under no logged name";
        if (HasFailure()) break;
    }
}

// A child ends between the renames and the index step's first change of an
// index file: from the first rename on the data file's name may hold the
// copy, so every index file of the set must already be marked for a rebuild,
// on disk, or the next open would trust keys holding the original's
// positions.
TEST_F(CompactSweep, CrashBetweenTheRenamesAndTheIndexStepLeavesEveryIndexMarked)
{
    Shape shape;
    shape.records = 16;
    ASSERT_NO_FATAL_FAILURE(make(shape));
    const std::vector<KeyDef> keys = keydefs(false);
    const std::map<std::string, std::string> before = snapshot();
    take_log();
    const std::optional<std::vector<cmpseam::Call>> recorded = clean_calls(keys, before);
    ASSERT_TRUE(recorded.has_value()) << "the clean compaction failed";
    const std::vector<cmpseam::Call>& clean = *recorded;
    std::set<std::string> index_files;
    for (const KeyDef& k : keys) index_files.insert(std::filesystem::path(index_path(k)).filename().string());
    auto is_index = [&](const std::string& p) { return index_files.count(std::filesystem::path(p).filename().string()) != 0; };
    const int first_rename = cmpseam::first_of(clean, "rename");
    ASSERT_GE(first_rename, 0);
    // the index step's first remove of an index file, or its first rename
    // of one aside for its successor, ends the window
    int first_remove = -1;
    for (size_t i = static_cast<size_t>(first_rename); i < clean.size() && first_remove < 0; ++i)
        if ((clean[i].kind == "remove" || clean[i].kind == "rename") && is_index(clean[i].path))
            first_remove = static_cast<int>(i);
    ASSERT_GT(first_remove, first_rename);

    // from the first rename (call first_rename + 1) to the remove itself
    for (int k = first_rename + 1; k <= first_remove + 1; ++k) {
        restore(before);
        const int status = in_child([&] {
            cmpseam::install();
            cmpseam::state().exit_at = k;
            compact(-1, keys);
            return 0;
        });
        take_log();
        const std::string at = "crash at call " + std::to_string(k) + " (" + clean[static_cast<size_t>(k - 1)].kind +
                               " " + clean[static_cast<size_t>(k - 1)].path + ")";
        ASSERT_EQ(status, cmpseam::kExitCode) << at;
        for (const KeyDef& key : keys) {
            const std::string now = read_file(index_path(key));
            ASSERT_GE(now.size(), 128u) << at << ": " << key.name;
            EXPECT_EQ(static_cast<uint8_t>(now[56]), 'R') << at << ": " << key.name << " is not marked for a rebuild";
        }
        if (HasFailure()) break;
    }
}

}  // namespace
