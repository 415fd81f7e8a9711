// Transactions, the deletion-file list and the session lock modes. The lock
// table is checked as the engine calls it makes (a recorder at the
// engine-call seam) and the state it leaves, for every session mode, the
// states 0, 1, 3 and 6 and both transaction flags.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/registry.h"
#include "session_fixture.h"
#include "support/handle_builders.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"

namespace {

std::vector<std::string> g_closed;
int16_t record_close(int16_t file, uint16_t)
{
    g_closed.push_back("plain " + std::to_string(file));
    return 0;
}
int16_t record_isam_close(int16_t file)
{
    g_closed.push_back("isam " + std::to_string(file));
    return 0;
}

} // namespace

TEST_F(SessionTest, TransactionsOnlyClearTheFlagAndForgetTheFiles)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    s->deletedFiles = PtrArrayCreate();
    g_closed.clear();
    g_kvdbEngineCalls.CLOSEFILE = record_close;
    g_kvdbEngineCalls.kvCloseIsamFile = record_isam_close;
    s->transactionActive = 1;
    EXPECT_EQ(kvdbTransBegin(s), 0);
    EXPECT_EQ(kvdbIsTransActive(s), 0u);
    ASSERT_EQ(kvdbSessionAddDeletedFile(s, 3, "a.dat", 1), 0);
    ASSERT_EQ(kvdbSessionAddDeletedFile(s, 5, "b.dat", 0), 0);
    s->transactionActive = 1;
    EXPECT_EQ(kvdbTransCommit(s), 0);
    EXPECT_EQ(kvdbIsTransActive(s), 0u);
    EXPECT_EQ(PtrArrayCount(s->deletedFiles), 0);
    EXPECT_TRUE(g_closed.empty());   // the files are left as they are
    ASSERT_EQ(kvdbSessionAddDeletedFile(s, 3, "a.dat", 1), 0);
    EXPECT_EQ(kvdbTransAbort(s), 0);
    EXPECT_EQ(PtrArrayCount(s->deletedFiles), 0);
    EXPECT_TRUE(g_closed.empty());
    // closing them is the table deletion's own call
    ASSERT_EQ(kvdbSessionAddDeletedFile(s, 3, "a.dat", 1), 0);
    ASSERT_EQ(kvdbSessionAddDeletedFile(s, 5, "b.dat", 0), 0);
    EXPECT_EQ(kvdbSessionCloseDeletedFiles(s), 0);
    EXPECT_EQ(g_closed, (std::vector<std::string>{"plain 3", "isam 5"}));
    EXPECT_EQ(PtrArrayCount(s->deletedFiles), 0);
    for (auto call : {kvdbTransBegin, kvdbTransCommit, kvdbTransAbort, kvdbTransCheck})
        EXPECT_EQ(call(b.raw(77)), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbIsTransActive(nullptr), 0u);
    PtrArrayFree(s->deletedFiles);
}

TEST_F(SessionTest, DeletedFileList)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    s->deletedFiles = PtrArrayCreate();
    EXPECT_EQ(kvdbSessionAddDeletedFile(s, 1, nullptr, 0), KVDBRET_NULLARG);
    ASSERT_EQ(kvdbSessionAddDeletedFile(s, 1, "Data.DAT", 0), 0);
    ASSERT_EQ(kvdbSessionAddDeletedFile(s, 2, "data.dat", 0), 0);
    EXPECT_EQ(kvdbSessionRemoveDeletedFile(s, 3, "data.dat"), KVDBRET_NOTINLIST);
    EXPECT_EQ(kvdbSessionRemoveDeletedFile(s, 1, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbSessionRemoveDeletedFile(s, 2, "DATA.dat"), 0);
    ASSERT_EQ(PtrArrayCount(s->deletedFiles), 1);
    EXPECT_EQ(static_cast<kvdbDeletedFile*>(PtrArrayGet(s->deletedFiles, 0))->fileNumber, 1);
    EXPECT_EQ(kvdbSessionAddDeletedFile(b.raw(9), 1, "x", 0), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbSessionForgetDeletedFiles(s), 0);
    EXPECT_EQ(PtrArrayCount(s->deletedFiles), 0);
    PtrArrayFree(s->deletedFiles);
}

TEST_F(SessionTest, TransCheckWithoutAnEngineTransaction)
{
    ASSERT_EQ(kvRegisterInstance("T"), 0);
    HandleBuilder b;
    kvdbSession* s = b.session("T");
    LockRecorder::install();
    LockRecorder::query = 65532;   // engine mode 4 -> session mode 1
    s->transactionActive = 1;
    s->lockState = 3;
    EXPECT_EQ(kvdbTransCheck(s), 71);
    EXPECT_EQ(s->lastError, 71u);
    EXPECT_EQ(s->transactionActive, 0u);
    EXPECT_EQ(s->lockState, 1);
    EXPECT_EQ(kvdbSavepointSet(s), 0);
    EXPECT_EQ(s->lastError, 71u);   // the instance's error word is kept
    EXPECT_EQ(kvdbSavepointSet(nullptr), 0);
    EXPECT_EQ(kvdbSavepointRestore(nullptr, 1), KVDBRET_NULLHANDLE);
    EXPECT_EQ(kvdbSavepointRestore(b.raw(5), 1), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbSavepointClear(s), 0);
    EXPECT_EQ(kvdbSessionSetTransOptions(s, 32), KVDBRET_BADARG);
    EXPECT_EQ(kvdbSessionSetTransOptions(s, 31), 0);
    EXPECT_EQ(kvdbSessionGetTransOptions(s), 31u);
    EXPECT_EQ(kvdbSessionSetCommitMode(s, 9), 0);
    EXPECT_EQ(kvdbSessionGetCommitMode(s), 9u);
}

