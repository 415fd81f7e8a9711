// ISAM reads by key and in key order over a set made with the file layer's
// calls (tests/isam/read_fixture.h), checked against a model that orders the
// encoder's keys itself: every search mode on the unique and the duplicates
// index, the first duplicate of an equal read, walks in key order and
// stepping in one index after a read through another, record filters, a
// record that no longer carries its key, reads at a position, the re-read
// of the current record, and a key image still stale after a re-read.
#include <random>

#include "files/keynav.h"
#include "isam/keyasm.h"
#include "tests/isam/read_fixture.h"

namespace {

using namespace readfix;

struct Entry {
    Bytes key;
    uint32_t pos;
};

enum Op { kEq, kGe, kGt, kLe, kLt };
const char* const kOpNames[] = {"equal", "greater-or-equal", "greater", "less-or-equal", "less"};

class KeyReads : public ReadSet {
protected:
    std::vector<Entry> entries(int16_t keyno) const
    {
        std::vector<Entry> e;
        for (const auto& [pos, r] : model_)
            e.push_back({keyno == kUnique ? unique_key(r.id) : dup_key(r.value, pos), pos});
        std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
        return e;
    }
    // The record a read must find: the model's own ordering of the stored
    // keys against the target's lowest and highest stored forms.
    std::optional<uint32_t> expected(Op op, int16_t keyno, int64_t value) const
    {
        const std::vector<Entry> e = entries(keyno);
        const Bytes low = keyno == kUnique ? unique_key(static_cast<uint32_t>(value))
                                           : dup_key(static_cast<int32_t>(value), 0);
        Bytes high = low;
        if (keyno == kDups) std::fill(high.begin() + 4, high.end(), 0xFF);
        switch (op) {
        case kEq:
            for (const Entry& x : e) {
                if (std::equal(low.begin(), low.end() - (keyno == kDups ? 4 : 0), x.key.begin())) return x.pos;
            }
            return std::nullopt;
        case kGe:
            for (const Entry& x : e) {
                if (x.key >= low) return x.pos;
            }
            return std::nullopt;
        case kGt:
            for (const Entry& x : e) {
                if (x.key > high) return x.pos;
            }
            return std::nullopt;
        case kLe:
            for (auto it = e.rbegin(); it != e.rend(); ++it) {
                if (it->key <= high) return it->pos;
            }
            return std::nullopt;
        case kLt:
            for (auto it = e.rbegin(); it != e.rend(); ++it) {
                if (it->key < low) return it->pos;
            }
            return std::nullopt;
        }
        return std::nullopt;
    }
    // The caller's raw target: the segment bytes as a record holds them, the
    // position part of a duplicates key left as garbage.
    static Bytes raw_target(int16_t keyno, int64_t value)
    {
        Bytes t = keyenc::le(static_cast<uint32_t>(value), 4);
        if (keyno == kDups) t.insert(t.end(), 4, 0xAA);
        return t;
    }
    int16_t read(Op op, int16_t keyno, Bytes target, uint8_t* buffer)
    {
        switch (op) {
        case kEq: return kvReadEqual(keyno, target.data(), buffer);
        case kGe: return kvReadGreaterOrEqual(keyno, target.data(), buffer);
        case kGt: return kvReadGreaterThan(keyno, target.data(), buffer);
        case kLe: return kvReadLessOrEqual(keyno, target.data(), buffer);
        default: return kvReadLessThan(keyno, target.data(), buffer);
        }
    }
    // Reads with op and value and checks code, record and current state.
    void check(Op op, int16_t keyno, int64_t value)
    {
        SCOPED_TRACE(std::string(kOpNames[op]) + " on " + std::to_string(keyno) + " value " + std::to_string(value));
        uint8_t buffer[kRecLen] = {};
        const std::optional<uint32_t> want = expected(op, keyno, value);
        const int16_t rc = read(op, keyno, raw_target(keyno, value), buffer);
        if (!want) {
            EXPECT_EQ(rc, 101);
            return;
        }
        ASSERT_EQ(rc, 0) << "file " << inst().isamerr_fil;
        EXPECT_EQ(inst().isamerr_cod, 0);
        expect_current(*want, buffer);
    }
    // A set of 60 records: unique ids 2..240 in random order, values from
    // -3 to 3 so that each value has many duplicates.
    void fill(uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::vector<uint32_t> ids;
        for (uint32_t id = 2; id <= 240; id += 4) ids.push_back(id);
        std::shuffle(ids.begin(), ids.end(), rng);
        for (uint32_t id : ids) add({id, static_cast<int32_t>(rng() % 7) - 3, "t" + std::to_string(id)});
    }
};

TEST_F(KeyReads, EverySearchModeMatchesTheModel)
{
    make(false);
    fill(35);
    for (Op op : {kEq, kGe, kGt, kLe, kLt}) {
        for (int64_t id = 0; id <= 243; ++id) check(op, kUnique, id);
        for (int64_t v = -5; v <= 5; ++v) check(op, kDups, v);
    }
}

// On an index with duplicates the equal read finds the first duplicate of
// the value; a caller passing stored keys with a position finds exactly
// that entry, and a value part alone that is not stored finds nothing.
TEST_F(KeyReads, EqualFindsTheFirstDuplicateAndAStoredPositionExactly)
{
    make(false);
    const uint32_t a = add({10, 4, "a"});
    add({11, 6, "b"});
    const uint32_t c = add({12, 4, "c"});
    uint8_t buffer[kRecLen] = {};
    ASSERT_EQ(kvReadEqual(kDups, raw_target(kDups, 4).data(), buffer), 0) << inst().isamerr_cod;
    expect_current(a, buffer);
    EXPECT_EQ(kvReadEqual(kDups, raw_target(kDups, 5).data(), buffer), 101);

    inst().user_profile |= 0x1;   // targets come in stored form
    Bytes stored = dup_key(4, c);
    ASSERT_EQ(kvReadEqual(kDups, stored.data(), buffer), 0) << inst().isamerr_cod;
    expect_current(c, buffer);
    stored = dup_key(4, c + kRecLen);
    EXPECT_EQ(kvReadEqual(kDups, stored.data(), buffer), 101);
    stored = dup_key(5, 0);
    EXPECT_EQ(kvReadEqual(kDups, stored.data(), buffer), 101);
}

TEST_F(KeyReads, WalksInKeyOrderAndStepsInAnotherIndex)
{
    make(false);
    fill(7);
    for (int16_t keyno : {kUnique, kDups}) {
        SCOPED_TRACE(keyno);
        const std::vector<Entry> e = entries(keyno);
        uint8_t buffer[kRecLen] = {};
        std::vector<uint32_t> forward, backward;
        for (int16_t rc = kvReadFirst(keyno, buffer); rc == 0; rc = kvReadNext(keyno, buffer)) {
            forward.push_back(current_pos());
            EXPECT_EQ(rec_of(buffer), model_.at(forward.back()));
        }
        EXPECT_EQ(inst().isamerr_cod, 101);
        for (int16_t rc = kvReadLast(keyno, buffer); rc == 0; rc = kvReadPrev(keyno, buffer))
            backward.push_back(current_pos());
        EXPECT_EQ(inst().isamerr_cod, 101);
        std::vector<uint32_t> want;
        for (const Entry& x : e) want.push_back(x.pos);
        EXPECT_EQ(forward, want);
        std::reverse(want.begin(), want.end());
        EXPECT_EQ(backward, want);
    }

    // a read through the unique index, then next and previous in the
    // duplicates index continue from that record's place there
    const std::vector<Entry> dups = entries(kDups);
    for (size_t i = 0; i < dups.size(); i += 5) {
        const Rec& r = model_.at(dups[i].pos);
        uint8_t buffer[kRecLen] = {};
        for (int step : {1, -1}) {
            ASSERT_EQ(kvReadEqual(kUnique, raw_target(kUnique, r.id).data(), buffer), 0);
            const int16_t rc = step == 1 ? kvReadNext(kDups, buffer) : kvReadPrev(kDups, buffer);
            const size_t j = i + static_cast<size_t>(step);
            if (j >= dups.size()) {
                EXPECT_EQ(rc, 101);
                continue;
            }
            ASSERT_EQ(rc, 0) << inst().isamerr_cod;
            expect_current(dups[j].pos, buffer);
        }
    }
}

TEST_F(KeyReads, NoCurrentRecordAndEmptyIndexes)
{
    make(false);
    uint8_t buffer[kRecLen] = {};
    EXPECT_EQ(kvReadFirst(kUnique, buffer), 101);
    EXPECT_EQ(kvReadLast(kDups, buffer), 101);
    EXPECT_EQ(kvReadGreaterOrEqual(kUnique, raw_target(kUnique, 0).data(), buffer), 101);
    add({5, 1, "x"});
    for (int16_t filno : {kUnique, kDups, kDat}) {
        SCOPED_TRACE(filno);
        EXPECT_EQ(kvReadNext(filno, buffer), 100);
        EXPECT_EQ(inst().isamerr_fil, filno);
        EXPECT_EQ(kvReadPrev(filno, buffer), 100);
    }
    EXPECT_EQ(kvRereadRecord(kDat, buffer), 100);
    // a data file number where an index is needed
    EXPECT_EQ(kvReadEqual(kDat, raw_target(kUnique, 5).data(), buffer), 48);
}

// ids 1..6, values 5 6 7 7 8 9, positions ascending; the filter rejects id 3,
// the first duplicate of value 7.
class FilteredReads : public KeyReads {
protected:
    void SetUp() override
    {
        make(true);
        const int32_t values[] = {5, 6, 7, 7, 8, 9};
        for (uint32_t id = 1; id <= 6; ++id) pos_[id] = add({id, values[id - 1], "f" + std::to_string(id)});
        ASSERT_EQ(SETRECFILTER(kDat, "id != 3"), 0) << inst().uerr_cod;
    }
    uint32_t pos_[7] = {};
};

TEST_F(FilteredReads, OrderedSearchesPassOverTheRejectedRecordEqualGives739)
{
    struct Case {
        Op op;
        int16_t keyno;
        int64_t value;
        uint32_t want_id;   // 0: 739
    } cases[] = {
        {kEq, kUnique, 3, 0},  {kGe, kUnique, 3, 4}, {kGt, kUnique, 2, 4}, {kLe, kUnique, 3, 2},
        {kLt, kUnique, 4, 2},  {kEq, kDups, 7, 0},   {kGe, kDups, 7, 4},   {kGt, kDups, 6, 4},
        {kLe, kDups, 7, 4},    {kLt, kDups, 8, 4},   {kGe, kUnique, 4, 4}, {kEq, kDups, 8, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kOpNames[c.op]) + " on " + std::to_string(c.keyno) + " value " +
                     std::to_string(c.value));
        uint8_t buffer[kRecLen] = {};
        const int16_t rc = read(c.op, c.keyno, raw_target(c.keyno, c.value), buffer);
        if (c.want_id == 0) {
            EXPECT_EQ(rc, 739);
            continue;
        }
        ASSERT_EQ(rc, 0) << inst().isamerr_cod;
        expect_current(pos_[c.want_id], buffer);
    }
    // less-than on the duplicates from above value 7 comes down to id 4 and
    // then, stepping back, passes id 3 on to id 2
    uint8_t buffer[kRecLen] = {};
    ASSERT_EQ(kvReadLessThan(kDups, raw_target(kDups, 8).data(), buffer), 0);
    ASSERT_EQ(kvReadPrev(kDups, buffer), 0);
    expect_current(pos_[2], buffer);
}

