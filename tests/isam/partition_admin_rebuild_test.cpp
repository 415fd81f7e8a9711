// Partition rebuild through a scripted rebuild driver put in the driver's
// place: it records each call (the set's name, its options, the
// generation its creation block asks for, what the run published), answers
// the code the test chose, and does what a real driver does to the global
// unique indexes: a host rebuild empties them, a member rebuild adds the
// member's keys under the generation it is rebuilt with. Also the real
// (not yet built) driver, through the host rebuild and through one member
// rebuilt by the administration call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keydelete.h"
#include "files/keynav.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/partition.h"
#include "isam/partition_admin_model.h"
#include "maint/rebuild.h"
#include "support/log_capture.h"

namespace {

using namespace partadmin;
using setfix::inst;

struct DriverCall {
    std::string name;        // pfilnam of the set
    int16_t options;         // tfilno on entry
    uint32_t generation;     // word 14 of the data file's block
    bool host_published;
    int32_t member_published;
};

// The script: calls seen, and the code for a set whose name ends with a
// given suffix (the host's name, or a member's ".00n").
struct Script {
    std::vector<DriverCall> calls;
    std::map<std::string, int16_t> codes;
    std::string host;        // the host's pfilnam
    int16_t code_for(const std::string& name) const
    {
        for (const auto& [suffix, code] : codes)
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return code;
        return 0;
    }
};
Script g_script;

// Empties the host's global unique code index, as a host rebuild does.
void empty_host_index(const std::string& host)
{
    const int16_t h = kvOpenFileIfil(-1, (host + ".dat").c_str(), 0);
    ASSERT_GE(h, 0);
    const auto keyno = static_cast<int16_t>(kvCur().index_lists[h][kCodeSlot]);
    // the index's own entries, not the search across the members
    FCB* index = kvgetfcb(keyno);
    uint8_t key[1024] = {};
    const uint8_t lowest[1024] = {};
    while (kvfcbgrteqkey(index, lowest, key) != 0 || kvCur().high_word != 0) {
        kvCur().high_word = 0;
        ASSERT_NE(DELUNIQKEY(static_cast<uint16_t>(keyno), key), 0u);
    }
    // a new index file keeps no counts of archived or purged entries yet
    for (int at = 288; at < 304; at += 4) xset32(index, at, 0);
    ASSERT_EQ(kvwritehdr(index), 0);
    ASSERT_EQ(kvCloseIsamFile(h), 0);
}

// Adds a member's codes to the published host's global index, as the key
// loader does while a member is rebuilt.
void load_member_keys(IfilParams* p)
{
    EngineInstanceState& s = kvCur();
    FCB* host = s.partition_rebuild_host;
    ASSERT_NE(host, nullptr);
    const IFIL saved = *p->ifil;
    p->ifil->dfilno = -1;
    p->ifil->dfilmod = static_cast<int16_t>(p->ifil->dfilmod | 0x8);
    p->ifil->ifilmod = static_cast<int16_t>(p->ifil->ifilmod | 0x8);
    ASSERT_EQ(kvifilopen(p), 0);
    const int16_t m = p->ifil->tfilno;
    int16_t host_datno = -1;
    for (int n = 0; n < s.file_table_size; ++n)
        if (s.fcb_table[n] == host) host_datno = static_cast<int16_t>(n);
    ASSERT_GE(host_datno, 0);
    const auto hkey = static_cast<int16_t>(s.index_lists[host_datno][kCodeSlot]);
    const auto mkey = static_cast<int16_t>(s.index_lists[m][kCodeSlot]);
    uint8_t key[1024] = {};
    for (uint32_t pos = FRSKEY(mkey, key); pos != 0 || s.high_word != 0; pos = NXTKEY(mkey, key)) {
        s.high_word = 0;
        ASSERT_EQ(kvpartaddkey(hkey, key, p->xcre[0].partbits, p->xcre[0].partmbr, hdr_is_huge(host) ? 1 : 0), 0);
    }
    kvCloseIsamFile(m);
    *p->ifil = saved;
}

int16_t scripted_driver(IfilParams* p)
{
    const std::string name = p->ifil->pfilnam;
    EngineInstanceState& s = kvCur();
    g_script.calls.push_back({name, p->ifil->tfilno, p->xcre != nullptr ? p->xcre[0].partmbr : 0,
                              s.partition_rebuild_host != nullptr, s.partition_rebuild_member});
    const int16_t code = g_script.code_for(name);
    if (code != 0 && code != 650) return code;
    if (name == g_script.host) {
        empty_host_index(name);
    } else if ((hdr_xmode(s.partition_rebuild_host) & 0x2000000u) != 0) {
        load_member_keys(p);
    }
    return code;
}

class PartitionRebuild : public AdminHost {
protected:
    void SetUp() override
    {
        AdminHost::SetUp();
        g_script = Script{};
        g_kvRebuildDriver = scripted_driver;
    }
    void TearDown() override
    {
        g_kvRebuildDriver = &RebuildDriver;
        AdminHost::TearDown();
    }
    // A host with members 2, 3, 4 and 5 (two codes each), member 5
    // archived, closed after that: the rebuild opens it itself.
    void populate(bool global = true, bool huge = false, bool archive = true)
    {
        make_members(global, huge, archive);
        ASSERT_FALSE(HasFatalFailure());
        g_script.host = name_;
        member_name_.clear();
    }
    // Runs the rebuild of the host with options.
    int16_t rebuild(int16_t options)
    {
        IfilParams p;
        XCREblk blocks[4] = {};
        for (XCREblk& b : blocks) b.x8mode = 0x02;
        blocks[0].x8mode |= 0x400000;
        built_->ifil.tfilno = options;
        built_->ifil.dfilno = -1;
        kvifilparamsx(&built_->ifil, &p, nullptr, nullptr, nullptr, 0, nullptr, blocks);
        const int16_t rc = kvpartrebuild(&p);
        EXPECT_EQ(built_->ifil.tfilno, options) << "the options are put back";
        built_->ifil.tfilno = -1;
        return rc;
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const StatusLogEntry& e : log_.entries()) out.push_back(e.message);
        return out;
    }
    int count(const std::string& message) const
    {
        int n = 0;
        for (const std::string& m : messages()) n += m == message ? 1 : 0;
        return n;
    }
    bool logged(const std::string& message, int code) const
    {
        for (const StatusLogEntry& e : log_.entries())
            if (e.message == message && e.has_code && e.code == code) return true;
        return false;
    }
    std::string suffix(int n) const { return "." + std::string(n < 10 ? "00" : "0") + std::to_string(n); }
    // The entry the host's code index holds for a code: position low word, 0 none.
    uint32_t entry(const std::string& c) const
    {
        Bytes key(1024, 0);
        std::memcpy(key.data(), c.data(), 8);
        const uint32_t low = kvfcbeqlkey(index(kCodeSlot), key.data());
        kvCur().high_word = 0;
        return low;
    }
    // Removes member n's code index file (its set then cannot open): its name.
    std::string lose_code_index(int64_t n)
    {
        std::string lost;
        for (const std::string& f : member_files(n))
            if (f.find("_c") != std::string::npos) lost = f;
        EXPECT_FALSE(lost.empty());
        if (!lost.empty()) {
            EXPECT_EQ(std::remove(path(lost).c_str()), 0);
        }
        return lost;
    }
    // The host rebuilt through the public call with the real driver and the
    // caller's blocks: its result; tfilno is as passed afterwards.
    int16_t real_rebuild(int16_t options)
    {
        g_kvRebuildDriver = &RebuildDriver;
        XCREblk blocks[4] = {};
        for (XCREblk& b : blocks) b.x8mode = 0x02;
        blocks[0].x8mode |= 0x400000;
        built_->ifil.tfilno = options;
        built_->ifil.dfilno = -1;
        const int16_t rc = kvRebuildIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks);
        EXPECT_EQ(built_->ifil.tfilno, options);
        built_->ifil.tfilno = -1;
        return rc;
    }
    std::string member_name_;
};

