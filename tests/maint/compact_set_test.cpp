// Compaction of whole ISAM file sets the engine made: refusals that leave
// every file byte for byte, good runs checked against a model of the
// records and by the independent tree walker, the status log's names, and
// failures after the renames (cancel, a failed directory flush, a rename
// refused at the platform seam) that must put the original back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/status_log.h"
#include "files/close.h"
#include "files/defblocks.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/open.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/ifilset_fixture.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/compact.h"
#include "maint/compact_resume.h"
#include "maint/rebuild.h"
#include "platform/seam.h"
#include "support/tree_walk.h"

namespace {

using namespace setfix;
using Bytes = std::vector<uint8_t>;
using Snapshot = std::map<std::string, std::string>;

constexpr uint16_t kRecLen = 16;

// A record: u32 id at 0 (shifted up a byte: the first byte 1, never 0xFF),
// u32 group at 4, 8 bytes of text.
Bytes record(uint32_t id, uint32_t group)
{
    Bytes r(kRecLen, 'x');
    const uint32_t v = id << 8 | 0x01u;
    std::memcpy(r.data(), &v, 4);
    std::memcpy(r.data() + 4, &group, 4);
    for (int i = 0; i < 8; ++i) r[8 + static_cast<size_t>(i)] = static_cast<uint8_t>('a' + (id + i) % 26);
    return r;
}

class CompactSet : public IsamSetTest {
protected:
    // The set: a unique index over the id (its own file) and a duplicates
    // index over the group (a second file). dup_ids makes the id index a
    // duplicates index in the file the engine makes, so that a unique
    // definition later finds duplicates.
    ifilbuild::Set shape(bool unique_id = true, int16_t keytype = 0) const
    {
        ifilbuild::Set s;
        s.data = path("set");
        s.reclen = kRecLen;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, unique_id ? 0 : 1, path("set_id")));
        s.indexes.back().keytype = keytype;
        s.indexes.push_back(ifilbuild::index({{4, 4, 1}}, 1, member_index_ ? path("host.sup") + "!grp" : path("set_grp")));
        return s;
    }
    // With it the group index lives in a superfile host made beside the set.
    bool member_index_ = false;
    std::unique_ptr<ifilbuild::Built> host_;

    // Makes the set with n records (ids 0..n-1, id % dup_every repeated
    // when dup_every is set) and deletes every delete_every-th.
    // data_block: the data file's create block instead.
    void make(int n, int delete_every = 0, int dup_every = 0, uint32_t x8mode = 0x2,
              const XCREblk* data_block = nullptr)
    {
        for (const std::string& n : files_on_disk()) std::filesystem::remove(path(n));
        if (member_index_) {
            ifilbuild::Set hs;
            hs.data = path("host.sup");
            hs.dmode = 0x200;
            host_ = std::make_unique<ifilbuild::Built>(hs);
            ASSERT_EQ(kvCreateIfil(&host_->ifil), 0) << inst().isamerr_cod;
        }
        built_ = std::make_unique<ifilbuild::Built>(shape(dup_every == 0));
        XCREblk blocks[3] = {};
        for (XCREblk& b : blocks) b.x8mode = x8mode;
        if (data_block != nullptr) blocks[0] = *data_block;
        ASSERT_EQ(kvCreateIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0)
            << inst().isamerr_cod;
        const int16_t d = built_->ifil.tfilno;
        model_.clear();
        for (int i = 0; i < n; ++i) {
            const uint32_t id = dup_every != 0 ? static_cast<uint32_t>(i % dup_every) : static_cast<uint32_t>(i);
            Bytes r = record(id, static_cast<uint32_t>(i % 5));
            r[12] = static_cast<uint8_t>('A' + i % 26);   // duplicates stay distinct images
            r[13] = static_cast<uint8_t>('A' + i / 26 % 26);
            ASSERT_EQ(kvAddRecord(d, r.data()), 0) << inst().isamerr_cod;
            model_.push_back(r);
        }
        if (delete_every > 0) {
            // delete by walking the group index physically
            Bytes buf(kRecLen);
            std::vector<Bytes> kept;
            int i = 0;
            for (int16_t rc = kvReadFirst(d, buf.data()); rc == 0; rc = kvReadNext(d, buf.data()), ++i) {
                if (i % delete_every == 0) {
                    ASSERT_EQ(kvDeleteRecord(d), 0) << inst().isamerr_cod;
                } else {
                    kept.push_back(buf);
                }
            }
            model_ = kept;
        }
        ASSERT_EQ(kvCloseIfil(&built_->ifil), 0);
        def_ = std::make_unique<ifilbuild::Built>(shape(true));
    }

    IFIL& def() { return def_->ifil; }
    int16_t compact(int16_t tfilno = -1, XCREblk* blocks = nullptr)
    {
        def().tfilno = tfilno;
        return blocks != nullptr ? kvCompactIfilXcre(&def(), nullptr, nullptr, 0, nullptr, nullptr, blocks)
                                 : kvCompactIfilDefaults(&def());
    }

    Snapshot snapshot() const
    {
        Snapshot s;
        for (const std::string& n : files_on_disk()) {
            std::ifstream in(log_.dir().file(n), std::ios::binary);
            s[n] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        return s;
    }
    std::string bytes(const std::string& name) const { return snapshot()[name]; }
    // Where two images of a data file first differ (-1: nowhere), but for
    // what any open of it for writing changes: the stored open-mode word
    // and the header's update counters.
    static long difference(std::string a, std::string b)
    {
        for (size_t at : {48u, 49u, 108u, 109u, 110u, 111u, 236u, 237u, 238u, 239u}) {
            if (at < a.size()) a[at] = 0;
            if (at < b.size()) b[at] = 0;
        }
        if (a == b) return -1;
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        return static_cast<long>(i);
    }

    // The records of the compacted set read back by the unique index, and
    // each index file's tree as the walker decodes it.
    std::vector<Bytes> read_by_id()
    {
        std::vector<Bytes> out;
        IFIL& f = def();
        f.tfilno = -1;
        EXPECT_EQ(kvOpenIfil(&f), 0) << inst().isamerr_cod;
        Bytes buf(kRecLen);
        const auto keyno = static_cast<int16_t>(f.tfilno + 1);
        for (int16_t rc = kvReadFirst(keyno, buf.data()); rc == 0; rc = kvReadNext(keyno, buf.data())) out.push_back(buf);
        EXPECT_EQ(kvCloseIfil(&f), 0);
        return out;
    }
    treewalk::Result walk(const std::string& file) { return treewalk::walk(bytes(file)); }

    std::vector<Bytes> model_by_id() const
    {
        std::vector<Bytes> m = model_;
        std::sort(m.begin(), m.end(), [](const Bytes& a, const Bytes& b) {
            uint32_t x, y;
            std::memcpy(&x, a.data(), 4);
            std::memcpy(&y, b.data(), 4);
            return x < y;
        });
        return m;
    }

    // The log's messages in order.
    std::vector<std::string> log_lines()
    {
        kvCloseStatusLog();
        std::vector<std::string> out;
        for (const StatusLogEntry& e : log_.entries()) out.push_back(e.message);
        return out;
    }

    std::unique_ptr<ifilbuild::Built> built_;
    std::unique_ptr<ifilbuild::Built> def_;
    std::vector<Bytes> model_;
};

