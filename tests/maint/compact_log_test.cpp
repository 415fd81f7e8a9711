// The status log of a compaction, line by line, as golden tables: a good
// run, rejects listed and purged, and each failure path (the copy failing,
// a cancel, an index step failing after the renames, the restore's rename
// failing). Names are bound on first sight: {data} is the data file's name,
// {copy} and {old} the two temporary names (in the data file's directory,
// different from each other and from the data file's), {reject} the reject
// file's; a later use must repeat the bound name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/status_log.h"
#include "maint/compact.h"
#include "maint/rebuild.h"

#include "compact_model.h"
#include "compact_seam.h"

namespace {

using namespace cmpmodel;

constexpr int kAnyCode = -100000;   // the code is not compared

struct Line {
    std::string text;
    int code = 0;
};
using Golden = std::vector<Line>;

const Golden kCopied = {
    {"Compact: started."},
    {"Compact: data file completed ..."},
    {"{copy}"},
};
// both temporary names go on record before the first rename
const Golden kRenaming = {
    {"Compact: renaming original."}, {"{data}"}, {"{old}"}, {"{copy}"},
};
const Golden kRenamed = {
    {"Compact: renaming original."}, {"{data}"}, {"{old}"}, {"{copy}"},
    {"Compact: original renamed."}, {"{data}"}, {"{old}"},
    {"Compact: temporary renamed."}, {"{copy}"}, {"{data}"},
};

// the data file under its name again closes the logged renames
const Golden kSettled = {{"Compact: renames settled."}, {"{data}"}};

Golden join(std::initializer_list<Golden> parts)
{
    Golden out;
    for (const Golden& g : parts) out.insert(out.end(), g.begin(), g.end());
    return out;
}

class CompactLog : public CompactTest {
protected:
    void expect_golden(const std::vector<StatusLogEntry>& got, const Golden& want, const std::string& what)
    {
        std::map<std::string, std::string> bound{{"{data}", data_path()}};
        const std::string dir = log_.dir().path() + "/";
        std::string listing;
        for (const StatusLogEntry& e : got) listing += "  " + e.message + " : " + std::to_string(e.has_code ? e.code : 0) + "\n";
        ASSERT_EQ(got.size(), want.size()) << what << ", the log:\n" << listing;
        for (size_t i = 0; i < want.size(); ++i) {
            const std::string& t = want[i].text;
            const int code = got[i].has_code ? got[i].code : 0;
            if (want[i].code != kAnyCode) {
                EXPECT_EQ(code, want[i].code) << what << " line " << i << ": " << got[i].message;
            }
            if (t.size() > 2 && t.front() == '{' && t.back() == '}') {
                auto it = bound.find(t);
                if (it == bound.end()) {
                    for (const auto& [k, v] : bound) EXPECT_NE(v, got[i].message) << what << ": " << t << " is " << k;
                    if (t != "{reject}") {
                        EXPECT_EQ(got[i].message.rfind(dir, 0), 0u) << what << ": " << t << " outside the directory";
                    }
                    bound[t] = got[i].message;
                } else {
                    EXPECT_EQ(got[i].message, it->second) << what << " line " << i << " is not " << t;
                }
            } else if (t.size() > 1 && t.back() == '*') {
                EXPECT_EQ(got[i].message.rfind(t.substr(0, t.size() - 1), 0), 0u) << what << " line " << i << ": "
                                                                                  << got[i].message;
            } else {
                EXPECT_EQ(got[i].message, t) << what << " line " << i;
            }
        }
        if (bound.count("{reject}")) std::remove(bound["{reject}"].c_str());
    }

    // "" when every index file of the set holds the bytes it held before,
    // clean as it was, but for what an open for writing stores (the
    // open-mode word, the update counters): the run marks each one for a
    // rebuild before the first rename and clears the mark when the original
    // comes back before any index changed.
    std::string indexes_as_before(const std::vector<KeyDef>& keys, const std::map<std::string, std::string>& before)
    {
        for (const KeyDef& k : keys) {
            const std::string name = std::filesystem::path(index_path(k)).filename().string();
            std::string now = read_file(index_path(k));
            std::string was = before.at(name);
            for (size_t at : {48u, 49u, 108u, 109u, 110u, 111u, 236u, 237u, 238u, 239u}) {
                if (at < now.size()) now[at] = 0;
                if (at < was.size()) was[at] = 0;
            }
            if (const std::string d = difference(now, was); !d.empty()) return name + " changed: " + d;
        }
        return "";
    }