// A full rebuild: the host, then members 2, 3 and 4 in order with their
// own generations; the archived member 5 is not rebuilt but its codes are
// back in the emptied global index.
TEST_F(PartitionRebuild, FullRebuild)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(rebuild(0), 0);
    ASSERT_EQ(g_script.calls.size(), 4u);
    EXPECT_EQ(g_script.calls[0].name, name_);
    EXPECT_FALSE(g_script.calls[0].host_published);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(g_script.calls[i].name.find(suffix(i + 1)), std::string::npos) << g_script.calls[i].name;
        EXPECT_EQ(g_script.calls[i].options, 0);
        EXPECT_EQ(g_script.calls[i].generation, 0u);
        EXPECT_TRUE(g_script.calls[i].host_published);
        EXPECT_EQ(g_script.calls[i].member_published, -1);
    }
    EXPECT_EQ(count("Partition HOST rebuilt. NOTE: any GUIx cleared."), 1);
    EXPECT_EQ(count("Partition member rebuilt successfully."), 3);
    EXPECT_EQ(count("Process archived member for GUIx"), 1);
    EXPECT_EQ(count("Partitioned file rebuild completed successfully."), 1);
    EXPECT_EQ(inst().partition_rebuild_host, nullptr);
    reopen();
    for (int id = 1; id <= 8; ++id) EXPECT_NE(entry(code(id)), 0u) << "code " << id;
    EXPECT_EQ(entry(code(7)), 6u) << "member 5 of generation 0";
    EXPECT_EQ(archived_count(), 2u);
    EXPECT_EQ(add(50, 2, code(7)), 2) << "the archived member's code is still taken";
}

