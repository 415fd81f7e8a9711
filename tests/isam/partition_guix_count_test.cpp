// The live entry count of a partitioned host's global unique index (its
// entry count less the entries of archived and purged members) against a
// walk of the index itself: every entry whose position names an active
// member at that member's generation is live, every other one is not.
// Each history below leaves entries that no live member owns, and an add
// of a key one of them holds then replaces it; the count must follow the
// walk after every step and after the host is opened again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/keynav.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/partition.h"
#include "isam/partition_admin_model.h"
#include "maint/rebuild.h"

namespace {

using namespace partadmin;

constexpr int16_t kByNumber = 4;

// What the rebuild of one member does to the host's global unique index:
// the member's keys go in again under the generation its row now carries.
struct RebuildScript {
    int16_t index = -1;
    bool huge = false;
    std::vector<Bytes> records;   // the member's records
    int16_t result = 0;           // what the driver answers once the keys are in
    int calls = 0;
};
RebuildScript g_rebuild;

int16_t reloading_driver(IfilParams*)
{
    EngineInstanceState& inst = kvCur();
    ++g_rebuild.calls;
    const int32_t member = inst.partition_rebuild_member;
    const PartitionMember* row = kvpartrow(inst.partition_rebuild_host, member);
    if (row == nullptr) return 999;
    for (Bytes r : g_rebuild.records) {
        uint8_t key[1024] = {};
        inst.high_word = 0;
        if (kvkeyfromrec(g_rebuild.index, r.data(), key, 0, kRecLen) <= 0) return 998;
        const int16_t rc =
            kvpartaddkey(g_rebuild.index, key, static_cast<uint32_t>(member), row->generation, g_rebuild.huge ? 1 : 0);
        if (rc != 0) return rc;
    }
    return g_rebuild.result;
}

// kRebuildLosing: the rebuild finds only the member's first record;
// kRebuildFailing: the driver fails after putting the keys in.
enum class Op { kAdd, kPurge, kReuse, kArchive, kReactivate, kRebase, kRebuild, kRebuildLosing, kRebuildFailing };
struct Step {
    Op op;
    int64_t n;   // the member (the new base for kRebase)
    int id = 0;  // kAdd: the record's id and code number
    int code = 0;
};

class GlobalEntryCounts : public AdminHost {
protected:
    // Members 2, 3 and 4 with records 1-2, 3-4 and 5-6, whose codes have
    // their numbers; the host reopened, so that the members are closed.
    void populate_host(bool huge)
    {
        make(true, huge, 0);
        ASSERT_FALSE(HasFatalFailure());
        for (int id = 1; id <= 6; ++id) ASSERT_EQ(add(id, (id + 1) / 2 + 1, code(id)), 0) << kvCur().isamerr_cod;
        reopen();
    }
    void TearDown() override
    {
        g_kvRebuildDriver = &RebuildDriver;
        AdminHost::TearDown();
    }