    // The run with the k-th call failing (and the rules).
    int16_t failing_run(const std::vector<KeyDef>& keys, int k, std::vector<cmpseam::Rule> rules = {})
    {
        SeamGuard guard;
        cmpseam::install();
        cmpseam::state().fail_at = k;
        cmpseam::state().rules = std::move(rules);
        return compact(-1, keys);
    }
};

TEST_F(CompactLog, GoodRunAndRejects)
{
    struct Case {
        const char* name;
        int groups;
        int16_t option;
        int16_t result;
        Golden log;
    };
    const Golden rejected = {
        {"Compact: indices completed."},
        {"{N} duplicate key(s) and/or bad serial number(s) rejected..."},
        {"{data}"},
        {"{reject}"},
    };
    const std::vector<Case> cases = {
        {"good run", 0, -1, 0, join({kCopied, kRenamed, {{"Compact: indices completed."}}, kSettled})},
        {"rejects listed", 5, -1, 652, join({kCopied, kRenamed, rejected, kSettled})},
        {"rejects purged", 5, -(0x4000 | 0x4), 650,
         join({kCopied, kRenamed, rejected, {{"Completed automatic purge of rejected data records."}}, kSettled})},
    };
    for (const Case& c : cases) {
        restore({});
        Shape shape;
        shape.groups = c.groups;
        ASSERT_NO_FATAL_FAILURE(make(shape));
        take_log();
        const int16_t rc = compact(c.option, keydefs(c.groups != 0));
        EXPECT_EQ(rc, c.result) << c.name;
        Golden want = c.log;
        // the count of rejected records: 48 records, every second deleted,
        // ids 2, 4, ... 48 in five groups keep one record per group
        for (Line& l : want)
            if (l.text.rfind("{N}", 0) == 0) l.text = std::to_string(24 - 5) + l.text.substr(3);
        expect_golden(take_log(), want, c.name);
    }
}

// Failures during the copy, before any rename: a read of the old file
// failing at the seam, and a cancel from the progress callback (869). The
// copy stays under its logged name, the original under its own.
TEST_F(CompactLog, CopyFailsBeforeTheRenames)
{
    ASSERT_NO_FATAL_FAILURE(make(Shape{}));
    const std::vector<KeyDef> keys = keydefs(false);
    const auto before = snapshot();
    take_log();
    const std::optional<std::vector<cmpseam::Call>> clean = clean_calls(keys, before);
    ASSERT_TRUE(clean.has_value()) << "the clean compaction failed";
    const std::vector<cmpseam::Call>& calls = *clean;
    // the last read of the old file before the first rename: the copy's walk
    int k = 0;
    for (int i = 0; i < cmpseam::first_of(calls, "rename"); ++i)
        if (calls[i].kind == "read" && calls[i].path == data_path()) k = i + 1;
    ASSERT_GT(k, 0);
    for (const bool cancel : {false, true}) {
        restore(before);
        if (cancel) {
            kvSetRebuildCallback(
                [](uint32_t, uint8_t event, const char*) {
                    if (event == 100 && kvGetRebuildState() != nullptr) kvGetRebuildState()->stop = 1;
                },
                1);
        }
        const int16_t rc = cancel ? compact(-1, keys) : failing_run(keys, k);
        kvSetRebuildCallback(nullptr, 0);
        const char* what = cancel ? "cancel" : "read fails";
        if (cancel) {
            EXPECT_EQ(rc, 869);
        } else {
            EXPECT_NE(rc, 0);
        }
        expect_golden(take_log(), {{"Compact: started."}, {"Compact: data file error", rc}, {"{copy}"}}, what);
        EXPECT_TRUE(holds_original(data_path())) << what;
    }
}

// An index step fails after both renames: the index error, the original
// back under the data file's name; then the same with the restore's rename
// of the original failing, which names both files.
TEST_F(CompactLog, IndexFailsAfterTheRenames)
{
    ASSERT_NO_FATAL_FAILURE(make(Shape{}));
    const std::vector<KeyDef> keys = keydefs(false);
    const auto before = snapshot();
    take_log();
    const std::optional<std::vector<cmpseam::Call>> clean = clean_calls(keys, before);
    ASSERT_TRUE(clean.has_value()) << "the clean compaction failed";
    const std::vector<cmpseam::Call>& calls = *clean;
    // the last write to the first index file: its keys being loaded
    const int k = last_write_after_renames(calls, index_path(keys[0]));
    ASSERT_GT(k, 0);

    const int16_t rc = failing_run(keys, k);
    EXPECT_NE(rc, 0);
    std::vector<StatusLogEntry> log = take_log();
    expect_golden(log, join({kCopied, kRenamed, {{"WRITE_ERR: *", 37}, {"Compact: index error", rc}}, kSettled}),
                  "index fails");
    EXPECT_TRUE(holds_original(data_path()));
    EXPECT_TRUE(strays(keys).empty()) << strays(keys).front();
    // the re-created index file's 'R' reaches the disk before the original
    // takes the data file's name again: a power loss then leaves no index
    // of the copy's positions unmarked beside the original
    const std::vector<cmpseam::Call> restored = cmpseam::state().calls;
    int back = -1;
    for (size_t i = static_cast<size_t>(k); i < restored.size(); ++i)
        if (restored[i].kind == "rename" && restored[i].to == data_path()) back = static_cast<int>(i);
    ASSERT_GT(back, k) << "no rename of the original back";
    bool marked = false;
    for (int i = k; i < back; ++i)
        marked = marked || (restored[i].kind == "flush" && restored[i].path == index_path(keys[0]));
    EXPECT_TRUE(marked) << "the 'R' of " << index_path(keys[0]) << " is not flushed before the original comes back";

    // the original's rename back fails: the second rename to the data file's name
    restore(before);
    const int16_t rc2 = failing_run(keys, k, {cmpseam::Rule{"rename", " -> " + data_path(), 2, 5}});
    EXPECT_NE(rc2, 0);
    log = take_log();
    expect_golden(log,
                  join({kCopied, kRenamed,
                        {{"WRITE_ERR: *", 37},
                         {"Compact: index error", rc2},
                         {"Compact: could not restore original data file name", kAnyCode},
                         {"{old}"},
                         {"{data}"}}}),
                  "restore fails");
    // both files kept under the names the log gives, the original whole
    const std::vector<std::string> left = strays(keys);
    int originals = 0;
    for (const std::string& n : left) originals += holds_original(path(n)) ? 1 : 0;
    EXPECT_EQ(originals, 1) << "the original is not under its logged name";
    EXPECT_EQ(left.size() + (file_exists(data_path()) ? 1 : 0), 2u) << "the original and the copy, nothing else";
}

// A rename of steps 5 and 6 refused: the old file cannot leave the data
// file's name (the copy stays under its logged name), or the copy cannot
// take it (the original comes back, the copy is deleted, no index error).
TEST_F(CompactLog, ARefusedRenameBeforeTheIndexes)
{
    ASSERT_NO_FATAL_FAILURE(make(Shape{}));
    const std::vector<KeyDef> keys = keydefs(false);
    const auto before = snapshot();
    take_log();
    ASSERT_TRUE(clean_calls(keys, before).has_value()) << "the clean compaction failed";
    struct Case {
        const char* name;
        std::string refused;   // a part of "old -> new" of the refused rename
        Golden log;
        size_t left;           // files beside the set afterwards
    };
    const std::vector<Case> cases = {
        {"the original's rename", data_path() + " -> ", join({kCopied, kRenaming, kSettled}), 1},
        {"the copy's rename", " -> " + data_path(),
         join({kCopied, kRenaming, {{"Compact: original renamed."}, {"{data}"}, {"{old}"}}, kSettled}), 0},
    };
    for (const Case& c : cases) {
        restore(before);
        const int16_t rc = failing_run(keys, 0, {cmpseam::Rule{"rename", c.refused, 1, 5}});
        EXPECT_NE(rc, 0) << c.name;
        expect_golden(take_log(), c.log, c.name);
        EXPECT_TRUE(holds_original(data_path())) << c.name;
        EXPECT_EQ(indexes_as_before(keys, before), "") << c.name;
        EXPECT_EQ(strays(keys).size(), c.left) << c.name;
    }
}

}  // namespace