TEST_F(CompactSet, RefusalsLeaveEveryFileAsItWas)
{
    make(30, 3);
    struct Case {
        const char* what;
        int16_t tfilno;
        int16_t code;
        int what_else;   // 1 dfilmod 0x200, 2 a partitioned block, 3 a mirrored index name, 4 a mirrored data name
    };
    const Case cases[] = {
        {"no-encryption option", static_cast<int16_t>(-(0x4000 | 0x40)), 454, 0},
        {"a bit outside the options", static_cast<int16_t>(-(0x4000 | 0x1000)), 943, 0},
        {"freeing damage with 0x80", static_cast<int16_t>(-(0x4000 | 0x280)), 943, 0},
        {"dfilmod 0x200", -1, 48, 1},
        {"partitioned by the caller's block", -1, 954, 2},
        {"a mirrored index name", static_cast<int16_t>(-(0x4000 | 0x20)), 454, 3},
        {"a mirrored data name", -1, 454, 4},
    };
    const Snapshot before = snapshot();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        def_ = std::make_unique<ifilbuild::Built>(shape(true));
        std::string mirrored;
        if (k.what_else == 1) def().dfilmod = 0x200;
        if (k.what_else == 3) {
            mirrored = path("set_grp") + "|" + path("grp_mirror");
            def().iidxarr[1].aidxnam = mirrored.data();
        }
        if (k.what_else == 4) {
            mirrored = path("set") + "|" + path("set_mirror");
            def().pfilnam = mirrored.data();
        }
        XCREblk blocks[3] = {};
        blocks[0].x8mode = 0x400000;
        const int16_t dfilmod = def().dfilmod;
        EXPECT_EQ(compact(k.tfilno, k.what_else == 2 ? blocks : nullptr), k.code);
        EXPECT_EQ(def().tfilno, k.tfilno) << "tfilno as passed";
        EXPECT_EQ(def().dfilmod, dfilmod);
        EXPECT_EQ(snapshot(), before);
    }
}

