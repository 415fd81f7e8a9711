// A data file missing since a compaction stopped between its renames: the
// next open of the set, or the next compaction, puts it back from the names
// the status log holds, and only from names that are that set's own
// temporaries beside it. The states are made by hand from a set the engine
// made: the data file moved to a temporary name, the log lines a run writes
// before its first rename.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/status_log.h"
#include "isam/ifilset.h"
#include "maint/compact.h"
#include "maint/compact_resume.h"

#include "compact_model.h"

namespace {

using namespace cmpmodel;

class CompactResume : public CompactTest {
protected:
    std::string tmp(const char* digits) const { return path(std::string("Z") + digits); }

    static void log_run(const std::string& data, const std::string& old_name, const std::string& copy_name)
    {
        kvLogStatus(kCompactRenamingLine, 0);
        kvLogStatus(data.c_str(), 0);
        kvLogStatus(old_name.c_str(), 0);
        kvLogStatus(copy_name.c_str(), 0);
    }

    bool logged(const std::vector<StatusLogEntry>& log, const std::string& text)
    {
        for (const StatusLogEntry& e : log)
            if (e.message == text) return true;
        return false;
    }
};

// One state a table row makes: where the original and a copy lie, what the
// log says; then what the open (or compaction) must answer and leave.
TEST_F(CompactResume, PutsBackOnlyFromTheSetsOwnLoggedTemporaries)
{
    ASSERT_NO_FATAL_FAILURE(make(Shape{}));
    const std::vector<KeyDef> keys = keydefs(false);
    const auto before = snapshot();
    const std::string data = data_path();
    const std::string old_name = tmp("00A0001"), copy_name = tmp("00A0002"), third = tmp("00A0003");
    const std::string outside = path("sub/Z00A0001");
    enum class Through { Open, OpenByName, Compact };
    struct Case {
        const char* name;
        Through through;
        std::string moved_to;     // where the original lies ("" stays under its name)
        bool copy_beside;         // a copy (the original's bytes) under copy_name
        std::vector<std::vector<std::string>> runs;   // logged runs: data, old, copy
        int16_t result;
        const char* line;         // the log line of the recovery, or null: none
        std::vector<std::string> left;   // temporaries still there afterwards
    };
    const std::vector<Case> cases = {
        {"original and copy beside, open", Through::Open, old_name, true, {{data, old_name, copy_name}}, 0,
         "Compact: interrupted run undone, original renamed back.", {}},
        {"original and copy beside, compaction", Through::Compact, old_name, true, {{data, old_name, copy_name}}, 0,
         "Compact: interrupted run undone, original renamed back.", {}},
        {"original and copy beside, open by name", Through::OpenByName, old_name, true,
         {{data, old_name, copy_name}}, 0, "Compact: interrupted run undone, original renamed back.", {}},
        {"only the copy left", Through::Open, copy_name, false, {{data, old_name, copy_name}}, 0,
         "Compact: interrupted run finished, temporary renamed.", {}},
        {"the last of two runs counts", Through::Open, third, false,
         {{data, old_name, copy_name}, {data, third, tmp("00A0004")}}, 0,
         "Compact: interrupted run undone, original renamed back.", {}},
        {"no log of the set", Through::Open, old_name, true, {}, 12, nullptr, {old_name, copy_name}},
        {"the run of another set", Through::Open, old_name, true, {{path("other.dat"), old_name, copy_name}}, 12,
         nullptr, {old_name, copy_name}},
        {"a later run of another set took the name", Through::Open, old_name, false,
         {{data, old_name, copy_name}, {path("other.dat"), old_name, third}}, 12, nullptr, {old_name}},
        {"a temporary outside the directory", Through::Open, outside, false, {{data, outside, copy_name}}, 12,
         nullptr, {outside}},
        {"a name of another shape: an index file", Through::Open, old_name, false,
         {{data, keys[0].file, old_name}}, 12, nullptr, {old_name}},
        {"the data file is there", Through::Open, "", true, {{data, old_name, copy_name}}, 0, nullptr,
         {copy_name}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restore(before);
        take_log();
        std::filesystem::create_directory(path("sub"));
        if (c.copy_beside) std::filesystem::copy_file(data, copy_name);
        if (!c.moved_to.empty()) std::filesystem::rename(data, c.moved_to);
        for (const auto& run : c.runs) log_run(run[0], run[1], run[2]);
        const auto files_before = files_on_disk();
        int16_t rc = 0;
        if (c.through == Through::Open) rc = open_and_close(keys);
        if (c.through == Through::Compact) rc = compact(-1, keys);
        if (c.through == Through::OpenByName) {
            const int16_t datno = kvOpenFileIfil(-1, data.c_str(), 0);
            rc = datno >= 0 ? kvCloseIsamFile(datno) : static_cast<int16_t>(setfix::inst().isamerr_cod);
        }
        EXPECT_EQ(rc, c.result);
        const std::vector<StatusLogEntry> log = take_log();
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(log, c.line));
            EXPECT_TRUE(c.through == Through::Compact || holds_original(data));
        } else {
            EXPECT_FALSE(logged(log, "Compact: interrupted run undone, original renamed back."));
            EXPECT_FALSE(logged(log, "Compact: interrupted run finished, temporary renamed."));
        }
        if (c.result == 12) {
            EXPECT_FALSE(file_exists(data));
            EXPECT_EQ(files_on_disk(), files_before) << "a file moved";
        }
        for (const std::string& t : {old_name, copy_name, third, outside}) {
            const bool kept = std::find(c.left.begin(), c.left.end(), t) != c.left.end();
            EXPECT_EQ(file_exists(t), kept) << t;
        }
        std::filesystem::remove_all(path("sub"));
        for (const KeyDef& k : keys) EXPECT_TRUE(file_exists(k.file)) << k.file;
    }
}

