// The ISAM lock mode: its transition table run as one script from a started
// ISAM level, the refusals before the start and for bad mode bits, held
// lock entries refusing a new kind (112), modes 0 and 1 releasing them to
// pool 13, and the transaction begin that sets the mode through it.
#include <gtest/gtest.h>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/teardown.h"
#include "files/close.h"
#include "files/txmarkers.h"
#include "isam/isam.h"
#include "support/instance_guard.h"
#include "support/lock_entries.h"

namespace {

constexpr uint16_t kUntouched = 1234;

class LockMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        drop_all_instances();
        ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 32), 0);
        s().lock_list_buckets = 16;
    }
    void TearDown() override
    {
        if (kvGetCurrentInstance() != nullptr) {
            kvFreeInstanceLists();
            if (s().engine_started) kvstopfiles();
        }
        drop_all_instances();
    }
    static EngineInstanceState& s() { return kvCur(); }
    uint32_t free_entries() { return s().pools[kPoolLockEntry].free_items; }
    // Calls with the error words marked, to see which the call sets.
    int64_t call(int32_t mode)
    {
        s().uerr_cod = kUntouched;
        s().isamerr_cod = kUntouched;
        s().isamerr_fil = kUntouched;
        return kvIsamLockMode(mode);
    }
};

TEST_F(LockMode, TransitionTable)
{
    // uerr: 0 where the call stores the word and clears both codes, the
    // marker where a table effect returns at once
    struct Row {
        int32_t mode;
        int64_t result;
        int32_t word;
        uint16_t uerr;
    } rows[] = {
        {1, 0, 2, 0},                  // 1 from off enables the default kind
        {3, 0, 3, kUntouched},         // switching enabled kinds
        {11, 0, 11, kUntouched},
        {12, 0, 12, 0},                // 12 and 13 always check the lists
        {4, 0, 4, kUntouched},
        {4, 0, 4, 0},                  // the same kind again checks them
        {13, 0, 13, 0},
        {2, 0, 2, kUntouched},
        {128, 65534, 2, kUntouched},   // the query: the word negated as a u16
        {5, 0, 5, kUntouched},         // suspend
        {5, 0, 5, kUntouched},
        {128, 65531, 5, kUntouched},
        {1, 0, 5, 0},                  // 1 keeps a non-zero word
        {7, 0, 4, kUntouched},         // the restores: 6 -> 2, 7 -> 4, 8 -> 3, 14 -> 11
        {5, 0, 5, kUntouched},
        {6, 0, 2, kUntouched},
        {5, 0, 5, kUntouched},
        {8, 0, 3, kUntouched},
        {5, 0, 5, kUntouched},
        {14, 0, 11, kUntouched},
        {6, 0, 11, kUntouched},        // a restore while not suspended
        {9, 0, 11, kUntouched},        // modes that do nothing
        {10, 0, 11, kUntouched},
        {15, 0, 11, kUntouched},
        {127, 0, 11, kUntouched},
        {129, 0, 11, kUntouched},
        {255, 0, 11, kUntouched},
        {5, 0, 5, kUntouched},
        {2, 0, 2, 0},                  // a kind from suspended checks the lists
        {0, 0, 0, 0},                  // off
        {5, 0, 0, kUntouched},         // suspend while off changes nothing
        {6, 0, 0, kUntouched},         // nor does the restore after it
        {128, 0, 0, kUntouched},
        {3, 0, 3, 0},
        {0x200, 454, 3, 454},          // refusals keep the word
        {0x2FF, 454, 3, 454},
        {0x100, 446, 3, 446},
        {0x480, 446, 3, 446},
        {0x8000, 446, 3, 446},
        {0x10000, 446, 3, 446},
        {-1, 446, 3, 446},
        {1, 0, 3, 0},
    };
    int line = 0;
    for (const Row& r : rows) {
        ++line;
        EXPECT_EQ(call(r.mode), r.result) << "row " << line << " mode " << r.mode;
        EXPECT_EQ(s().isam_lock_mode, r.word) << "row " << line;
        EXPECT_EQ(s().uerr_cod, r.uerr) << "row " << line;
        if (r.result == 446 || r.result == 454) {
            EXPECT_EQ(s().isamerr_cod, r.result) << "row " << line;
            EXPECT_EQ(s().isamerr_fil, 0) << "row " << line;
        } else {
            EXPECT_EQ(s().isamerr_cod, r.uerr) << "row " << line;
        }
    }
}

TEST(LockModeStart, RefusedBeforeTheIsamStart)
{
    drop_all_instances();
    ScratchInstance scratch{"kvTEST_LOCKMODE"};
    EngineInstanceState& s = scratch.state();
    s.uerr_cod = 0;
    s.isamerr_fil = 9;
    for (const int32_t mode : {0, 2, 128}) {
        EXPECT_EQ(kvIsamLockMode(mode), 464) << mode;
        EXPECT_EQ(s.uerr_cod, 464);
        EXPECT_EQ(s.isamerr_cod, 464);
        EXPECT_EQ(s.isamerr_fil, 0);
        EXPECT_EQ(s.isam_lock_mode, 0);
    }
}