TEST_F(FilteredReads, WalksPassOverTheRejectedRecord)
{
    for (int16_t filno : {kUnique, kDups, kDat}) {
        SCOPED_TRACE(filno);
        std::vector<uint32_t> ids;
        uint8_t buffer[kRecLen] = {};
        for (int16_t rc = kvReadFirst(filno, buffer); rc == 0; rc = kvReadNext(filno, buffer))
            ids.push_back(rec_of(buffer).id);
        EXPECT_EQ(inst().isamerr_cod, 101);
        EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 4, 5, 6}));
    }
    // a read at the rejected record's position gives the filter's answer
    uint8_t buffer[kRecLen] = {};
    inst().high_word = 0;
    EXPECT_EQ(kvReadAt(kDat, pos_[3], buffer), 739);
}

TEST_F(FilteredReads, PhysicalLastAndPreviousNeedAFileWithoutResources)
{
    uint8_t buffer[kRecLen] = {};
    EXPECT_EQ(kvReadLast(kDat, buffer), 48);
    ASSERT_EQ(kvReadFirst(kDat, buffer), 0);
    EXPECT_EQ(kvReadPrev(kDat, buffer), 48);
    EXPECT_EQ(kvReadNext(kDat, buffer), 0);
    EXPECT_EQ(rec_of(buffer).id, 2u);
}

