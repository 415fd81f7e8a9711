// Record locks as the engine sees them (this engine keeps no locks, so a
// fake lock call at the seam remembers what it was asked), deletes, and
// the bad input every write, delete and lock call refuses before it calls
// the engine at all.
#include <cstring>

#include "base/instance.h"
#include "tableapi/eng.h"
#include "tableapi/tableopen.h"
#include "tableapi/recordwrite_fixture.h"

namespace {

using rwfix::Column;

const std::vector<Column> kColumns = {{"id", KV_INT4U, 4}, {"qty", KV_INT4U, 4}};
constexpr int32_t kLockStateQuery = 21;

// The fake lock call: requests are recorded; the state query leaves the
// engine mode of the last lock in the system I/O code, as a lock manager
// would report it.
struct LockCall {
    int32_t mode;
    uint64_t position;
};
std::vector<LockCall> g_locks;
int32_t g_held = 0;
int16_t g_lockAnswer = 0;
int16_t fake_reclock(int16_t, int32_t mode, uint32_t low)
{
    EngineInstanceState& s = kvCur();
    const uint64_t position = (uint64_t(s.high_word) << 32) | low;
    s.high_word = 0;
    if (mode == kLockStateQuery) {
        s.sysiocod = g_held;
        return 0;
    }
    g_locks.push_back({mode, position});
    g_held = mode;
    return g_lockAnswer;
}

class RecordLock : public rwfix::RecordWriteTest {
protected:
    void SetUp() override
    {
        rwfix::RecordWriteTest::SetUp();
        t_ = open_defined("locks", kColumns, {{"byId", {0}}});
        ASSERT_NE(t_, nullptr);
        r_ = fresh(t_);
        put(r_, 0, u32(1));
        ASSERT_EQ(kvdbRecordWrite(r_), 0);
        g_locks.clear();
        g_held = 0;
        g_lockAnswer = 0;
        g_kvdbEngineCalls.RECLOCK = fake_reclock;
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
};

TEST_F(RecordLock, ModesMapToTheEngineAndBack)
{
    const int32_t engine[] = {0, 4, 11, 2, 3};
    for (int32_t mode = 0; mode < 5; ++mode) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(kvdbRecordEngineLockMode(mode), engine[mode]);
        g_locks.clear();
        ASSERT_EQ(kvdbRecordLock(r_, mode), 0);
        ASSERT_EQ(g_locks.size(), 1u);
        EXPECT_EQ(g_locks[0].mode, engine[mode]);
        EXPECT_EQ(g_locks[0].position, r_->currentOffset);
        EXPECT_EQ(kvdbRecordGetLockState(r_), mode);
    }
    EXPECT_EQ(kvdbRecordEngineLockMode(5), -1);
    EXPECT_EQ(kvdbRecordEngineLockMode(-1), -1);
    ASSERT_EQ(kvdbRecordLock(r_, 3), 0);
    ASSERT_EQ(kvdbRecordUnlock(r_), 0);
    EXPECT_EQ(g_locks.back().mode, 0);
    EXPECT_EQ(kvdbRecordGetLockState(r_), 0);
    // an engine state outside the map reads as 6
    g_held = 7;
    EXPECT_EQ(kvdbRecordGetLockState(r_), 6);
    // no current offset: no question to the engine
    r_->currentOffset = 0;
    EXPECT_EQ(kvdbRecordGetLockState(r_), 0);
    EXPECT_EQ(kvdbRecordGetLockState(nullptr), 0);
}

// After an add the engine's lock on the new record is let go, unless the
// engine options or the session's lock mode keep locks.
TEST_F(RecordLock, TheNewRecordsLockIsReleasedUnlessLocksAreKept)
{
    struct Row {
        const char* name;
        uint32_t options;
        uint32_t sessionLock;
        bool released;
    };
    const Row rows[] = {
        {"plain", 0, 0, true},
        {"engine option 0x1", 0x1, 0, false},
        {"engine option 0x40000", 0x40000, 0, false},
        {"another engine option", 0x2, 0, true},
        {"a session lock", 0, 1, false},
    };
    uint32_t id = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session_->engineOptionsFetched = 1;
        session_->engineOptions = row.options;
        if (row.sessionLock != 0) {
            ASSERT_EQ(kvdbSessionLock(session_, row.sessionLock), 0);
        }
        kvdbRecord* r = fresh(t_);
        put(r, 0, u32(++id));
        g_locks.clear();
        EXPECT_EQ(kvdbRecordWrite(r), 0);
        if (row.released) {
            ASSERT_EQ(g_locks.size(), 1u);
            EXPECT_EQ(g_locks[0].mode, 0);
            EXPECT_EQ(g_locks[0].position, r->currentOffset);
        } else {
            EXPECT_TRUE(g_locks.empty());
        }
        if (row.sessionLock != 0) {
            ASSERT_EQ(kvdbSessionUnlock(session_), 0);
        }
    }
}

TEST_F(RecordLock, TheEnginesAnswerIsNotTheSessionsError)
{
    session_->lastError = 0;
    g_lockAnswer = 42;
    EXPECT_EQ(kvdbRecordLock(r_, 1), 42);
    EXPECT_EQ(kvdbRecordUnlock(r_), 42);
    EXPECT_EQ(session_->lastError, 0u);
}