// A compaction whose index step fails after the renames and whose restore
// then fails to rename the original back leaves no data file under the
// set's name, both files under logged temporaries: the next open puts the
// original back (its indexes stay marked for a rebuild: 14, not 12), and a
// compaction then gives the whole set.
TEST_F(CompactResume, TheOpenAfterAFailedRestore)
{
    ASSERT_NO_FATAL_FAILURE(make(Shape{}));
    const std::vector<KeyDef> keys = keydefs(false);
    const auto before = snapshot();
    take_log();
    const std::optional<std::vector<cmpseam::Call>> clean = clean_calls(keys, before);
    ASSERT_TRUE(clean.has_value()) << "the clean compaction failed";
    // the index step fails at its last write to the first index file
    const int k = last_write_after_renames(*clean, index_path(keys[0]));
    ASSERT_GT(k, 0);
    {
        SeamGuard guard;
        cmpseam::install();
        cmpseam::state().fail_at = k;
        cmpseam::state().rules = {cmpseam::Rule{"rename", " -> " + data_path(), 2, 5}};
        ASSERT_NE(compact(-1, keys), 0);
    }
    ASSERT_FALSE(file_exists(data_path()));
    ASSERT_EQ(strays(keys).size(), 2u);
    EXPECT_EQ(open_and_close(keys), 14);
    EXPECT_TRUE(holds_original(data_path()));
    EXPECT_TRUE(strays(keys).empty()) << strays(keys).front();
    EXPECT_EQ(compact(-1, keys), 0);
    std::string why;
    EXPECT_TRUE(holds_copy(keys, &why)) << why;
    EXPECT_EQ(open_and_close(keys), 0);
}

}  // namespace

namespace {

using namespace cmpmodel;

// A run whose renames were settled leaves its log lines behind, and may
// leave a temporary too (a deletion that failed or a kill just before it;
// the copy of a run whose first rename was refused stays by design): when
// the data file goes missing later, that file must not be renamed into its
// place. The index files match the data file the run left under its name,
// so another file put back would open clean and serve records off keys
// that point elsewhere.
TEST_F(CompactResume, ARunSettledInTheLogIsLeftAlone)
{
    ASSERT_NO_FATAL_FAILURE(make(Shape{}));
    const std::vector<KeyDef> keys = keydefs(false);
    const auto before = snapshot();
    const std::string data = data_path();
    const std::string original = before.at(std::filesystem::path(data).filename().string());
    enum class Run { Finished, RenameRefused, PutBack };
    struct Case {
        const char* name;
        Run run;
        size_t logged;   // the logged name left behind: 2 the old file's, 3 the copy's
    };
    const Case cases[] = {
        {"a finished compaction, its old file left", Run::Finished, 2},
        {"the first rename refused, the copy left", Run::RenameRefused, 3},
        {"an interrupted run put back, its copy left", Run::PutBack, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restore(before);
        take_log();
        if (c.run == Run::PutBack) {
            std::filesystem::copy_file(data, tmp("00B0002"));
            std::filesystem::rename(data, tmp("00B0001"));
            log_run(data, tmp("00B0001"), tmp("00B0002"));
            ASSERT_EQ(open_and_close(keys), 0);
        } else {
            SeamGuard guard;
            cmpseam::install();
            if (c.run == Run::RenameRefused) cmpseam::state().rules = {cmpseam::Rule{"rename", data + " -> ", 1, 5}};
            const int16_t rc = compact(-1, keys);
            ASSERT_EQ(rc == 0, c.run == Run::Finished) << rc;
        }
        kvCloseStatusLog();
        const std::vector<StatusLogEntry> log = log_.entries();
        std::string stale;
        for (size_t i = 0; i + 3 < log.size(); ++i)
            if (log[i].message == kCompactRenamingLine) stale = absolute_name(log[i + c.logged].message);
        ASSERT_FALSE(stale.empty());
        if (c.run != Run::RenameRefused) write_file(stale, original);
        ASSERT_TRUE(file_exists(stale));
        std::filesystem::remove(data);
        EXPECT_EQ(open_and_close(keys), 12);
        EXPECT_FALSE(file_exists(data));
        EXPECT_TRUE(file_exists(stale));
        std::filesystem::remove(stale);
    }
}

}  // namespace
