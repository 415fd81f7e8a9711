// Record counts by preference: which engine file the count asks (seen at
// the seam) and the count itself, a row per preference; a view's 4155 with
// its unfiltered count; the entries of one index.
#include <gtest/gtest.h>

#include "tableapi/recordnav_fixture.h"

namespace {

using navfix::IndexSpec;
using navfix::NavTest;

const std::vector<recfix::Column> kColumns = {{"id", KV_INT4, 4}, {"v", KV_INT4, 4}};
constexpr uint32_t kNoHidden = KVDB_CREATE_NO_RECBYT | KVDB_CREATE_NO_ROWID;

int16_t g_askedFile = -1;
int g_entriesCalls = 0;
int32_t g_flaggedFile = -1;   // answers bit 27 of file information 33

uint32_t info_seen(int16_t file, int16_t mode)
{
    if (mode == 33 && file == g_flaggedFile)
        return 1u << 27;
    return kvdbEngineCallDefaults().kvGetFileInfo(file, mode);
}

uint32_t entries_seen(int16_t file)
{
    g_askedFile = file;
    ++g_entriesCalls;
    return kvdbEngineCallDefaults().kventries(file);
}

struct CountRow {
    const char* name;
    uint32_t createMode;
    std::vector<IndexSpec> indexes;
    uint32_t extraCreateBits;   // set on the open table
    int32_t flagged;            // the user index whose file says "count me", -1 none
    // the file the count asks: -1 none (the data file's active records),
    // 10000 / 10001 the hidden index, else the user index of that number
    int32_t counted;
};

class RecordNavCount : public NavTest {};

TEST_F(RecordNavCount, EachPreferenceCountsItsFile)
{
    const std::vector<CountRow> rows = {
        {"recbyt", 0, {{"byV", {1}, 1}, {"byId", {0}, 0}}, 0, -1, KVDB_INDEX_RECBYT},
        {"rowid", KVDB_CREATE_NO_RECBYT, {{"byV", {1}, 1}, {"byId", {0}, 0}}, 0, -1, KVDB_INDEX_ROWID},
        {"counting index", kNoHidden, {{"byV", {1}, 1}, {"byId", {0}, 0}, {"byBoth", {0, 1}, 0}}, 0, 2, 1},
        {"counting index, partitioned mode", kNoHidden, {{"byV", {1}, 1}, {"byId", {0}, 0}},
         KVDB_CREATE_PARTITION, -1, 1},
        {"partitioned mode prefers the flagged index", kNoHidden,
         {{"byV", {1}, 1}, {"byId", {0}, 0}, {"byBoth", {0, 1}, 0}}, KVDB_CREATE_PARTITION, 2, 2},
        {"first plain index", kNoHidden, {{"nulls", {1}, 1, 1}, {"plain", {1}, 1}}, 0, -1, 1},
        {"active records", kNoHidden, {{"nulls", {1}, 1, 1}}, 0, -1, -1},
    };
    int n = 0;
    for (const CountRow& row : rows) {
        SCOPED_TRACE(row.name);
        next_directory("c" + std::to_string(n++));
        kvdbTable* t = open_indexed("counted", kColumns, row.indexes, row.createMode);
        ASSERT_NE(t, nullptr);
        for (int32_t id = 1; id <= 3; ++id)
            add(t, {id, 4 + id});
        t->createMode |= row.extraCreateBits;
        kvdbRecord* r = kvdbRecordAlloc(t);
        g_kvdbEngineCalls.kventries = entries_seen;
        g_kvdbEngineCalls.kvGetFileInfo = info_seen;
        g_flaggedFile = row.flagged >= 0 ? kvdbIndexGet(t, row.flagged)->fileNumber : -1;
        g_askedFile = -1;
        g_entriesCalls = 0;
        uint64_t count = 0;
        EXPECT_EQ(kvdbRecordCount(r, &count), 0);
        EXPECT_EQ(count, 3u);
        int32_t want = -1;
        if (row.counted == KVDB_INDEX_RECBYT)
            want = t->recbytFileNumber;
        else if (row.counted == KVDB_INDEX_ROWID)
            want = t->rowidFileNumber;
        else if (row.counted >= 0)
            want = kvdbIndexGet(t, row.counted)->fileNumber;
        EXPECT_EQ(g_askedFile, want);
        EXPECT_EQ(g_entriesCalls, want < 0 ? 0 : 1);
        kvdbIndex* counting = kvdbTableCountIndex(t);
        if (row.createMode == kNoHidden && row.counted >= 1 && row.indexes[0].nullKey == 0) {
            EXPECT_EQ(counting, kvdbIndexGet(t, row.counted));
        } else if (row.createMode == kNoHidden) {
            EXPECT_EQ(counting, nullptr);
        }

        // a view counts its whole file and says so
        t->virtualKind = 0x10000;
        count = 0;
        EXPECT_EQ(kvdbRecordCount(r, &count), KVDBRET_FILTERCOUNT);
        EXPECT_EQ(count, 3u);
        t->virtualKind = 0;
        kvdbEngineCallsReset();
    }
}

TEST_F(RecordNavCount, IndexKeyCount)
{
    kvdbTable* t = open_indexed("keys", kColumns, {{"byV", {1}, 1}, {"byId", {0}, 0}});
    ASSERT_NE(t, nullptr);
    for (int32_t id = 1; id <= 4; ++id)
        add(t, {id, 1});
    EXPECT_EQ(kvdbTableGetIndexKeyCount(t, 0), 4u);
    EXPECT_EQ(kvdbTableGetIndexKeyCount(t, 1), 4u);
    struct Bad {
        void* handle;
        int32_t n;
        uint32_t code;
    };
    for (const Bad& bad : {Bad{t, -1, 4045}, Bad{t, 2, 4045}, Bad{nullptr, 0, 4013}}) {
        session_->lastError = 0;
        EXPECT_EQ(kvdbTableGetIndexKeyCount(bad.handle, bad.n), 0xFFFFFFFFu) << bad.n;
        if (bad.handle != nullptr) {
            EXPECT_EQ(session_->lastError, bad.code);
        }
    }
}

} // namespace
