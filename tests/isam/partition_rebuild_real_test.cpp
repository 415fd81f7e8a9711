// Partition rebuild through the public rebuild call and the engine's own
// rebuild driver: the host rebuild empties the global unique index, each
// member rebuild puts its codes back, an archived member's codes are put
// back without a rebuild. The members' files are damaged on disk first; the
// host's code index afterwards finds every code of a live member, refuses
// every code a live or archived member holds, and the records read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/open.h"
#include "base/winfile.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/partition.h"
#include "isam/partition_admin_model.h"
#include "isam/reads.h"
#include "maint/rebuild.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"

namespace {

using namespace partadmin;
using setfix::inst;

class PartitionRebuildReal : public AdminHost {
protected:
    // Members 2 to 5 with two codes each (ids 1 to 8, member 2 holding ids
    // 1 and 2), member 5 archived when asked; the host closed.
    void populate(bool archive)
    {
        make_members(true, false, archive);
    }
    // kvRebuildIfilXcre of the host with the options and the host's blocks.
    int16_t rebuild(int16_t options)
    {
        XCREblk blocks[4] = {};
        for (XCREblk& b : blocks) b.x8mode = 0x02;
        blocks[0].x8mode |= 0x400000;
        built_->ifil.tfilno = options;
        built_->ifil.dfilno = -1;
        const int16_t rc = kvRebuildIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks);
        EXPECT_EQ(built_->ifil.tfilno, options) << "the options are put back";
        built_->ifil.tfilno = -1;
        return rc;
    }
    int count(const std::string& message) const
    {
        int n = 0;
        for (const StatusLogEntry& e : log_.entries()) n += e.message == message ? 1 : 0;
        return n;
    }
    bool logged(const std::string& message, int code) const
    {
        for (const StatusLogEntry& e : log_.entries())
            if (e.message == message && e.has_code && e.code == code) return true;
        return false;
    }
    // The member's file whose name holds the part ("_c" its code index,
    // ".dat" its data file).
    std::string member_file(int64_t n, const std::string& part) const
    {
        for (const std::string& f : member_files(n))
            if (f.find(part) != std::string::npos) return path(f);
        ADD_FAILURE() << "member " << n << " has no file with " << part;
        return "";
    }
    // The record the host finds by its code through the global unique
    // index, or an empty image.
    Bytes by_code(const std::string& c)
    {
        Bytes target(64, 0), image(kRecLen, 0);
        std::memcpy(target.data(), c.data(), 8);
        if (kvReadEqual(index_file(kCodeSlot), target.data(), image.data()) != 0) return {};
        return image;
    }
    // Every live member's records read back by code, every taken code
    // refused to a new record, a new code accepted.
    void expect_codes(std::initializer_list<int> live, std::initializer_list<int> archived)
    {
        reopen();
        for (int id : live) {
            const Bytes r = by_code(code(id));
            ASSERT_EQ(r.size(), kRecLen) << "code " << id << " found: isamerr " << inst().isamerr_cod;
            int32_t stored = 0;
            std::memcpy(&stored, r.data() + kId, 4);
            EXPECT_EQ(stored, id);
        }
        for (int id : live) EXPECT_EQ(add(100 + id, 2, code(id)), 2) << "code " << id << " is taken";
        for (int id : archived) EXPECT_EQ(add(100 + id, 3, code(id)), 2) << "archived code " << id << " is taken";
        EXPECT_EQ(add(99, 4, code(99)), 0) << "a new code: isamerr " << inst().isamerr_cod;
    }
    // The generation the header of a member's data file carries, read
    // without opening it as a set.
    static uint32_t header_generation(const std::string& p)
    {
        FCB probe{};
    probe.oshandle = kFcbNoHandle;
        EXPECT_EQ(kvfcbname(&probe, p.c_str()), 0);
        EXPECT_EQ(kvopenalone(8, &probe), 0) << p;
        const uint32_t g = kvpartgen(&probe);
        if (probe.oshandle >= 0) kvOsCloseFile(&probe, probe.oshandle);
        return g;
    }
    static std::string slurp(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Replaces the first occurrence of `from` in the file with `to`.
    static void replace_in(const std::string& p, const std::string& from, const std::string& to)
    {
        std::string b = slurp(p);
        const size_t at = b.find(from);
        ASSERT_NE(at, std::string::npos) << from << " in " << p;
        b.replace(at, to.size(), to);
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
    }
};

// A full rebuild with a member's code index gone and the host's code index
// zeroed: the host is rebuilt (its global index emptied), members 2 to 4
// are rebuilt and put their codes back, the archived member's codes are
// put back; every code is found and taken afterwards.
TEST_F(PartitionRebuildReal, FullRebuildRefillsTheGlobalIndex)
{
    populate(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(std::filesystem::remove(member_file(3, "_c")));
    const std::string host_codes = name_ + "_c";
    if (std::filesystem::exists(host_codes)) std::filesystem::resize_file(host_codes, 0);
    ASSERT_EQ(rebuild(0), 0) << inst().isamerr_cod << " file " << inst().isamerr_fil;
    EXPECT_EQ(count("Partition HOST rebuilt. NOTE: any GUIx cleared."), 1);
    EXPECT_EQ(count("Partition member rebuilt successfully."), 3);
    EXPECT_EQ(count("Process archived member for GUIx"), 1);
    EXPECT_EQ(count("Partitioned file rebuild completed successfully."), 1);
    EXPECT_EQ(inst().partition_rebuild_host, nullptr);
    expect_codes({1, 2, 3, 4, 5, 6}, {7, 8});
    EXPECT_EQ(archived_count(), 2u);
}

// Bad-only (-105): member 3 cannot open (its code index gone) and is
// rebuilt with a raised generation; the clean members keep theirs; the
// host is not rebuilt, and its global index still answers for every code.
TEST_F(PartitionRebuildReal, BadOnlyRebuildsTheMemberThatDoesNotOpen)
{
    populate(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(std::filesystem::remove(member_file(3, "_c")));
    const std::string host_data = slurp(name_ + ".dat");
    ASSERT_EQ(rebuild(-105), 0) << inst().isamerr_cod << " file " << inst().isamerr_fil;
    EXPECT_EQ(count("Partition HOST opened successfully for 'bad only' rebuild of members."), 1);
    EXPECT_EQ(count("Clean partition member file. No member rebuild."), 3);
    EXPECT_EQ(count("Partition member rebuilt successfully."), 1);
    EXPECT_EQ(count("Partition HOST rebuilt. NOTE: any GUIx cleared."), 0);
    reopen();
    EXPECT_EQ(listed(3).generation, 1u) << "the rebuilt member's raised generation";
    for (int64_t n : {2, 4, 5}) EXPECT_EQ(listed(n).generation, 0u) << "clean member " << n;
    expect_codes({1, 2, 3, 4, 5, 6, 7, 8}, {});
}

// A member holding a code twice (its record bytes edited on disk) is
// rebuilt with autopurgeIFIL: the member's 650 still completes the run,
// and the purged record's code is free again while its twin's is taken.
TEST_F(PartitionRebuildReal, AMemberThatPurgesStillCompletes)
{
    populate(true);
    ASSERT_FALSE(HasFatalFailure());
    replace_in(member_file(3, ".dat"), code(4), code(3));
    ASSERT_EQ(rebuild(-101), 0) << inst().isamerr_cod << " file " << inst().isamerr_fil;
    EXPECT_EQ(count("Partition member rebuilt successfully (purged records with duplicate key values)."), 1);
    EXPECT_EQ(count("Partitioned file rebuild completed successfully."), 1);
    expect_codes({1, 2, 5, 6}, {7, 8});
    EXPECT_EQ(by_code(code(3)).size(), kRecLen) << "one of the two records holding code 3 stays";
    EXPECT_EQ(add(200, 2, code(4)), 0) << "code 4 is no longer held";
}

// A member whose data file has a bad format word fails its rebuild: every
// other member is rebuilt and the run ends with 928.
TEST_F(PartitionRebuildReal, AFailingMemberGives928)
{
    populate(true);
    ASSERT_FALSE(HasFatalFailure());
    {
        const std::string p = member_file(4, ".dat");
        std::string b = slurp(p);
        b[40] = static_cast<char>(b[40] ^ 0x5A);   // the format word
        b[41] = static_cast<char>(b[41] ^ 0x5A);
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    EXPECT_EQ(rebuild(0), 928);
    EXPECT_EQ(count("Partition member rebuilt successfully."), 2);
    EXPECT_TRUE(logged("Attempted to rebuild all partitions. One or more partition rebuilds failed.", 928));
    bool member_failed = false;
    for (const StatusLogEntry& e : log_.entries())
        member_failed = member_failed || (e.message == "Partition member rebuild failed" && e.has_code && e.code != 0);
    EXPECT_TRUE(member_failed);
}

// A full rebuild in which member 4 fails leaves the host's global index
// without member 4's codes: it stays marked for rebuild, so that the host
// does not open (14) and no code of member 4 can be taken twice. With the
// member mended a full rebuild makes the index whole again.
TEST_F(PartitionRebuildReal, AGlobalIndexLeftWithoutAMembersKeysStaysMarked)
{
    populate(true);
    ASSERT_FALSE(HasFatalFailure());
    const std::string p = member_file(4, ".dat");
    const std::string sound = slurp(p);
    std::string b = sound;
    b[40] = static_cast<char>(b[40] ^ 0x5A);   // the format word
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
    ASSERT_EQ(rebuild(0), 928);
    EXPECT_LT(kvOpenFileIfil(-1, (name_ + ".dat").c_str(), 0), 0) << "the host opened with a partial global index";
    EXPECT_EQ(inst().isamerr_cod, 14);
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(sound.data(), static_cast<std::streamsize>(sound.size()));
    ASSERT_EQ(rebuild(0), 0) << inst().isamerr_cod << " file " << inst().isamerr_fil;
    expect_codes({1, 2, 3, 4, 5, 6}, {7, 8});
}

// The rebuild mark of the host's global index is its only word to a later
// open that the index may be part filled: it reaches the device before the
// member passes put keys in (the updates that follow mark nothing, the
// index being marked already). A flush of the index file's handle while
// the file on disk says 'R' shows it; a member rebuild of a host left open
// closes nothing before it ends.
TEST_F(PartitionRebuildReal, TheGlobalIndexsRebuildMarkIsFlushedToTheDevice)
{
    populate(false);
    ASSERT_FALSE(HasFatalFailure());
    reopen();
    static FCB* global;
    static uint64_t mark_at;
    static bool flushed_marked;
    static uint32_t (*device_flush)(OsHandle);
    global = fcb_physical(index(kCodeSlot));
    mark_at = hdr_position(index(kCodeSlot)) + hdroff::kUpdFlag;
    flushed_marked = false;
    SeamGuard guard;
    device_flush = plat().file.flush;
    plat().file.flush = +[](OsHandle h) -> uint32_t {
        if (global != nullptr && h == global->oshandle) {
            std::ifstream in(global->name, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(mark_at));
            flushed_marked = flushed_marked || in.get() == 'R';
        }
        return device_flush(h);
    };
    EXPECT_EQ(admin(kAdminRebuild | 4, 3), 0) << inst().uerr_cod;
    global = nullptr;
    EXPECT_TRUE(flushed_marked);
}

// updateIFIL with badpartIFIL (-204, -305) is refused before any file
// changes.
TEST_F(PartitionRebuildReal, UpdateWithBadOnlyIsRefused)
{
    populate(true);
    ASSERT_FALSE(HasFatalFailure());
    std::map<std::string, std::string> before;
    for (const std::string& f : files_on_disk()) before[f] = slurp(path(f));
    for (const int16_t options : {int16_t{-204}, int16_t{-305}}) {
        EXPECT_EQ(rebuild(options), 454);
        EXPECT_TRUE(logged("Cannot use updateIFIL with badpartIFIL", 454));
    }
    std::map<std::string, std::string> after;
    for (const std::string& f : files_on_disk()) after[f] = slurp(path(f));
    EXPECT_TRUE(after == before) << "no file changed";
}

// One member rebuilt through the administration call: its generation is
// raised, its codes are found again.
TEST_F(PartitionRebuildReal, OneMemberThroughTheAdministrationCall)
{
    populate(true);
    ASSERT_FALSE(HasFatalFailure());
    reopen();
    ASSERT_EQ(admin(kAdminRebuild | 4, 3), 0) << inst().isamerr_cod;
    EXPECT_EQ(row(3)->state, kMemberClosed);
    EXPECT_EQ(listed(3).generation, 1u);
    close_host();
    expect_codes({1, 2, 3, 4, 5, 6}, {7, 8});
}

// A member rebuilt on its own whose record was edited on disk to hold
// another member's code: the driver writes the raised generation into the
// member's header and the list, then the host's index refuses the code and
// the rebuild fails. The row, the list and the header agree afterwards, and
// the count still follows the live entries.
TEST_F(PartitionRebuildReal, AFailedMemberRebuildLeavesRowListAndHeaderAgreeing)
{
    populate(false);
    ASSERT_FALSE(HasFatalFailure());
    replace_in(member_file(3, ".dat"), code(4), code(1));
    reopen();
    const int16_t rc = admin(kAdminRebuild | 4, 3);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(row(3)->state, kMemberClosed);
    const uint32_t carried = header_generation(member_file(3, ".dat"));
    EXPECT_EQ(row(3)->generation, carried) << "in memory as in the member's header";
    EXPECT_EQ(listed(3).generation, carried) << "on disk as in the member's header";
    EXPECT_EQ(reported(), walked_live(false));
    reopen();
    EXPECT_EQ(row(3)->generation, carried);
    EXPECT_EQ(reported(), walked_live(false));
}

// The same failed rebuild, the member's data file then refusing to open
// for a moment, so that its header cannot be read when the run looks at
// it: the row keeps the raised generation the driver may have written,
// which the header does carry. With the record mended, a rebuild without
// faults goes past the generation whose entries the failed run left.
std::string g_unreadable;   // the data file that refuses to open once the driver returned
bool g_driver_returned = false;
int16_t driver_then_unreadable(IfilParams* p)
{
    const int16_t rc = RebuildDriver(p);
    g_driver_returned = true;
    return rc;
}

TEST_F(PartitionRebuildReal, AFailedMemberRebuildWhoseHeaderCannotBeReadAfterwards)
{
    populate(false);
    ASSERT_FALSE(HasFatalFailure());
    replace_in(member_file(3, ".dat"), code(4), code(1));
    reopen();
    g_unreadable = member_file(3, ".dat");
    g_driver_returned = false;
    int16_t rc = 0;
    {
        SeamGuard guard;
        plat().file.open = [](const char* path, uint32_t a, uint32_t s, uint32_t d, uint32_t f, OsHandle* out) {
            if (g_driver_returned && g_unreadable == path) return uint32_t{24};
            return plat_defaults().file.open(path, a, s, d, f, out);
        };
        g_kvRebuildDriver = &driver_then_unreadable;
        rc = admin(kAdminRebuild | 4, 3);
        g_kvRebuildDriver = &RebuildDriver;
    }
    EXPECT_NE(rc, 0);
    ASSERT_TRUE(g_driver_returned);
    const uint32_t carried = header_generation(member_file(3, ".dat"));
    EXPECT_EQ(carried, 1u) << "the driver wrote the raised generation before it failed";
    EXPECT_EQ(row(3)->generation, carried) << "in memory as in the member's header";
    EXPECT_EQ(listed(3).generation, carried) << "on disk as in the member's header";
    EXPECT_EQ(reported(), walked_live(false));
    close_host();
    replace_in(member_file(3, ".dat"), code(1), code(4));
    reopen();
    EXPECT_EQ(admin(kAdminRebuild | 4, 3), 0) << inst().uerr_cod;
    EXPECT_EQ(listed(3).generation, header_generation(member_file(3, ".dat")));
    EXPECT_EQ(reported(), walked_live(false));
    close_host();
    expect_codes({1, 2, 3, 4, 5, 6, 7, 8}, {});
}

// A member rebuilt on its own whose data file refuses to open for the
// whole run: the driver fails before it writes anything, so the header
// keeps the member's generation, and so do the row and the list. Once the
// file opens again, the member opens as before.
TEST_F(PartitionRebuildReal, AMemberRebuildWhoseFileNeverOpensKeepsTheGeneration)
{
    populate(false);
    ASSERT_FALSE(HasFatalFailure());
    reopen();
    g_unreadable = member_file(3, ".dat");
    const uint32_t before = header_generation(g_unreadable);
    int16_t rc = 0;
    {
        SeamGuard guard;
        plat().file.open = [](const char* path, uint32_t a, uint32_t s, uint32_t d, uint32_t f, OsHandle* out) {
            if (g_unreadable == path) return uint32_t{24};
            return plat_defaults().file.open(path, a, s, d, f, out);
        };
        rc = admin(kAdminRebuild | 4, 3);
    }
    EXPECT_NE(rc, 0);
    EXPECT_EQ(header_generation(g_unreadable), before) << "the driver wrote nothing";
    EXPECT_EQ(row(3)->generation, before) << "in memory as in the member's header";
    EXPECT_EQ(listed(3).generation, before) << "on disk as in the member's header";
    EXPECT_EQ(reported(), walked_live(false));
    close_host();
    expect_codes({1, 2, 3, 4, 5, 6, 7, 8}, {});
}

// A full rebuild empties the host's global index, the entries of a purged
// member with it: the purged count starts again with the index, the
// archived member's entries are counted in again.
TEST_F(PartitionRebuildReal, FullRebuildAfterAPurgeKeepsTheCountOnTheLiveEntries)
{
    populate(true);
    ASSERT_FALSE(HasFatalFailure());
    reopen();
    ASSERT_EQ(admin(kAdminPurge | 4, 4), 0) << inst().uerr_cod;
    ASSERT_EQ(purged_count(), 2u);
    ASSERT_EQ(reported(), walked_live(false));
    close_host();
    ASSERT_EQ(rebuild(0), 0) << inst().isamerr_cod << " file " << inst().isamerr_fil;
    reopen();
    EXPECT_TRUE(counting());
    EXPECT_EQ(purged_count(), 0u) << "no purged entry is left in the emptied index";
    EXPECT_EQ(archived_count(), 2u);
    EXPECT_EQ(reported(), walked_live(false));
    for (int id : {1, 2, 3, 4}) EXPECT_EQ(by_code(code(id)).size(), kRecLen) << "code " << id;
    EXPECT_EQ(add(100, 2, code(5)), 0) << "the purged member's code is free: isamerr " << inst().isamerr_cod;
    EXPECT_EQ(add(101, 2, code(7)), 2) << "the archived member's code is taken";
    EXPECT_EQ(reported(), walked_live(false));
}

// Members made before the base went up and back down carry a generation
// below the host's: a full rebuild keeps each member opening.
TEST_F(PartitionRebuildReal, FullRebuildOfMembersBelowTheHostsGeneration)
{
    populate(false);
    ASSERT_FALSE(HasFatalFailure());
    reopen();
    ASSERT_EQ(admin(kAdminRebase | 4, 2), 0) << inst().uerr_cod;
    ASSERT_EQ(admin(kAdminRebase | 4, 1), 0) << inst().uerr_cod;
    ASSERT_EQ(row(3)->generation, 0u);
    close_host();
    ASSERT_EQ(rebuild(0), 0) << inst().isamerr_cod << " file " << inst().isamerr_fil;
    reopen();
    for (int64_t n : {2, 3, 4, 5})
        EXPECT_EQ(listed(n).generation, header_generation(member_file(n, ".dat"))) << "member " << n;
    expect_codes({1, 2, 3, 4, 5, 6, 7, 8}, {});
}

// A failure injected at the k-th file call of a one-member rebuild, for
// every k until the rebuild runs through: whatever the driver got done, the
// member's row, the list on disk and the member's header carry the same
// generation, the count follows the live entries, the member opens, and a
// rebuild without faults then finds every code again. When the member kept
// a raised generation without all its codes in the host's global index,
// that index stays marked: the host opens only after a full rebuild.
TEST_F(PartitionRebuildReal, AOneMemberRebuildFailingAtEachFileCall)
{
    // nothing here outlives the process: the flushes to the device are left out
    SeamGuard outer;
    const auto no_flush = +[](OsHandle) -> uint32_t { return 0; };
    plat().file.flush = no_flush;
    plat().file.flush_dir = [](const char*) -> uint32_t { return 0; };
    bool ran_through = false;
    int marked = 0;
    for (int k = 1; k < 1000 && !ran_through; ++k) {
        SCOPED_TRACE("failing at file call " + std::to_string(k));
        populate(false);
        ASSERT_FALSE(HasFatalFailure());
        reopen();
        int16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_files();
            plat().file.flush = no_flush;
            countdown_fault::arm(k);
            rc = admin(kAdminRebuild | 4, 3);
            ran_through = !countdown_fault::fired;
            countdown_fault::arm(0);
        }
        if (ran_through) { EXPECT_EQ(rc, 0); }
        const uint32_t carried = header_generation(member_file(3, ".dat"));
        EXPECT_EQ(row(3)->state, kMemberClosed);
        EXPECT_EQ(row(3)->generation, carried) << "in memory as in the member's header";
        EXPECT_EQ(listed(3).generation, carried) << "on disk as in the member's header";
        if (counting()) { EXPECT_EQ(reported(), walked_live(false)); }
        if (index(kCodeSlot)->hdr[hdroff::kUpdFlag] == 'R') {
            // the member kept the raised generation without all its codes
            // in the host's index: marked for rebuild, the host does not
            // open until a full rebuild made the index whole
            // (the full rebuild for some of the calls only, to stay fast)
            EXPECT_NE(rc, 0);
            close_host();
            EXPECT_LT(kvOpenFileIfil(-1, (name_ + ".dat").c_str(), 0), 0);
            EXPECT_EQ(inst().isamerr_cod, 14);
            if (marked++ % 16 == 0) {
                EXPECT_EQ(rebuild(0), 0) << inst().isamerr_cod;
                expect_codes({1, 2, 3, 4, 5, 6, 7, 8}, {});
                close_host();
            }
            if (HasFailure()) break;
            continue;
        }
        reopen();
        EXPECT_EQ(row(3)->generation, carried);
        if (counting()) { EXPECT_EQ(reported(), walked_live(false)); }
        if (rc != 0) {
            EXPECT_EQ(admin(kAdminRebuild | 4, 3), 0) << "a rebuild without faults: " << inst().uerr_cod;
            EXPECT_EQ(listed(3).generation, header_generation(member_file(3, ".dat")));
            if (counting()) { EXPECT_EQ(reported(), walked_live(false)); }
        }
        close_host();
        expect_codes({1, 2, 3, 4, 5, 6, 7, 8}, {});
        close_host();
        if (HasFailure()) break;
    }
    EXPECT_TRUE(ran_through);
}

}  // namespace