// Failures once the old file is open for the copy, before it leaves its
// name: every file of the set stays byte for byte (also the header words an
// open for writing would store), and a file left besides is the copy the
// log names.
TEST_F(CompactSet, FailuresBeforeTheRenamesLeaveEveryFileByteForByte)
{
    struct Case {
        const char* what;
        int16_t tfilno;
        int16_t code;
        int what_else;   // 1 the definition names the kind variable, 2 a cancel while copying, 3 a serial
                         // segment by field number in a file without a record layout, 4 and 5 a record
                         // length shorter or longer than the file's
    };
    const Case cases[] = {
        {"the old file's kind unlike the definition's", -1, 122, 1},
        {"cancelled while copying", -1, 869, 2},
        {"a serial field the copy cannot locate", static_cast<int16_t>(-(0x4000 | 0x10)), 199, 3},
        {"a record length shorter than the file's", -1, 122, 4},
        {"a record length longer than the file's", -1, 122, 5},
    };
    static RebuildProgressState* s_state;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        make(60, 3);
        const Snapshot before = snapshot();
        def_ = std::make_unique<ifilbuild::Built>(shape(true));
        if (k.what_else == 1) def().dfilmod = static_cast<int16_t>(def().dfilmod | 0x4);
        if (k.what_else == 3) def().iidxarr[0].isegarr[0].segmode = 257;
        if (k.what_else == 4) def().dreclen = kRecLen - 4;
        if (k.what_else == 5) def().dreclen = kRecLen + 24;
        RebuildProgressState state{12, 0, 0};
        if (k.what_else == 2) {
            s_state = &state;
            inst().rebuild_state = &state;
            kvSetRebuildCallback([](uint32_t count, uint8_t event, const char*) {
                if (event == kRebuildEventRecords && count >= 5) s_state->stop = 1;
            }, 1);
        }
        EXPECT_EQ(compact(k.tfilno), k.code);
        kvSetRebuildCallback(nullptr, 1);
        inst().rebuild_state = nullptr;
        const Snapshot after = snapshot();
        const std::vector<std::string> lines = log_lines();
        for (const auto& [name, content] : before) {
            ASSERT_TRUE(after.count(name)) << name;
            const std::string& now = after.at(name);
            const auto differ = std::mismatch(now.begin(), now.end(), content.begin(), content.end());
            EXPECT_TRUE(now == content) << name << " first differs at " << (differ.first - now.begin());
        }
        for (const auto& [name, content] : after) {
            if (before.count(name) == 0) {
                EXPECT_NE(std::find(lines.begin(), lines.end(), path(name)), lines.end()) << name << " unnamed";
            }
        }
        std::filesystem::remove(log_.dir().file("KVSTATUS.QZS"));
    }
}

