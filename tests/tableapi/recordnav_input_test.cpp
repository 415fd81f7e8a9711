// Bad input answered before any engine call (counted at the seam), and the
// mends: a failed read puts a pending image back, a find without key
// length never succeeds without a read, a failed skip without a previous
// record does not turn into 4025.
#include <gtest/gtest.h>

#include <functional>

#include "tableapi/recordnav_fixture.h"

namespace {

using navfix::NavTest;
using navfix::SeamCounter;

const std::vector<recfix::Column> kColumns = {{"id", KV_INT4, 4}, {"v", KV_INT4, 4}};

class RecordNavInput : public NavTest {
protected:
    void SetUp() override
    {
        NavTest::SetUp();
        t_ = open_indexed("in", kColumns, {{"byV", {1}, 1}, {"byId", {0}, 0}});
        ASSERT_NE(t_, nullptr);
        for (int32_t id = 1; id <= 3; ++id)
            offsets_.push_back(add(t_, {id, 10 * id}));
        r_ = kvdbRecordAlloc(t_);
        ASSERT_NE(r_, nullptr);
        ASSERT_EQ(kvdbRecordSetIndex(r_, 0), 0);
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
    std::vector<uint64_t> offsets_;
};

TEST_F(RecordNavInput, BadInputMakesNoEngineCall)
{
    uint64_t out = 0;
    uint8_t key[16] = {};
    uint32_t length = sizeof key;
    void* table = t_;
    struct Case {
        const char* name;
        int32_t code;
        std::function<int32_t()> call;
    };
    const std::vector<Case> cases = {
        {"move, null", 4024, [] { return kvdbRecordMove(nullptr, 1, 0); }},
        {"move, a table", 4024, [&] { return kvdbRecordMove(table, 1, 0); }},
        {"find, a table", 4024, [&] { return kvdbRecordFind(table, 0); }},
        {"seek, null", 4024, [] { return kvdbRecordSeek(nullptr, 1); }},
        {"count, null", 4024, [&] { return kvdbRecordCount(nullptr, &out); }},
        {"set index, a table", 4024, [&] { return kvdbRecordSetIndex(table, 0); }},
        {"find mode 5", 4026, [&] { return kvdbRecordFind(r_, 5); }},
        {"find mode -1", 4026, [&] { return kvdbRecordFind(r_, -1); }},
        {"find by target mode 7", 4026, [&] { return kvdbRecordFindByTarget(r_, key, 7); }},
        {"find rowid mode 5", 4026, [&] { return kvdbRecordFindRowid(r_, 1, 5); }},
        {"find offset mode 5", 4026, [&] { return kvdbRecordFindOffset(r_, &out, 5); }},
        {"find key offset mode 9", 4026, [&] { return kvdbRecordFindKeyOffset(r_, key, &out, 9); }},
        {"build key mode 5", 4026, [&] { return kvdbRecordBuildKey(r_, 5, key, &length); }},
        {"move mode 0", 4025, [&] { return kvdbRecordMove(r_, 0, 0); }},
        {"move mode 6", 4025, [&] { return kvdbRecordMove(r_, 6, 1); }},
        {"move key mode 5", 4025, [&] { return kvdbRecordMoveKey(r_, &out, 5); }},
        {"skip 0", 4004, [&] { return kvdbRecordSkip(r_, 0); }},
        {"index 2", 4045, [&] { return kvdbRecordSetIndex(r_, 2); }},
        {"index -1", 4045, [&] { return kvdbRecordSetIndex(r_, -1); }},
        {"index named nope", 4045, [&] { return kvdbRecordSetIndexByName(r_, "nope"); }},
        {"move key, null out", 4007, [&] { return kvdbRecordMoveKey(r_, nullptr, 1); }},
        {"count, null out", 4007, [&] { return kvdbRecordCount(r_, nullptr); }},
        {"position, null out", 4007, [&] { return kvdbRecordGetIndexPosition(r_, nullptr); }},
        {"ordinal, null", 4007, [&] { return kvdbRecordGetOrdinalOffset(r_, nullptr); }},
        {"find offset, null out", 4008, [&] { return kvdbRecordFindOffset(r_, nullptr, 0); }},
        {"find key offset, null key", 4008, [&] { return kvdbRecordFindKeyOffset(r_, nullptr, &out, 0); }},
        {"find key offset, null out", 4008, [&] { return kvdbRecordFindKeyOffset(r_, key, nullptr, 0); }},
        {"find by target, null key", 4008, [&] { return kvdbRecordFindByTarget(r_, nullptr, 0); }},
        {"build key, null buffer", 4008, [&] { return kvdbRecordBuildKey(r_, 0, nullptr, &length); }},
        {"build key, null length", 4008, [&] { return kvdbRecordBuildKey(r_, 0, key, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_->lastError = 0;
        SeamCounter counter;
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(SeamCounter::calls(), 0);
        if (c.code != 4024) {
            EXPECT_EQ(session_->lastError, uint32_t(c.code));
        }
    }
    // the counter sees calls when there are some
    SeamCounter counter;
    EXPECT_EQ(kvdbRecordFirst(r_), 0);
    EXPECT_GT(SeamCounter::calls(), 0);
}

// A read that fails on a pending record gives its image, slots and offset
// back: a next past the end, a seek to no record, a find of an absent key.
TEST_F(RecordNavInput, FailedReadsKeepAPendingImage)
{
    const std::vector<std::pair<const char*, std::function<int32_t()>>> reads = {
        {"next past the end", [&] { return kvdbRecordNext(r_); }},
        {"seek to no record", [&] { return kvdbRecordSeek(r_, 5); }},
        {"find absent", [&] { return kvdbRecordFind(r_, KVDB_FIND_EQ); }},
        {"skip beyond", [&] { return kvdbRecordSkip(r_, 9); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        ASSERT_EQ(kvdbRecordLast(r_), 0);
        // a changed record: new values in both fields
        ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 0), 77), 0);
        ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r_, 1), 15), 0);
        ASSERT_EQ(kvdbRecordSetChanged(r_, 1), 0);
        std::vector<uint8_t> image(r_->buffer, r_->buffer + r_->recordLength);
        EXPECT_NE(read(), 0);
        EXPECT_EQ(std::vector<uint8_t>(r_->buffer, r_->buffer + r_->recordLength), image);
        EXPECT_EQ(NavTest::value(r_, 0), 77);
        EXPECT_EQ(NavTest::value(r_, 1), 15);
        EXPECT_EQ(NavTest::offset_of(r_), offsets_[2]);
        EXPECT_EQ(kvdbRecordIsChanged(r_), 1u);
    }
}

// Index 0 of a table with only hidden indexes has no key: the find answers
// the session's last error, 4045 when that is clear, and reads nothing.
TEST_F(RecordNavInput, FindWithoutKeyLengthNeverSucceeds)
{
    next_directory("hidden");
    kvdbTable* t = open_indexed("in", kColumns, {});
    ASSERT_NE(t, nullptr);
    add(t, {1, 1});
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordSetIndex(r, 0), 0);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    ASSERT_EQ(kvdbSlotPutSigned(kvdbRecordSlot(r, 0), 1), 0);
    for (uint32_t last : {0u, 101u}) {
        session_->lastError = last;
        EXPECT_EQ(kvdbRecordFind(r, KVDB_FIND_EQ), last == 0 ? KVDBRET_NOINDEX : int32_t(last));
        EXPECT_EQ(kvdbRecordIsNew(r), 1u);
        EXPECT_EQ(NavTest::offset_of(r), 0u);
    }
}

// A skip that fails on a stored record that has no offset yet has nowhere
// to return to: its own code, not 4025.
TEST_F(RecordNavInput, FailedSkipWithoutOffsetKeepsItsCode)
{
    ASSERT_EQ(kvdbRecordSetNew(r_, 0), 0);
    ASSERT_EQ(NavTest::offset_of(r_), 0u);
    EXPECT_EQ(kvdbRecordSkip(r_, -1), 101);
    // with an offset the skip returns there
    ASSERT_EQ(kvdbRecordSeek(r_, offsets_[0]), 0);
    EXPECT_EQ(kvdbRecordSkip(r_, -1), 101);
    EXPECT_EQ(NavTest::offset_of(r_), offsets_[0]);
    EXPECT_EQ(NavTest::value(r_, 0), 1);
}

} // namespace