// A driver that hands the host over in maintenance finds the instance
// still in maintenance when the run returns, after the archived member's
// keys went back; one that is not in maintenance finds it so.
TEST_F(PartitionRebuild, MaintenanceAsTheCallerLeftIt)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    for (const uint32_t before : {1u, 0u}) {
        SCOPED_TRACE(before);
        inst().partition_override = before;
        EXPECT_EQ(rebuild(0), 0);
        EXPECT_EQ(inst().partition_override, before);
        inst().partition_override = 0;
    }
    EXPECT_EQ(count("Process archived member for GUIx"), 2);
}

// Bad-only: every member opens cleanly, nothing is rebuilt, generations stay.
TEST_F(PartitionRebuild, BadOnlyAllClean)
{
    populate(true, false, false);
    ASSERT_FALSE(HasFatalFailure());
    reopen();
    ASSERT_EQ(admin(kAdminArchive | 4, 5), 0);   // not rebuilt, its keys left where they are
    close_host();
    for (const int16_t options : {int16_t{-105}, int16_t{-206}}) {
        SCOPED_TRACE(options);
        g_script.calls.clear();
        ASSERT_EQ(rebuild(options), 0);
        EXPECT_TRUE(g_script.calls.empty());
    }
    EXPECT_EQ(count("Clean partition member file. No member rebuild."), 6);
    EXPECT_EQ(count("Partition HOST opened successfully for 'bad only' rebuild of members."), 2);
    reopen();
    for (int64_t n : {2, 3, 4}) {
        EXPECT_EQ(listed(n).generation, 0u) << "a clean member keeps its generation";
        EXPECT_GE(kvpartmbr(host_, -1, static_cast<uint32_t>(n), 0), 0) << inst().uerr_cod;
    }
}