TEST_F(CompactSet, APartitionedHostFoundByTheProbeIsRefused)
{
    built_ = std::make_unique<ifilbuild::Built>(shape(false));
    XCREblk blocks[3] = {};
    blocks[0].x8mode = 0x400000;
    ASSERT_EQ(kvCreateIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0) << inst().isamerr_cod;
    ASSERT_EQ(kvCloseIfil(&built_->ifil), 0);
    def_ = std::make_unique<ifilbuild::Built>(shape(true));
    const Snapshot before = snapshot();
    EXPECT_EQ(compact(), 954);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CompactSet, AGoodRunKeepsTheRecordsAndRebuildsEveryIndex)
{
    for (int16_t tfilno : {int16_t{-1}, int16_t{-105}, static_cast<int16_t>(-(0x4000 | 0x2))}) {
        SCOPED_TRACE(tfilno);
        make(200, 3);
        const std::string old_data = bytes("set.dat");
        ASSERT_EQ(compact(tfilno), 0) << inst().isamerr_cod;
        EXPECT_EQ(def().tfilno, tfilno) << "tfilno put back exactly";
        EXPECT_EQ(read_by_id(), model_by_id());
        const std::string new_data = bytes("set.dat");
        EXPECT_LE(new_data.size(), old_data.size());
        EXPECT_LT(rd32(reinterpret_cast<const uint8_t*>(new_data.data()) + hdroff::kNumrec),
                  rd32(reinterpret_cast<const uint8_t*>(old_data.data()) + hdroff::kNumrec))
            << "the logical end moved down";
        const treewalk::Result ids = walk("set_id");
        EXPECT_TRUE(ids.ok()) << (ids.faults.empty() ? "" : ids.faults[0]);
        EXPECT_EQ(ids.keys.size(), model_.size());
        const treewalk::Result groups = walk("set_grp");
        EXPECT_TRUE(groups.ok());
        EXPECT_EQ(groups.keys.size(), model_.size());
        const std::set<std::string> left = files_on_disk();
        EXPECT_EQ(left, (std::set<std::string>{"set.dat", "set_id", "set_grp"})) << "no file left behind";

        // each rename logged with both names
        const std::vector<std::string> lines = log_lines();
        const auto at = std::find(lines.begin(), lines.end(), "Compact: original renamed.");
        ASSERT_NE(at, lines.end());
        ASSERT_LT(at + 2, lines.end());
        EXPECT_EQ(at[1], path("set.dat"));
        const std::string old_temp = at[2];
        const auto second = std::find(at, lines.end(), "Compact: temporary renamed.");
        ASSERT_NE(second, lines.end());
        ASSERT_LT(second + 2, lines.end());
        EXPECT_EQ(second[2], path("set.dat"));
        EXPECT_NE(second[1], old_temp);
        EXPECT_EQ(std::filesystem::path(old_temp).parent_path(), std::filesystem::path(path("set.dat")).parent_path())
            << "the temporary names lie beside the data file";
        std::filesystem::remove(log_.dir().file("KVSTATUS.QZS"));
    }
}

TEST_F(CompactSet, OnlyDeletedRecordsGiveAnEmptyFileWithEmptyIndexes)
{
    make(40, 1);
    ASSERT_TRUE(model_.empty());
    ASSERT_EQ(compact(), 0) << inst().isamerr_cod;
    EXPECT_TRUE(read_by_id().empty());
    EXPECT_TRUE(walk("set_id").keys.empty());
    EXPECT_TRUE(walk("set_grp").keys.empty());
}

TEST_F(CompactSet, AKeyType80IndexSetsTheDataFilesOptionBit)
{
    make(10);
    def_ = std::make_unique<ifilbuild::Built>(shape(true, 0x80));
    ASSERT_EQ(compact(), 0) << inst().isamerr_cod;
    const std::string d = bytes("set.dat");
    EXPECT_NE(rd32(reinterpret_cast<const uint8_t*>(d.data()) + hdroff::kFeatures) & 0x10000u, 0u);
}