namespace {

// The lock table: engine calls from state 0, from state 6, from any other
// state, and the state afterwards; mode 0 with a transaction on its own.
struct LockTableEntry {
    std::vector<int32_t> fromFree, fromSuspended, fromOther;
    uint16_t state;
};
const std::map<uint32_t, LockTableEntry> kTable = {
    {1, {{4}, {7}, {5, 7}, 1}},   {2, {{11}, {14}, {5, 14}, 2}}, {3, {{2}, {6}, {5, 6}, 3}},
    {4, {{3}, {8}, {5, 8}, 4}},   {5, {{1}, {1}, {1}, 3}},       {6, {{}, {}, {5}, 6}},
    {7, {{7}, {7}, {7}, 1}},      {8, {{14}, {14}, {14}, 2}},    {9, {{6}, {6}, {6}, 3}},
    {10, {{8}, {8}, {8}, 4}},
};

} // namespace

TEST_F(SessionTest, LockTable)
{
    ASSERT_EQ(kvRegisterInstance("L"), 0);   // the lock calls need a current instance
    HandleBuilder b;
    kvdbSession* s = b.session();
    LockRecorder::install();
    for (uint32_t mode = 0; mode <= 11; ++mode) {
        for (uint16_t state : {0, 1, 3, 6}) {
            for (uint32_t transaction : {0u, 1u}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " state " + std::to_string(state) +
                             " T " + std::to_string(transaction));
                LockRecorder::calls.clear();
                s->lockState = state;
                s->transactionActive = transaction;
                int32_t code = kvdbSessionLock(s, mode);
                std::vector<int32_t> calls;
                uint16_t after;
                if (mode == 11) {
                    EXPECT_EQ(code, KVDBRET_BADLOCKMODE);
                    EXPECT_TRUE(LockRecorder::calls.empty());
                    EXPECT_EQ(s->lockState, state);
                    continue;
                }
                if (mode == 0) {
                    if (state == 6 && transaction)
                        calls = {};
                    else
                        calls = {transaction ? 5 : 0};
                    after = transaction ? 6 : 0;
                } else {
                    const LockTableEntry& e = kTable.at(mode);
                    calls = state == 0 ? e.fromFree : state == 6 ? e.fromSuspended : e.fromOther;
                    after = e.state;
                }
                EXPECT_EQ(code, 0);
                EXPECT_EQ(LockRecorder::calls, calls);
                EXPECT_EQ(s->lockState, after);
            }
        }
    }
    s->transactionActive = 0;
    s->lockState = 2;
    LockRecorder::calls.clear();
    EXPECT_EQ(kvdbSessionUnlock(s), 0);
    EXPECT_EQ(LockRecorder::calls, std::vector<int32_t>{0});
    EXPECT_EQ(kvdbSessionLock(b.raw(8), 1), KVDBRET_NOSESSION);
}

TEST_F(SessionTest, LockFailures)
{
    ASSERT_EQ(kvRegisterInstance("L"), 0);   // the lock calls need a current instance
    HandleBuilder b;
    kvdbSession* s = b.session();
    LockRecorder::install();
    struct Row {
        uint16_t state;
        uint32_t mode;
        std::vector<int64_t> answers;
        int32_t code;
        std::vector<int32_t> calls;
        uint16_t after;
    } rows[] = {
        {0, 1, {112}, 112, {4}, 0},           // the state is kept
        {3, 1, {464}, 464, {5}, 3},           // a failed suspend: no second call
        {3, 2, {0, 112}, 112, {5, 14}, 6},    // suspended, the restore failed
        {6, 4, {0x10000 + 446}, 446, {8}, 6}, // the low 16 bits are the answer
    };
    for (const Row& row : rows) {
        LockRecorder::calls.clear();
        LockRecorder::answers = row.answers;
        s->lockState = row.state;
        s->lastError = 0;
        EXPECT_EQ(kvdbSessionLock(s, row.mode), row.code);
        EXPECT_EQ(LockRecorder::calls, row.calls);
        EXPECT_EQ(s->lockState, row.after);
        EXPECT_EQ(static_cast<int32_t>(s->lastError), row.code);
    }
}

TEST_F(SessionTest, LockModeReadBack)
{
    ASSERT_EQ(kvRegisterInstance("L"), 0);   // the lock calls need a current instance
    HandleBuilder b;
    kvdbSession* s = b.session();
    LockRecorder::install();
    // engine mode -> session mode, the engine answering the mode negated as a u16
    std::map<int32_t, int32_t> map = {{14, 8}, {11, 2}, {8, 10}, {7, 7}, {6, 9},
                                      {5, 6},  {4, 1},  {3, 4},  {2, 3}, {1, 5}};
    for (int32_t engine = 1; engine <= 20; ++engine) {
        LockRecorder::query = static_cast<uint16_t>(-engine);
        int32_t want = map.count(engine) != 0 ? map[engine] : -1;
        EXPECT_EQ(kvdbSessionGetLockMode(s), want) << engine;
        EXPECT_EQ(kvdbSessionIsLocked(s), want >= 1 && want <= 4 ? 1u : 0u) << engine;
    }
    for (int64_t answer : {0, 1, 464, 32767}) {
        LockRecorder::query = answer;
        EXPECT_EQ(kvdbSessionGetLockMode(s), 0) << answer;
    }
    EXPECT_EQ(kvdbLockModeFromEngine(-9), -1);
    EXPECT_EQ(kvdbLockModeFromEngine(65534), 3);
    EXPECT_EQ(kvdbSessionGetLockMode(nullptr), 0);
}
