// A rebuild or a compaction whose process dies at a rename or a file
// deletion. A clean run, its file calls recorded at the platform seam,
// gives the kill points: just before and just after every rename and every
// remove. A forked child then runs the same call on a fresh copy of the set
// and ends itself at one point; the parent opens the set (a compaction
// stopped between its renames must not leave the data file missing) or not,
// runs the same call again, and finds the whole set: every record, every
// index agreeing with the records (tree checker and model), the file
// verification clean, and no file beside the set but temporaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/status_log.h"
#include "isam/ifilset.h"
#include "maint/compact.h"
#include "maint/rebuild.h"
#include "support/in_child.h"
#include "support/verify_clean.h"

#include "compact_model.h"
#include "compact_seam.h"

namespace {

using namespace cmpmodel;

enum class Tool { Compact, Rebuild };

const char* tool_name(Tool t) { return t == Tool::Compact ? "compaction" : "rebuild"; }

class CrashTest : public CompactTest {
protected:
    int16_t run(Tool tool, const std::vector<KeyDef>& keys)
    {
        if (tool == Tool::Compact) return compact(-1, keys);
        ifilbuild::Built b(set_def(keys));
        return kvRebuildIfil(&b.ifil, nullptr, nullptr, 0, nullptr, nullptr);
    }

    // The call numbers (1-based) at which the child dies: before and after
    // each rename and remove of the clean run.
    static std::vector<int> kill_points(const std::vector<cmpseam::Call>& calls)
    {
        std::set<int> out;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].kind != "rename" && calls[i].kind != "remove") continue;
            out.insert(static_cast<int>(i) + 1);
            if (i + 1 < calls.size()) out.insert(static_cast<int>(i) + 2);
        }
        return {out.begin(), out.end()};
    }

    // What the call at a kill point is, for the trace.
    static std::string point_text(const std::vector<cmpseam::Call>& calls, int k)
    {
        const cmpseam::Call& c = calls[static_cast<size_t>(k) - 1];
        return "call " + std::to_string(k) + " (" + c.kind + " " + c.path + (c.to.empty() ? "" : " -> " + c.to) + ")";
    }

    // Every file beside the set has a temporary's name (with the suffix of
    // a reject file's, ".tmp-" and six characters, or without): a probe of
    // the temporary names, an empty reject file, the original left behind
    // once the copy had taken its name, an index file set aside.
    void expect_only_temporaries(const std::vector<KeyDef>& keys)
    {
        for (std::string s : strays(keys)) {
            const size_t suffix = s.find(".tmp-");
            if (suffix != std::string::npos && s.size() == suffix + 11) s.resize(suffix);
            EXPECT_TRUE(cmpistmpname(data_path().c_str(), path(s).c_str())) << "stray " << s;
        }
    }

    void crash_everywhere(Tool tool, const Shape& shape)
    {
        SCOPED_TRACE(std::string(tool_name(tool)) + (shape.variable ? ", variable-length" : ", fixed-length"));
        restore({});
        ASSERT_NO_FATAL_FAILURE(make(shape));
        const std::vector<KeyDef> keys = keydefs(false);
        const auto before = snapshot();
        take_log();
        std::vector<cmpseam::Call> calls;
        {
            SeamGuard guard;
            cmpseam::install();
            ASSERT_EQ(run(tool, keys), 0);
            calls = cmpseam::state().calls;
        }
        restore(before);
        take_log();
        const std::vector<int> points = kill_points(calls);
        ASSERT_FALSE(points.empty());
        const int width = shape.huge ? 8 : 4;
        for (const int k : points) {
            // after the kill: the set opened first (the open puts a missing
            // data file back), or the same call run straight away
            for (const bool open_first : {true, false}) {
                SCOPED_TRACE(point_text(calls, k) + (open_first ? ", opened first" : ", run again at once"));
                restore(before);
                take_log();
                const int status = in_child([&]() {
                    SeamGuard guard;
                    cmpseam::install();
                    cmpseam::state().exit_at = k;
                    run(tool, keys);
                    return 0;
                });
                ASSERT_EQ(status, cmpseam::kExitCode) << "the child did not reach the kill point";
                if (open_first) {
                    // the data file is there (or the open puts it back); an
                    // index file that a rebuild had set aside may still be
                    // missing (12), which the run again re-creates
                    const int16_t opened = open_and_close(keys);
                    EXPECT_TRUE(file_exists(data_path())) << "open after the kill: " << opened;
                    EXPECT_TRUE(opened == 0 || opened == 14 || opened == 12) << "open after the kill: " << opened;
                }
                ASSERT_EQ(run(tool, keys), 0) << "the " << tool_name(tool) << " run again";
                if (tool == Tool::Compact) {
                    std::string why;
                    EXPECT_TRUE(holds_copy(keys, &why)) << why;
                } else {
                    EXPECT_TRUE(holds_original(data_path()));
                    expect_indexes(keys, old_.records, width, {}, "after the rebuild");
                }
                EXPECT_EQ(verify_file_findings(data_path()), "");
                EXPECT_EQ(open_and_close(keys), 0);
                expect_only_temporaries(keys);
                if (HasFatalFailure()) return;
            }
        }
    }
};

TEST_F(CrashTest, CompactionKilledAtEveryRenameAndRemove)
{
    for (const bool variable : {false, true}) {
        Shape s;
        s.variable = variable;
        crash_everywhere(Tool::Compact, s);
    }
}

TEST_F(CrashTest, RebuildKilledAtEveryRenameAndRemove)
{
    for (const bool variable : {false, true}) {
        Shape s;
        s.variable = variable;
        crash_everywhere(Tool::Rebuild, s);
    }
}

}  // namespace