TEST_F(CompactSet, AChangeToVariableLengthStaysInDfilmodAfterAPurge)
{
    make(60, 0, 20);   // ids repeat: the unique definition rejects 40 records
    const int16_t tfilno = static_cast<int16_t>(-(0x4000 | 0x20 | 0x4));
    ASSERT_EQ(compact(tfilno), 650) << inst().isamerr_cod;
    EXPECT_EQ(def().dfilmod & 0x4, 0x4) << "the file is variable-length now";
    EXPECT_EQ(def().tfilno, tfilno);
    // the stored definition says so too
    def().tfilno = -1;
    ASSERT_EQ(kvOpenIfil(&def()), 0) << inst().isamerr_cod;
    uint32_t length = 0;
    uint8_t* stored = kvReadSystemResource(def().tfilno, &length, 0, 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(rd16(stored + 10) & 0x4, 0x4);
    kvFree(stored);
    ASSERT_EQ(kvCloseIfil(&def()), 0);
    EXPECT_EQ(read_by_id().size(), 20u);
    // and the next compaction of the same definition finds the kind it names
    EXPECT_EQ(compact(), 0) << inst().isamerr_cod;
}

// An index file the open refuses (zeroed, cut short) holds nothing a
// compaction could keep in step with either copy: it is rebuilt as a
// rebuild does (the old file set aside under a logged name), and the run
// succeeds with every record in both indexes.
TEST_F(CompactSet, AnIndexFileTheOpenRefusesIsRebuiltAsByARebuild)
{
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut short" : "zeroed");
        make(60, 3);
        const std::string grp = log_.dir().file("set_grp");
        const auto size = std::filesystem::file_size(grp);
        if (cut) {
            std::filesystem::resize_file(grp, 60);
        } else {
            std::ofstream(grp, std::ios::binary | std::ios::trunc) << std::string(size, '\0');
        }
        const std::string damaged = bytes("set_grp");
        ASSERT_EQ(compact(), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
        EXPECT_EQ(read_by_id(), model_by_id());
        const treewalk::Result groups = walk("set_grp");
        EXPECT_TRUE(groups.ok());
        EXPECT_EQ(groups.keys.size(), model_.size());
        const std::vector<std::string> lines = log_lines();
        const auto aside = std::find(lines.begin(), lines.end(), "Unreadable index file renamed before its rebuild");
        ASSERT_NE(aside, lines.end());
        ASSERT_LT(aside + 2, lines.end());
        EXPECT_EQ(aside[1], grp);
        std::ifstream in(aside[2], std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), damaged)
            << "the old file kept under its logged name";
        std::filesystem::remove(aside[2]);
        std::filesystem::remove(log_.dir().file("KVSTATUS.QZS"));
    }
}

// Failures after the copy took the data file's name: the original must come
// back under its name, the index files re-created for the copy marked 'R',
// the copy gone.
class CompactRestore : public CompactSet {
protected:
    void expect_original_back(const std::string& original)
    {
        EXPECT_EQ(difference(bytes("set.dat"), original), -1) << "the original under its name";
        for (const char* index : {"set_id", "set_grp"}) {
            const std::string b = bytes(index);
            ASSERT_GT(b.size(), 57u) << index;
            EXPECT_EQ(static_cast<uint8_t>(b[56]), 'R') << index << " holds the copy's positions";
        }
        EXPECT_EQ(files_on_disk(), (std::set<std::string>{"set.dat", "set_id", "set_grp"}));
    }
    // A compaction the progress callback cancels during the key passes,
    // after the renames: its result.
    int16_t cancelled_in_the_key_passes()
    {
        static RebuildProgressState* s_state;
        RebuildProgressState state{12, 0, 0};
        s_state = &state;
        inst().rebuild_state = &state;
        kvSetRebuildCallback([](uint32_t count, uint8_t event, const char*) {
            if (event == kRebuildEventKeys && count >= 5) s_state->stop = 1;
        }, 1);
        const int16_t rc = compact();
        kvSetRebuildCallback(nullptr, 1);
        inst().rebuild_state = nullptr;
        return rc;
    }
};

TEST_F(CompactRestore, CancelDuringTheKeyPasses)
{
    make(100, 4);
    const std::string original = bytes("set.dat");
    EXPECT_EQ(cancelled_in_the_key_passes(), 869);
    expect_original_back(original);
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Compact: index error"), lines.end());
}