TEST_F(RecordLock, DeleteLeavesImageAndOffsetAndANewRecordIsNotDeleted)
{
    kvdbEngineCallsReset();
    kvdbRecord* other = fresh(t_);
    put(other, 0, u32(2));
    EXPECT_EQ(kvdbRecordDelete(other), 0) << "a new record is not deleted";
    EXPECT_EQ(other->isNew, 1u);
    EXPECT_EQ(other->isChanged, 1u);
    ASSERT_EQ(kvdbRecordWrite(other), 0);
    ASSERT_EQ(stored(t_).size(), 2u);
    const uint64_t place = r_->currentOffset;
    ASSERT_EQ(kvdbRecordDelete(r_), 0);
    EXPECT_EQ(r_->currentOffset, place);
    EXPECT_EQ(kvdbRecordGetFieldData(r_, 0)[0], 1);
    const auto left = stored(t_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, other->currentOffset);
    // its key went too: id 1 can be added again
    kvdbRecord* again = fresh(t_);
    put(again, 0, u32(1));
    EXPECT_EQ(kvdbRecordWrite(again), 0);
    // a second delete deletes nothing, also when the place holds another
    // record now
    EXPECT_EQ(kvdbRecordDelete(r_), KVDB_ENG_NO_CURRENT);
    EXPECT_EQ(stored(t_).size(), 2u);
}

// Every engine call a write, delete or lock could make, counted instead
// of made.
int g_engineCalls = 0;
template <typename F>
struct Trap;
template <typename R, typename... A>
struct Trap<R (*)(A...)> {
    static R call(A...)
    {
        ++g_engineCalls;
        return R{};
    }
};
#define KV_TRAP(entry) g_kvdbEngineCalls.entry = &Trap<decltype(g_kvdbEngineCalls.entry)>::call

void trap_engine()
{
    KV_TRAP(kvAddRecord);
    KV_TRAP(kvAddVarRecord);
    KV_TRAP(kvRewriteRecord);
    KV_TRAP(kvRewriteVarRecord);
    KV_TRAP(kvDeleteRecord);
    KV_TRAP(kvDeleteVarRecord);
    KV_TRAP(kvReadAt);
    KV_TRAP(kvReadVarAt);
    KV_TRAP(kvSetCurrentRecord);
    KV_TRAP(kvGetCurrentPos);
    KV_TRAP(RECLOCK);
    KV_TRAP(IsamContextOpen);
    KV_TRAP(IsamContextSwitch);
}

TEST_F(RecordLock, BadInputIsRefusedBeforeAnyEngineCall)
{
    kvdbEngineCallsReset();
    kvdbRecord* fresh_record = fresh(t_);
    put(fresh_record, 0, u32(5));
    kvdbRecord* partial = fresh(t_);
    put(partial, 0, u32(6));
    partial->isNew = 0;
    partial->partialFields = PtrArrayCreate();
    PtrArrayAppend(partial->partialFields, reinterpret_cast<void*>(uintptr_t(1)));
    kvdbTable* closed = open_defined("closed", kColumns, {{"byId", {0}}});
    ASSERT_NE(closed, nullptr);
    kvdbRecord* shut = fresh(closed);
    put(shut, 0, u32(7));
    ASSERT_EQ(kvdbCloseTable(closed), 0);
    ASSERT_EQ(closed->isOpen, 0u);
    trap_engine();
    struct Row {
        const char* name;
        int32_t (*call)(void*);
        void* handle;
        int32_t code;
    };
    const auto lock5 = [](void* h) { return kvdbRecordLock(h, 5); };
    const auto lockMinus = [](void* h) { return kvdbRecordLock(h, -1); };
    const auto lock1 = [](void* h) { return kvdbRecordLock(h, 1); };
    const Row rows[] = {
        {"write, null handle", kvdbRecordWrite, nullptr, KVDBRET_NOTRECORD},
        {"write, a table", kvdbRecordWrite, t_, KVDBRET_NOTRECORD},
        {"write, table closed", kvdbRecordWrite, shut, KVDBRET_NOTACTIVE},
        {"write, partial field list", kvdbRecordWrite, partial, KVDBRET_PARTIALRECORD},
        {"delete, null handle", kvdbRecordDelete, nullptr, KVDBRET_NOTRECORD},
        {"delete, a session", kvdbRecordDelete, session_, KVDBRET_NOTRECORD},
        {"delete, table closed", kvdbRecordDelete, shut, KVDBRET_NOTACTIVE},
        {"delete, partial field list", kvdbRecordDelete, partial, KVDBRET_PARTIALRECORD},
        {"lock, null handle", lock1, nullptr, KVDBRET_NOTRECORD},
        {"lock, table closed", lock1, shut, KVDBRET_NOTACTIVE},
        {"lock, a new record", lock1, fresh_record, KVDBRET_NOTACTIVE},
        {"lock mode 5", lock5, r_, KVDBRET_BADLOCKMODE},
        {"lock mode -1", lockMinus, r_, KVDBRET_BADLOCKMODE},
        {"unlock, a new record", kvdbRecordUnlock, fresh_record, KVDBRET_NOTACTIVE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session_->lastError = 0;
        g_engineCalls = 0;
        EXPECT_EQ(row.call(row.handle), row.code);
        EXPECT_EQ(g_engineCalls, 0);
        if (row.handle != nullptr && row.code != KVDBRET_NOTRECORD) {
            EXPECT_EQ(session_->lastError, uint32_t(row.code));
        }
    }
    g_engineCalls = 0;
    EXPECT_EQ(kvdbRecordGetLockState(shut), 0);
    EXPECT_EQ(kvdbRecordGetFailingIndex(t_), -1);
    EXPECT_EQ(kvdbRecordSetFailingIndex(nullptr, 3), KVDBRET_NOTRECORD);
    EXPECT_EQ(g_engineCalls, 0);
    kvdbEngineCallsReset();
    partial->partialFields = PtrArrayFree(partial->partialFields);
}

} // namespace