// Bad-only with a member that does not open: only it is rebuilt, with a
// raised generation and the options -101 for -206; the row takes the
// generation with the rebuild.
TEST_F(PartitionRebuild, BadOnlyRebuildsTheBadMember)
{
    populate(true, false, false);
    ASSERT_FALSE(HasFatalFailure());
    // member 3's code index is gone: its set cannot open
    lose_code_index(3);
    ASSERT_FALSE(HasFailure());
    g_script.codes[suffix(3)] = 0;
    g_script.codes[name_] = 99;   // the host must not be rebuilt
    g_kvRebuildDriver = [](IfilParams* p) -> int16_t {
        const std::string name = p->ifil->pfilnam;
        g_script.calls.push_back({name, p->ifil->tfilno, p->xcre[0].partmbr, kvCur().partition_rebuild_host != nullptr,
                                  kvCur().partition_rebuild_member});
        return name == g_script.host ? 99 : 0;
    };
    ASSERT_EQ(rebuild(-206), 0);
    ASSERT_EQ(g_script.calls.size(), 1u);
    EXPECT_NE(g_script.calls[0].name.find(suffix(3)), std::string::npos);
    EXPECT_EQ(g_script.calls[0].options, -101);
    EXPECT_EQ(g_script.calls[0].generation, 1u);
    EXPECT_EQ(g_script.calls[0].member_published, 3);
    EXPECT_EQ(count("Clean partition member file. No member rebuild."), 3);
    reopen();
    EXPECT_EQ(listed(3).generation, 1u);
    EXPECT_EQ(listed(2).generation, 0u);
    EXPECT_EQ(listed(4).generation, 0u);
}

// The host cannot be opened (12), or opens but not cleanly (931); the
// options -204 and -305 are refused before anything is opened.
TEST_F(PartitionRebuild, HostNotUsable)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    for (const int16_t options : {int16_t{-204}, int16_t{-305}}) {
        const auto before = files_on_disk();
        EXPECT_EQ(rebuild(options), 454);
        EXPECT_TRUE(logged("Cannot use updateIFIL with badpartIFIL", 454));
        EXPECT_EQ(files_on_disk(), before);
    }
    EXPECT_TRUE(g_script.calls.empty());
    // an index file whose header is cut short: the set fails with another code than 12
    const std::string index_name = name_ + "_v";
    ASSERT_EQ(std::rename(index_name.c_str(), (index_name + ".away").c_str()), 0);
    if (FILE* f = std::fopen(index_name.c_str(), "wb")) {
        std::fwrite("cut short", 1, 9, f);
        std::fclose(f);
    }
    EXPECT_EQ(rebuild(-105), 931);
    EXPECT_EQ(count("Partition HOST is not clean; must rebuild all components"), 1);
    ASSERT_EQ(std::rename((index_name + ".away").c_str(), index_name.c_str()), 0);
    // the data file missing
    ASSERT_EQ(std::rename((name_ + ".dat").c_str(), (name_ + ".away").c_str()), 0);
    EXPECT_EQ(rebuild(-105), 12);
    EXPECT_TRUE(logged("Partition HOST could not be opened for 'bad only' rebuild. No rebuild attempted", 12));
    EXPECT_TRUE(g_script.calls.empty());
}

// A member's 650 still completes; a failing member gives 928 after every
// other member was rebuilt; a failing host rebuild ends the run.
TEST_F(PartitionRebuild, MemberResults)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    g_script.codes[suffix(3)] = 650;
    ASSERT_EQ(rebuild(0), 0);
    EXPECT_EQ(count("Partition member rebuilt successfully (purged records with duplicate key values)."), 1);
    EXPECT_EQ(count("Partitioned file rebuild completed successfully."), 1);
    g_script.calls.clear();
    g_script.codes[suffix(3)] = 37;
    EXPECT_EQ(rebuild(0), 928);
    EXPECT_EQ(g_script.calls.size(), 4u);
    EXPECT_TRUE(logged("Partition member rebuild failed", 37));
    EXPECT_TRUE(logged("Attempted to rebuild all partitions. One or more partition rebuilds failed.", 928));
    g_script.calls.clear();
    g_script.codes[name_] = 36;
    EXPECT_EQ(rebuild(0), 36);
    EXPECT_EQ(g_script.calls.size(), 1u);
    EXPECT_TRUE(logged("Partition HOST rebuild failed", 36));
}