// An index file that is a superfile member is emptied in place by the
// index step, not re-created: after a failure it holds the copy's
// positions, or none, and must be refused as well until rebuilt.
TEST_F(CompactRestore, AnEmptiedSuperfileMemberIndexIsMarkedToo)
{
    member_index_ = true;
    make(60, 3);
    const std::string original = bytes("set.dat");
    ASSERT_EQ(cancelled_in_the_key_passes(), 869) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    EXPECT_EQ(difference(bytes("set.dat"), original), -1) << "the original under its name";
    const std::string member = path("host.sup") + "!grp";
    EXPECT_EQ(OPENFILE(40, member.c_str(), 0x1000), 14) << "the emptied member index opens as sound";
    if (kvFileNumberState(40) == 46) CLOSEFILE(40, 0);
    // the next compaction opens the marked member index for emptying, and
    // leaves it sound
    ASSERT_EQ(compact(), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    EXPECT_EQ(OPENFILE(40, member.c_str(), 0x1000), 0) << "the refilled member index";
    if (kvFileNumberState(40) == 46) CLOSEFILE(40, 0);
    ASSERT_EQ(kvCloseIfil(&host_->ifil), 0);
}

namespace seam {
std::vector<std::string> calls;
uint32_t fail_flush_dir = 0;
std::string refuse_rename_from;   // the second rename away from this name is refused
int renames_from = 0;
}  // namespace seam

class CompactSeam : public CompactRestore {
protected:
    void SetUp() override
    {
        CompactRestore::SetUp();
        guard_ = std::make_unique<SeamGuard>();
        seam::calls.clear();
        seam::fail_flush_dir = 0;
        seam::refuse_rename_from.clear();
        seam::renames_from = 0;
        plat().file.flush = [](OsHandle h) -> uint32_t {
            seam::calls.push_back("flush");
            return plat_defaults().file.flush(h);
        };
        plat().file.rename = [](const char* from, const char* to) -> uint32_t {
            seam::calls.push_back(std::string("rename ") + from + " " + to);
            if (!seam::refuse_rename_from.empty() && seam::refuse_rename_from == from && ++seam::renames_from == 2)
                return 5;
            return plat_defaults().file.rename(from, to);
        };
        plat().file.flush_dir = [](const char* p) -> uint32_t {
            seam::calls.push_back("flush_dir");
            return seam::fail_flush_dir != 0 ? seam::fail_flush_dir : plat_defaults().file.flush_dir(p);
        };
    }
    void TearDown() override
    {
        guard_.reset();
        CompactRestore::TearDown();
    }
    // The index in the call list of the rename onto the data file's name.
    size_t rename_onto_data() const
    {
        const std::string data = " " + path("set.dat");
        for (size_t i = 0; i < seam::calls.size(); ++i) {
            const std::string& c = seam::calls[i];
            if (c.rfind("rename ", 0) == 0 && c.size() >= data.size() &&
                c.compare(c.size() - data.size(), data.size(), data) == 0)
                return i;
        }
        return seam::calls.size();
    }
    std::unique_ptr<SeamGuard> guard_;
};

TEST_F(CompactSeam, TheCopyIsFlushedBeforeTheRenamesAndTheDirectoryAfter)
{
    make(50, 2);
    ASSERT_EQ(compact(), 0) << inst().isamerr_cod;
    const auto first_rename = std::find_if(seam::calls.begin(), seam::calls.end(),
                                           [](const std::string& c) { return c.rfind("rename ", 0) == 0; });
    ASSERT_NE(first_rename, seam::calls.end());
    EXPECT_NE(std::find(seam::calls.begin(), first_rename, "flush"), first_rename)
        << "the copy reached the disk before the old file left its name";
    const size_t onto = rename_onto_data();
    ASSERT_LT(onto, seam::calls.size());
    EXPECT_NE(std::find(seam::calls.begin() + static_cast<std::ptrdiff_t>(onto), seam::calls.end(), "flush_dir"),
              seam::calls.end())
        << "the directory flushed after the copy took the data file's name";
}

TEST_F(CompactSeam, AFailedDirectoryFlushPutsTheOriginalBack)
{
    make(50, 2);
    const std::string original = bytes("set.dat");
    seam::fail_flush_dir = 5;
    EXPECT_NE(compact(), 0);
    EXPECT_EQ(difference(bytes("set.dat"), original), -1);
    EXPECT_EQ(files_on_disk().size(), 3u) << "the copy deleted";
}

TEST_F(CompactSeam, ARefusedRenameStopsTheRestoreWithBothFilesNamedInTheLog)
{
    make(50, 2);
    const std::string original = bytes("set.dat");
    seam::fail_flush_dir = 5;
    seam::refuse_rename_from = path("set.dat");   // the copy cannot leave the data file's name again
    EXPECT_NE(compact(), 0);
    const std::vector<std::string> lines = log_lines();
    const auto refused = std::find(lines.begin(), lines.end(), "Compact: could not restore original data file name");
    ASSERT_NE(refused, lines.end()) << testing::PrintToString(lines);
    ASSERT_LT(refused + 2, lines.end());
    EXPECT_EQ(refused[1], path("set.dat"));
    // the original is whole under the temporary name the log gave it
    const auto renamed = std::find(lines.begin(), lines.end(), "Compact: original renamed.");
    ASSERT_NE(renamed, lines.end());
    std::ifstream in(renamed[2], std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(difference(kept, original), -1);
    EXPECT_TRUE(std::filesystem::exists(path("set.dat"))) << "the data file's name never holds nothing";
}

// A temporary name is tried by creating the file and deleting it again; a
// probe whose delete fails stays behind, empty, and the log names it.
TEST_F(CompactSeam, AProbeLeftByAFailedDeleteIsNamedInTheLog)
{
    make(20, 2);
    const std::string original = bytes("set.dat");
    static std::string s_probes;
    s_probes = std::filesystem::path(path("set.dat")).parent_path().string() + "/Z";
    plat().file.remove = [](const char* p) -> uint32_t {
        if (std::string(p).rfind(s_probes, 0) == 0) return 5;
        return plat_defaults().file.remove(p);
    };
    EXPECT_NE(compact(), 0);
    plat().file.remove = plat_defaults().file.remove;
    EXPECT_EQ(difference(bytes("set.dat"), original), -1);
    const std::vector<std::string> lines = log_lines();
    const auto line = std::find(lines.begin(), lines.end(), "Temporary name probe file could not be removed");
    ASSERT_NE(line, lines.end()) << testing::PrintToString(lines);
    ASSERT_LT(line + 1, lines.end());
    EXPECT_EQ(line[1].rfind(s_probes, 0), 0u) << line[1];
    EXPECT_TRUE(std::filesystem::exists(line[1]));
    EXPECT_EQ(std::filesystem::file_size(line[1]), 0u);
}

// A data file of two segment files: the old file leaves the data file's
// name with its segment, the copy (one segment file) takes it; a failure
// after the renames brings back the original and its segment, byte for byte.
TEST_F(CompactSeam, ASegmentedDataFileMovesWithItsSegments)
{
    XCREblk segmented{};
    segmented.x8mode = 0x2 | 0x8 | 0x200000;
    segmented.segsize = 1;   // megabytes
    segmented.segmax = 4;
    make(70000, 2, 0, 0x2, &segmented);
    const Snapshot before = snapshot();
    ASSERT_EQ(before.count("set.dat.001"), 1u) << "the set has no second segment file";
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "the directory flush fails" : "a good run");
        for (const std::string& n : files_on_disk()) std::filesystem::remove(path(n));
        for (const auto& [n, b] : before) std::ofstream(path(n), std::ios::binary) << b;
        seam::fail_flush_dir = fail ? 5 : 0;
        const int16_t rc = compact();
        seam::fail_flush_dir = 0;
        if (!fail) {
            ASSERT_EQ(rc, 0) << inst().isamerr_cod;
            EXPECT_EQ(files_on_disk(), (std::set<std::string>{"set.dat", "set_id", "set_grp"}))
                << "the old file's segment is deleted with it";
            EXPECT_EQ(read_by_id(), model_by_id());
            continue;
        }
        EXPECT_NE(rc, 0);
        EXPECT_EQ(files_on_disk(), (std::set<std::string>{"set.dat", "set.dat.001", "set_id", "set_grp"}));
        EXPECT_EQ(difference(bytes("set.dat"), before.at("set.dat")), -1);
        EXPECT_TRUE(bytes("set.dat.001") == before.at("set.dat.001")) << "the original's segment is back";
    }
}

