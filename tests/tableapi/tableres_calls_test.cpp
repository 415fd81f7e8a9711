// The resource calls one behaviour at a time on an open table: the lock a
// read takes and who ends it (counted at the engine-call seam), a null
// name's single zero byte, engine-assigned numbers, the buffer read's 404
// with the needed size, a record without a terminated name, and the
// answers to bad objects and arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/records.h"
#include "files/resources.h"
#include "tableapi/eng_calls.h"
#include "tableapi/tableres.h"
#include "tableopen_fixture.h"

namespace {

using tableopen::TableOpenTest;

constexpr uint32_t kType = 0x10001;

// Locks taken by locked reads and released by the lock call, with the
// record position of each, as the engine-call seam sees them.
struct LockEvent {
    bool take;
    uint64_t position;
    bool operator==(const LockEvent&) const = default;
};
std::vector<LockEvent> g_events;
int16_t g_releaseFails = 0;   // the lock call's answer instead of making it

uint32_t counting_get(int16_t file, const void* key, void* buffer, uint32_t size, uint32_t mode)
{
    const uint32_t low = ::kvGetResource(file, key, buffer, size, mode);
    if ((mode & 1) != 0 && low != 0)
        g_events.push_back({true, (uint64_t(kvCur().high_word) << 32) | low});
    return low;
}

int16_t counting_lock(int16_t file, int32_t mode, uint32_t low)
{
    if (mode == 0)
        g_events.push_back({false, (uint64_t(kvCur().high_word) << 32) | low});
    return g_releaseFails != 0 ? g_releaseFails : ::RECLOCK(file, mode, low);
}

class ResourceCalls : public TableOpenTest {
protected:
    kvdbTable* t_ = nullptr;
    void SetUp() override
    {
        TableOpenTest::SetUp();
        make("orders");
        t_ = fresh();
        ASSERT_EQ(open(t_, "orders"), 0) << kvdbGetError(t_);
        g_events.clear();
        g_releaseFails = 0;
    }
    // Adds (kType, number) named name with the text as data.
    void add(uint32_t number, const char* name, const std::string& text)
    {
        kvdbResource* r = kvdbResourceAlloc(t_, kType, number, name);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(kvdbResourceAdd(r, text.data(), int32_t(text.size())), 0) << kvdbGetError(t_);
        kvdbResourceFree(r);
    }
    // The position of (kType, number) as the engine answers it.
    uint64_t position_of(uint32_t number)
    {
        const uint32_t key[2] = {kType, number};
        uint8_t head[kResHeadBytes];
        const uint32_t low = ::kvGetResource(t_->dataFile, key, head, sizeof head, kResExact | kResHeadOnly);
        return (uint64_t(kvCur().high_word) << 32) | low;
    }
};

TEST_F(ResourceCalls, ALockIsReleasedByTheNextReadEndedByUpdateAndDeleteAndReleasedByFree)
{
    add(1, "a", "one");
    add(2, "b", "two");
    add(3, "c", "three");
    const uint64_t a = position_of(1);
    const uint64_t b = position_of(2);
    const uint64_t c = position_of(3);
    g_kvdbEngineCalls.kvGetResource = counting_get;
    g_kvdbEngineCalls.RECLOCK = counting_lock;
    kvdbResource* r = kvdbResourceAlloc(t_, 0, 0, nullptr);

    ASSERT_EQ(kvdbResourceFind(r, kType, 1, 1), 0);
    EXPECT_EQ(kvdbResourceIsLocked(r), 1u);
    EXPECT_EQ(r->lockPosition, a);
    ASSERT_EQ(kvdbResourceFindByName(r, "b", 1), 0);   // releases a before b is taken
    EXPECT_EQ(g_events, (std::vector<LockEvent>{{true, a}, {false, a}, {true, b}}));
    ASSERT_EQ(kvdbResourceUpdate(r, "TWO", 3), 0);      // ends the lock: no release call
    EXPECT_EQ(kvdbResourceIsLocked(r), 0u);
    ASSERT_EQ(kvdbResourceNext(r, 1), 0);
    EXPECT_EQ(kvdbResourceGetNumber(r), 3u);
    ASSERT_EQ(kvdbResourceDelete(r), 0);
    EXPECT_EQ(kvdbResourceIsLocked(r), 0u);
    EXPECT_EQ(g_events.size(), 4u);
    EXPECT_EQ(g_events.back(), (LockEvent{true, c}));

    // an unlocked read leaves nothing to release; unlock twice releases once
    ASSERT_EQ(kvdbResourceFind(r, kType, 1, 0), 0);
    EXPECT_EQ(r->lockPosition, 0u);
    ASSERT_EQ(kvdbResourceFind(r, kType, 2, 1), 0);
    EXPECT_EQ(kvdbResourceUnlock(r), 0);
    EXPECT_EQ(kvdbResourceUnlock(r), 0);
    ASSERT_EQ(kvdbResourceFind(r, kType, 1, 1), 0);
    EXPECT_EQ(kvdbResourceFree(r), 0);
    EXPECT_EQ(g_events, (std::vector<LockEvent>{{true, a}, {false, a}, {true, b}, {true, c}, {true, b},
                                                {false, b}, {true, a}, {false, a}}));
}

TEST_F(ResourceCalls, AFailedReleaseIsReturnedByTheReadWithTheFlagCleared)
{
    add(1, "a", "one");
    g_kvdbEngineCalls.RECLOCK = counting_lock;
    kvdbResource* r = kvdbResourceAlloc(t_, 0, 0, nullptr);
    ASSERT_EQ(kvdbResourceFind(r, kType, 1, 1), 0);
    g_releaseFails = 57;
    EXPECT_EQ(kvdbResourceFind(r, kType, 1, 0), 57);
    EXPECT_EQ(kvdbGetError(t_), 57);
    EXPECT_EQ(kvdbResourceIsLocked(r), 0u);
    EXPECT_EQ(kvdbResourceFree(r), 0);   // nothing held any more
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(ResourceCalls, ANullNameIsOneZeroByteAndTheBufferReadGives404WithTheNeededSize)
{
    add(5, nullptr, "xyz");
    const uint32_t key[2] = {kType, 5};
    uint8_t buffer[32];
    std::memset(buffer, 0xEE, sizeof buffer);
    uint32_t size = 11;
    EXPECT_EQ(kvdbTableReadResource(t_, kResExact, key, buffer, &size), 404);
    EXPECT_EQ(size, 12u);   // 8 + one zero byte + 3
    EXPECT_EQ(kvdbGetError(t_), 404);
    EXPECT_EQ(buffer[0], 0xEE);
    ASSERT_EQ(kvdbTableReadResource(t_, kResExact, key, buffer, &size), 0);
    const uint8_t expected[12] = {0x01, 0x00, 0x01, 0x00, 5, 0, 0, 0, 0, 'x', 'y', 'z'};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
    EXPECT_EQ(buffer[12], 0xEE);

    kvdbResource* r = kvdbResourceAlloc(t_, 0, 0, "named");
    ASSERT_EQ(kvdbResourceFind(r, kType, 5, 0), 0);
    EXPECT_EQ(kvdbResourceGetName(r), nullptr);
    EXPECT_EQ(kvdbResourceGetDataLength(r), 3u);
    // the next after the last resource of the file
    EXPECT_EQ(kvdbResourceNext(r, 0), 408);
    EXPECT_EQ(kvdbResourceFree(r), 0);

    const uint32_t missing[2] = {kType, 6};
    size = sizeof buffer;
    EXPECT_EQ(kvdbTableReadResource(t_, kResExact, missing, buffer, &size), 408);
    EXPECT_EQ(kvdbTableReadResource(t_, kResName, "nothing", buffer, &size), 408);
    EXPECT_EQ(kvdbTableReadResource(t_->session, kResExact, key, buffer, &size), 4013);
}

TEST_F(ResourceCalls, TheEngineNumbersAnAddOf0xFFFFFFFFAfterTheHighestOfTheType)
{
    kvdbResource* r = kvdbResourceAlloc(t_, kType + 1, KVDB_RESOURCE_NEXT_NUMBER, nullptr);
    ASSERT_EQ(kvdbResourceAdd(r, "a", 1), 0);
    EXPECT_EQ(kvdbResourceGetNumber(r), 0u);
    ASSERT_EQ(kvdbResourceSetNumber(r, 7), 0);
    ASSERT_EQ(kvdbResourceAdd(r, "b", 1), 0);
    ASSERT_EQ(kvdbResourceSetNumber(r, KVDB_RESOURCE_NEXT_NUMBER), 0);
    ASSERT_EQ(kvdbResourceAdd(r, "c", 1), 0);
    EXPECT_EQ(kvdbResourceGetNumber(r), 8u);
    EXPECT_EQ(kvdbResourceFree(r), 0);
}

TEST_F(ResourceCalls, ARecordWithoutATerminatedNameIs4108AndLeavesTheObject)
{
    uint8_t raw[11] = {0x01, 0x00, 0x01, 0x00, 9, 0, 0, 0, 'a', 'b', 'c'};
    ASSERT_EQ(kvdbEngAddResource(t_->dataFile, raw, sizeof raw), 0);
    kvdbResource* r = kvdbResourceAlloc(t_, 0, 0, "kept");
    ASSERT_EQ(kvdbResourceSetData(r, "old", 3), 0);
    EXPECT_EQ(kvdbResourceFind(r, kType, 9, 0), 4108);
    EXPECT_EQ(kvdbGetError(t_), 4108);
    EXPECT_STREQ(kvdbResourceGetName(r), "kept");
    EXPECT_EQ(kvdbResourceGetDataLength(r), 3u);
    EXPECT_EQ(kvdbResourceFree(r), 0);
}

TEST_F(ResourceCalls, BadObjectsModesAndDataAreRefusedAndWriteNothing)
{
    kvdbResource* r = kvdbResourceAlloc(t_, kType, 1, "a");
    ASSERT_NE(r, nullptr);
    // modes outside 2, 8, 16, 128 (the flag bits included)
    for (int16_t mode : {0, 1, 3, 4, 32, 64, 66, 129, 1024}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(kvdbResourceRead(r, kType, 1, "a", 0, mode), 406);
        EXPECT_EQ(kvdbGetError(t_), 406);
    }
    // no data for add and update
    struct {
        const void* data;
        int32_t length;
    } const empty[] = {{nullptr, 3}, {"abc", 0}, {"abc", -1}};
    for (const auto& e : empty) {
        EXPECT_EQ(kvdbResourceAdd(r, e.data, e.length), 4004);
        EXPECT_EQ(kvdbResourceUpdate(r, e.data, e.length), 4004);
    }
    EXPECT_EQ(kvdbResourceFind(r, kType, 1, 0), 408);   // nothing written

    // null and foreign objects
    auto* foreign = reinterpret_cast<kvdbResource*>(t_);
    kvdbClearError(t_);
    struct {
        kvdbResource* object;
        int32_t code;
    } const bad[] = {{nullptr, 4007}, {foreign, 4099}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.code);
        EXPECT_EQ(kvdbResourceAdd(b.object, "x", 1), b.code);
        EXPECT_EQ(kvdbResourceUpdate(b.object, "x", 1), b.code);
        EXPECT_EQ(kvdbResourceDelete(b.object), b.code);
        EXPECT_EQ(kvdbResourceUnlock(b.object), b.code);
        EXPECT_EQ(kvdbResourceFirst(b.object, 0), b.code);
        EXPECT_EQ(kvdbResourceFind(b.object, kType, 1, 0), b.code);
        EXPECT_EQ(kvdbResourceSetType(b.object, 1), b.code);
        EXPECT_EQ(kvdbResourceSetName(b.object, "n"), b.code);
        EXPECT_EQ(kvdbResourceSetData(b.object, "d", 1), b.code);
        EXPECT_EQ(kvdbResourceFree(b.object), b.code);
        EXPECT_EQ(kvdbResourceGetType(b.object), 0u);
        EXPECT_EQ(kvdbResourceGetName(b.object), nullptr);
        EXPECT_EQ(kvdbResourceGetData(b.object), nullptr);
        EXPECT_EQ(kvdbResourceIsLocked(b.object), 0u);
    }
    EXPECT_EQ(t_->kind, KVDB_KIND_TABLE);    // the table was not freed
    EXPECT_EQ(kvdbGetError(t_), 4099);       // a setter stored it on the table's session

    // allocation without a table; a resource whose table is gone
    EXPECT_EQ(kvdbResourceAlloc(t_->session, kType, 1, nullptr), nullptr);
    EXPECT_EQ(kvdbGetError(t_->session), 4013);
    kvdbTable* table = r->table;
    r->table = nullptr;
    EXPECT_EQ(kvdbResourceAdd(r, "x", 1), 4013);
    EXPECT_EQ(kvdbResourceNext(r, 0), 4013);
    r->table = table;
    EXPECT_EQ(kvdbResourceFree(r), 0);
}

} // namespace