// An archived member whose set cannot be opened ends the run after the
// members before it, with its entry and the early end in the log.
TEST_F(PartitionRebuild, ArchivedMemberThatDoesNotOpen)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string& f : member_files(5)) ASSERT_EQ(std::remove(path(f).c_str()), 0);
    const int16_t rc = rebuild(0);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, 928);
    EXPECT_EQ(g_script.calls.size(), 4u) << "the host and members 2 to 4 before it";
    bool archived_entry = false;
    for (const std::string& m : messages())
        if (m.rfind("Could not process archived partition member for GUIx <", 0) == 0) archived_entry = true;
    EXPECT_TRUE(archived_entry);
    EXPECT_TRUE(logged("Partitioned file rebuild failed before attempting to rebuild all partitions", rc));
    EXPECT_EQ(count("Partitioned file rebuild completed successfully."), 0);
    EXPECT_EQ(inst().partition_rebuild_host, nullptr);
}

// A bad-only run that must raise generation 255 on a host with 4-byte
// positions and a global unique index ends with 930.
TEST_F(PartitionRebuild, GenerationExhausted)
{
    populate(true, false, false);
    ASSERT_FALSE(HasFatalFailure());
    reopen();
    host()->ptmbr[2].generation = 255;   // member 3
    ASSERT_EQ(kvpartputlist(host(), host_), 0);
    close_host();
    g_script.codes[name_] = 99;
    EXPECT_EQ(rebuild(-105), 930);
    EXPECT_TRUE(logged("Partitioned file rebuild failed before attempting to rebuild all partitions", 930));
}

// One member through the administration call: only that member, with
// options 0 and a raised generation; a failing member rebuild returns its
// own error, and a member already marked stays marked.
TEST_F(PartitionRebuild, OneMember)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    reopen();
    ASSERT_EQ(admin(kAdminRebuild | 4, 3), 0);
    ASSERT_EQ(g_script.calls.size(), 1u);
    EXPECT_NE(g_script.calls[0].name.find(suffix(3)), std::string::npos);
    EXPECT_EQ(g_script.calls[0].options, 0);
    EXPECT_EQ(g_script.calls[0].generation, 1u);
    EXPECT_EQ(row(3)->state, kMemberClosed);
    EXPECT_EQ(row(3)->generation, 1u);
    EXPECT_EQ(listed(3).generation, 1u);
    g_script.codes[suffix(4)] = 37;
    EXPECT_EQ(admin(kAdminRebuild | 4, 4), 37);
    EXPECT_EQ(row(4)->state, kMemberClosed);
    EXPECT_EQ(row(4)->generation, 0u) << "a failed rebuild leaves the generation";
    host()->ptmbr[3].state = kMemberRebuild;
    EXPECT_EQ(admin(kAdminRebuild | 4, 4), 37);
    EXPECT_EQ(row(4)->state, kMemberRebuild);
    EXPECT_EQ(count("Partitioned file rebuild completed successfully."), 1);
}

// The real driver through the public call: the host and each member
// rebuilt; one member rebuilt through the administration call.
TEST_F(PartitionRebuild, TheRealDriver)
{
    populate();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(real_rebuild(0), 0) << log_.text();
    EXPECT_EQ(count("Partition member rebuilt successfully."), 3);
    EXPECT_EQ(count("Partitioned file rebuild completed successfully."), 1);
    EXPECT_EQ(inst().partition_rebuild, 0u);
    reopen();
    EXPECT_EQ(admin(kAdminRebuild | 4, 2), 0) << log_.text();
    EXPECT_EQ(row(2)->state, kMemberClosed);
}

// A bad-only run (-105) on the real driver: the member whose code index is
// gone is rebuilt with the options the partition rebuild hands on, whose
// bad-only bit a member inside a partition rebuild does not refuse; the
// others are found clean.
TEST_F(PartitionRebuild, BadOnlyOnTheRealDriver)
{
    populate(true, false, false);
    ASSERT_FALSE(HasFatalFailure());
    const std::string lost = lose_code_index(3);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(real_rebuild(-105), 0) << log_.text();
    EXPECT_EQ(count("Partition member rebuilt successfully."), 1);
    EXPECT_EQ(count("Clean partition member file. No member rebuild."), 3);
    EXPECT_TRUE(std::filesystem::exists(path(lost)));
    reopen();
    EXPECT_EQ(listed(3).generation, 1u);
}

}  // namespace