// An interrupted run put back by an open: when a segment of the original
// cannot follow it back under the data file's name, the original is not
// whole there, and the copy (the only whole file under one name) stays
// where the log names it instead of being deleted.
TEST_F(CompactSeam, AResumeThatLeavesASegmentBehindKeepsTheCopy)
{
    const std::string data = path("s.dat"), old_name = path("Z00C0001"), copy_name = path("Z00C0002");
    for (const std::string& n : {old_name, old_name + ".001", copy_name}) std::ofstream(n) << n;
    kvLogStatus(kCompactRenamingLine, 0);
    kvLogStatus(data.c_str(), 0);
    kvLogStatus(old_name.c_str(), 0);
    kvLogStatus(copy_name.c_str(), 0);
    plat().file.rename = [](const char* from, const char* to) -> uint32_t {
        return std::string(from).ends_with(".001") ? 5 : plat_defaults().file.rename(from, to);
    };
    const bool back = cmpresume(data.c_str());
    plat().file.rename = plat_defaults().file.rename;
    EXPECT_TRUE(back);
    EXPECT_EQ(files_on_disk(), (std::set<std::string>{"s.dat", "Z00C0001.001", "Z00C0002"}));
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Compact: could not restore original data file segment name"),
              lines.end())
        << testing::PrintToString(lines);
}

