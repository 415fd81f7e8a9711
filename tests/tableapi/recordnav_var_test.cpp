// Variable-length records read into a record: one longer than its buffer
// read whole after the buffer grows, by every read that takes a record;
// one shorter than the buffer leaving the tail filled with the layout's
// byte 2.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tableapi/recordnav_fixture.h"

namespace {

using navfix::NavTest;

const std::vector<recfix::Column> kColumns = {{"id", KV_INT4, 4}, {"note", KV_4STRING, 0}};

std::string note_of(kvdbRecord* r)
{
    RecordFieldSlot* slot = kvdbRecordSlot(r, 1);
    if (slot == nullptr || slot->data == nullptr)
        return "";
    return std::string(reinterpret_cast<const char*>(slot->data), size_t(slot->currentLength));
}

class RecordNavVar : public NavTest {
protected:
    void SetUp() override
    {
        NavTest::SetUp();
        t_ = open_indexed("notes", kColumns, {{"byId", {0}, 0}}, KVDB_CREATE_VARIABLE);
        ASSERT_NE(t_, nullptr);
        ASSERT_TRUE(kvdbTableHasVarRecords(t_));
        for (size_t i = 0; i < long_.size(); ++i)
            long_[i] = char('a' + i % 23);
        longAt_ = add(t_, {1}, 1, long_);
        shortAt_ = add(t_, {2}, 1, "xy");
    }
    // A new record on the table whose buffer is as the allocation made it.
    kvdbRecord* fresh()
    {
        kvdbRecord* r = kvdbRecordAlloc(t_);
        EXPECT_NE(r, nullptr);
        EXPECT_EQ(kvdbRecordSetIndex(r, 0), 0);
        EXPECT_LT(r->bufferSize, 10000);
        return r;
    }
    kvdbTable* t_ = nullptr;
    std::string long_ = std::string(10 * 1024, ' ');
    uint64_t longAt_ = 0;
    uint64_t shortAt_ = 0;
};

TEST_F(RecordNavVar, LongRecordIsReadWholeByEveryRead)
{
    struct Read {
        const char* name;
        std::function<int32_t(kvdbRecord*)> read;
    };
    const std::vector<Read> reads = {
        {"first", [](kvdbRecord* r) { return kvdbRecordFirst(r); }},
        {"last then previous",
         [](kvdbRecord* r) {
             const int32_t code = kvdbRecordLast(r);
             return code != 0 ? code : kvdbRecordMove(r, KVDB_MOVE_PREV, 0);
         }},
        {"find", [](kvdbRecord* r) {
             kvdbRecordClear(r);
             kvdbSlotPutSigned(kvdbRecordSlot(r, 0), 1);
             return kvdbRecordFind(r, KVDB_FIND_EQ);
         }},
        {"seek", [this](kvdbRecord* r) { return kvdbRecordSeek(r, longAt_); }},
        {"skip back", [this](kvdbRecord* r) {
             const int32_t code = kvdbRecordSeek(r, shortAt_);
             return code != 0 ? code : kvdbRecordSkip(r, -1);
         }},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        kvdbRecord* r = fresh();
        ASSERT_EQ(read.read(r), 0);
        EXPECT_EQ(NavTest::value(r, 0), 1);
        EXPECT_EQ(note_of(r), long_);
        EXPECT_EQ(NavTest::offset_of(r), longAt_);
        EXPECT_GE(r->bufferSize, r->recordLength);
        EXPECT_EQ(kvdbRecordIsNew(r), 0u);
        // the engine's position is the long record's: the next one follows
        ASSERT_EQ(kvdbRecordNext(r), 0);
        EXPECT_EQ(NavTest::value(r, 0), 2);
    }
}

TEST_F(RecordNavVar, ShortRecordLeavesTheTailPadded)
{
    kvdbRecord* r = fresh();
    ASSERT_EQ(kvdbRecordFirst(r), 0);
    const int32_t grown = r->bufferSize;
    ASSERT_EQ(kvdbRecordNext(r), 0);
    EXPECT_EQ(note_of(r), "xy");
    EXPECT_EQ(r->bufferSize, grown);
    ASSERT_LT(r->recordLength, grown);
    const uint8_t pad = t_->layoutImage[2];
    int32_t padded = 0;
    for (int32_t i = r->recordLength; i < r->bufferSize; ++i)
        padded += r->buffer[i] == pad ? 1 : 0;
    EXPECT_EQ(padded, r->bufferSize - r->recordLength);
    // the same record read again after the long one: nothing of it is left
    ASSERT_EQ(kvdbRecordSeek(r, longAt_), 0);
    ASSERT_EQ(kvdbRecordReread(r), 0);
    EXPECT_EQ(note_of(r), long_);
    ASSERT_EQ(kvdbRecordSeek(r, shortAt_), 0);
    EXPECT_EQ(note_of(r), "xy");
    EXPECT_EQ(r->buffer[r->bufferSize - 1], pad);
}

} // namespace