    void run(const Step& s, bool huge)
    {
        switch (s.op) {
        case Op::kAdd: ASSERT_EQ(add(s.id, s.n, code(s.code)), 0) << kvCur().isamerr_cod; break;
        case Op::kPurge: ASSERT_EQ(admin(kAdminPurge | kByNumber, static_cast<int32_t>(s.n)), 0); break;
        case Op::kReuse: ASSERT_EQ(admin(kAdminReuse | kByNumber, static_cast<int32_t>(s.n)), 0); break;
        case Op::kArchive: ASSERT_EQ(admin(kAdminArchive | kByNumber, static_cast<int32_t>(s.n)), 0); break;
        case Op::kReactivate: ASSERT_EQ(admin(kAdminReactivate | kByNumber, static_cast<int32_t>(s.n)), 0); break;
        case Op::kRebase: ASSERT_EQ(admin(kAdminRebase | kByNumber, static_cast<int32_t>(s.n)), 0); break;
        case Op::kRebuild:
        case Op::kRebuildLosing:
        case Op::kRebuildFailing: {
            // the records populate gave the member: ids 2n-3 and 2n-2
            const bool fails = s.op == Op::kRebuildFailing;
            reopen();   // the member closed, as a rebuild wants it
            ASSERT_FALSE(HasFatalFailure());
            g_rebuild = RebuildScript{index_file(kCodeSlot), huge, {}, static_cast<int16_t>(fails ? 999 : 0), 0};
            for (int id : {2 * static_cast<int>(s.n) - 3, 2 * static_cast<int>(s.n) - 2})
                g_rebuild.records.push_back(record(id, static_cast<int32_t>(s.n - 1), code(id)));
            if (s.op == Op::kRebuildLosing) g_rebuild.records.pop_back();
            g_kvRebuildDriver = &reloading_driver;
            const uint32_t before = row(s.n)->generation;
            ASSERT_EQ(admin(kAdminRebuild | kByNumber, static_cast<int32_t>(s.n)), fails ? 999 : 0);
            g_kvRebuildDriver = &RebuildDriver;
            ASSERT_EQ(g_rebuild.calls, 1);
            if (fails) {
                ASSERT_EQ(row(s.n)->generation, before) << "the member's header keeps the old generation";
            } else {
                ASSERT_GT(row(s.n)->generation, before) << "the rebuild raised the generation";
            }
            EXPECT_EQ(listed(s.n).generation, row(s.n)->generation) << "the list as the table";
            break;
        }
        }
    }
};

// Members 2, 3 and 4 hold codes 1-2, 3-4 and 5-6 (populate). Each history
// ends with an add into member 4 of a code that only a gone member's entry
// still holds.
TEST_F(GlobalEntryCounts, FollowTheLiveEntriesThroughEveryStaleReplacement)
{
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"purged", {{Op::kPurge, 2}, {Op::kAdd, 4, 50, 1}}},
        {"purged and freed", {{Op::kPurge, 2}, {Op::kReuse, 2}, {Op::kAdd, 4, 50, 1}}},
        {"purged, freed and made again",
         {{Op::kPurge, 2}, {Op::kReuse, 2}, {Op::kAdd, 2, 40, 40}, {Op::kAdd, 4, 50, 1}, {Op::kAdd, 4, 51, 2}}},
        {"made again, then archived",
         {{Op::kPurge, 2}, {Op::kReuse, 2}, {Op::kAdd, 2, 40, 40}, {Op::kArchive, 2}, {Op::kAdd, 4, 50, 1}}},
        {"made again, archived and reactivated",
         {{Op::kPurge, 2}, {Op::kReuse, 2}, {Op::kAdd, 2, 40, 40}, {Op::kArchive, 2}, {Op::kReactivate, 2},
          {Op::kAdd, 4, 50, 1}}},
        {"purged and dropped by moving the base up", {{Op::kPurge, 2}, {Op::kRebase, 3}, {Op::kAdd, 4, 50, 1}}},
        {"dropped, the base moved back down and the member made again",
         {{Op::kPurge, 2}, {Op::kRebase, 3}, {Op::kRebase, 1}, {Op::kAdd, 2, 40, 40}, {Op::kAdd, 4, 50, 1}}},
        // a member rebuilt on its own replaces its own entries under its
        // raised generation: those were never counted as purged
        {"another member rebuilt on its own",
         {{Op::kPurge, 3}, {Op::kRebuild, 2}, {Op::kAdd, 4, 50, 3}}},
        // made again at generation 1 holding code 40, then rebuilt finding
        // codes 1 and 2: the loader meets the entries of generation 0, and
        // the entry of code 40 it leaves behind goes stale
        {"made again, then rebuilt over its first generation's entries",
         {{Op::kPurge, 2}, {Op::kReuse, 2}, {Op::kAdd, 2, 40, 40}, {Op::kRebuild, 2}, {Op::kAdd, 4, 50, 40}}},
        // code 4's record is lost by the rebuild: its old entry goes stale
        {"a member rebuilt without one of its records", {{Op::kRebuildLosing, 3}, {Op::kAdd, 4, 50, 4}}},
        // the second rebuild finds the record again: its key meets the
        // entry of two generations back
        {"a member rebuilt without a record, then with it", {{Op::kRebuildLosing, 3}, {Op::kRebuild, 3}}},
        // the keys went in under the raised generation, which the member
        // then does not carry
        {"a member whose rebuild fails", {{Op::kRebuildFailing, 3}, {Op::kAdd, 4, 50, 3}}},
    };
    for (const bool huge : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (huge ? ", 8-byte positions" : ", 4-byte positions"));
            populate_host(huge);
            ASSERT_FALSE(HasFatalFailure());
            for (size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i));
                run(c.steps[i], huge);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_TRUE(counting());
                EXPECT_EQ(reported(), walked_live(huge));
            }
            reopen();
            EXPECT_EQ(reported(), walked_live(huge)) << "as the headers keep the counts";
            close_host();
        }
    }
}

// Counting switched off and on again (file information mode 67) starts
// from zero: it is refused (720 purged, 721 archived) wherever an entry
// of a gone member may be left in the index, and where it is accepted the
// count follows the live entries.
TEST_F(GlobalEntryCounts, CountingSwitchedBackOnOnlyWhereNoGoneEntryCanBeLeft)
{
    constexpr uint16_t kSecondEntries = 67;
    const struct {
        const char* what;
        std::vector<Step> steps;   // made while counting is off
        int16_t expected;
    } cases[] = {
        {"nothing gone", {{Op::kAdd, 4, 50, 50}}, 0},
        {"a member purged", {{Op::kPurge, 2}}, 720},
        {"a member archived", {{Op::kArchive, 2}}, 721},
        {"a member purged and freed", {{Op::kPurge, 2}, {Op::kReuse, 2}}, 720},
        {"a member rebuilt", {{Op::kRebuild, 2}}, 720},
        {"a purged member dropped by moving the base up", {{Op::kPurge, 2}, {Op::kRebase, 3}}, 720},
        // what the dropped rows held is no longer known: refused as well
        {"the base moved up over free slots only", {{Op::kRebase, 2}}, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        populate_host(false);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(kvSetFileInfo(static_cast<uint16_t>(host_), 0, kSecondEntries), 0) << kvCur().uerr_cod;
        ASSERT_FALSE(counting());
        for (const Step& s : c.steps) {
            run(s, false);
            ASSERT_FALSE(HasFatalFailure());
        }
        EXPECT_EQ(kvSetFileInfo(static_cast<uint16_t>(host_), 1, kSecondEntries), c.expected);
        EXPECT_EQ(counting(), c.expected == 0);
        if (counting()) {
            EXPECT_EQ(reported(), walked_live(false)) << "a count that is kept follows the live entries";
        }
        kvCur().uerr_cod = 0;
        close_host();
    }
}

}  // namespace