// A record rewritten behind the index's back no longer carries the key that
// found it: 160; an index whose extended-mode bits have 0x20 passes over
// it as over a filtered record, unless strict reads are asked for.
TEST_F(KeyReads, RecordWithoutItsKey)
{
    make(false);
    const uint32_t p3 = add({3, 1, "c"});
    const uint32_t p4 = add({4, 1, "d"});
    Bytes image = image_of({33, 1, "c"});
    inst().high_word = 0;
    ASSERT_EQ(WRITEREC(kDat, p3, image.data()), 0);
    uint8_t buffer[kRecLen] = {};
    EXPECT_EQ(kvReadEqual(kUnique, raw_target(kUnique, 3).data(), buffer), 160);
    EXPECT_EQ(inst().isamerr_fil, kUnique);
    EXPECT_EQ(kvReadGreaterOrEqual(kUnique, raw_target(kUnique, 3).data(), buffer), 160);

    hset16(fcb(kUnique), hdroff::kXModeBits, static_cast<uint16_t>(hget16(fcb(kUnique), hdroff::kXModeBits) | 0x20));
    inst().read_skipped = 0;
    ASSERT_EQ(kvReadGreaterOrEqual(kUnique, raw_target(kUnique, 3).data(), buffer), 0);
    model_[p3] = stored({33, 1, "c"});
    EXPECT_EQ(rec_of(buffer).id, 4u);
    EXPECT_EQ(current_pos(), p4);
    EXPECT_EQ(inst().read_skipped, 1);
    EXPECT_EQ(kvReadEqual(kUnique, raw_target(kUnique, 3).data(), buffer), 739);
    inst().read_strict = 1;
    EXPECT_EQ(kvReadGreaterOrEqual(kUnique, raw_target(kUnique, 3).data(), buffer), 160);
}