// Entries in three buckets: 'a' held (0x01), 'b' kept but not held
// (0x08), 'c' held (0x04 with 0x08), 'd' not held, 'e' held and last of
// its bucket, 'f' held and alone.
class HeldLocks : public LockMode {
protected:
    void SetUp() override
    {
        LockMode::SetUp();
        lockent::add(s(), 0, 'a', kLockHeld1);
        lockent::add(s(), 0, 'b', kLockKeep);
        lockent::add(s(), 0, 'c', kLockHeld4 | kLockKeep);
        lockent::add(s(), 3, 'd', 0);
        lockent::add(s(), 3, 'e', kLockHeld4);
        lockent::add(s(), 9, 'f', kLockHeld1);
    }
    std::string all() { return lockent::tags(s(), 0) + "|" + lockent::tags(s(), 3) + "|" + lockent::tags(s(), 9); }
};

TEST_F(HeldLocks, ANewKindWaitsForTheirRelease)
{
    struct Case {
        int32_t word;
        int32_t mode;
        int64_t result;
        int32_t word_after;
    } cases[] = {
        {0, 2, 112, 0},    // from off
        {0, 11, 112, 0},
        {5, 3, 112, 5},    // from suspended
        {2, 2, 112, 2},    // the same kind again
        {2, 12, 112, 2},
        {4, 13, 112, 4},
        {2, 3, 0, 3},      // a switch between enabled kinds does not look
        {12, 11, 0, 11},
        {2, 5, 0, 5},
        {5, 6, 0, 2},
    };
    for (const Case& c : cases) {
        s().isam_lock_mode = c.word;
        EXPECT_EQ(call(c.mode), c.result) << c.word << " -> " << c.mode;
        EXPECT_EQ(s().isam_lock_mode, c.word_after) << c.word << " -> " << c.mode;
        if (c.result == 112) {
            EXPECT_EQ(s().uerr_cod, 112);
            EXPECT_EQ(s().isamerr_cod, 112);
            EXPECT_EQ(s().isamerr_fil, kUntouched);
        }
        EXPECT_EQ(all(), "abc|de|f");
    }
}

TEST_F(HeldLocks, ModesZeroAndOneReleaseThemToThePool)
{
    struct Case {
        int32_t mode;
        int32_t word;
        int32_t word_after;
    } cases[] = {{0, 3, 0}, {1, 0, 2}, {1, 13, 13}};
    for (const Case& c : cases) {
        // a fresh start and entries for every case
        TearDown();
        SetUp();
        s().isam_lock_mode = c.word;
        const uint32_t before = free_entries();
        EXPECT_EQ(call(c.mode), 0) << c.mode;
        EXPECT_EQ(s().isam_lock_mode, c.word_after) << c.mode;
        EXPECT_EQ(s().uerr_cod, 0);
        EXPECT_EQ(all(), "b|d|") << c.mode;
        EXPECT_EQ(free_entries() - before, 4u) << c.mode;
        // nothing is held now: a new kind is taken
        EXPECT_EQ(call(4), 0);
    }
}

TEST_F(HeldLocks, WhileTheSystemCodeIsMinusThreeTheyStayListed)
{
    s().sysiocod = static_cast<uint16_t>(-3);
    const uint32_t before = free_entries();
    EXPECT_EQ(call(1), 0);
    EXPECT_EQ(all(), "abc|de|f");
    EXPECT_EQ(free_entries(), before);
    EXPECT_EQ(lockent::flags_at(s(), 0, 0), 0);
    EXPECT_EQ(lockent::flags_at(s(), 0, 1), kLockKeep);
    EXPECT_EQ(lockent::flags_at(s(), 0, 2), 0);
    EXPECT_EQ(lockent::flags_at(s(), 3, 1), 0);
    // their flags gone, they hold nothing
    s().sysiocod = 0;
    EXPECT_EQ(call(2), 0);
    EXPECT_EQ(s().isam_lock_mode, 2);
}

// The transaction begin enters its own lock mode through the lock-mode
// call: 5 as 11, and a refusal there refuses the begin.
TEST_F(HeldLocks, TheTransactionBeginGoesThroughIt)
{
    EXPECT_EQ(TXBEGIN(2), 0);
    EXPECT_EQ(s().uerr_cod, 112);
    EXPECT_EQ(s().tran_active, 0);
    kvFreeInstanceLists();
    EXPECT_EQ(TXBEGIN(5), 1);
    EXPECT_EQ(s().isam_lock_mode, 11);
    EXPECT_EQ(TXRESET(), 0);
    EXPECT_EQ(s().isam_lock_mode, 0);
}

}  // namespace
