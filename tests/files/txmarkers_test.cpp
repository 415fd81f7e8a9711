// Transaction markers as one state-machine script, lock release by mode on
// synthetic lock entries, the bucket of a lock, and the fixed answers of
// the feature stubs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/teardown.h"
#include "files/stubs.h"
#include "files/txmarkers.h"
#include "support/instance_guard.h"
#include "support/lock_entries.h"

namespace {

class Tran : public ::testing::Test {
protected:
    ScratchInstance scratch_{"kvTEST_TRAN"};
    EngineInstanceState& s = scratch_.state();

    void SetUp() override { s.lock_list_buckets = 16; }
    void TearDown() override { kvFreeInstanceLists(); }
};

enum Op { kBegin, kCommit, kAbort, kReset, kActive, kSave, kRestore, kClear };

int32_t run(Op op, int32_t arg)
{
    switch (op) {
    case kBegin: return TXBEGIN(arg);
    case kCommit: return TXCOMMIT(arg);
    case kAbort: return TXABORT(arg);
    case kReset: return TXRESET();
    case kActive: return TXACTIVE();
    case kSave: return TXSAVEPT();
    case kRestore: return TXRESTORE(arg);
    case kClear: return TXCLRSAVE();
    }
    return -1;
}

TEST_F(Tran, StateMachine)
{
    struct Row {
        Op op;
        int32_t arg;
        int32_t result;
        uint16_t uerr;
        uint16_t active;
        uint16_t savepoint;
    } rows[] = {
        // nothing open
        {kActive, 0, 71, 71, 0, 0},
        {kSave, 0, 0, 71, 0, 0},
        {kRestore, 1, 71, 71, 0, 0},
        {kClear, 0, 71, 71, 0, 0},
        {kCommit, 0, 71, 71, 0, 0},
        {kAbort, 0, 71, 71, 0, 0},
        {kReset, 0, 71, 71, 0, 0},
        {kBegin, 0x200, 0, 454, 0, 0},
        // a lock mode needs the ISAM level, which is not started
        {kBegin, 2, 0, 464, 0, 0},
        {kBegin, 5, 0, 464, 0, 0},
        // begin with mode & 7 = 0
        {kBegin, 0x18, 1, 0, 1, 0},
        {kBegin, 0, 0, 70, 1, 0},
        {kActive, 0, 0, 0, 1, 0},
        {kClear, 0, 71, 71, 1, 0},
        {kRestore, 0, 71, 71, 1, 0},
        {kSave, 0, 1, 0, 1, 1},
        {kSave, 0, 2, 0, 1, 2},
        {kSave, 0, 3, 0, 1, 3},
        {kRestore, -1, 0, 0, 1, 3},
        {kRestore, 5, 71, 71, 1, 3},
        {kRestore, 4, 71, 71, 1, 3},
        {kRestore, -4, 71, 71, 1, 3},
        {kRestore, -3, 0, 0, 1, 1},
        {kSave, 0, 2, 0, 1, 2},
        {kRestore, 2, 0, 0, 1, 2},
        {kRestore, 1, 0, 0, 1, 1},
        {kClear, 0, 0, 0, 1, 0},
        {kClear, 0, 71, 71, 1, 0},
        {kCommit, 9, 0, 0, 0, 0},
        {kCommit, 0, 71, 71, 0, 0},
        {kBegin, 0, 1, 0, 1, 0},
        {kSave, 0, 1, 0, 1, 1},
        {kAbort, 0, 0, 0, 0, 1},
        {kBegin, 0, 1, 0, 1, 0},              // begin starts the savepoints again
        {kReset, 0, 0, 0, 0, 0},
        {kReset, 0, 71, 71, 0, 0},
    };
    int line = 0;
    for (const Row& r : rows) {
        ++line;
        s.uerr_cod = 1234;
        EXPECT_EQ(run(r.op, r.arg), r.result) << "row " << line;
        EXPECT_EQ(s.uerr_cod, r.uerr) << "row " << line;
        EXPECT_EQ(s.tran_active, r.active) << "row " << line;
        EXPECT_EQ(s.tran_savepoint, r.savepoint) << "row " << line;
    }
}

TEST_F(Tran, ResetAndFullReleaseClearTheLockMode)
{
    ASSERT_EQ(TXBEGIN(0), 1);
    s.isam_lock_mode = 3;
    ASSERT_EQ(TXRESET(), 0);
    EXPECT_EQ(s.isam_lock_mode, 0);
    ASSERT_EQ(TXBEGIN(0), 1);
    s.isam_lock_mode = 3;
    ASSERT_EQ(TXCOMMIT(9), 0);
    EXPECT_EQ(s.isam_lock_mode, 3);     // release mode 9 releases nothing
    ASSERT_EQ(TXBEGIN(0), 1);
    ASSERT_EQ(TXABORT(0), 0);
    EXPECT_EQ(s.isam_lock_mode, 0);
}

// Lock entries tagged by their first data byte, with a flag byte at 11.
class Locks : public Tran {
protected:
    void add(uint32_t bucket, uint8_t tag, uint8_t flags) { lockent::add(s, bucket, tag, flags); }
    std::string tags(uint32_t bucket) { return lockent::tags(s, bucket); }
};

TEST_F(Locks, ReleaseModes)
{
    struct Case {
        int32_t mode;
        int16_t rc;
        const char* kept0;
        const char* kept5;
        const char* kept7;
    } cases[] = {
        {0, 0, "", "", ""},
        {41, 0, "bc", "e", ""},
        {42, 0, "cd", "e", ""},
        {9, 0, "abcd", "e", "f"},
        {0x200, 454, "abcd", "e", "f"},
    };
    for (const Case& c : cases) {
        add(0, 'a', kLockHeld4);
        add(0, 'b', 0);
        add(0, 'c', kLockKeep);
        add(0, 'd', kLockKeep | kLockHeld4);
        add(5, 'e', kLockKeep | kLockHeld1);
        add(7, 'f', kLockHeld4);
        s.isam_lock_mode = 2;
        const uint32_t free_before = s.pools[kPoolLockEntry].free_items;
        EXPECT_EQ(kvfreelocks(1, 2, 3, c.mode), c.rc) << c.mode;
        const std::string k0 = tags(0), k5 = tags(5), k7 = tags(7);
        EXPECT_EQ(k0, c.kept0) << c.mode;
        EXPECT_EQ(k5, c.kept5) << c.mode;
        EXPECT_EQ(k7, c.kept7) << c.mode;
        const uint32_t released = 6 - static_cast<uint32_t>(k0.size() + k5.size() + k7.size());
        EXPECT_EQ(s.pools[kPoolLockEntry].free_items - free_before, released) << c.mode;
        EXPECT_EQ(s.isam_lock_mode, c.mode == 0 ? 0 : 2) << c.mode;
        kvFreeInstanceLists();
        for (int b = 0; b < kLockListBuckets; ++b) ASSERT_EQ(s.lock_tails[b], nullptr);
    }
}

TEST_F(Locks, BucketOfALock)
{
    struct Case {
        int16_t filno;
        uint32_t low;
        uint32_t bucket;
    } cases[] = {{1, 0, 12}, {3, 100, 2}, {-1, 0, 10}, {7, 0xFFFFFFF0u, 2}};
    for (const Case& c : cases) EXPECT_EQ(kvlockhash(c.filno, c.low), c.bucket) << c.filno << " " << c.low;
}

TEST_F(Tran, FixedAnswersOfTheStubs)
{
    struct Case {
        const char* name;
        int32_t (*call)();
        int32_t result;
        uint16_t uerr;     // 1234: untouched
        uint16_t sysio;    // 77: untouched
    } cases[] = {
        {"no error", kvNoErrorStub, 0, 0, 77},
        {"not supported", kvNotSupportedStub, 454, 454, 77},
        {"per-file", [] { return kvnsupstub(3, 1, 2); }, 454, 454, 77},
        {"os cleared", kvNotSupportedOsStub, 454, 454, 0},
        {"bare", kvBareNotSupportedStub, 454, 1234, 77},
        {"negative", kvNegNotSupportedStub, -454, 1234, 77},
        {"not supported, 0", kvNotSupportedZeroStub, 0, 454, 77},
        {"bare success", kvBareSuccessStub, 0, 1234, 77},
        {"init hook", [] { kvinithook(); return 0; }, 0, 1234, 77},
    };
    for (const Case& c : cases) {
        s.uerr_cod = 1234;
        s.sysiocod = 77;
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(s.uerr_cod, c.uerr) << c.name;
        EXPECT_EQ(s.sysiocod, c.sysio) << c.name;
    }
}

}  // namespace