TEST_F(KeyReads, ReadAtAPositionAndReread)
{
    make(false);
    fill(3);
    uint8_t buffer[kRecLen] = {};
    for (const auto& [pos, r] : model_) {
        inst().high_word = 0;
        ASSERT_EQ(kvReadAt(kDat, pos, buffer), 0) << inst().isamerr_cod;
        expect_current(pos, buffer);
    }
    const uint32_t last = model_.rbegin()->first;
    const uint32_t first = model_.begin()->first;
    struct Case {
        uint32_t pos;
        int16_t want;
    } cases[] = {{0, 29}, {first + 1, 767}, {first - kRecLen, 767}, {last + kRecLen, 30}};
    for (const Case& c : cases) {
        inst().high_word = 0;
        EXPECT_EQ(kvReadAt(kDat, c.pos, buffer), c.want) << c.pos;
        EXPECT_EQ(inst().isamerr_fil, kDat);
    }
    // the current record stays where the last good read left it
    EXPECT_EQ(current_pos(), last);

    // the re-read sees what is on disk now; a deleted record gives 114
    const Rec changed = stored({model_.at(last).id, model_.at(last).value, "changed"});
    Bytes image = image_of(changed);
    inst().high_word = 0;
    ASSERT_EQ(WRITEREC(kDat, last, image.data()), 0);
    model_[last] = changed;
    ASSERT_EQ(kvRereadRecord(kDat, buffer), 0);
    expect_current(last, buffer);
    inst().high_word = 0;
    ASSERT_EQ(FREEREC(kDat, last), 0);
    EXPECT_EQ(kvRereadRecord(kDat, buffer), 114);
    inst().high_word = 0;
    EXPECT_EQ(kvReadAt(kDat, last, buffer), 114);
    EXPECT_EQ(kvReadAt(kUnique, first, buffer), 48);
}

// The current key call re-reads the current record for a stale key image
// (through kvReadAt); an image the re-read cannot rebuild (an index the
// key upkeep skips) is still stale afterwards: 892.
TEST_F(KeyReads, KeyImageStillStaleAfterTheReread)
{
    make(false);
    const uint32_t pos = add({9, 2, "nine"});
    add({10, 3, "ten"});
    uint8_t buffer[kRecLen] = {};
    inst().high_word = 0;
    ASSERT_EQ(kvReadAt(kDat, pos, buffer), 0);

    fcb(kDups)->curkey_state = kKeyStateReread;
    std::memset(fcb(kDups)->workkey1, 0, 8);
    EXPECT_EQ(current_key(kDups), dup_key(2, pos)) << "rebuilt by the re-read";
    EXPECT_EQ(fcb(kDups)->curkey_state, kKeyStateValid);

    fcb(kSkipped)->curkey_state = kKeyStateReread;
    std::memset(inst().reread_buffer, 0, kRecLen);
    EXPECT_EQ(current_key(kSkipped), std::nullopt);
    EXPECT_EQ(inst().isamerr_cod, 892);
    EXPECT_EQ(inst().isamerr_fil, kSkipped);
    ASSERT_NE(inst().reread_buffer, nullptr);
    EXPECT_EQ(rec_of(inst().reread_buffer), model_.at(pos)) << "the record was read again";
}

TEST(ReadGuards, LengthPointerAndRangeReset)
{
    drop_all_instances();
    ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 33), 0);
    EXPECT_EQ(kvvarlenchk(nullptr), 633);
    EXPECT_EQ(kvCur().isamerr_cod, 633);
    uint32_t length = 0;
    EXPECT_EQ(kvvarlenchk(&length), 0);
    // an index slot whose key map names no data file
    EXPECT_EQ(kvpartrangereset(5), 614);
    EXPECT_EQ(kvCur().isamerr_fil, 5);
    kvstopfiles();
    drop_all_instances();
}

}  // namespace