// A file's renames with its segments: a segment that cannot follow sends
// the file back; when that fails too, the log names the file itself (not a
// segment) with both names.
TEST_F(CompactSeam, ASegmentLeftBehindSendsTheFileBackOrNamesIt)
{
    static int s_renames;
    s_renames = 0;
    plat().file.rename = [](const char* from, const char* to) -> uint32_t {
        return ++s_renames == 1 ? plat_defaults().file.rename(from, to) : 5;   // only the first goes
    };
    const std::string a = path("a"), b = path("b");
    for (const std::string& n : {a, a + ".001"}) std::ofstream(n) << n;
    uint32_t failed = 9;
    EXPECT_NE(cmprename(a.c_str(), b.c_str(), 2, &failed), 0);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(files_on_disk(), (std::set<std::string>{"b", "a.001"}));
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Compact: could not restore original data file name");
    EXPECT_EQ(lines[1], b);
    EXPECT_EQ(lines[2], a);
}

}  // namespace

// An index file whose open for marking fails for a cause outside the file
// (a lock or sharing refusal, no access, no handle left) may be sound and
// hold the original's positions: it is not passed over unmarked into the
// renames, the run stops before them with the set as it was.
TEST_F(CompactSeam, AnIndexFileTheOpenCannotReachForAnOutsideCauseStopsTheRun)
{
    static uint32_t s_refusal;
    for (const uint32_t refusal : {32u, 33u, 5u, 4u}) {
        SCOPED_TRACE(refusal);
        make(60, 3);
        const Snapshot before = snapshot();
        s_refusal = refusal;
        plat().file.open = [](const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                              uint32_t flags, OsHandle* out) -> uint32_t {
            if (std::string(path).find("set_grp") != std::string::npos) return s_refusal;
            return plat_defaults().file.open(path, access, share, disposition, flags, out);
        };
        const int16_t rc = compact();
        plat().file.open = plat_defaults().file.open;
        EXPECT_NE(rc, 0) << "the run went on without marking the index file";
        EXPECT_TRUE(std::none_of(seam::calls.begin(), seam::calls.end(),
                                 [](const std::string& c) { return c.rfind("rename ", 0) == 0; }))
            << "a rename after an unmarked index file";
        EXPECT_EQ(difference(bytes("set.dat"), before.at("set.dat")), -1);
        EXPECT_EQ(read_by_id(), model_by_id());
        seam::calls.clear();
        std::filesystem::remove(log_.dir().file("KVSTATUS.QZS"));
    }
}
